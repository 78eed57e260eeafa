// The emergency stop never waits behind the main thread's work: with the main queue blocked
// (as by a long file read), the stop from the MIDI controller and the stop clicked just before
// the block reach the rig's wire. The operator model runs on a serial queue standing in for the
// main thread, the engine on its own queue and timer, the rig at the far end of a
// pseudo-terminal answering on a thread of its own.
#include "tests/operator/ModelHarness.hpp"
#include "tests/operator/SerialRigHarness.hpp"

#include "Varn/serial/PosixSerialTransport.hpp"
#include "core/base/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace varn::testing {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The rig of PtyRig, stepped every 2 ms on its own thread; the lines it received, other than
// velocity lines, with the time each arrived.
class RigOnAThread {
public:
    explicit RigOnAThread(PtyRig& rig) : rig_(rig), thread_([this] { run(); }) {}
    ~RigOnAThread()
    {
        stop_ = true;
        thread_.join();
    }

    std::optional<SteadyClock::time_point> arrivalOf(const std::string& line, SteadyClock::time_point after) const
    {
        std::lock_guard lock(mutex_);
        for (const auto& [text, at] : lines_)
            if (text == line && at >= after) return at;
        return std::nullopt;
    }

private:
    void run()
    {
        while (!stop_) {
            {
                std::lock_guard lock(mutex_);
                rig_.step(0.002);
                for (size_t end; (end = rig_.received.find('\n', seen_)) != std::string::npos; seen_ = end + 1) {
                    std::string line = rig_.received.substr(seen_, end - seen_);
                    if (line.rfind("V ", 0) != 0) lines_.emplace_back(std::move(line), SteadyClock::now());
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    PtyRig& rig_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, SteadyClock::time_point>> lines_;
    size_t seen_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bool waitFor(const std::function<bool()>& done, double seconds)
{
    const auto until = SteadyClock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (SteadyClock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(OperatorEmergencyStopPath, TheStopReachesTheRigWhileTheMainThreadIsBlocked)
{
    enum class Source { midi, click };
    struct Case {
        const char* name;
        Source source;
    };
    const Case cases[] = {
        {"the MIDI controller's E-STOP, on the MIDI thread", Source::midi},
        {"the E-STOP click, the main thread blocked right after it", Source::click},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyRig rig;
        if (!rig.pty.ok()) GTEST_SKIP() << "no pseudo-terminal available";
        ModelHarness h;
        h.midiService->addSource(11, 501, "Knob Box");
        h.midi->updateMap([](MidiMap& map) {
            return map.bind(MidiAction::Kind::eStop, MidiMessage::noteOn(0, 60, 100), JogMode::automatic);
        });
        h.midi->open();
        // The engine on its own queues and the system clock; the rest stays on the harness.
        h.parts.engineOptions.loopQueue = nullptr;
        h.parts.engineOptions.portQueue = nullptr;
        h.parts.engineOptions.fileQueue = nullptr;
        h.parts.engineOptions.clock = nullptr;
        h.parts.engineOptions.makePort = [](const std::string& path, uint32_t baud) {
            return std::make_shared<PosixSerialTransport>(path, baud);
        };
        h.parts.engineOptions.deviceExists = [](const std::string&) { return true; };

        RigOnAThread far(rig);
        auto main = std::make_shared<SerialQueue>("main");
        std::unique_ptr<CalibrationStore> calibration;
        std::unique_ptr<RigConnectionService> connection;
        std::shared_ptr<OperatorModel> model;
        main->sync([&] {
            calibration = std::make_unique<CalibrationStore>(h.defaults);
            SerialPortDirs dirs;
            dirs.devDir = (h.temp.path() / "dev").string();
            dirs.sysClassTtyDir = (h.temp.path() / "sys").string();
            connection = std::make_unique<RigConnectionService>(h.defaults, dirs);
            connection->selectTarget(RigConnectionTarget::serial(rig.pty.slavePath()));
            model = OperatorModel::create(OperatorModel::Services{*h.midi, *calibration, *connection, *h.flight,
                                                                  h.defaults, *main, SystemClock::shared(),
                                                                  h.emergencyStop, &h.writeFailures},
                                          h.parts);
            model->start();
        });
        const bool linked = waitFor(
            [&] {
                bool up = false;
                main->sync([&] {
                    const auto& link = model->readoutLink();
                    up = link.isConnected && !link.backendIsMock && link.handshakeOK && !link.handshakePending;
                });
                return up;
            },
            30);
        ASSERT_TRUE(linked);

        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::promise<SteadyClock::time_point> blocked;
        auto blockedAt = blocked.get_future();
        if (c.source == Source::midi) {
            main->post([&blocked, released] {
                blocked.set_value(SteadyClock::now());
                released.wait();
            });
            blockedAt.wait();
        } else {
            main->post([&blocked, released, &model] {
                const auto clickedAt = SteadyClock::now();
                model->engageEStop();
                blocked.set_value(clickedAt);
                released.wait();
            });
        }
        SteadyClock::time_point pressedAt = blockedAt.get();
        if (c.source == Source::midi) {
            pressedAt = SteadyClock::now();
            h.midiService->deliver({{0x90, 60, 100}});
        }
        std::optional<SteadyClock::time_point> eAt;
        waitFor([&] { return (eAt = far.arrivalOf("E", pressedAt)).has_value(); }, 10);
        release.set_value();
        ASSERT_TRUE(eAt) << "no E on the wire while the main thread was blocked";
        const double ms = std::chrono::duration<double, std::milli>(*eAt - pressedAt).count();
        std::printf("[ figure ] %s: press to E on the wire %.1f ms, main thread blocked\n", c.name, ms);
        EXPECT_LT(ms, 2000);
        EXPECT_TRUE(h.emergencyStop->engaged());

        // Drivers off and the port closed, every queue drained; the engine goes last, here.
        std::shared_ptr<OperatorControlEngine> engine = model->controlEnginePtr();
        main->sync([&] {
            model->stop();
            engine->stopOnTerminate();
        });
        engine->loopQueue().sync([] {});
        main->sync([&] { model.reset(); });
        main->shutdown();
        engine.reset();
    }
}

}  // namespace
}  // namespace varn::testing

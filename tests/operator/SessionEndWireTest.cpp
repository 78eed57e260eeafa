// Every session the engine ends on a real rig ends with a zero velocity line that reaches the
// rig, however the session ends (a new steps-per-degree scale, another port, a fallback and its
// retry, a session stop) and however far behind the rig is in its reading. The engine runs on
// real queues: its port is opened and closed on a port queue of its own, as in the application,
// while the rig's firmware answers from the far end of a pseudo-terminal on a thread of its own.
// In every other run the far end stops reading before the session ends, until more is waiting
// in the line than the pseudo-terminal's line discipline holds, and reads again only once the
// next port is open. Judged at the wire: wherever the far end sees the velocity numbering start
// again, the line before is the old session's zero line.
//
// The engine is ticked by the test, in step with the far end's firmware clock, so the runs do
// not depend on the machine's speed; the port queue runs free, and what a tick left on it is
// finished (the far end answering meanwhile) before the next tick.
#include "Varn/operator/OperatorControlEngine.hpp"
#include "Varn/serial/PosixSerialTransport.hpp"
#include "core/base/Clock.hpp"
#include "core/base/SerialQueue.hpp"
#include "tests/diagnostics/TempFolder.hpp"
#include "tests/support/PtyRig.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varn {
namespace {

using testing::PtyRig;
using testing::TempFolder;
using testing::velocitySeq;

constexpr double kTick = 1.0 / 60;
// More than the line discipline of a pseudo-terminal holds (4095 bytes): the rest waits in
// the kernel's buffers, where discarding a new descriptor's output would throw it away.
constexpr uint64_t kBehindBytes = 4096 + 512;

// A queue on a thread of its own that counts what is posted to it and whose timers never fire:
// the test ticks the engine, and knows when a tick left work on the port queue.
class ObservedQueue final : public TaskQueue {
public:
    explicit ObservedQueue(std::string name) : queue_(std::move(name)) {}

    void post(Task task) override
    {
        ++posted_;
        queue_.post(std::move(task));
    }
    void postAfter(double delaySec, Task task) override
    {
        ++posted_;
        queue_.postAfter(delaySec, std::move(task));
    }
    void sync(Task task) override { queue_.sync(std::move(task)); }
    std::unique_ptr<TimerHandle> scheduleRepeating(double, double, double, Task) override
    {
        return std::make_unique<NoTimer>();
    }
    bool isCurrent() const override { return queue_.isCurrent(); }

    std::uint64_t posted() const { return posted_.load(); }

private:
    struct NoTimer final : TimerHandle {
        void cancel() override {}
    };
    SerialQueue queue_;
    std::atomic<std::uint64_t> posted_{0};
};

// The rig's firmware at the far end of the line, on a thread of its own: each step reads what
// the host wrote (unless the rig is behind), runs the firmware and writes its answers.
class FarEndThread {
public:
    FarEndThread() : thread_([this] { run(); }) {}
    ~FarEndThread()
    {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // One step of dt on the far end's thread; the bytes it wrote back.
    size_t step(double dt)
    {
        std::unique_lock lock(mutex_);
        dt_ = dt;
        ++asked_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return done_ == asked_; });
        return written_;
    }
    // The rig between steps.
    template <class F>
    auto with(F&& f)
    {
        std::lock_guard lock(mutex_);
        return f(rig_);
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return quit_ || done_ < asked_; });
            if (quit_) return;
            written_ = rig_.step(dt_);
            ++done_;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    PtyRig rig_;
    double dt_ = 0;
    size_t written_ = 0;
    std::uint64_t asked_ = 0;
    std::uint64_t done_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

enum class End { newScale, otherPort, fallbackAndRetry, sessionStop };

const char* nameOf(End end)
{
    switch (end) {
    case End::newScale: return "steps per degree changed";
    case End::otherPort: return "another port selected";
    case End::fallbackAndRetry: return "rig silent, fallback and retry";
    case End::sessionStop: return "session stopped and started";
    }
    return "";
}

class SessionEndWireTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!farEnd.with([](PtyRig& rig) { return rig.pty.ok() && !rig.devicePath().empty(); })) {
            GTEST_SKIP() << "no pseudo-terminal available";
        }
        farEnd.with([this](PtyRig& rig) {
            ports[0] = RigConnectionTarget::serial(rig.pty.slavePath());
            ports[1] = RigConnectionTarget::serial(rig.devicePath());
        });
        OperatorControlEngine::Options options;
        options.loopQueue = loopQueue;
        options.portQueue = portQueue;
        options.clock = &clock;
        options.dataFolder = temp.path();
        options.deviceExists = [](const std::string&) { return true; };
        options.makePort = [this](const std::string& path, uint32_t baud) {
            auto port = std::make_shared<PosixSerialTransport>(path, baud);
            std::lock_guard lock(portsMutex);
            made.push_back(port);
            return port;
        };
        engine = OperatorControlEngine::create(ControlParams::defaults(), kinematics, VirtualRig{}, 2000, 20, options);
        engine->usingPhysicalRigBox.set(true);
        engine->trackingEnabledBox.set(false);
        engine->setConnectionTarget(ports[0]);
    }

    void TearDown() override
    {
        if (!engine) return;
        engine->stop();
        loopQueue->sync([] {});
        finishPortWork();
        engine.reset();
    }

    std::shared_ptr<PosixSerialTransport> newestPort()
    {
        std::lock_guard lock(portsMutex);
        return made.empty() ? nullptr : made.back();
    }
    size_t portsMade()
    {
        std::lock_guard lock(portsMutex);
        return made.size();
    }

    // One tick: the far end first, its answers taken in by the host's reader (waited for, not
    // required: a reader that lags only delays them), then the engine
    // (jogging the rig to and fro), then whatever the tick left on the port queue. A far end
    // that is behind reads nothing, and only reports: it is stepped every tenth tick.
    void tick()
    {
        farEndSince += kTick;
        if (!behindNow || ticks % 10 == 0) {
            const auto port = newestPort();
            const bool open = port && port->isOpen();
            const uint64_t before = open ? port->totalBytesReceived() : 0;
            const size_t written = farEnd.step(farEndSince);
            farEndSince = 0;
            if (open && written > 0) {
                spinUntil([&] { return port->totalBytesReceived() >= before + written || !port->isOpen(); });
            }
        }
        engine->manualJogVelBox.set(ticks++ / 120 % 2 == 0 ? 3.0 : -3.0);
        clock.advance(kTick);
        const double now = clock.monotonicSec();
        loopQueue->sync([&] { engine->tickAt(now); });
        if (portQueue->posted() != portWorkSeen) finishPortWork();
    }

    // Lets the port queue finish a close or an open, the far end answering meanwhile (a close
    // waits for the rig to confirm its zero line), without the engine ticking on.
    void finishPortWork()
    {
        auto idle = std::make_shared<std::atomic<bool>>(false);
        portQueue->post([idle] { *idle = true; });
        while (!spinUntil([&] { return idle->load(); }, 0.001)) farEnd.step(0);
        portWorkSeen = portQueue->posted();
    }

    // Waits for another thread without sleeping a fixed time per check (ticks wait on the
    // host's reader thousands of times); false after timeoutSec.
    static bool spinUntil(const std::function<bool()>& condition, double timeoutSec = 5.0)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSec);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::yield();
        }
        return true;
    }

    bool tickUntil(const std::function<bool()>& done, double maxSec, const char* what)
    {
        for (int i = 0; i < int(maxSec / kTick); ++i) {
            if (done()) return true;
            tick();
        }
        if (done()) return true;
        ADD_FAILURE() << "not " << what << " within " << maxSec << " s of engine time";
        return false;
    }

    bool onTheRig()
    {
        bool ready = false;
        loopQueue->sync([&] {
            ready = !engine->connectionTarget().isMock() && engine->handshakeOK() && !engine->handshakePending() &&
                    engine->restoreDecided() && !engine->linkStaleNow();
        });
        return ready;
    }
    bool onTheEmulation()
    {
        bool mock = false;
        loopQueue->sync([&] { mock = engine->connectionTarget().isMock(); });
        return mock;
    }

    // Connected, the restore decided and the rig jogging.
    bool moving()
    {
        if (!tickUntil([&] { return onTheRig(); }, 20, "back on the rig")) return false;
        for (int i = 0; i < 30; ++i) tick();
        return true;
    }

    // The far end stops reading until the host has written more than the line discipline
    // holds. Counted at the host: how much of it the kernel has moved into the far end's line
    // discipline yet (what FIONREAD tells) depends on when its worker runs.
    void fallBehind()
    {
        const auto port = newestPort();
        ASSERT_TRUE(port && port->isOpen());
        const uint64_t sentBefore = port->totalBytesSent();
        farEnd.with([](PtyRig& rig) { rig.deaf = true; });
        behindNow = true;
        const auto waiting = [&] { return port->totalBytesSent() - sentBefore; };
        tickUntil([&] { return waiting() >= kBehindBytes; }, 30, "behind by more than a full line");
        ASSERT_TRUE(port->isOpen());
        ASSERT_GE(waiting(), kBehindBytes);
    }
    void catchUp()
    {
        farEnd.with([](PtyRig& rig) { rig.deaf = false; });
        behindNow = false;
    }
    // Reading again once the port after the end is open: until then the backlog waits.
    void catchUpOncePortAfter(size_t portsBefore)
    {
        tickUntil([&] { return portsMade() > portsBefore && newestPort()->isOpen(); }, 20, "a new port open");
        catchUp();
    }

    void endSession(End end, bool behind)
    {
        const size_t portsBefore = portsMade();
        if (behind) fallBehind();
        switch (end) {
        case End::newScale:
            kinematics.stepsPerDegree = kinematics.stepsPerDegree == 800 ? 1600 : 800;
            engine->updateRigGeometry(kinematics, VirtualRig{}, 2000, 20);
            break;
        case End::otherPort:
            selected = 1 - selected;
            engine->setConnectionTarget(ports[selected]);
            break;
        case End::fallbackAndRetry:
            farEnd.with([](PtyRig& rig) { rig.answering = false; });
            tickUntil([&] { return onTheEmulation(); }, 5, "fallen back");
            farEnd.with([](PtyRig& rig) { rig.answering = true; });
            // As the operator's Resume or Track does: the retry is due at once.
            engine->reconnectNow();
            break;
        case End::sessionStop:
            engine->stop();
            loopQueue->sync([] {});
            finishPortWork();
            engine->setConnectionTarget(ports[selected]);
            engine->start();
            break;
        }
        loopQueue->sync([] {});
        finishPortWork();
        if (behind) catchUpOncePortAfter(portsBefore);
    }

    // Where the velocity numbering starts again, the line before (the last velocity line of
    // the session before) and whether that session moved the rig.
    struct Restart {
        std::string before;
        bool moved;
    };
    std::vector<Restart> restarts()
    {
        return farEnd.with([](PtyRig& rig) {
            std::vector<Restart> out;
            std::optional<std::int64_t> last;
            std::string lastLine;
            bool moved = false;
            for (const std::string& line : rig.fed) {
                bool nonZero = false;
                const auto seq = velocitySeq(line, &nonZero);
                if (!seq) continue;
                if (last && *seq < *last) {
                    out.push_back({lastLine, moved});
                    moved = false;
                }
                moved = moved || nonZero;
                last = seq;
                lastLine = line;
            }
            return out;
        });
    }

    TempFolder temp;
    FarEndThread farEnd;
    ManualClock clock{1000.0, 1.7e9};
    std::shared_ptr<ObservedQueue> loopQueue = std::make_shared<ObservedQueue>("operator.control.loop");
    std::shared_ptr<ObservedQueue> portQueue = std::make_shared<ObservedQueue>("rig.serial.port");
    std::uint64_t portWorkSeen = 0;
    Kinematics kinematics{50, 800, 1564.44};
    std::shared_ptr<OperatorControlEngine> engine;
    RigConnectionTarget ports[2];
    int selected = 0;
    std::mutex portsMutex;
    std::vector<std::shared_ptr<PosixSerialTransport>> made;
    int ticks = 0;
    double farEndSince = 0;  // engine time the far end has not been stepped through yet
    bool behindNow = false;
};

TEST_F(SessionEndWireTest, EveryRestartOfTheVelocityNumberingFollowsTheOldSessionsZeroLine)
{
    constexpr int kRunsEach = 6;
    ASSERT_TRUE(moving());
    for (const End end : {End::newScale, End::otherPort, End::fallbackAndRetry, End::sessionStop}) {
        const size_t before = restarts().size();
        for (int run = 0; run < kRunsEach; ++run) {
            const bool behind = run % 2 == 1;
            SCOPED_TRACE(std::string(nameOf(end)) + (behind ? ", the rig behind" : "") + ", run " +
                         std::to_string(run + 1));
            endSession(end, behind);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(moving());
        }
        // Each end is one restart (a retry that did not take would be one more).
        const size_t seen = restarts().size() - before;
        EXPECT_GE(seen, size_t(kRunsEach)) << nameOf(end);
        std::printf("%s: %zu restarts of the velocity numbering\n", nameOf(end), seen);
    }

    for (const Restart& r : restarts()) {
        bool nonZero = true;
        velocitySeq(r.before, &nonZero);
        EXPECT_FALSE(nonZero) << "the numbering started again after '" << r.before << "'";
        EXPECT_TRUE(r.moved) << "a session that never moved the rig says nothing about its last line";
    }
}

}  // namespace
}  // namespace varn

#include "Varn/simulator/SimulatorSession.hpp"

#include "Varn/base/QtMainQueue.hpp"
#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/simulator/FileTuningProfileStore.hpp"
#include "Varn/serial/RigConnectionService.hpp"
#include "core/base/ManualTaskQueue.hpp"
#include "core/base/UserDefaults.hpp"
#include "tests/support/MemoryProfileStore.hpp"
#include "tests/support/QtWidgetsApp.hpp"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace varn {
namespace {

// One window's session driven by a timer that never fires on the dot: each stretch
// between two user actions lasts the same clock time, cut into ticks 0.6 to 1.4
// nominal intervals apart in a pattern of its own.
struct JitteredSession {
    MemoryUserDefaults defaults;
    CalibrationStore calibration{defaults};
    RigConnectionService connection{defaults, SerialPortDirs{"/nonexistent-dev", "/nonexistent-sys"}};
    ManualClock clock;
    ManualTaskQueue queue{&clock};
    SimulatorSession session{calibration, connection, queue, std::make_shared<test::MemoryProfileStore>(), &clock,
                             {}, std::shared_ptr<TaskQueue>(&queue, [](TaskQueue*) {})};
    std::uint32_t seed;

    explicit JitteredSession(std::uint32_t jitterSeed) : seed(jitterSeed) { session.model().start(); }

    double jitter()
    {
        seed = seed * 1664525u + 1013904223u;
        return 0.6 + 0.8 * double(seed >> 8) / double(1u << 24);
    }
    void wait(double seconds)
    {
        std::vector<double> intervals;
        for (double sum = 0; sum < seconds;) sum += intervals.emplace_back(jitter() / 60.0);
        const double scale = seconds / std::accumulate(intervals.begin(), intervals.end(), 0.0);
        for (double d : intervals) {
            clock.advance(d * scale);
            session.model().tick();  // what the window's timer does on each firing
        }
    }
};

TEST(SimulatorSessionTest, IdenticalCapturesGiveIdenticalScorecards)
{
    auto capture = [](std::uint32_t jitterSeed) {
        JitteredSession s(jitterSeed);
        SimulatorModel& m = s.session.model();
        m.applyProfile(TuningProfile::defaultProfile());
        m.applyScenario(*Scenario::find("stagestep"));
        s.wait(6);
        m.startStepTest();
        s.wait(11);
        m.captureSnapshot("A");
        return *m.snapshotA();
    };
    const auto a = capture(1);
    const auto b = capture(2);
    EXPECT_EQ(a.card, b.card);
    EXPECT_EQ(a.input, b.input);
    EXPECT_EQ(a.card.grade, b.card.grade);
    EXPECT_NE(a.card.grade, "\u2014");
    ASSERT_TRUE(a.input.settleTime.has_value());
}

// The profile folder on disk, behind a gate the test opens, noting the threads it is used on.
class GatedStore final : public TuningProfileStore {
public:
    explicit GatedStore(std::filesystem::path folder) : files_(std::move(folder)) {}
    bool save(const TuningProfile& p, std::string* error) override
    {
        note();
        return files_.save(p, error);
    }
    bool remove(const std::string& name, std::string* error) override { return files_.remove(name, error); }
    std::vector<TuningProfile> loadAll() const override
    {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
        threads_.insert(std::this_thread::get_id());
        return files_.loadAll();
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    std::set<std::thread::id> threads() const
    {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    void note() const
    {
        std::lock_guard lock(mutex_);
        threads_.insert(std::this_thread::get_id());
    }
    FileTuningProfileStore files_;
    mutable std::mutex mutex_;
    mutable std::condition_variable opened_;
    mutable std::set<std::thread::id> threads_;
    bool open_ = false;
};

// The application's session: a profile folder that does not answer holds up neither the
// session's creation nor a save; the files are read and written on another thread and the
// results reach the model on the main thread.
TEST(SimulatorSessionTest, ProfileFilesAreReadAndWrittenOffTheMainThread)
{
    auto& app = test::widgetsApp();
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("varn-profiles-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(FileTuningProfileStore(folder).save(TuningProfile{"Mine", false, ControlParams::defaults(), 2, 0, 0}));
    auto store = std::make_shared<GatedStore>(folder);

    MemoryUserDefaults defaults;
    CalibrationStore calibration{defaults};
    RigConnectionService connection{defaults, SerialPortDirs{"/nonexistent-dev", "/nonexistent-sys"}};
    QtMainQueue main(&app);
    const auto waitFor = [&app](const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 20000) app.processEvents(QEventLoop::AllEvents, 10);
        return done();
    };
    {
        SimulatorSession session(calibration, connection, main, store);
        // The session's end waits for its file queue: the gate opens before that, whatever fails.
        const std::unique_ptr<GatedStore, void (*)(GatedStore*)> opener(store.get(), [](GatedStore* g) { g->open(); });
        SimulatorModel& m = session.model();
        std::optional<bool> saved;
        EXPECT_TRUE(m.saveUserProfile("Evening", [&saved](bool ok) { saved = ok; }));
        app.processEvents();
        EXPECT_TRUE(m.userProfiles().empty());
        EXPECT_FALSE(saved.has_value());

        store->open();
        ASSERT_TRUE(waitFor([&] { return saved.has_value(); }));
        EXPECT_TRUE(*saved);
        ASSERT_EQ(m.userProfiles().size(), 2u);
        EXPECT_EQ(m.userProfiles()[0].name, "Evening");
        EXPECT_EQ(m.activeProfileName(), "Evening");
        EXPECT_TRUE(std::filesystem::exists(folder / "Evening.json"));
        const auto threads = store->threads();
        EXPECT_EQ(threads.size(), 1u);
        EXPECT_FALSE(threads.count(std::this_thread::get_id()));
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace varn

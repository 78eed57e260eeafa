// Releasing the vision facade or the engine while a frame is being processed on the real
// "vision.tracker" queue: the release waits for that frame, the engine ends on the releasing
// thread, and no queue thread is left behind.
#include "EngineFakes.hpp"

#include "Varn/vision/VisionSubjectTracker.hpp"
#include "core/base/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <thread>

using namespace varn;
using namespace varn::testing;

namespace {

constexpr auto generous = std::chrono::seconds(30);

// Where the blocking analyzer is: inside a detection pass until the gate opens, and destroyed.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    bool analyzerDestroyed = false;
    std::thread::id destroyedOn;
};

class BlockingAnalyzer final : public FrameAnalyzer {
public:
    explicit BlockingAnalyzer(Gate& gate) : gate_(gate) {}
    ~BlockingAnalyzer() override
    {
        std::lock_guard lock(gate_.mutex);
        gate_.analyzerDestroyed = true;
        gate_.destroyedOn = std::this_thread::get_id();
    }
    std::vector<DetectedPerson> detectPeople(const cv::Mat&) override
    {
        std::unique_lock lock(gate_.mutex);
        gate_.entered = true;
        gate_.changed.notify_all();
        gate_.changed.wait_for(lock, generous, [&] { return gate_.open; });
        return {};
    }
    std::vector<HeadCandidate> headCandidates(const vision::FrameView&, const std::vector<DetectedPerson>&) override
    {
        return {};
    }

private:
    Gate& gate_;
};

// A main queue that only keeps what the vision queue posts to it (never runs it).
class HoldingQueue final : public TaskQueue {
public:
    void post(Task task) override
    {
        std::lock_guard lock(mutex_);
        held_.push_back(std::move(task));
    }
    void postAfter(double, Task task) override { post(std::move(task)); }
    void sync(Task task) override { task(); }
    std::unique_ptr<TimerHandle> scheduleRepeating(double, double, double, Task) override { return nullptr; }
    bool isCurrent() const override { return false; }

private:
    std::mutex mutex_;
    std::vector<Task> held_;
};

// Threads of this process named like the vision queue.
int visionQueueThreads()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name == VisionEngine::queueName) ++count;
        }
        ::closedir(dir);
    }
    return count;
}

VisionEngine::Parts blockingParts(Gate& gate, Script& script)
{
    VisionEngine::Parts parts;  // no queue given: the engine makes its own "vision.tracker"
    parts.hotPath = std::make_unique<FakeHotPath>(script);
    parts.analyzer = std::make_unique<BlockingAnalyzer>(gate);
    return parts;
}

}  // namespace

TEST(VisionEngineTeardown, ReleaseWaitsForTheFrameUnderWayAndLeavesNoQueueThread)
{
    enum class Holder { facade, engine };
    for (const Holder holder : {Holder::facade, Holder::engine}) {
        SCOPED_TRACE(holder == Holder::facade ? "facade" : "engine");
        const int threadsBefore = visionQueueThreads();
        Gate gate;
        Script script;
        HoldingQueue mainQueue;
        MemoryUserDefaults defaults;

        std::shared_ptr<void> handle;
        std::weak_ptr<void> watch;
        VisionEngine* engine = nullptr;
        if (holder == Holder::facade) {
            auto facade = VisionSubjectTracker::create(mainQueue, defaults,
                                                       [&](HotPathChoice) { return blockingParts(gate, script); });
            engine = &facade->engine();
            handle = facade;
        } else {
            auto owned = VisionEngine::create(blockingParts(gate, script));
            engine = owned.get();
            handle = owned;
        }
        watch = handle;

        // A tap makes the next frame a detection frame: the analyzer blocks in it.
        engine->selectSubject(0.5, 0.5);
        engine->submitFrame(EngineRig::frameAt(1.0));
        {
            std::unique_lock lock(gate.mutex);
            ASSERT_TRUE(gate.changed.wait_for(lock, generous, [&] { return gate.entered; }));
        }
        EXPECT_EQ(visionQueueThreads(), threadsBefore + 1);

        bool analyzerGoneAtReturn = false;
        std::thread::id releasedOn;
        std::thread releaser([&] {
            releasedOn = std::this_thread::get_id();
            handle.reset();
            std::lock_guard lock(gate.mutex);
            analyzerGoneAtReturn = gate.analyzerDestroyed;
        });
        // The release has begun once the last handle is gone; only then may the frame finish.
        const auto deadline = std::chrono::steady_clock::now() + generous;
        while (!watch.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_TRUE(watch.expired());
        {
            std::lock_guard lock(gate.mutex);
            gate.open = true;
        }
        gate.changed.notify_all();
        releaser.join();

        EXPECT_TRUE(analyzerGoneAtReturn);
        EXPECT_EQ(gate.destroyedOn, releasedOn);  // the engine ended on the releasing thread
        EXPECT_EQ(visionQueueThreads(), threadsBefore);
    }
}

// The quit sequence on real threads: after the application's will-terminate hook the session's
// camera, perception, engine and writer threads are gone, while the model object itself may
// still be held by the shell.
#include "tests/operator/LiveSession.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

namespace varn::testing {
namespace {

std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

int countNamed(const std::vector<std::string>& names, const std::string& prefix)
{
    return int(std::count_if(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(prefix, 0) == 0; }));
}

TEST(OperatorQuitTest, WillTerminateEndsTheSessionsThreads)
{
    if (!std::filesystem::exists(test::vtestVideoPath())) GTEST_SKIP() << test::vtestVideoPath() << " is missing";
    LiveSession s({test::vtestVideoPath(), false});
    s.onMain([&] {
        s.model->start();
        s.model->toggleLoopTrace();
        s.model->startClipRecording();
    });
    ASSERT_TRUE(LiveSession::waitFor(
        [&] { return !s.model->controlEngine()->visionBox.get().result.candidates.empty(); }, 60));

    // Thread names are cut at 15 characters.
    const std::vector<std::string> sessionThreads = {"camera.video", "camera.session", "vision.tracker",
                                                     "operator.contro", "operator.teleme", "operator.clip.w"};
    const auto before = threadNames();
    for (const auto& name : sessionThreads) EXPECT_GE(countNamed(before, name), 1) << name;

    s.onMain([&] {
        s.model->prepareForQuit();
        s.model->willTerminate();
    });
    const auto after = threadNames();
    for (const auto& name : sessionThreads) {
        // OpenCV's worker pool, started from perception's thread, carries its name and lives
        // with the process; perception's own queue thread must be gone.
        if (name == "vision.tracker") {
            EXPECT_EQ(countNamed(after, name), countNamed(before, name) - 1);
        } else {
            EXPECT_EQ(countNamed(after, name), 0) << name;
        }
    }
    s.onMain([&] {
        EXPECT_FALSE(s.model->isRunning());
        EXPECT_EQ(s.model->controlEngine(), nullptr);
        EXPECT_EQ(s.model->camera(), nullptr);
        s.model->setTracking(true);  // a late call from a closing view does nothing
        s.model->start();
        EXPECT_FALSE(s.model->isRunning());
    });
    // The clip was finished, not abandoned.
    std::error_code ec;
    bool movie = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(s.folder / "clips", ec))
        movie |= entry.path().filename() == "clip.mov" && entry.file_size() > 0;
    EXPECT_TRUE(movie);
}

}  // namespace
}  // namespace varn::testing

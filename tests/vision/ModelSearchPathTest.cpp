/*
 * Checks how model files are looked up: which folders are kept, in what order they are searched,
 * and which names are refused. The first test builds a small folder tree on disk, while the others
 * compare folder lists and paths.
 */
#include "Varn/vision/ModelSearchPath.hpp"
#include "core/base/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <unistd.h>

namespace varn {
namespace {

TEST(ModelSearchPathTest, SearchesAbsoluteFoldersInOrderAndNeverTheWorkingDirectory)
{
    // One folder per process: the test runs in two binaries, which ctest may start at once.
    const auto root = std::filesystem::path(VARN_TEST_BINARY_DIR) / ("model-search-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "a" / "person");
    std::filesystem::create_directories(root / "b" / "person");
    std::ofstream(root / "a" / "person" / "net.cfg") << "a";
    std::ofstream(root / "b" / "person" / "net.cfg") << "b";
    std::ofstream(root / "b" / "person" / "net.weights") << "b";
    std::ofstream(root / "secret.txt") << "x";

    // The relative and the empty entry are dropped, and the other two keep their order.
    const ModelSearchPath path({root / "a", "relative/models", "", root / "b"});
    EXPECT_EQ(path.folders(), (std::vector<std::filesystem::path>{root / "a", root / "b"}));
    // net.cfg lies in both folders and the first one wins; net.weights lies in b alone, so the
    // search goes on past a.
    EXPECT_EQ(path.find("person/net.cfg"), root / "a" / "person" / "net.cfg");
    EXPECT_EQ(path.find("person/net.weights"), root / "b" / "person" / "net.weights");
    EXPECT_FALSE(path.find("person/missing.onnx"));
    EXPECT_FALSE(path.find("person"));  // a folder is not a model file
    // Both refused names lead to a file that exists: a/../secret.txt is root/secret.txt, and
    // joining a folder with an absolute path yields that absolute path.
    EXPECT_FALSE(path.find("../secret.txt"));
    EXPECT_FALSE(path.find(root / "secret.txt"));
    std::filesystem::remove_all(root);
}

TEST(ModelSearchPathTest, StandardOrderStartsWithTheSettingThenTheEnvironment)
{
    MemoryUserDefaults defaults;
    defaults.setString(ModelSearchPath::defaultsKey, "/opt/configured");
    ::setenv(ModelSearchPath::environmentVariable, "/opt/from-env", 1);
    // The variable has to be set during this call; the folders are checked after it is gone.
    const ModelSearchPath path = ModelSearchPath::standard(&defaults);
    ::unsetenv(ModelSearchPath::environmentVariable);
    // Stops the test before the indexing below could run past the end of a short list.
    ASSERT_GE(path.folders().size(), 3u);
    EXPECT_EQ(path.folders()[0], "/opt/configured");
    EXPECT_EQ(path.folders()[1], "/opt/from-env");
    EXPECT_EQ(path.folders().back().filename(), "Models");
    // The installed copy beside this executable comes before the checkout's folder.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(path.folders()[path.folders().size() - 2], ModelSearchPath::installedFolder(self));

    defaults.setString(ModelSearchPath::defaultsKey, "models-here");
    const ModelSearchPath withRelative = ModelSearchPath::standard(&defaults);
    for (const auto& folder : withRelative.folders()) EXPECT_TRUE(folder.is_absolute());
}

TEST(ModelSearchPathTest, InstalledModelsLieInTheShareFolderBesideBin)
{
    // The last two parts, bin and the program name, give way to share/kelvo/Models.
    EXPECT_EQ(ModelSearchPath::installedFolder("/opt/kelvo/bin/kelvo"), "/opt/kelvo/share/kelvo/Models");
    EXPECT_EQ(ModelSearchPath::installedFolder("/usr/bin/kelvo"), "/usr/share/kelvo/Models");
    EXPECT_EQ(ModelSearchPath::installedFolder(""), "");
}

}  // namespace
}  // namespace varn

/*
 * Runs the profile store against a real temporary folder and checks both what it returns and what
 * it leaves on disk. Saving writes a JSON file named after the profile into a folder created on
 * demand; loading reads the folder back as a list sorted by name and passes over entries that do
 * not qualify. Each fixture test gets a fresh root, and the profile folder below it does not exist
 * until something creates it.
 */
#include "Varn/simulator/FileTuningProfileStore.hpp"

#include "core/base/Log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace varn {
namespace {

namespace fs = std::filesystem;

struct ProfileFolder : ::testing::Test {
    fs::path root;
    fs::path dir;

    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "varn-profiles-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
        // buffer, and afterwards pattern holds the real path.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        dir = root / "deep" / "TuningProfiles";
    }
    void TearDown() override { fs::remove_all(root); }

    static TuningProfile profile(std::string name, double latency = 80)
    {
        TuningProfile p = TuningProfile::builtIns()[1];
        p.name = std::move(name);
        p.isBuiltIn = false;
        p.latencyMs = latency;
        return p;
    }
    static void write(const fs::path& path, const std::string& text)
    {
        std::ofstream(path) << text;
    }
    static std::vector<std::string> names(const std::vector<TuningProfile>& list)
    {
        std::vector<std::string> out;
        for (const auto& p : list) out.push_back(p.name);
        return out;
    }
};

TEST_F(ProfileFolder, RoundTripAndNaming)
{
    FileTuningProfileStore store(dir);
    EXPECT_TRUE(store.loadAll().empty());
    EXPECT_FALSE(fs::exists(dir));  // loading creates nothing

    const TuningProfile fast = profile(" Fast/pan:tilt ");
    std::string error;
    ASSERT_TRUE(store.save(fast, &error)) << error;
    EXPECT_TRUE(fs::is_regular_file(dir / "Fast-pan-tilt.json"));
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
    const auto loaded = store.loadAll();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], fast);  // the stored name keeps blanks, slash and colon

    ASSERT_TRUE(store.save(profile("  ")));
    EXPECT_TRUE(fs::exists(dir / "untitled.json"));

    ASSERT_TRUE(store.save(profile("a/b", 1)));
    ASSERT_TRUE(store.save(profile("a:b", 2)));
    // a/b and a:b both map to a-b.json, so the second save replaced the first and three names
    // remain. Removing a/b afterwards deletes the file whose stored name is a:b, since removal
    // goes by file name.
    EXPECT_EQ(names(store.loadAll()), (std::vector<std::string>{"  ", " Fast/pan:tilt ", "a:b"}));

    EXPECT_TRUE(store.remove("a/b"));
    EXPECT_TRUE(store.remove("a/b"));  // nothing there: still fine
    EXPECT_FALSE(fs::exists(dir / "a-b.json"));

    // No temporary files are left behind.
    int files = 0;
    // A leftover whose name starts with a dot adds 100, so it cannot be mistaken for one of the
    // two expected files.
    for (const auto& e : fs::directory_iterator(dir)) files += e.path().filename().string().starts_with(".") ? 100 : 1;
    EXPECT_EQ(files, 2);
}

TEST_F(ProfileFolder, SkipsWhatIsNotAProfile)
{
    FileTuningProfileStore store(dir);
    ASSERT_TRUE(store.save(profile("gamma")));
    ASSERT_TRUE(store.save(profile("Alpha")));
    ASSERT_TRUE(store.save(profile("beta")));
    // The contents are valid here and in UPPER.JSON, so only the file name can be the reason for
    // skipping them; the extension must match in lower case.
    write(dir / "notes.txt", *profile("text").encode());
    write(dir / "UPPER.JSON", *profile("upper").encode());
    write(dir / "broken.json", "{ not json");
    std::string noSway = *profile("nosway").encode();
    // 18 is the length of the key including both quotes. Renaming it leaves valid JSON that lacks
    // one required key.
    noSway.replace(noSway.find("\"swayAmplitudeDeg\""), 18, "\"other\"");
    write(dir / "nosway.json", noSway);
    // Leading blanks are legal in JSON, so the text would still parse and only its size keeps it
    // out.
    write(dir / "huge.json", std::string(FileTuningProfileStore::maxFileBytes + 1, ' ') + *profile("huge").encode());
    fs::create_directory(dir / "folder.json");
    // A link to a valid profile elsewhere is not read.
    write(root / "outside.json", *profile("outside").encode());
    fs::create_symlink(root / "outside.json", dir / "linked.json");
    // Parameters missing from a file take their defaults.
    write(dir / "partial.json",
          R"({"name":"partial","isBuiltIn":false,"params":{"kP":2},"latencyMs":1,"detectionNoiseSigma":0,"swayAmplitudeDeg":0})");

    const auto loaded = store.loadAll();
    EXPECT_EQ(names(loaded), (std::vector<std::string>{"Alpha", "beta", "gamma", "partial"}));
    ControlParams expected;
    expected.kP = 2;
    EXPECT_EQ(loaded[3].params, expected);
}

TEST_F(ProfileFolder, RefusesUnsafeNamesValuesAndLinks)
{
    FileTuningProfileStore store(dir);
    std::string error;
    EXPECT_FALSE(store.save(profile("line\nbreak"), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(store.save(profile(std::string(TuningProfile::maxNameBytes + 1, 'x'))));
    EXPECT_FALSE(store.save(profile("nan", std::numeric_limits<double>::quiet_NaN())));
    EXPECT_FALSE(fs::exists(dir / "nan.json"));

    // A profile file that is a link is neither replaced nor followed.
    ASSERT_TRUE(store.ensureDirectory());
    write(root / "target.txt", "keep");
    fs::create_symlink(root / "target.txt", dir / "linked.json");
    EXPECT_FALSE(store.save(profile("linked")));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "linked.json")));
    std::ifstream in(root / "target.txt");
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");

    // A profile folder that is a link is refused.
    fs::create_directory(root / "real");
    fs::create_symlink(root / "real", root / "linkdir");
    FileTuningProfileStore linked(root / "linkdir");
    EXPECT_FALSE(linked.save(profile("x")));
    // Puts a valid profile behind the link, so the empty list below shows that the linked folder
    // was refused, not that there was nothing to read.
    write(root / "real" / "x.json", *profile("x").encode());
    EXPECT_TRUE(linked.loadAll().empty());
}

TEST_F(ProfileFolder, ReadsAtMostTheCapAndSaysSoOnce)
{
    FileTuningProfileStore store(dir);
    ASSERT_TRUE(store.ensureDirectory());
    const std::string text = *profile("p").encode();
    // Files that are not profiles do not count against the cap.
    for (int i = 0; i < 20; ++i) write(dir / ("note" + std::to_string(i) + ".txt"), text);

    struct Case {
        std::size_t files;
        std::size_t loaded;
        std::size_t logLines;
    };
    // Counts must rise from row to row, because written carries over and files are only added. The
    // last row has 40 files too many and still expects one line, so the message comes once per
    // load, not per file.
    const std::vector<Case> cases = {
        {FileTuningProfileStore::maxFiles, FileTuningProfileStore::maxFiles, 0},
        {FileTuningProfileStore::maxFiles + 1, FileTuningProfileStore::maxFiles, 1},
        {FileTuningProfileStore::maxFiles + 40, FileTuningProfileStore::maxFiles, 1},
    };
    std::vector<std::string> lines;
    log::setSink([&](const log::Entry& e) {
        if (e.message.find("the rest are skipped") != std::string::npos) lines.push_back(e.message);
    });
    std::size_t written = 0;
    for (const Case& c : cases) {
        for (; written < c.files; ++written) write(dir / ("p" + std::to_string(written) + ".json"), text);
        lines.clear();
        EXPECT_EQ(store.loadAll().size(), c.loaded) << c.files;
        EXPECT_EQ(lines.size(), c.logLines) << c.files;
    }
    // The sink refers to the local lines, so it has to go before that vector is destroyed.
    log::setSink(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(dir.string()), std::string::npos);
}

TEST(FileTuningProfileStoreDefaults, FolderUnderTheDataHome)
{
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied at once, since setenv may invalidate the pointer from getenv. Later old serves only
    // to tell a variable that was unset from one that was empty.
    const std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(FileTuningProfileStore::defaultDirectory(), fs::path("/srv/data/Kelvo/TuningProfiles"));
    EXPECT_EQ(FileTuningProfileStore().fileURL("a/b"), fs::path("/srv/data/Kelvo/TuningProfiles/a-b.json"));
    if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace varn

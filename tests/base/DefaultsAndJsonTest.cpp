/*
 * Exercises the settings stores, the XDG folder lookup, the file helpers and the strict JSON
 * functions, mostly through small tables and real files in a temporary folder. The store tests
 * write with one instance and read with another, so they check what reached the disk and not what
 * was in memory. The JSON tests go from text to a parsed value to typed fields, and back to text.
 * Folder tests change process-wide environment variables and unset them at the end, so they must
 * not run alongside other tests in the same process.
 */
#include "Varn/base/AtomicFile.hpp"
#include "Varn/base/FileUserDefaults.hpp"
#include "core/base/Folders.hpp"
#include "core/base/StrictJson.hpp"
#include "core/base/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace varn {
namespace {

// Owns a fresh folder for one test and deletes it with all its content at the end. Declare it
// before any store that works inside it: locals are destroyed in reverse order, so the store is
// gone before its folder.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable, named string;
        // path_ then takes a copy of the finished name.
        std::string pattern = (fs::temp_directory_path() / "varn-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Gives an empty string when the file cannot be opened, so compare the result with non-empty
// content to prove that a file exists.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UserDefaultsTest, TypedValuesPresenceAndChangeNotification)
{
    MemoryUserDefaults defaults;
    std::vector<std::string> changed;
    auto id = defaults.addObserver([&](const std::string& key) { changed.push_back(key); });

    EXPECT_FALSE(defaults.contains("app.showSimulator"));
    EXPECT_TRUE(defaults.boolValue("app.showSimulator", true));  // absent means the fallback
    defaults.setBool("app.showSimulator", false);
    defaults.setBool("app.showSimulator", false);  // unchanged: no second notification
    defaults.setInt("operator.count", 7);
    defaults.setDouble("operator.gain", 0.5);
    defaults.setString("rig.connection.selectedTargetID", "emulated");
    defaults.setValue("rig.calibration.v1", {{"hfov", 62.0}});
    // JSON has no form for NaN, so the value is refused; the key stays absent and, as the list at
    // the end shows, no observer is called.
    EXPECT_FALSE(defaults.setValue("bad.value", std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(defaults.contains("bad.value"));

    EXPECT_EQ(defaults.boolValue("app.showSimulator"), false);
    EXPECT_EQ(defaults.intValue("operator.count"), 7);
    // A whole number may be read as a double, but 0.5 is not cut down to an integer, and a number
    // is not turned into text. A mismatch reads as absent.
    EXPECT_EQ(defaults.doubleValue("operator.count"), 7.0);
    EXPECT_EQ(defaults.doubleValue("operator.gain"), 0.5);
    EXPECT_EQ(defaults.intValue("operator.gain"), std::nullopt);
    EXPECT_EQ(defaults.stringValue("operator.gain"), std::nullopt);
    EXPECT_EQ(defaults.value("rig.calibration.v1")->at("hfov"), 62.0);

    // Removing a key notifies as well: this is the second "operator.count" in the expected list.
    // The later change to 8 is not recorded, since the observer is gone by then.
    defaults.remove("operator.count");
    EXPECT_FALSE(defaults.contains("operator.count"));
    defaults.removeObserver(id);
    defaults.setInt("operator.count", 8);
    const std::vector<std::string> want = {"app.showSimulator", "operator.count", "operator.gain",
                                           "rig.connection.selectedTargetID", "rig.calibration.v1", "operator.count"};
    EXPECT_EQ(changed, want);
}

TEST(FileUserDefaultsTest, PersistsAcrossInstancesWithPrivateFolders)
{
    TempDir tmp;
    // Neither config nor Kelvo exists yet, so the store has to create the whole path, with the
    // folder holding the file open to its owner only.
    const fs::path file = tmp.path() / "config" / "Kelvo" / "settings.json";
    {
        FileUserDefaults defaults(file);
        defaults.setString("rig.connection.selectedTargetID", "/dev/ttyACM0");
        defaults.setDouble("operator.headroom", 0.25);
        EXPECT_EQ(defaults.lastError(), "");
    }
    // The first store has been destroyed at this point, so both values must come from the file.
    FileUserDefaults reopened(file);
    EXPECT_EQ(reopened.stringValue("rig.connection.selectedTargetID"), "/dev/ttyACM0");
    EXPECT_EQ(reopened.doubleValue("operator.headroom"), 0.25);
    struct stat st {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileUserDefaultsTest, AnInterruptedWriteNeverCostsTheStore)
{
    TempDir tmp;
    const fs::path file = tmp.path() / "settings.json";
    {
        FileUserDefaults defaults(file);
        defaults.setInt("operator.slot", 3);
    }
    // A crash mid-write leaves only a temporary file beside the store.
    std::ofstream(tmp.path() / ".settings.json.AbC123") << "{\"operator.slot\": 9, \"trunc";
    // The leftover claims slot 9 but is cut short. Reading 3 shows that only the finished file
    // counts.
    FileUserDefaults afterCrash(file);
    EXPECT_EQ(afterCrash.intValue("operator.slot"), 3);

    // A write that cannot complete (folder read-only) leaves the old file as it was.
    if (::geteuid() != 0) {
        // Root is not held back by folder permissions and its write would succeed, so this part
        // runs for other users only.
        const std::string before = slurp(file);
        // Without write permission on the folder no temporary can be created in it, while existing
        // files stay readable.
        fs::permissions(tmp.path(), fs::perms::owner_read | fs::perms::owner_exec);
        afterCrash.setInt("operator.slot", 4);
        EXPECT_NE(afterCrash.lastError(), "");
        // Restored before the comparison, and also so that TempDir can delete the folder's
        // content.
        fs::permissions(tmp.path(), fs::perms::owner_all);
        EXPECT_EQ(slurp(file), before);
    }
}

TEST(FileUserDefaultsTest, ACorruptStoreIsMovedAsideNotLost)
{
    TempDir tmp;
    const fs::path file = tmp.path() / "settings.json";
    std::ofstream(file) << "{ not json";
    FileUserDefaults defaults(file);
    EXPECT_FALSE(defaults.contains("anything"));
    EXPECT_NE(defaults.lastError(), "");
    // The original text must survive byte for byte under the new name, so a user can still repair
    // it by hand.
    EXPECT_EQ(slurp(tmp.path() / "settings.json.corrupt"), "{ not json");
}

TEST(FoldersTest, FollowTheXdgVariables)
{
    TempDir tmp;
    ::setenv("XDG_DATA_HOME", (tmp.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(folders::varnDataDir(), tmp.path() / "data" / "Varn");
    EXPECT_EQ(folders::kelvoDataDir(), tmp.path() / "data" / "Kelvo");
    // The relative XDG_CONFIG_HOME is ignored, as the XDG rules require, and the path falls back
    // to .config in the home folder.
    EXPECT_EQ(folders::kelvoConfigDir(), folders::homeDir() / ".config" / "Kelvo");
    std::string error;
    // Neither data nor Varn exists yet, so one call has to create all the levels.
    EXPECT_TRUE(folders::ensurePrivateDir(folders::varnDataDir() / "flightrecorder", &error)) << error;
    std::ofstream(tmp.path() / "file") << "x";
    // A regular file already at the path is an error; it is not replaced by a folder.
    EXPECT_FALSE(folders::ensurePrivateDir(tmp.path() / "file", &error));
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(AtomicFileTest, ReadsOnlyBoundedRegularFiles)
{
    TempDir tmp;
    const fs::path file = tmp.path() / "a.json";
    ASSERT_TRUE(files::writeAtomically(file, "hello"));
    // The limit is inclusive: "hello" has 5 bytes, so 5 is enough, while 4 gives an error and not
    // the first four bytes.
    EXPECT_EQ(files::readRegularFile(file, 5), "hello");
    std::string error;
    EXPECT_EQ(files::readRegularFile(file, 4, &error), std::nullopt);
    EXPECT_NE(error, "");
    EXPECT_EQ(files::readRegularFile(tmp.path(), 100), std::nullopt);
    EXPECT_EQ(files::readRegularFile(tmp.path() / "missing", 100), std::nullopt);
    // Parent folders are not created by the write; the caller has to make them first.
    EXPECT_FALSE(files::writeAtomically(tmp.path() / "no" / "such" / "dir" / "f", "x", &error));
}

TEST(StrictJsonTest, ReaderTable)
{
    using json::Json;
    struct Case {
        const char* text;
        bool ok;
        int64_t count;
        double gain;
        std::string name;
    };
    const Case cases[] = {
        {R"({})", true, 1, 0.5, "d"},                            // missing keys keep defaults
        {R"({"count":null,"gain":null})", true, 1, 0.5, "d"},    // null keeps defaults
        {R"({"count":8,"gain":2,"name":"x"})", true, 8, 2.0, "x"},
        {R"({"count":8.0})", true, 8, 0.5, "d"},                 // a whole number with a fraction part
        {R"({"count":8.5})", false, 1, 0.5, "d"},                // fraction refused
        {R"({"count":1e30})", false, 1, 0.5, "d"},               // out of range refused
        {R"({"count":3000000000})", false, 1, 0.5, "d"},         // beyond int32
        {R"({"count":"8"})", false, 1, 0.5, "d"},                // wrong type fails the read
        {R"({"gain":true})", false, 1, 0.5, "d"},
        {R"({"name":5})", false, 1, 0.5, "d"},
        {R"([1,2])", false, 1, 0.5, "d"},
    };
    for (const auto& c : cases) {
        // All the texts are valid JSON, so a refusal below comes from the reader's type and range
        // checks and not from the parser.
        auto parsed = json::parse(c.text);
        ASSERT_TRUE(parsed) << c.text;
        // Set anew for each row to the defaults an absent or null key must leave in place. The
        // 32-bit type matters: 3,000,000,000 is above its maximum of 2,147,483,647 and must be
        // refused, not wrapped.
        int32_t count = 1;
        double gain = 0.5;
        std::string name = "d";
        json::ObjectReader r(*parsed);
        r.optional("count", count).optional("gain", gain).optional("name", name);
        EXPECT_EQ(r.ok(), c.ok) << c.text << " " << r.error();
        // After a failed read the fields are not compared, so do not rely on their values in that
        // case.
        if (c.ok) {
            EXPECT_EQ(count, c.count) << c.text;
            EXPECT_EQ(gain, c.gain) << c.text;
            EXPECT_EQ(name, c.name) << c.text;
        }
    }
}

TEST(StrictJsonTest, RequiredKeysOptionalFieldsAndWrites)
{
    using json::Json;
    double cx = 0;
    std::optional<std::string> label = "old";
    const Json noCx{{"cy", 1}};
    json::ObjectReader missing(noCx);
    missing.required("cx", cx);
    EXPECT_FALSE(missing.ok());
    // The message has to name the absent key, so that a reader of a log can find it.
    EXPECT_NE(missing.error().find("cx"), std::string::npos);

    const Json withCx{{"cx", 0.25}, {"label", nullptr}};
    json::ObjectReader present(withCx);
    // For a std::optional field null means "no value" and clears the earlier "old", whereas for
    // the plain fields in the table above null keeps the default.
    present.required("cx", cx).optional("label", label);
    EXPECT_TRUE(present.ok());
    EXPECT_EQ(cx, 0.25);
    EXPECT_EQ(label, std::nullopt);

    EXPECT_EQ(json::dumpStrict(Json{{"a", 1.5}}), R"({"a":1.5})");
    // Infinity and text that is not UTF-8 cannot be written as JSON. The whole dump fails, even
    // with a good 1.0 beside the bad value, and nothing is silently replaced by null.
    EXPECT_EQ(json::dumpStrict(Json{{"a", {1.0, std::numeric_limits<double>::infinity()}}}), std::nullopt);
    EXPECT_EQ(json::dumpStrict(Json{{"a", std::string("\xff")}}), std::nullopt);
    std::string error;
    EXPECT_EQ(json::parse("{", &error), std::nullopt);
    EXPECT_NE(error, "");
}

TEST(StrictJsonTest, NestingDepthCountsContainersOutsideStrings)
{
    struct Case {
        const char* text;
        int maxDepth;
        bool within;
    };
    // The text {"a":[{"b":[]}]} opens four containers inside one another, so it fits a limit of 4
    // but not 3. In the row with the escaped backslash the string ends early, so the brackets
    // after it count and reach depth 3, above the limit of 2.
    const Case cases[] = {
        {"1", 0, true},
        {"[]", 0, false},
        {"[]", 1, true},
        {R"({"a":[{"b":[]}]})", 4, true},
        {R"({"a":[{"b":[]}]})", 3, false},
        {R"(["[[[[", "{{{{"])", 1, true},  // brackets inside strings do not count
        {R"(["\"[[[", 1])", 1, true},   // nor after an escaped quote
        {R"(["\\", [[]]])", 2, false},  // an escaped backslash ends the string
        {"[][][][]", 1, true},            // siblings, not nesting
        {"]]]][", 1, true},               // stray closers never go below zero
    };
    for (const Case& c : cases) EXPECT_EQ(json::nestingWithin(c.text, c.maxDepth), c.within) << c.text;
}

TEST(AtomicFileTest, TemporaryNamesAndLinksRefused)
{
    // The pattern is a dot, a non-empty name, a dot and six letters or digits. The others fail on
    // the suffix, the empty name or the wrong start.
    EXPECT_EQ(files::temporaryTarget(".settings.json.a1B2c3"), "settings.json");
    for (const char* other : {"settings.json", ".settings.json", ".settings.json.a1B2c", ".settings.json.a1B2c!",
                              "..a1B2c3", "x.settings.json.a1B2c3"})
        EXPECT_EQ(files::temporaryTarget(other), std::nullopt) << other;

    TempDir tmp;
    const fs::path file = tmp.path() / "a.txt";
    ASSERT_TRUE(files::writeAtomically(file, "hello"));
    fs::create_symlink(file, tmp.path() / "link.txt");
    std::string error;
    // The plain reader follows links, which a linked settings file needs; the NoLinks form refuses
    // the same path even though its target is fine.
    EXPECT_EQ(files::readRegularFile(tmp.path() / "link.txt", 5), "hello");
    EXPECT_EQ(files::readRegularFileNoLinks(file, 5), "hello");
    EXPECT_EQ(files::readRegularFileNoLinks(tmp.path() / "link.txt", 5, &error), std::nullopt);
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;

    EXPECT_TRUE(files::copyRegularFileNoLinks(file, tmp.path() / "copy.txt", 5));
    EXPECT_EQ(files::readRegularFile(tmp.path() / "copy.txt", 5), "hello");
    EXPECT_FALSE(files::copyRegularFileNoLinks(file, tmp.path() / "copy.txt", 5));  // never over an existing file
    EXPECT_FALSE(files::copyRegularFileNoLinks(tmp.path() / "link.txt", tmp.path() / "fromlink.txt", 5));
    // Five bytes do not fit a limit of 4. The copy must fail without leaving a partial file
    // behind, as the last check confirms.
    EXPECT_FALSE(files::copyRegularFileNoLinks(file, tmp.path() / "short.txt", 4));
    EXPECT_FALSE(fs::exists(tmp.path() / "fromlink.txt"));
    EXPECT_FALSE(fs::exists(tmp.path() / "short.txt"));
}

}  // namespace
}  // namespace varn

// Hostile settings files and JSON text: whatever a file holds, a start never crashes, the
// memory the store takes stays bounded, the readable settings are kept, and the file the store
// writes back is one the next start reads without complaint.
#include "Varn/base/AtomicFile.hpp"
#include "Varn/base/FileUserDefaults.hpp"
#include "core/base/Folders.hpp"
#include "core/base/StrictJson.hpp"
#include "tests/diagnostics/TempFolder.hpp"
#include "tests/support/HostileFiles.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace varn {
namespace {

using testing::TempFolder;

std::string repeated(const std::string& part, size_t count)
{
    std::string out;
    out.reserve(part.size() * count);
    for (size_t i = 0; i < count; ++i) out += part;
    return out;
}

std::string manyValues(size_t count)
{
    std::string out = "[";
    for (size_t i = 0; i < count; ++i) out += i ? ",{}" : "{}";
    return out + "]";
}

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void setAge(const fs::path& path, double ageSec)
{
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= time_t(ageSec);
    times[1] = times[0];
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST(BoundedJsonTest, RefusesBeyondTheLimitsWithoutRecursing)
{
    struct Case {
        const char* name;
        std::string text;
        bool parses;
    };
    const Case cases[] = {
        {"64 deep", test::nestedArrays(64), true},
        {"65 deep", test::nestedArrays(65), false},
        {"10k deep", test::nestedArrays(10'000), false},
        {"150k deep", test::nestedArrays(150'000), false},
        {"1M deep", test::nestedArrays(1'000'000), false},
        {"1M deep objects, unterminated", repeated(R"({"a":)", 1'000'000), false},
        {"largest double", "[1e308, -1e308]", true},
        {"beyond the double range", "[1e999]", false},
        {"too many values", manyValues(300'000), false},
        {"too large", "[" + std::string(5 * 1024 * 1024, ' ') + "]", false},
        {"truncated", R"({"a": [1, 2)", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(json::parse(c.text, &error).has_value(), c.parses) << c.name;
        EXPECT_EQ(error.empty(), c.parses) << c.name << ": " << error;
    }
}

TEST(BoundedJsonTest, MembersBeyondTheLimitsAreDroppedTheRestKept)
{
    const std::string text = R"({"keep": 0.3, "deep": )" + test::nestedArrays(150'000) + R"(, "wide": )" +
                             manyValues(70'000) + R"(, "deep": 1, "also": {"a": [true, "x"]}})";
    std::string error;
    const auto parsed = json::parseMembers(text, {}, &error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->object, (json::Json{{"keep", 0.3}, {"also", {{"a", {true, "x"}}}}}));
    std::vector<std::string> dropped;
    for (const auto& d : parsed->dropped) dropped.push_back(d.key);
    EXPECT_EQ(dropped, (std::vector<std::string>{"deep", "wide"}));  // a key dropped once stays dropped

    EXPECT_FALSE(json::parseMembers("[1, 2]").has_value());
    EXPECT_FALSE(json::parseMembers(test::nestedArrays(1'000'000)).has_value());
    EXPECT_FALSE(json::parseMembers(R"({"a": 1)").has_value());
    EXPECT_FALSE(json::parseMembers(R"({"a": 1e999})").has_value());  // the parser refuses it outright
}

TEST(UserDefaultsTest, RefusesValuesItCouldNotReadBack)
{
    MemoryUserDefaults defaults;
    json::Json deep = 1;
    for (int i = 0; i < 100; ++i) deep = json::Json::array({deep});
    EXPECT_FALSE(defaults.setValue("deep", deep));
    EXPECT_FALSE(defaults.setValue("huge", std::string(UserDefaults::maxValueBytes, 'x')));
    EXPECT_FALSE(defaults.setValue("bytes", std::string("\xff\xfe")));
    EXPECT_TRUE(defaults.setValue("fine", json::Json{{"a", std::string(1000, 'x')}}));
    EXPECT_FALSE(defaults.contains("deep") || defaults.contains("huge") || defaults.contains("bytes"));
}

// What the settings file holds at start, and what the store must make of it.
struct StoreCase {
    const char* name;
    std::function<void(const fs::path& file, const fs::path& folder)> make;
    bool keepsTheRest;  // "operator.feel.smoothness" survives in the store
    bool movedAside;    // the file is kept as settings.json.corrupt
};

std::string withGood(const std::string& badMember)
{
    return R"({"operator.feel.smoothness": 0.3, )" + badMember + R"(, "operator.rig.panMotorEnabled": false})";
}

std::function<void(const fs::path&, const fs::path&)> text(std::string content)
{
    return [content](const fs::path& file, const fs::path&) { writeText(file, content); };
}

TEST(FileUserDefaultsTest, HostileFilesNeverCostTheStartOrTheNextOne)
{
    const std::vector<StoreCase> cases = {
        {"empty", text(""), false, true},
        {"truncated", text(R"({"operator.feel.smoothness": 0.3, "x": [1, 2)"), false, true},
        {"not an object", text("[0.3]"), false, true},
        {"NaN literal", text(withGood(R"("x": NaN)")), false, true},
        {"wrong type", text(withGood(R"("operator.idleParkMinutes": "soon")")), true, false},
        {"1e308", text(withGood(R"("operator.framingBias": 1e308)")), true, false},
        {"beyond the double range", text(withGood(R"("operator.framingBias": 1e999)")), false, true},
        {"10k deep", text(withGood(R"("unknown": )" + test::nestedArrays(10'000))), true, false},
        {"150k deep", text(withGood(R"("unknown": )" + test::nestedArrays(150'000))), true, false},
        {"a huge value", text(withGood(R"("unknown": ")" + std::string(1 << 20, 'x') + "\"")), true, false},
        {"more small values than a setting may hold", text(withGood(R"("unknown": )" + manyValues(70'000))), true,
         false},
        {"larger than the cap", text(withGood(R"("x": ")" + std::string(FileUserDefaults::maxFileBytes, 'x') + "\"")),
         false, true},
        {"a link to a good file",
         [](const fs::path& file, const fs::path& folder) {
             writeText(folder / "elsewhere.json", withGood(R"("a": 1)"));
             fs::create_symlink(folder / "elsewhere.json", file);
         },
         true, false},
        {"a link to a 1 GiB file",
         [](const fs::path& file, const fs::path& folder) {
             test::makeSparseFile(folder / "big", off_t(1) << 30);
             fs::create_symlink(folder / "big", file);
         },
         false, true},
        {"a folder", [](const fs::path& file, const fs::path&) { fs::create_directory(file); }, false, true},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        const fs::path file = tmp.path() / "settings.json";
        c.make(file, tmp.path());
        {
            FileUserDefaults defaults(file);
            EXPECT_EQ(defaults.doubleValue("operator.feel.smoothness").has_value(), c.keepsTheRest);
            EXPECT_EQ(defaults.boolValue("operator.rig.panMotorEnabled").has_value(), c.keepsTheRest);
            EXPECT_EQ(fs::exists(fs::symlink_status(tmp.path() / "settings.json.corrupt")), c.movedAside);
            EXPECT_EQ(defaults.lastError().empty(), !c.movedAside) << defaults.lastError();
            defaults.setDouble("operator.feel.leadRoom", 0.5);  // one slider change rewrites the file
            EXPECT_EQ(defaults.lastError(), "");
        }
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_LT(st.st_size, 64 * 1024);  // only what was readable is written back

        FileUserDefaults next(file);
        EXPECT_EQ(next.lastError(), "");
        EXPECT_EQ(next.doubleValue("operator.feel.leadRoom"), 0.5);
        EXPECT_EQ(next.doubleValue("operator.feel.smoothness").has_value(), c.keepsTheRest);
        EXPECT_FALSE(fs::exists(tmp.path() / "settings.json.corrupt.1"));
    }
}

TEST(FileUserDefaultsTest, EveryCorruptCopyIsKept)
{
    TempFolder tmp;
    const fs::path file = tmp.path() / "settings.json";
    const std::vector<std::string> contents = {"{ first", "{ second", "{ third"};
    for (const std::string& content : contents) {
        writeText(file, content);
        FileUserDefaults defaults(file);
        EXPECT_NE(defaults.lastError(), "");
    }
    auto slurp = [&](const char* name) {
        std::ifstream in(tmp.path() / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(slurp("settings.json.corrupt"), "{ first");
    EXPECT_EQ(slurp("settings.json.corrupt.1"), "{ second");
    EXPECT_EQ(slurp("settings.json.corrupt.2"), "{ third");
}

TEST(FileUserDefaultsTest, AFileItMayNotReadIsReportedAndLeftAlone)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    TempFolder tmp;
    const fs::path file = tmp.path() / "settings.json";
    writeText(file, R"({"operator.feel.smoothness": 0.3})");
    fs::permissions(file, fs::perms::none);
    {
        FileUserDefaults defaults(file);
        EXPECT_NE(defaults.lastError().find("Permission denied"), std::string::npos) << defaults.lastError();
        defaults.setDouble("operator.feel.leadRoom", 0.5);
        defaults.flush();
    }
    EXPECT_FALSE(fs::exists(tmp.path() / "settings.json.corrupt"));
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    FileUserDefaults later(file);
    EXPECT_EQ(later.doubleValue("operator.feel.smoothness"), 0.3);  // not overwritten meanwhile
    EXPECT_FALSE(later.contains("operator.feel.leadRoom"));
}

// Not only permissions: a file that cannot be opened for any other reason than its content
// (here a link that points at itself) is not taken for corrupt either.
TEST(FileUserDefaultsTest, AFileItCannotOpenIsNotTakenForCorrupt)
{
    TempFolder tmp;
    const fs::path file = tmp.path() / "settings.json";
    fs::create_symlink(file, file);
    {
        FileUserDefaults defaults(file);
        EXPECT_NE(defaults.lastError().find("symbolic links"), std::string::npos) << defaults.lastError();
        defaults.setDouble("operator.feel.leadRoom", 0.5);
        defaults.flush();
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path() / "settings.json.corrupt")));
    EXPECT_TRUE(fs::is_symlink(file));  // not replaced
}

TEST(FileUserDefaultsTest, LeftoversOfAKilledWriteAreRemovedAtStart)
{
    TempFolder tmp;
    const fs::path file = tmp.path() / "settings.json";
    writeText(file, R"({"operator.feel.smoothness": 0.3})");
    struct Leftover {
        const char* name;
        double ageSec;
        bool removed;
    };
    const Leftover leftovers[] = {
        {".settings.json.AbC123", 3600, true},
        {".settings.json.XyZ789", 30, true},
        {".settings.json.Fresh1", 0, false},    // may be another instance's write under way
        {".other.json.AbC123", 3600, false},    // not the store's own
        {".settings.json.toolong1", 3600, false},  // not the temporary's pattern
    };
    for (const Leftover& l : leftovers) {
        writeText(tmp.path() / l.name, "{\"trunc");
        setAge(tmp.path() / l.name, l.ageSec);
    }
    FileUserDefaults defaults(file);
    EXPECT_EQ(defaults.doubleValue("operator.feel.smoothness"), 0.3);
    for (const Leftover& l : leftovers) EXPECT_EQ(!fs::exists(tmp.path() / l.name), l.removed) << l.name;
}

TEST(FoldersTest, NoHomeMeansNoFolders)
{
    struct Case {
        const char* home;
        const char* configHome;
        const char* dataHome;
        bool available;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false},
        {"", nullptr, nullptr, false},
        {"relative/home", nullptr, nullptr, false},
        {nullptr, "/tmp/config", nullptr, false},
        {nullptr, "/tmp/config", "/tmp/data", true},
        {"/home/someone", nullptr, nullptr, true},
    };
    const char* savedHome = std::getenv("HOME");
    const std::string home = savedHome ? savedHome : "";
    auto set = [](const char* name, const char* value) {
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    };
    for (const Case& c : cases) {
        set("HOME", c.home);
        set("XDG_CONFIG_HOME", c.configHome);
        set("XDG_DATA_HOME", c.dataHome);
        EXPECT_EQ(!folders::unavailableReason().has_value(), c.available)
            << (c.home ? c.home : "(unset)") << " " << (c.configHome ? c.configHome : "(unset)");
    }
    set("HOME", savedHome ? home.c_str() : nullptr);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace varn

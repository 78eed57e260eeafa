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

// Reserves the full length first, so the largest use here, 5 characters times 1,000,000, fills one
// 5 MB buffer instead of growing step by step.
std::string repeated(const std::string& part, size_t count)
{
    std::string out;
    out.reserve(part.size() * count);
    for (size_t i = 0; i < count; ++i) out += part;
    return out;
}

// Puts a comma before each element but the first: a count of 3 gives [{},{},{}] and 0 gives [].
// The text is 3 * count + 1 bytes long for a count above zero, so 300,000 values take only about
// 900 KB and test the number of values, not the size of the text.
std::string manyValues(size_t count)
{
    std::string out = "[";
    for (size_t i = 0; i < count; ++i) out += i ? ",{}" : "{}";
    return out + "]";
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and a store
// opened on the next line sees all of it. Binary mode keeps odd bytes as given, and an existing
// file is truncated first.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Moves both the access and the modification time into the past, in whole seconds because of the
// cast. With AT_SYMLINK_NOFOLLOW a link would have its own times changed, not those of its target.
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
    // The rows for 64 and 65 levels pin the exact nesting limit; the far deeper ones would exhaust
    // the stack of a parser that recursed once per level. 1e308 still fits a double, whose maximum
    // is about 1.8e308, while 1e999 does not.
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
        // The error text must be empty exactly when parsing succeeds, so a caller may test either
        // one.
        EXPECT_EQ(error.empty(), c.parses) << c.name << ": " << error;
    }
}

TEST(BoundedJsonTest, MembersBeyondTheLimitsAreDroppedTheRestKept)
{
    // Good members stand before and after the bad ones, so the parser has to skip a refused value
    // and find its place again. The second "deep" holds a plain 1, which would be fine if the
    // first had not been refused.
    const std::string text = R"({"keep": 0.3, "deep": )" + test::nestedArrays(150'000) + R"(, "wide": )" +
                             manyValues(70'000) + R"(, "deep": 1, "also": {"a": [true, "x"]}})";
    std::string error;
    const auto parsed = json::parseMembers(text, {}, &error);
    ASSERT_TRUE(parsed) << error;
    // Comparing the whole object also shows that no part of a dropped member slipped in.
    EXPECT_EQ(parsed->object, (json::Json{{"keep", 0.3}, {"also", {{"a", {true, "x"}}}}}));
    std::vector<std::string> dropped;
    for (const auto& d : parsed->dropped) dropped.push_back(d.key);
    EXPECT_EQ(dropped, (std::vector<std::string>{"deep", "wide"}));  // a key dropped once stays dropped

    // Dropping works on the members of a top-level object. An array has none to drop, so it fails
    // as a whole even when well formed, as does an object whose closing brace is absent.
    EXPECT_FALSE(json::parseMembers("[1, 2]").has_value());
    EXPECT_FALSE(json::parseMembers(test::nestedArrays(1'000'000)).has_value());
    EXPECT_FALSE(json::parseMembers(R"({"a": 1)").has_value());
}

// A member JSON text can hold but a program cannot (a number beyond a double, a string that is
// no text) costs only itself; text that is not JSON still costs the whole document.
TEST(BoundedJsonTest, MembersThatCannotBeRepresentedAreDroppedAlone)
{
    struct Case {
        const char* name;
        std::string member;  // between two good members
        std::string droppedKey;
        std::string reason;  // empty: kept
    };
    const Case cases[] = {
        {"number overflow", R"("n": 1e400)", "n", "holds a number out of range"},
        {"negative overflow", R"("n": [1, -1e999])", "n", "holds a number out of range"},
        {"underflow is a zero", R"("n": 1e-400)", "", ""},
        {"lone high surrogate", R"("s": "a\ud800b")", "s", "holds a \\u escape of a lone surrogate, which is no character"},
        {"lone low surrogate", R"("s": {"k": "\udc00"})", "s", "holds a \\u escape of a lone surrogate, which is no character"},
        {"high surrogate at the end", R"("s": "\ud83d")", "s", "holds a \\u escape of a lone surrogate, which is no character"},
        {"surrogate pair", R"("s": "\ud83d\ude00")", "", ""},
        {"invalid UTF-8", "\"s\": \"a\xff\"", "s", "holds text that is not UTF-8"},
        {"overlong UTF-8", "\"s\": [\"\xc0\xaf\"]", "s", "holds text that is not UTF-8"},
        {"encoded surrogate", "\"s\": \"\xed\xa0\x80\"", "s", "holds text that is not UTF-8"},
        {"name not UTF-8", "\"k\xff\": 1", "k\xef\xbf\xbd", "its name holds text that is not UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tested member sits between two good ones, so both what was read before it and what
        // follows must survive.
        const std::string text = R"({"before": 1, )" + c.member + R"(, "after": [true]})";
        std::string error;
        const auto parsed = json::parseMembers(text, {}, &error);
        ASSERT_TRUE(parsed) << error;
        EXPECT_EQ(parsed->object.at("before"), 1);
        EXPECT_EQ(parsed->object.at("after"), json::Json::array({true}));
        // "before" and "after" make 2 members, and a kept one makes 3; the dropped list must
        // account for the difference.
        EXPECT_EQ(parsed->object.size(), c.reason.empty() ? 3u : 2u);
        ASSERT_EQ(parsed->dropped.size(), c.reason.empty() ? 0u : 1u);
        if (c.reason.empty()) continue;
        EXPECT_EQ(parsed->dropped[0].key, c.droppedKey);
        EXPECT_EQ(parsed->dropped[0].reason, c.reason);
    }
    // These break the grammar itself: a bare NaN, a doubled comma, an unknown escape, an absent
    // colon, text after the end and brackets that do not match. Past such an error there is no
    // reliable place to resume, so the result is empty and the error is set.
    for (const char* broken : {R"({"a": NaN, "b": 1})", R"({"a": [1,, 2]})", R"({"a": "\x"})", R"({"a" 1})",
                               R"({"a": 1} x)", R"({"a": [1}])"}) {
        std::string error;
        EXPECT_FALSE(json::parseMembers(broken, {}, &error).has_value()) << broken;
        EXPECT_NE(error, "") << broken;
    }
}

TEST(UserDefaultsTest, RefusesValuesItCouldNotReadBack)
{
    MemoryUserDefaults defaults;
    json::Json deep = 1;
    // Wraps the number 1 in 100 arrays, well past the 64 levels the parser accepts in the test
    // above.
    for (int i = 0; i < 100; ++i) deep = json::Json::array({deep});
    EXPECT_FALSE(defaults.setValue("deep", deep));
    // Written as JSON the string gains two quotes, so maxValueBytes characters take maxValueBytes
    // + 2 bytes.
    EXPECT_FALSE(defaults.setValue("huge", std::string(UserDefaults::maxValueBytes, 'x')));
    EXPECT_FALSE(defaults.setValue("bytes", std::string("\xff\xfe")));
    EXPECT_TRUE(defaults.setValue("fine", json::Json{{"a", std::string(1000, 'x')}}));
    // A refused value must leave no trace: the key stays absent, not present with a null or
    // shortened value.
    EXPECT_FALSE(defaults.contains("deep") || defaults.contains("huge") || defaults.contains("bytes"));
}

// What the settings file holds at start, and what the store must make of it.
struct StoreCase {
    const char* name;
    // Puts something at the settings path before the store opens it: a file, a link or a folder.
    // The second argument is the enclosing temporary folder, where link targets can be placed.
    std::function<void(const fs::path& file, const fs::path& folder)> make;
    bool keepsTheRest;  // "operator.feel.smoothness" survives in the store
    bool movedAside;    // the file is kept as settings.json.corrupt
};

// Places the bad member between two good ones, so a reader that stopped at it would keep
// smoothness but lose panMotorEnabled. The argument must be a complete "name": value pair without
// commas around it.
std::string withGood(const std::string& badMember)
{
    return R"({"operator.feel.smoothness": 0.3, )" + badMember + R"(, "operator.rig.panMotorEnabled": false})";
}

// Returns a maker that runs later, once the temporary folder exists, so the content is captured by
// value and not by reference to the parameter.
std::function<void(const fs::path&, const fs::path&)> text(std::string content)
{
    return [content](const fs::path& file, const fs::path&) { writeText(file, content); };
}

TEST(FileUserDefaultsTest, HostileFilesNeverCostTheStartOrTheNextOne)
{
    // In each row exactly one flag is true. Either the file is valid JSON whose unusable members
    // are dropped while the rest is kept, or it cannot be used as a whole and is moved aside. That
    // is why 1e999 keeps the other settings but a NaN literal, which is not JSON, costs the file.
    // In the row over the cap, maxFileBytes letters plus the text around them exceed the limit.
    const std::vector<StoreCase> cases = {
        {"empty", text(""), false, true},
        {"truncated", text(R"({"operator.feel.smoothness": 0.3, "x": [1, 2)"), false, true},
        {"not an object", text("[0.3]"), false, true},
        {"NaN literal", text(withGood(R"("x": NaN)")), false, true},
        {"wrong type", text(withGood(R"("operator.idleParkMinutes": "soon")")), true, false},
        {"1e308", text(withGood(R"("operator.framingBias": 1e308)")), true, false},
        {"beyond the double range", text(withGood(R"("operator.framingBias": 1e999)")), true, false},
        {"a lone surrogate", text(withGood(R"("operator.camera.localizedName": "Cam \udc01")")), true, false},
        {"bytes that are not UTF-8", text(withGood("\"operator.camera.localizedName\": \"Cam \xfe\"")), true, false},
        {"10k deep", text(withGood(R"("unknown": )" + test::nestedArrays(10'000))), true, false},
        {"150k deep", text(withGood(R"("unknown": )" + test::nestedArrays(150'000))), true, false},
        {"a huge value", text(withGood(R"("unknown": ")" + std::string(1 << 20, 'x') + "\"")), true, false},
        {"more small values than a setting may hold", text(withGood(R"("unknown": )" + manyValues(70'000))), true,
         false},
        {"larger than the cap", text(withGood(R"("x": ")" + std::string(FileUserDefaults::maxFileBytes, 'x') + "\"")),
         false, true},
        {"a link to a good file",
         [](const fs::path& file, const fs::path& folder) {
             // The real file has another name in the same folder, so the settings are found only
             // by following the link.
             writeText(folder / "elsewhere.json", withGood(R"("a": 1)"));
             fs::create_symlink(folder / "elsewhere.json", file);
         },
         true, false},
        {"a link to a 1 GiB file",
         [](const fs::path& file, const fs::path& folder) {
             // off_t(1) << 30 is 1,073,741,824 bytes. The size has to be noticed through the link,
             // before the content is read into memory.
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
            // The inner scope destroys this store before the next one opens the same path, so the
            // second start sees only what reached the disk.
            FileUserDefaults defaults(file);
            EXPECT_EQ(defaults.doubleValue("operator.feel.smoothness").has_value(), c.keepsTheRest);
            EXPECT_EQ(defaults.boolValue("operator.rig.panMotorEnabled").has_value(), c.keepsTheRest);
            // symlink_status looks at the entry itself. A link that was moved aside is therefore
            // found whatever it points at.
            EXPECT_EQ(fs::exists(fs::symlink_status(tmp.path() / "settings.json.corrupt")), c.movedAside);
            EXPECT_EQ(defaults.lastError().empty(), !c.movedAside) << defaults.lastError();
            defaults.setDouble("operator.feel.leadRoom", 0.5);  // one slider change rewrites the file
            EXPECT_EQ(defaults.lastError(), "");
        }
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);  // a link stays one, to the rewritten file
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The bound is 65,536 bytes, so the 1 MiB value or the 70,000 small ones would be noticed
        // if they were copied back into the file.
        EXPECT_LT(st.st_size, 64 * 1024);  // only what was readable is written back

        FileUserDefaults next(file);
        // The first start has dealt with the damage, so the second must be free of errors, hold
        // the new value and have the same old settings as the first.
        EXPECT_EQ(next.lastError(), "");
        EXPECT_EQ(next.doubleValue("operator.feel.leadRoom"), 0.5);
        EXPECT_EQ(next.doubleValue("operator.feel.smoothness").has_value(), c.keepsTheRest);
        // This is the name a second copy would get, so its absence shows that the rewritten file
        // was not taken for corrupt in turn.
        EXPECT_FALSE(fs::exists(tmp.path() / "settings.json.corrupt.1"));
    }
}

TEST(FileUserDefaultsTest, EveryCorruptCopyIsKept)
{
    TempFolder tmp;
    const fs::path file = tmp.path() / "settings.json";
    const std::vector<std::string> contents = {"{ first", "{ second", "{ third"};
    for (const std::string& content : contents) {
        // The previous round moved the file aside, so this creates it anew. The store lives for
        // one round only, which makes each round a separate start.
        writeText(file, content);
        FileUserDefaults defaults(file);
        EXPECT_NE(defaults.lastError(), "");
    }
    // A file that cannot be opened reads as an empty string, so a lost copy shows up as a mismatch
    // below.
    auto slurp = [&](const char* name) {
        std::ifstream in(tmp.path() / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The oldest copy keeps the plain name and later ones count up from 1, so no earlier copy is
    // overwritten.
    EXPECT_EQ(slurp("settings.json.corrupt"), "{ first");
    EXPECT_EQ(slurp("settings.json.corrupt.1"), "{ second");
    EXPECT_EQ(slurp("settings.json.corrupt.2"), "{ third");
}

// A settings file kept elsewhere (a dotfiles folder) and linked in stays linked: the file it
// points at is rewritten in its own folder, keeping its permissions; a link whose target is
// gone is reported as that, and nothing is written through it.
TEST(FileUserDefaultsTest, ALinkedSettingsFileStaysALink)
{
    struct Case {
        const char* name;
        // The prefix DOT/ stands for the temporary folder, whose absolute path is not known until
        // the case runs.
        fs::path linkTo;     // relative: from the settings folder
        bool targetExists;   // the file at the end of the links
        std::string error;   // part of lastError(); empty: healthy
    };
    const Case cases[] = {
        {"absolute link", "DOT/dotfiles/kelvo.json", true, ""},
        {"relative link", "../dotfiles/kelvo.json", true, ""},
        {"link to a link", "../dotfiles/again.json", true, ""},
        {"dangling link", "../dotfiles/gone.json", false, "/dotfiles/gone.json, which is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        const fs::path dotfiles = tmp.path() / "dotfiles";
        const fs::path target = dotfiles / "kelvo.json";
        fs::create_directories(dotfiles);
        fs::create_directories(tmp.path() / "config");
        writeText(target, R"({"operator.feel.smoothness": 0.3})");
        ::chmod(target.c_str(), 0640);
        // The target is relative to the dotfiles folder, so the "link to a link" case takes two
        // hops: settings.json to again.json to kelvo.json.
        fs::create_symlink("kelvo.json", dotfiles / "again.json");
        const fs::path file = tmp.path() / "config" / "settings.json";
        std::string linkTo = c.linkTo.string();
        // rfind with position 0 is a test for the prefix, and substr(4) cuts it off:
        // "DOT/dotfiles/kelvo.json" becomes dotfiles/kelvo.json under the temporary folder. The
        // other targets stay relative, as written.
        if (linkTo.rfind("DOT/", 0) == 0) linkTo = (tmp.path() / linkTo.substr(4)).string();
        fs::create_symlink(linkTo, file);
        {
            FileUserDefaults defaults(file);
            EXPECT_EQ(defaults.doubleValue("operator.feel.smoothness").has_value(), c.targetExists);
            defaults.setDouble("operator.feel.leadRoom", 0.5);
            // Read after the change, so for a healthy link it covers both loading and writing, and
            // for a dangling one the report must still name the absent target.
            const std::string error = defaults.lastError();
            if (c.error.empty()) {
                EXPECT_EQ(error, "");
            } else {
                EXPECT_NE(error.find(c.error), std::string::npos) << error;
            }
        }
        // Renaming a temporary over the settings path would replace the link with a plain file;
        // the type and the stored target must both be as before.
        EXPECT_TRUE(fs::is_symlink(file));
        EXPECT_EQ(fs::read_symlink(file), linkTo);
        std::vector<std::string> inConfig;
        for (const auto& entry : fs::directory_iterator(tmp.path() / "config")) inConfig.push_back(entry.path().filename());
        EXPECT_EQ(inConfig, std::vector<std::string>{"settings.json"});  // no temporary left, no second file
        if (!c.targetExists) {
            // A write through the dangling link would have created this file.
            EXPECT_FALSE(fs::exists(dotfiles / "gone.json"));
            continue;
        }
        // Opens the target directly and not through the link, which proves that the new value
        // landed there beside the old one.
        FileUserDefaults reread(target);
        EXPECT_EQ(reread.doubleValue("operator.feel.smoothness"), 0.3);
        EXPECT_EQ(reread.doubleValue("operator.feel.leadRoom"), 0.5);
        struct stat st {};
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // 0640 differs from the 0600 a newly created store gets, so a rewrite that did not carry
        // the mode over would be noticed.
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        // The link in the middle of the chain must survive as well, not just the first one.
        EXPECT_TRUE(fs::is_symlink(dotfiles / "again.json"));
    }
}

// Not only permissions: a file that cannot be opened for any other reason than its content
// (here a link that points at itself) is not taken for corrupt either.
TEST(FileUserDefaultsTest, AFileItCannotOpenIsNotTakenForCorrupt)
{
    TempFolder tmp;
    const fs::path file = tmp.path() / "settings.json";
    // Resolving this link never reaches a file, so the open fails with ELOOP, and the system's
    // message for that mentions symbolic links.
    fs::create_symlink(file, file);
    {
        FileUserDefaults defaults(file);
        EXPECT_NE(defaults.lastError().find("symbolic links"), std::string::npos) << defaults.lastError();
        // A change and a flush give the store every chance to write. Neither may put a new file in
        // place of an entry it was unable to read.
        defaults.setDouble("operator.feel.leadRoom", 0.5);
        defaults.flush();
    }
    // A plain exists() would follow the link and fail on the loop, hence symlink_status.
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
    // Removal needs both the pattern and some age. The name must be a dot, the store's own file
    // name, a dot and six characters, which rules out the eight of "toolong1". A leftover of 30
    // seconds goes and one of 0 seconds stays, so the age limit lies between them.
    const Leftover leftovers[] = {
        {".settings.json.AbC123", 3600, true},
        {".settings.json.XyZ789", 30, true},
        {".settings.json.Fresh1", 0, false},    // may be another instance's write under way
        {".other.json.AbC123", 3600, false},    // not the store's own
        {".settings.json.toolong1", 3600, false},  // not the temporary's pattern
    };
    for (const Leftover& l : leftovers) {
        writeText(tmp.path() / l.name, "{\"trunc");
        // Has to follow the write, which would set the modification time back to now.
        setAge(tmp.path() / l.name, l.ageSec);
    }
    // The clean-up belongs to construction; nothing is set or flushed before the leftovers are
    // checked.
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
    // A config folder alone is not enough, because the data folder would still have to come from
    // HOME. With both XDG folders given HOME may be unset, and an absolute HOME suffices by
    // itself. An empty or relative HOME counts as none.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false},
        {"", nullptr, nullptr, false},
        {"relative/home", nullptr, nullptr, false},
        {nullptr, "/tmp/config", nullptr, false},
        {nullptr, "/tmp/config", "/tmp/data", true},
        {"/home/someone", nullptr, nullptr, true},
    };
    const char* savedHome = std::getenv("HOME");
    // Copied because changing the variable may invalidate the pointer from getenv; afterwards
    // savedHome serves only to tell unset from set.
    const std::string home = savedHome ? savedHome : "";
    // A null value unsets the variable, while "" sets it to empty; the table needs both states.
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

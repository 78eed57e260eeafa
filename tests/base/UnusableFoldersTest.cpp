// Settings folders an ordinary user cannot use: below a folder they may not search, read-only,
// or holding a file they may not read. The store never throws or aborts: it keeps working in
// memory, says why once, and reports the failure once for the operator window. Run as an
// unprivileged user, so that CI, which runs as root, meets the same refusals.
#include "Varn/base/FileUserDefaults.hpp"
#include "core/base/WriteFailures.hpp"
#include "tests/diagnostics/TempFolder.hpp"
#include "tests/support/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace varn {
namespace {

using testing::TempFolder;

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class UnusableSettingsFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::chmod(tmp.path().c_str(), 0755);
        fs::create_directories(tmp.path() / "locked");
        ::chmod((tmp.path() / "locked").c_str(), 0);
        fs::create_directories(tmp.path() / "readonly" / "empty");
        std::ofstream(tmp.path() / "readonly" / "settings.json") << R"({"operator.feel.smoothness": 0.3})";
        ::chmod((tmp.path() / "readonly" / "settings.json").c_str(), 0644);
        ::chmod((tmp.path() / "readonly" / "empty").c_str(), 0555);
        ::chmod((tmp.path() / "readonly").c_str(), 0555);
        fs::create_directories(tmp.path() / "own");
        std::ofstream(tmp.path() / "own" / "settings.json") << R"({"operator.feel.smoothness": 0.3})";
        test::handToUnprivilegedUser(tmp.path() / "own");
        ::chmod((tmp.path() / "own" / "settings.json").c_str(), 0);
    }
    void TearDown() override
    {
        for (const char* folder : {"locked", "readonly/empty", "readonly"}) ::chmod((tmp.path() / folder).c_str(), 0700);
    }

    TempFolder tmp;
};

TEST_F(UnusableSettingsFolder, TheStoreWorksInMemoryAndReportsOnce)
{
    struct Case {
        const char* name;
        fs::path settings;  // below the scratch folder
        std::string why;    // part of the reason, at start or at the first change
    };
    const Case cases[] = {
        {"below a folder it may not search", "locked/.config/Kelvo/settings.json",
         "cannot use folder " + (tmp.path() / "locked/.config/Kelvo").string() + ": Permission denied"},
        {"a read-only folder", "readonly/settings.json", "Permission denied"},
        {"a read-only folder without a file yet", "readonly/empty/settings.json", "Permission denied"},
        {"a file it may not read", "own/settings.json", "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = tmp.path() / c.settings;
        const std::string before = testing::readFile(tmp.path() / "readonly" / "settings.json");
        const auto seen = lines(test::asUnprivilegedUser([&] {
            WriteFailures failures;
            std::vector<std::string> reports;
            failures.addObserver([&](const WriteFailures::Failure& f) { reports.push_back(f.area + ": " + f.message); });
            FileUserDefaults defaults(file, failures);
            defaults.setDouble("operator.feel.leadRoom", 0.5);
            defaults.setDouble("operator.feel.leadRoom", 0.6);
            std::string out = defaults.lastError() + "\n";  // waits for the writes
            out += std::to_string(reports.size()) + "\n";
            out += (reports.empty() ? std::string() : reports.front()) + "\n";
            return out + std::to_string(defaults.doubleValue("operator.feel.leadRoom", 0)) + "\n";
        }));
        ASSERT_EQ(seen.size(), 4u) << ::testing::PrintToString(seen);
        EXPECT_NE(seen[0].find(c.why), std::string::npos) << seen[0];
        EXPECT_EQ(seen[1], "1");
        EXPECT_EQ(seen[2].rfind("settings: Settings ", 0), 0u) << seen[2];
        EXPECT_NE(seen[2].find(c.why), std::string::npos) << seen[2];
        EXPECT_EQ(seen[3], "0.600000");  // kept in memory
        EXPECT_EQ(testing::readFile(tmp.path() / "readonly" / "settings.json"), before);
    }
    // The file it could not read is neither moved aside nor overwritten.
    EXPECT_FALSE(fs::exists(tmp.path() / "own" / "settings.json.corrupt"));
    EXPECT_EQ(testing::readFile(tmp.path() / "own" / "settings.json"), R"({"operator.feel.smoothness": 0.3})");
}

}  // namespace
}  // namespace varn

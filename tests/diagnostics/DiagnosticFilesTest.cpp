/*
 * Checks the diagnostics helpers that touch the system: listing a folder through a name filter,
 * and collecting the words that identify the current account. The first uses a temporary folder
 * with fixed sizes and times; the second compares with the password entry of the user running the
 * test.
 */
#include "Varn/diagnostics/DiagnosticFiles.hpp"

#include "TempFolder.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace varn {
namespace {

TEST(DiagnosticFilesTest, ListsAcceptedFilesWithSizeAndTime)
{
    testing::TempFolder temp;
    temp.makeFile("flight-1-1.json", 123, 1700000000);
    temp.makeFile("other.txt", 5, 1);
    const auto files = diagnostics::listFiles(temp.path(), FlightFileNaming::isFlightFile);
    ASSERT_TRUE(files.has_value());
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ((*files)[0], (FlightFileInfo{"flight-1-1.json", 123, 1700000000.0}));
    // A folder that can't be read gives no value, which callers can tell from an empty list.
    EXPECT_FALSE(diagnostics::listFiles(temp.path() / "missing", FlightFileNaming::isFlightFile).has_value());
}

TEST(DiagnosticFilesTest, AccountWordsAreLoginThenFirstCommentField)
{
    const auto words = diagnostics::accountSensitiveWords();
    const passwd* entry = ::getpwuid(::getuid());
    if (!entry) GTEST_SKIP() << "no password entry for this user";
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words[0], entry->pw_name);
    const std::string gecos = entry->pw_gecos ? entry->pw_gecos : "";
    // Without a comma, find returns npos and substr keeps the whole field. An empty name must add
    // no second word.
    const std::string fullName = gecos.substr(0, gecos.find(','));
    if (!fullName.empty()) {
        ASSERT_EQ(words.size(), 2u);
        EXPECT_EQ(words[1], fullName);
    } else {
        EXPECT_EQ(words.size(), 1u);
    }
}

}  // namespace
}  // namespace varn

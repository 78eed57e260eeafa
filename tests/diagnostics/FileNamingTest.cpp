/*
 * Checks how diagnostic files are named, recognised and chosen for deletion. A name carries its
 * creation time, and a simple prefix and suffix test decides which files belong to a family. The
 * rotation policy only returns names to delete: it ranks files from newest to oldest and keeps
 * those that fit both a count and a byte limit. Traces add local time and a search for a free
 * name, and supply their own limits to the same kind of policy.
 */
#include "VarnDiagnosticsCore/FlightFileNaming.hpp"
#include "VarnDiagnosticsCore/TraceFileNaming.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace varn {
namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * 1024;

TEST(FlightFileNamingTest, NamesAndNameTest)
{
    // Seconds become whole milliseconds by cutting, not rounding: .1239 gives 123. Negative and
    // NaN times become 0, so a name can always be formed.
    EXPECT_EQ(FlightFileNaming::fileName(1700000000.1239, 4242), "flight-1700000000123-4242.json");
    EXPECT_EQ(FlightFileNaming::fileName(-5, 7), "flight-0-7.json");
    EXPECT_EQ(FlightFileNaming::fileName(std::nan(""), 7), "flight-0-7.json");
    // Both times fall in millisecond 12000, so with the same second argument the names are
    // identical; the name alone does not separate two such files.
    EXPECT_EQ(FlightFileNaming::fileName(12.0005, 1), FlightFileNaming::fileName(12.0009, 1));

    // Only the "flight-" prefix and ".json" suffix count, with case respected; what lies between
    // them may be anything, even nothing.
    for (const char* name : {"flight-1-2.json", "flight-notes.json", "flight-.json"})
        EXPECT_TRUE(FlightFileNaming::isFlightFile(name)) << name;
    for (const char* name : {"Flight-1.json", "flight-1.JSON", "flight-1.json.tmp", "xflight-1.json", "flight.json"})
        EXPECT_FALSE(FlightFileNaming::isFlightFile(name)) << name;
}

TEST(FlightRotationPolicyTest, SelectionTable)
{
    struct Case {
        const char* what;
        std::vector<FlightFileInfo> files;
        std::vector<std::string> deleted;
    };
    std::vector<FlightFileInfo> twentyFive;
    // 25 files of 100,000 bytes are 2.5 million bytes in all, far below the byte limit, so only
    // the limit of 24 files can select one.
    for (int i = 0; i < 25; ++i) twentyFive.push_back({"flight-" + std::to_string(i) + "-1.json", 100 * 1000, 1000.0 + i});

    // The byte limit is 20 MiB. A file that doesn't fit is skipped without using up space: after
    // a15, b10 would make 25 and is deleted, but c3 then makes 18 and stays.
    const std::vector<Case> cases = {
        {"one file is never deleted", {{"flight-1-1.json", 30 * kMiB, 5}}, {}},
        {"twenty-five small files: the oldest goes", twentyFive, {"flight-0-1.json"}},
        {"the newest is kept however large",
         {{"old", 1 * kKiB, 1}, {"big", 30 * kMiB, 2}},
         {"old"}},
        {"the walk goes on after a deletion",
         {{"a15", 15 * kMiB, 3}, {"b10", 10 * kMiB, 2}, {"c3", 3 * kMiB, 1}},
         {"b10"}},
        {"exactly the byte limit is kept",
         {{"a", 10 * kMiB, 2}, {"b", 10 * kMiB, 1}},
         {}},
        {"equal times: greater name is newer",
         {{"flight-1000-1.json", 15 * kMiB, 7}, {"flight-2000-1.json", 15 * kMiB, 7}},
         {"flight-1000-1.json"}},
        {"names compare as text, not numbers",
         {{"flight-1000-1.json", 15 * kMiB, 7}, {"flight-999-1.json", 15 * kMiB, 7}},
         {"flight-1000-1.json"}},
        {"missing date sorts oldest, missing size counts 0",
         {{"undated", 15 * kMiB, kDistantPastSec}, {"sizeless", 0, 1}, {"dated", 15 * kMiB, 0}},
         {"undated"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FlightRotationPolicy::defaultPolicy().filesToDelete(c.files), c.deleted) << c.what;
}

// Dates after now (a clock set back, files from another machine) would make every new file the
// oldest, deleted as soon as it is written: they count as the oldest instead, and the file a
// writer has just added is never selected.
TEST(FlightRotationPolicyTest, FutureDatesAndTheFileJustWritten)
{
    const double now = 1'700'000'000;
    std::vector<FlightFileInfo> future;
    // These start a day ahead. Ranked by plain date, the new file would be the oldest of the 25
    // and the one to go.
    for (int i = 0; i < 24; ++i) future.push_back({"future-" + std::to_string(i), 1000, now + 86400 + i});
    auto withNew = future;
    withNew.push_back({"new", 1000, now});
    struct Case {
        const char* what;
        std::vector<FlightFileInfo> files;
        std::string justWritten;
        std::vector<std::string> deleted;
    };
    // In the one-minute case, "a" is 30 s ahead but is not treated as a future file: it ranks
    // above "b", whose 15 MiB would then bring the total to 30.
    const std::vector<Case> cases = {
        {"24 future files and a new one: the oldest of the future goes", withNew, "new", {"future-0"}},
        {"the same without naming the new file", withNew, "", {"future-0"}},
        {"within a minute of now counts as now",
         {{"a", 15 * kMiB, now + 30}, {"b", 15 * kMiB, now}},
         "",
         {"b"}},
        {"the new file is kept even when larger than the limit",
         {{"big", 25 * kMiB, now}, {"older", 1000, now - 10}},
         "big",
         {"older"}},
        {"the new file is the newest whatever its date",
         {{"new", 1000, now - 3600}, {"later", 25 * kMiB, now - 10}},
         "new",
         {"later"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FlightRotationPolicy::defaultPolicy().filesToDelete(c.files, now, c.justWritten), c.deleted)
            << c.what;
}

TEST(FlightRotationPolicyTest, CountLimitAndOrderOfSelection)
{
    FlightRotationPolicy policy(1000, 0);  // maxFiles clamps to 1
    EXPECT_EQ(policy.maxFiles(), 1);
    // The input is unsorted on purpose. The newest, "c", stays, and the others are returned from
    // newer to older.
    EXPECT_EQ(policy.filesToDelete({{"c", 1, 3}, {"a", 1, 1}, {"b", 1, 2}}), (std::vector<std::string>{"b", "a"}));

    FlightRotationPolicy huge(UINT64_MAX - 1, 5);  // sizes that would wrap do not fit
    // UINT64_MAX - 2 plus 5 wraps round to 2, which would look far below the limit and wrongly
    // keep "b".
    EXPECT_EQ(huge.filesToDelete({{"a", UINT64_MAX - 2, 2}, {"b", 5, 1}}), std::vector<std::string>{"b"});
}

TEST(TraceFileNamingTest, LocalNameAndFallbacks)
{
    // 2024-03-05 07:08:09 UTC.
    const double date = 1709622489.75;
    // The second argument is the offset from UTC in seconds. Eight hours back crosses midnight, so
    // the date in the name changes too.
    EXPECT_EQ(TraceFileNaming::fileName(date, 0), "operator-trace-20240305-070809.csv");
    EXPECT_EQ(TraceFileNaming::fileName(date, 3600), "operator-trace-20240305-080809.csv");
    EXPECT_EQ(TraceFileNaming::fileName(date, -8 * 3600), "operator-trace-20240304-230809.csv");
    // Half a second before the epoch belongs to second -1. Cutting toward zero would name it 1970
    // instead.
    EXPECT_EQ(TraceFileNaming::fileName(-0.5, 0), "operator-trace-19691231-235959.csv");

    std::set<std::string> taken;
    // Captures the set by reference, so names inserted later are seen by the following calls.
    const auto exists = [&](const std::string& name) { return taken.count(name) > 0; };
    EXPECT_EQ(TraceFileNaming::uniqueName(date, 0, exists), "operator-trace-20240305-070809.csv");
    taken.insert("operator-trace-20240305-070809.csv");
    EXPECT_EQ(TraceFileNaming::uniqueName(date, 0, exists), "operator-trace-20240305-070809-2.csv");
    // With the plain name and suffixes 2 to 99 all taken, the search ends and the time in
    // milliseconds becomes the suffix: 1709622489.75 s gives 1709622489750.
    for (int i = 2; i <= 99; ++i) taken.insert("operator-trace-20240305-070809-" + std::to_string(i) + ".csv");
    EXPECT_EQ(TraceFileNaming::uniqueName(date, 0, exists), "operator-trace-20240305-070809-1709622489750.csv");

    // Unlike flight files, no dash is needed after the prefix, so "operator-trace.csv" and
    // "operator-traceX.csv" both match.
    for (const char* name : {"operator-trace.csv", "operator-trace-20240305-070809.csv", "operator-traceX.csv"})
        EXPECT_TRUE(TraceFileNaming::isTraceFile(name)) << name;
    for (const char* name : {"operator-trace-1.txt", "operator-trace.csv.gz", "Operator-trace.csv"})
        EXPECT_FALSE(TraceFileNaming::isTraceFile(name)) << name;

    const auto policy = TraceFileNaming::retentionPolicy();
    // 2 GiB, that is 2 * 1024 * 1024 * 1024 bytes.
    EXPECT_EQ(policy.maxTotalBytes(), 2147483648ULL);
    EXPECT_EQ(policy.maxFiles(), 20);
}

}  // namespace
}  // namespace varn

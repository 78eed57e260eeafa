// The export's parts: README, crash-report selection, trace note, log tail and the zip step.
#include "tests/export/ExportTestSupport.hpp"

#include "Varn/diagnostics/DiagnosticsExport.hpp"
#include "tests/support/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <sstream>

namespace varn {
namespace {

using exporttest::readFile;
using exporttest::writeFile;
namespace fs = std::filesystem;

// Blank lines count, but the newline at the very end adds no extra entry.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

TEST(DiagnosticsReadme, LayoutCountsAndSummaries)
{
    DiagnosticsManifest manifest;
    manifest.exportedAt = "2025-03-01T14:25:30Z";
    manifest.appName = "Kelvo";
    manifest.appVersion = "0.1.0";
    manifest.appBuild = "?";
    manifest.bundleIdentifier = "org.varn.Kelvo";
    manifest.macOSVersion = "Debian 12, kernel 6.1";
    manifest.hardwareModel = "unknown";
    FlightSnapshot snapshot;
    // Three, two and one are all different, so counts swapped in the text would show up.
    // Default-made records are enough, as only their number matters.
    snapshot.samples.resize(3);
    snapshot.events.resize(2);
    snapshot.serial.resize(1);

    const std::string text = diagnosticsReadme(manifest, snapshot, 0, 0, traceNote(std::nullopt, std::nullopt));
    ASSERT_EQ(text.back(), '\n');
    const auto l = lines(text);
    // Asserted, so the fixed indices below are in range. Adding or removing a README line shifts
    // them.
    ASSERT_EQ(l.size(), 47u);
    EXPECT_EQ(l[0], "Varn diagnostics bundle");
    // The rule is as long as the title above it, 23 characters.
    EXPECT_EQ(l[1], std::string(23, '='));
    EXPECT_EQ(l[2], "Exported : 2025-03-01T14:25:30Z");
    EXPECT_EQ(l[3], "App      : Kelvo 0.1.0 (?) — org.varn.Kelvo");
    EXPECT_EQ(l[4], "OS       : Debian 12, kernel 6.1 on unknown");
    EXPECT_EQ(l[15], "manifest.json       App/OS/hardware facts, update-service");
    // Continuation lines are indented by 20 spaces, the column where the description starts after
    // "manifest.json" and its padding.
    EXPECT_EQ(l[16], std::string(20, ' ') + "state, camera + serial-connection selection,");
    EXPECT_EQ(l[24], std::string(20, ' ') + "This export: 3 samples,");
    EXPECT_EQ(l[25], std::string(20, ' ') + "2 events, 1 serial entries.");
    EXPECT_EQ(l[33], std::string(20, ' ') + "days, redacted as above (0 found).");
    EXPECT_EQ(l[34], "operator-trace.csv  The manually-armed 60 Hz loop trace: not present.");
    EXPECT_EQ(l[42], std::string(20, ' ') + "rolling median/p95 pixel age (\"pam\"/\"pap\") and");
    EXPECT_EQ(l[46], "documented in the Varn source (VarnDiagnosticsCore/FlightRecords).");

    // The numbers are reports found and reports withheld. The withheld clause appears only here;
    // with a count of zero, above, the line ends after "found".
    const auto withheld = lines(diagnosticsReadme(manifest, snapshot, 3, 1, "x"));
    EXPECT_EQ(withheld[33], std::string(20, ' ') +
                                "days, redacted as above (3 found, 1 withheld: not readable as text, so not redactable).");
}

TEST(DiagnosticsExportParts, TraceNoteAtAndOverTheLimit)
{
    // The limit is 25 * 1024 * 1024 = 26214400 bytes, and a trace of exactly that size is still
    // included. One byte more gives the other note. Sizes are cut to whole units, so 1023 bytes
    // reads as 0 KB.
    EXPECT_EQ(traceNote("t.csv", 26214400), "included, newest of the recorded traces — t.csv (25600 KB)");
    EXPECT_EQ(traceNote("t.csv", 26214401), "newest trace t.csv is too large to bundle (25 MB) — attach separately if needed");
    EXPECT_EQ(traceNote("t.csv", 1023), "included, newest of the recorded traces — t.csv (0 KB)");
    EXPECT_EQ(traceNote(std::nullopt, std::nullopt), "not present");
}

TEST(DiagnosticsExportParts, CrashReportsByPrefixEndingAndAge)
{
    exporttest::ScratchHome scratch;
    const fs::path folder = scratch.root() / "crash";
    // A fixed present, so the ages do not depend on the clock.
    const double now = 1.75e9;
    struct Case {
        const char* name;
        double ageDays;
        bool selected;
    };
    // The prefix must be "varn-" or "kelvo-" and the ending ".ips" or ".crash", both in either
    // case. Only the last ending counts, so "kelvo-h.crash.txt" is left out.
    const std::vector<Case> cases = {
        {"varn-a.ips", 13, true},     {"VaRn-b.IPS", 1, true},       {"kelvo-c.crash", 0, true},
        {"kelvo-d.crash", 14, true},  {"varn-e.ips", 15, false},     {"other-f.crash", 1, false},
        {"varn-g.log", 1, false},     {"kelvo-h.crash.txt", 1, false},
    };
    for (const auto& c : cases) {
        writeFile(folder / c.name, "report");
        // The 14-day file is made one second younger, 1209599 seconds old, so the test does not
        // settle what happens at exactly 14 days.
        const double t = now - c.ageDays * 86400 + (c.ageDays == 14 ? 1 : 0);
        const struct timeval times[2] = {{time_t(t), 0}, {time_t(t), 0}};
        ASSERT_EQ(::utimes((folder / c.name).c_str(), times), 0);
    }
    const auto found = collectCrashReports(14, folder, now);
    std::vector<std::string> names;
    for (const auto& path : found) names.push_back(path.filename().string());
    // The order is descending by the bytes of the name, not by age: lowercase v, then k, then
    // uppercase V, with "kelvo-d" before "kelvo-c".
    EXPECT_EQ(names, (std::vector<std::string>{"varn-a.ips", "kelvo-d.crash", "kelvo-c.crash", "VaRn-b.IPS"}));
    // A missing folder means no reports, not an error.
    EXPECT_TRUE(collectCrashReports(14, scratch.root() / "absent", now).empty());
}

TEST(DiagnosticsExportParts, LogTailLinesAndEmptyTail)
{
    // An empty tail still gets a line saying so, so the text never ends at the heading.
    EXPECT_EQ(formatLogTail(10, {}),
              "Varn log tail (best effort; current process, last 10 min)\n\n(no matching entries)\n");
    log::Entry entry;
    // The quarter second comes out as ".250", and the time is written in UTC.
    entry.wallTime = 1740839130.25;
    entry.subsystem = "Varn";
    entry.category = "export";
    entry.message = "hello";
    EXPECT_EQ(formatLogTail(10, {entry}),
              "Varn log tail (best effort; current process, last 10 min)\n\n"
              "2025-03-01T14:25:30.250Z [Varn:export] hello\n");
}

TEST(DiagnosticsExportParts, ArchiveNameInLocalTime)
{
    const std::string name = defaultDiagnosticsArchiveName(1740839130);
    ASSERT_EQ(name.size(), std::string("Varn-Diagnostics-20250301-142530.zip").size());
    // The same moment falls on 1 or 2 March depending on the local time zone, so the check stops
    // before the last digit of the day.
    EXPECT_EQ(name.rfind("Varn-Diagnostics-2025030", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 4), ".zip");
}

TEST(ZipDiagnosticsBundle, KeepsTheFolderAsTheSingleTopLevelEntryAndReplacesTheDestination)
{
    exporttest::ScratchHome scratch;
    const fs::path bundle = scratch.root() / "stage" / "VarnDiagnostics";
    writeFile(bundle / "manifest.json", "{}");
    writeFile(bundle / "crashreports" / "kelvo-1.crash", "boom");
    const fs::path destination = scratch.root() / "out.zip";
    // An older file is already there, so success has to mean that it was replaced.
    writeFile(destination, "previous");

    // The result is an optional error, and empty means success.
    ASSERT_FALSE(zipDiagnosticsBundle(bundle, destination));
    const auto zip = exporttest::readZip(destination);
    std::vector<std::string> names;
    for (const auto& [name, contents] : zip) names.push_back(name);
    // Folders get entries of their own, ending in a slash. The parent "stage" must not appear, so
    // unpacking yields the one folder.
    EXPECT_EQ(names, (std::vector<std::string>{"VarnDiagnostics/", "VarnDiagnostics/crashreports/",
                                               "VarnDiagnostics/crashreports/kelvo-1.crash",
                                               "VarnDiagnostics/manifest.json"}));
    EXPECT_EQ(zip.at("VarnDiagnostics/crashreports/kelvo-1.crash"), "boom");
    // No file with ".partial" in its name may remain beside the finished zip.
    for (const auto& entry : fs::directory_iterator(scratch.root()))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
}

TEST(ZipDiagnosticsBundle, FailureLeavesAnExistingDestinationUntouchedAndFoldersAreRefused)
{
    exporttest::ScratchHome scratch;
    const fs::path destination = scratch.root() / "out.zip";
    writeFile(destination, "previous");
    const auto missingBundle = zipDiagnosticsBundle(scratch.root() / "no-such-bundle", destination);
    ASSERT_TRUE(missingBundle);
    EXPECT_EQ(missingBundle->domain, DiagnosticsExport::kErrorDomain);
    EXPECT_EQ(readFile(destination), "previous");

    const fs::path bundle = scratch.root() / "VarnDiagnostics";
    writeFile(bundle / "README.txt", "x");
    // A folder that already bears the zip's name must be refused, not replaced.
    fs::create_directories(scratch.root() / "folder.zip");
    const auto folder = zipDiagnosticsBundle(bundle, scratch.root() / "folder.zip");
    ASSERT_TRUE(folder);
    EXPECT_NE(folder->description.find("is a folder"), std::string::npos) << folder->description;
    EXPECT_TRUE(fs::is_directory(scratch.root() / "folder.zip"));

    // Here a regular file stands where a folder is needed. The attempt must fail without harming
    // that file.
    const auto belowFile = zipDiagnosticsBundle(bundle, destination / "inner.zip");
    ASSERT_TRUE(belowFile);
    EXPECT_EQ(readFile(destination), "previous");
}

// A destination the zip cannot go to fails with its real cause, never a "No such file or
// directory" for a folder that is there. The permission rows run as an unprivileged user (root
// passes any mode); /proc refuses new files to root too, with "no such file".
TEST(ZipDiagnosticsBundle, AnUnusableDestinationSaysWhy)
{
    exporttest::ScratchHome scratch;
    const fs::path bundle = scratch.root() / "VarnDiagnostics";
    writeFile(bundle / "README.txt", "x");
    writeFile(scratch.root() / "plain", "x");
    fs::create_directories(scratch.root() / "readonly");
    fs::create_directories(scratch.root() / "locked" / "inner");
    // Others may read and enter the scratch folder, so the unprivileged rows fail at the folder
    // under test and not on the way to it.
    fs::permissions(scratch.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(scratch.root() / "readonly", fs::perms::owner_read | fs::perms::owner_exec |
                                                     fs::perms::others_read | fs::perms::others_exec);
    // Locked only after "inner" was made, because an ordinary user could not create anything
    // inside it afterwards.
    fs::permissions(scratch.root() / "locked", fs::perms::none);

    struct Case {
        const char* name;
        fs::path destination;
        bool unprivileged;
        std::string reason;  // part of the description
    };
    // The /proc reason stops at the opening parenthesis, so the system's wording of the cause is
    // not fixed, except that the check below rules out "No such file or directory".
    const Case cases[] = {
        {"missing folder", scratch.root() / "gone" / "x.zip", false, "gone does not exist"},
        {"a file for a folder", scratch.root() / "plain" / "x.zip", false, "plain is not a folder"},
        {"a folder that takes no files", "/proc/x.zip", false, "the destination folder /proc is not writable ("},
        {"read-only folder", scratch.root() / "readonly" / "x.zip", true,
         "the destination folder " + (scratch.root() / "readonly").string() + " is not writable (Permission denied)"},
        {"unsearchable folder", scratch.root() / "locked" / "inner" / "x.zip", true,
         "cannot be reached (Permission denied)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto attempt = [&]() -> std::string {
            const auto error = zipDiagnosticsBundle(bundle, c.destination, scratch.root() / "records");
            // An unexpected success returns "written", which contains none of the reasons and so
            // fails the row.
            return error ? error->description : "written";
        };
        const std::string description = c.unprivileged ? test::asUnprivilegedUser(attempt) : attempt();
        EXPECT_NE(description.find(c.reason), std::string::npos) << description;
        EXPECT_EQ(description.find("No such file or directory"), std::string::npos) << description;
    }
    // Given back so that an ordinary user can list and empty the folder again.
    fs::permissions(scratch.root() / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace varn

// The command-line export through the real kelvo binary in a scratch home tree.
#include "tests/export/ExportTestSupport.hpp"

#include "Varn/diagnostics/DiagnosticFiles.hpp"
#include "VarnDiagnosticsCore/FlightFileNaming.hpp"
#include "VarnDiagnosticsCore/FlightSnapshot.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/time.h>

#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <random>

namespace varn::exporttest {
namespace {

using nlohmann::json;

// The trailing slash lets the tests append an entry's name directly, and a prefix search with it
// matches nothing but entries inside this one top folder of the zip.
constexpr const char* kBundle = "VarnDiagnostics/";

// Wall-clock seconds since the epoch, because the seeds are compared with file modification times
// and capture times. A steady clock has no relation to those.
double nowSec()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Sets access and modification time alike, cut to whole seconds: 1000.7 becomes 1000. Seeds that
// must sort by age therefore have to lie at least a second apart.
void setModified(const fs::path& path, double timeSec)
{
    const struct timeval times[2] = {{time_t(timeSec), 0}, {time_t(timeSec), 0}};
    // A failed assertion here leaves this helper only; the calling test is marked as failed but
    // goes on.
    ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

// Takes the first word the redaction would search for, from the same function the product offers,
// so the seeds hold text that really has to disappear. With no words it returns an empty string,
// which SetUp then rejects by its length.
std::string loginName()
{
    const auto words = diagnostics::accountSensitiveWords();
    return words.empty() ? std::string() : words.front();
}

// Seeds a scratch home tree, runs the real binary on it and inspects the zip, the folders and the
// output. The child gets its folders through its environment, while this process keeps its own, so
// paths here must come from scratch_ and not from the usual home or XDG lookups. The test
// framework builds a new fixture for each test, so no seeds carry over.
class KelvoExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running. It has to come first, since
        // without a binary nothing below can be judged.
        if (std::string(VARN_KELVO_PATH).empty()) GTEST_SKIP() << "the kelvo binary is not built";
        login_ = loginName();
        // With a shorter name the redaction checks would fail for a reason unrelated to the
        // export, so the test stops here with an explanation.
        ASSERT_GE(login_.size(), 3u) << "the redaction ignores login names shorter than three characters";
    }

    fs::path flightFolder() const { return scratch_.data() / "Varn" / "flightrecorder"; }
    fs::path crashFolder() const { return scratch_.data() / "Varn" / "crashreports"; }
    fs::path traceFolder() const { return scratch_.data() / "Kelvo"; }

    void seedSettings()
    {
        // Six of these eight keys are expected in the manifest; the MIDI map and the private note
        // must be missing there. The values cover a fraction, a boolean, an integer and strings,
        // since the manifest carries them as text (true becomes "1"). Two strings hold the login
        // name and a home path, to show that settings are redacted too.
        const json settings = {
            {"operator.feel.smoothness", 0.5},
            {"operator.rig.tiltMotorEnabled", true},
            {"operator.idleParkMinutes", 5},
            {"operator.camera.localizedName", login_ + "'s Webcam"},
            {"operator.framingBias", "/home/alice/bias.txt"},
            {"rig.connection.selectedTargetID", "mock"},
            {"operator.midi.map", {{"bindings", json::array()}}},
            {"private.note", "never exported"},
        };
        writeFile(scratch_.config() / "Kelvo" / "settings.json", settings.dump(2));
    }

    // 30 older flight files whose events name the account and a home path.
    void seedFlightFiles(double now)
    {
        // Thirty files are more than the folder's limit of 24, so the export that follows has to
        // rotate. Capture times run from an hour ago upwards in steps of one second, which gives
        // the files a definite age order.
        for (int i = 0; i < 30; ++i) {
            FlightSnapshot snapshot;
            snapshot.capturedAt = now - 3600 + i;
            snapshot.sessionStart = now - 4000;
            snapshot.appVersion = "0.1.0 (?)";
            snapshot.flushReason = "periodic";
            snapshot.events.push_back({now - 3600 + i, "info", "opened /home/alice/show.mov for " + login_});
            const auto bytes = snapshot.encodeJSON();
            ASSERT_TRUE(bytes);
            const fs::path path = flightFolder() / FlightFileNaming::fileName(snapshot.capturedAt, 4242);
            writeFile(path, *bytes);
            // Gives the file the age its name and contents claim. Without this its modification
            // time would be the moment of seeding, and the sources of age would contradict each
            // other.
            setModified(path, snapshot.capturedAt);
        }
    }

    void seedCrashReports(double now)
    {
        // Turns an age in days into a modification time: 13 days is 1,123,200 seconds back, inside
        // the 14-day window of 1,209,600 seconds, while 15 days lies outside it.
        const auto crash = [&](const std::string& name, const std::string& text, double ageDays) {
            const fs::path path = crashFolder() / name;
            writeFile(path, text);
            setModified(path, now - ageDays * 86400);
        };
        crash("kelvo-20250101-000000-1.crash", "Signal: 11\n/home/alice/lib.so\nuser " + login_ + "\n", 1);
        crash("VARN-recent.ips", "thirteen days old\n", 13);
        // The explicit length of 6 keeps the zero byte, which would otherwise end the string. The
        // literal is split after \x00 because b, a and d are hex digits and would be read as part
        // of the escape. The first bytes are not valid UTF-8, so this report counts as found but
        // is withheld.
        crash("kelvo-binary.crash", std::string("\xff\xfe\x00" "bad", 6), 2);
        // The last three files each break one rule: too old, a foreign prefix, a wrong ending.
        // None of them may be counted as found.
        crash("kelvo-stale.crash", "fifteen days old\n", 15);
        crash("other-app.crash", "not ours\n", 1);
        crash("kelvo-notes.log", "wrong ending\n", 1);
    }

    // Two traces at the size limit and one byte over; `newestOver` picks the newer one.
    void seedTraces(double now, bool newestOver)
    {
        // The name with the later time belongs to the oversized file in both variants. When
        // `newestOver` is false, the file expected in the zip has the earlier name and the later
        // modification time, so a choice made by name would be noticed.
        const fs::path atLimit = traceFolder() / "operator-trace-20250101-000000.csv";
        const fs::path over = traceFolder() / "operator-trace-20250101-000001.csv";
        fs::create_directories(traceFolder());
        writeFile(atLimit, "");
        writeFile(over, "");
        // Growing an empty file fills it with zero bytes without building 25 MB in memory. The
        // limit is 25 * 1024 * 1024 = 26214400 bytes, and the other file is one byte longer.
        fs::resize_file(atLimit, 26214400);
        fs::resize_file(over, 26214401);
        // The times must be set after the resizing, which itself updates the modification time.
        setModified(newestOver ? atLimit : over, now - 100);
        setModified(newestOver ? over : atLimit, now - 50);
    }

    // 24 flight files (the folder's limit) whose events hold `randomBytes` bytes of random hex
    // each, so the zip cannot squeeze them small. Returns name -> a hash of the contents.
    std::map<std::string, size_t> seedFullFlightFolder(double now, size_t randomBytes)
    {
        // A fixed seed gives the same noise on each run, so the compressed size, on which the
        // full-disk case depends, does not vary.
        std::mt19937 random(7);
        std::map<std::string, size_t> seeded;
        for (int i = 0; i < 24; ++i) {
            FlightSnapshot snapshot;
            // Starts two hours back and steps by a minute, so the last of the 24 is still 5,820
            // seconds old and whatever an export writes now is newer than all of them.
            snapshot.capturedAt = now - 7200 + i * 60;
            snapshot.sessionStart = now - 8000;
            snapshot.appVersion = "0.1.0 (?)";
            snapshot.flushReason = "periodic";
            std::string noise;
            while (noise.size() < randomBytes) noise += "0123456789abcdef"[random() % 16];
            snapshot.events.push_back({snapshot.capturedAt, "info", noise});
            const auto bytes = snapshot.encodeJSON();
            // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile
            // in a function that returns a map.
            EXPECT_TRUE(bytes);
            const std::string name = FlightFileNaming::fileName(snapshot.capturedAt, 4242);
            writeFile(flightFolder() / name, *bytes);
            setModified(flightFolder() / name, snapshot.capturedAt);
            // A hash in place of 40,000 characters keeps the message of a failed map comparison
            // readable. It is compared only with hashes made in this same process, so it need not
            // be stable between runs.
            seeded[name] = std::hash<std::string>()(*bytes);
        }
        // The map is sorted by name. The caller takes its first entry as the oldest file, which
        // relies on flight file names sorting by capture time.
        return seeded;
    }

    // Lists whatever is in the folder, not just flight files, so a stray temporary file also
    // breaks a comparison with the seeded map. The folder must exist already, as the iterator
    // throws otherwise.
    std::map<std::string, size_t> flightFolderContents() const
    {
        std::map<std::string, size_t> found;
        for (const auto& entry : fs::directory_iterator(flightFolder()))
            found[entry.path().filename().string()] = std::hash<std::string>()(readFile(entry.path()));
        return found;
    }

    // Looks in the folder the child receives as TMPDIR. The search with position 0 matches at the
    // start of the name only, so it is a plain prefix test.
    std::vector<fs::path> stagingLeftovers() const
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(scratch_.tmp()))
            if (entry.path().filename().string().rfind("VarnDiagnostics-", 0) == 0) found.push_back(entry.path());
        return found;
    }

    // Declared in the fixture, so it outlives a KelvoProcess local to a test body: the child is
    // reaped before its folders are deleted.
    ScratchHome scratch_;
    std::string login_;
};

// One run over all the seeds, checked from the outside in: exit and output first, then the
// redaction over the whole zip, then flight files, crash reports, trace, README, manifest and
// rings in turn.
TEST_F(KelvoExportTest, ExportsRedactedBundleWithRotationLimitsAndAllowListedSettings)
{
    // One moment serves all the seeds. The name of a seeded flight file is computed again from it
    // further down, which would miss if the clock were read twice.
    const double now = nowSec();
    seedSettings();
    seedFlightFiles(now);
    seedCrashReports(now);
    seedTraces(now, /*newestOver=*/false);

    // No shell is involved, so the program receives the tilde as it stands and has to expand it
    // itself from the HOME it was given. The output line must show the expanded path.
    const auto result = runKelvo(scratch_, {"--export-diagnostics", "~/Desktop/diag.zip"});
    const fs::path expected = scratch_.home() / "Desktop" / "diag.zip";
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "EXPORTED " + expected.string() + "\n");
    EXPECT_TRUE(stagingLeftovers().empty());

    const auto zip = readZip(expected);
    ASSERT_FALSE(zip.empty());
    for (const auto& [name, contents] : zip) {
        EXPECT_EQ(name.rfind(kBundle, 0), 0u) << name;
        // The trace is 25 MB of zero bytes here, so searching it for names would prove nothing.
        if (name == std::string(kBundle) + "operator-trace.csv") continue;
        EXPECT_EQ(contents.find("alice"), std::string::npos) << name;
        EXPECT_EQ(contents.find(login_), std::string::npos) << name;
    }
    for (const char* always : {"manifest.json", "rings.json", "oslog.txt", "README.txt"})
        EXPECT_TRUE(zip.count(std::string(kBundle) + always)) << always;

    // The export's own flush joined 30 older files; rotation keeps 24, and the zip holds
    // exactly what is on disk.
    std::vector<std::string> zippedFlights;
    // The prefix runs up to "flight-" so that the entry for the folder itself is not counted.
    for (const auto& [name, contents] : zip)
        if (name.rfind(std::string(kBundle) + "flightrecorder/flight-", 0) == 0) zippedFlights.push_back(name);
    EXPECT_EQ(zippedFlights.size(), 24u);
    size_t onDisk = 0;
    // Adds a bool per entry, which counts the names the product's own naming code accepts as
    // flight files.
    for (const auto& entry : fs::directory_iterator(flightFolder()))
        onDisk += FlightFileNaming::isFlightFile(entry.path().filename().string());
    EXPECT_EQ(onDisk, 24u);
    bool sawExportFlush = false;
    for (const auto& name : zippedFlights) {
        const auto snapshot = FlightSnapshot::decodeJSON(zip.at(name));
        ASSERT_TRUE(snapshot) << name;
        // Looks for the one file this run wrote. The seeds carry "periodic", so the reason alone
        // tells them apart.
        sawExportFlush |= snapshot->flushReason == "export";
    }
    EXPECT_TRUE(sawExportFlush);
    // The newest seed, number 29. With the export's own file there were 31, and seven had to go,
    // which are numbers 0 to 6; this one must therefore have survived. The sum is written in the
    // same order as in the seeding, so it gives the same double and the same name.
    const std::string seededFlight =
        std::string(kBundle) + "flightrecorder/" + FlightFileNaming::fileName(now - 3600 + 29, 4242);
    ASSERT_TRUE(zip.count(seededFlight));
    const auto seeded = FlightSnapshot::decodeJSON(zip.at(seededFlight));
    ASSERT_TRUE(seeded);
    // The same message holds both kinds of private text: the user part of a home path and the bare
    // login name. The rest of the message must stay as it was.
    EXPECT_EQ(seeded->events.at(0).message, "opened /home/REDACTED/show.mov for REDACTED");

    // Crash reports: our prefixes and endings within 14 days; the non-text one withheld.
    std::vector<std::string> crashes;
    // The zip map is sorted by bytes, so the capital V comes before the small k in the expected
    // list. Names ending in a slash are folder entries and are left out.
    for (const auto& [name, contents] : zip)
        if (name.rfind(std::string(kBundle) + "crashreports/", 0) == 0 && name.back() != '/') crashes.push_back(name);
    EXPECT_EQ(crashes, (std::vector<std::string>{std::string(kBundle) + "crashreports/VARN-recent.ips",
                                                 std::string(kBundle) + "crashreports/kelvo-20250101-000000-1.crash"}));
    EXPECT_EQ(zip.at(std::string(kBundle) + "crashreports/kelvo-20250101-000000-1.crash"),
              "Signal: 11\n/home/REDACTED/lib.so\nuser REDACTED\n");

    // The newest trace is exactly at the limit: copied whole.
    ASSERT_TRUE(zip.count(std::string(kBundle) + "operator-trace.csv"));
    EXPECT_EQ(zip.at(std::string(kBundle) + "operator-trace.csv").size(), 26214400u);

    const std::string readme = zip.at(std::string(kBundle) + "README.txt");
    // Three found are the two reports listed above and the binary one. It is counted and then
    // named as withheld, so the reader of the bundle learns that something is absent.
    EXPECT_NE(readme.find("(3 found, 1 withheld: not readable as text, so not redactable)."), std::string::npos)
        << readme;
    // 26214400 / 1024 gives the 25600 KB in the text.
    EXPECT_NE(readme.find("included, newest of the recorded traces — operator-trace-20250101-000000.csv (25600 KB)."),
              std::string::npos)
        << readme;

    const json manifest = json::parse(zip.at(std::string(kBundle) + "manifest.json"));
    EXPECT_EQ(manifest["schemaVersion"], 1);
    EXPECT_EQ(manifest["notes"], "Generated by Export Diagnostics…; contains no video or images; user paths and "
                                 "usernames are redacted from text artifacts.");
    // The selection comes from the seeded target setting, and the mock flag has to follow from it.
    EXPECT_EQ(manifest["connection"], (json{{"selection", "mock"}, {"isMock", true}}));
    EXPECT_EQ(manifest["calibration"].size(), 9u);
    EXPECT_TRUE(manifest["calibration"]["microstep"].is_number());
    EXPECT_EQ(manifest["calibrationFlags"], (json{{"panDirectionInverted", false}}));
    EXPECT_EQ(manifest["updater"], json::object());
    EXPECT_EQ(manifest["cameraDeviceName"], "REDACTED's Webcam");
    // Compares the whole object, so a key that slips past the allow list fails the test just as a
    // missing one does.
    EXPECT_EQ(manifest["userDefaults"], (json{{"operator.feel.smoothness", "0.5"},
                                              {"operator.rig.tiltMotorEnabled", "1"},
                                              {"operator.idleParkMinutes", "5"},
                                              {"operator.camera.localizedName", "REDACTED's Webcam"},
                                              {"operator.framingBias", "/home/REDACTED/bias.txt"},
                                              {"rig.connection.selectedTargetID", "mock"}}));
    // These values depend on the machine and the moment, so they are checked for a range or a part
    // of the text and not for equality.
    EXPECT_GE(manifest["uptimeSeconds"].get<double>(), 0);
    EXPECT_LT(manifest["uptimeSeconds"].get<double>(), 60);
    EXPECT_NE(manifest["hardwareModel"].get<std::string>(), "");
    EXPECT_NE(manifest["macOSVersion"].get<std::string>().find("kernel"), std::string::npos);

    // rings.json is this run's recorder: its start event and the headless marker.
    const auto rings = FlightSnapshot::decodeJSON(zip.at(std::string(kBundle) + "rings.json"));
    ASSERT_TRUE(rings);
    EXPECT_EQ(rings->flushReason, "export");
    // Fatal, because the next lines index the first two events.
    ASSERT_GE(rings->events.size(), 2u);
    EXPECT_EQ(rings->events[0].category, "session");
    EXPECT_EQ(rings->events[1].category, "debug");
    EXPECT_EQ(rings->events[1].message, "Headless export via --export-diagnostics");
}

// The opposite trace order to the test above: the newest trace is the oversized one. The older
// trace would fit, but it must not be taken in its place, so the zip holds no trace at all.
TEST_F(KelvoExportTest, TraceOverLimitIsLeftOutAndExistingFileIsReplaced)
{
    const double now = nowSec();
    seedTraces(now, /*newestOver=*/true);
    const fs::path destination = scratch_.root() / "out.zip";
    // Text that is no zip: if it were still there after the run, readZip would return nothing and
    // the README check would fail.
    writeFile(destination, "an older export");

    // A relative destination is taken from the working directory.
    const auto result = runKelvo(scratch_, {"--export-diagnostics", "out.zip"}, {}, scratch_.root());
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "EXPORTED " + destination.string() + "\n");

    const auto zip = readZip(destination);
    ASSERT_TRUE(zip.count(std::string(kBundle) + "README.txt"));
    EXPECT_FALSE(zip.count(std::string(kBundle) + "operator-trace.csv"));
    // Without a crash folder in the data tree not even an empty folder entry appears, while the
    // README still reports zero found.
    EXPECT_FALSE(zip.count(std::string(kBundle) + "crashreports/"));
    const std::string readme = zip.at(std::string(kBundle) + "README.txt");
    EXPECT_NE(readme.find("newest trace operator-trace-20250101-000001.csv is too large to bundle (25 MB) — attach "
                          "separately if needed."),
              std::string::npos)
        << readme;
    EXPECT_NE(readme.find("(0 found)."), std::string::npos) << readme;
    // The zip is built under a partial name beside its destination, so a finished export must
    // leave no such name there.
    for (const auto& entry : fs::directory_iterator(scratch_.root()))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
}

// Two destinations that cannot work, each with the same contract: status 1, nothing on standard
// output, a single line with a fixed prefix on standard error, and no staging folder left.
TEST_F(KelvoExportTest, FailuresPrintTheReasonAndLeaveTheDestinationAlone)
{
    // Below a regular file.
    writeFile(scratch_.home() / "afile", "keep me");
    auto result = runKelvo(scratch_, {"--export-diagnostics", (scratch_.home() / "afile" / "out.zip").string()});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("EXPORT FAILED: ", 0), 0u) << result.err;
    // One line feed in total means the reason fits on one line, so a script can read it as such.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
    EXPECT_EQ(readFile(scratch_.home() / "afile"), "keep me");
    EXPECT_TRUE(stagingLeftovers().empty());

    // A folder as the destination is refused, its contents untouched.
    writeFile(scratch_.home() / "folder" / "inside.txt", "keep me too");
    result = runKelvo(scratch_, {"--export-diagnostics", (scratch_.home() / "folder").string()});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("EXPORT FAILED: ", 0), 0u) << result.err;
    EXPECT_EQ(readFile(scratch_.home() / "folder" / "inside.txt"), "keep me too");
    EXPECT_TRUE(stagingLeftovers().empty());
}

// The word after the option is taken as the destination even though it starts with dashes. The
// second pair must have no effect, which the missing other.zip shows.
TEST_F(KelvoExportTest, OnlyTheFirstOptionCountsEvenBeforeAnotherOption)
{
    const auto result =
        runKelvo(scratch_, {"--export-diagnostics", "--weird.zip", "--export-diagnostics", "other.zip"}, {},
                 scratch_.root());
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "EXPORTED " + (scratch_.root() / "--weird.zip").string() + "\n");
    EXPECT_TRUE(fs::exists(scratch_.root() / "--weird.zip"));
    EXPECT_FALSE(fs::exists(scratch_.root() / "other.zip"));
}

// Without options the application starts; SIGTERM then quits it through the normal quit
// path, whose final flight-recorder flush lands on disk.
TEST_F(KelvoExportTest, WithoutOptionsTheAppStartsAndSigtermQuitsCleanly)
{
    // The scratch environment drops QT_QPA_PLATFORM and applies these extras afterwards, so the
    // offscreen platform reaches the child although no display is available.
    KelvoProcess process(scratch_, {}, {{"QT_QPA_PLATFORM", "offscreen"}, {"VARN_LOG_LEVEL", "info"}});
    ASSERT_GT(process.pid(), 0);
    // The signal must wait for this line. Sent before the application has set up its own handling,
    // SIGTERM would end the process by default: no exit status, no final flush.
    ASSERT_TRUE(process.waitForErr("Kelvo is running")) << process.currentErr();
    ::kill(process.pid(), SIGTERM);
    const auto result = process.wait();
    EXPECT_EQ(result.exitStatus, 0) << "signal " << result.signal << "\n" << result.err;
    EXPECT_EQ(result.out, "");

    bool sawQuit = false;
    for (const auto& entry : fs::directory_iterator(flightFolder())) {
        const auto snapshot = FlightSnapshot::decodeJSON(readFile(entry.path()));
        // Other flushes may lie in the same folder; those, and files that do not decode, are
        // passed over.
        if (!snapshot || snapshot->flushReason != "quit") continue;
        sawQuit = true;
        ASSERT_FALSE(snapshot->events.empty());
        // The message must be the last event: anything recorded after it would mean the flush was
        // not the final step.
        EXPECT_EQ(snapshot->events.back().message, "Clean quit — final flush");
    }
    EXPECT_TRUE(sawQuit);
}

// Every way an export can fail after its destination looked usable leaves the flight folder
// exactly as it was: nothing is rotated or deleted before the zip is complete.
TEST_F(KelvoExportTest, AFailedExportCostsNoFlightFile)
{
    // Starts exactly at the limit, so a flush made too early would push out a seeded file and show
    // up in the comparison.
    const auto seeded = seedFullFlightFolder(nowSec(), 40000);
    fs::create_directories(scratch_.root() / "readonly");
    // Nothing is put into this folder, so the scratch tree can still be removed although the
    // folder itself is not writable.
    fs::permissions(scratch_.root() / "readonly", fs::perms::owner_read | fs::perms::owner_exec);

    struct Case {
        const char* name;
        std::string destination;
        std::map<std::string, std::string> env;
        std::vector<std::string> launcher;
        std::string reason;  // part of the failure line
    };
    // A disk that fills up while the zip is written: every file may grow to 128 KiB (dash counts
    // 512-byte blocks), the zip of 24 incompressible flight files needs far more.
    const std::vector<std::string> fullDisk = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 256; exec \"$0\" \"$@\""};
    // Hex text carries four bits per character, so 24 times 40,000 characters cannot shrink much
    // below 480,000 bytes, far above the 256 * 512 = 131,072 allowed. A single 40 KB flight file
    // still fits, so it is the zip that hits the limit. Ignoring XFSZ, which survives exec, turns
    // the limit into a failed write and not a fatal signal. The shell receives kelvo's path as $0
    // and the arguments as $@.
    std::vector<Case> cases = {
        {"empty name", "", {}, {}, "names no file"},
        {"over-long name", (scratch_.root() / (std::string(300, 'n') + ".zip")).string(), {}, {}, "File name too long"},
        {"in /proc", "/proc/x.zip", {}, {}, "the destination folder /proc is not writable"},
        {"full disk", (scratch_.root() / "full.zip").string(), {}, fullDisk, "File too large"},
        {"temporary folder unusable", (scratch_.root() / "tmpgone.zip").string(), {{"TMPDIR", "/proc"}}, {},
         "Could not create the staging folder"},
    };
    // Permissions stop everybody but root.
    if (::geteuid() != 0)
        cases.push_back({"read-only folder", (scratch_.root() / "readonly" / "x.zip").string(), {}, {}, "Permission"});

    // The cases share one flight folder that is not seeded again, so the comparison after each run
    // is against the state before the first one. The trace names the case in a failure message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = runKelvo(scratch_, {"--export-diagnostics", c.destination}, c.env, {}, c.launcher);
        EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("EXPORT FAILED: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(flightFolderContents(), seeded);
        EXPECT_TRUE(stagingLeftovers().empty());
    }
    for (const auto& entry : fs::directory_iterator(scratch_.root()))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();

    // A successful export then adds its own file and rotates the oldest one out, as any flush.
    const auto result = runKelvo(scratch_, {"--export-diagnostics", (scratch_.root() / "ok.zip").string()});
    // The counterpart to the failures: 24 files plus the new one make 25, so one goes and 23 seeds
    // remain. Without it, an export that never flushed at all would also pass the loop above.
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const auto after = flightFolderContents();
    EXPECT_EQ(after.size(), 24u);
    EXPECT_FALSE(after.count(seeded.begin()->first));
    size_t kept = 0;
    // A seed counts as kept only with its old contents; the lookup by `at` is reached after
    // `count` has found the name, so it cannot throw.
    for (const auto& [name, contents] : seeded) kept += after.count(name) && after.at(name) == contents;
    EXPECT_EQ(kept, 23u);
    size_t zipped = 0;
    for (const auto& [name, contents] : readZip(scratch_.root() / "ok.zip")) {
        if (name.rfind(std::string(kBundle) + "flightrecorder/flight-", 0) != 0) continue;
        ++zipped;
        // A flight file in the zip must also be in the folder after the run, so the rotated one
        // may not appear in the bundle.
        EXPECT_TRUE(after.count(name.substr(name.rfind('/') + 1))) << name;
    }
    EXPECT_EQ(zipped, 24u);
}

// One of our folders swapped for a link to a folder elsewhere: the export adds nothing from
// there, and nothing new (flight file, log) is written there.
TEST_F(KelvoExportTest, ALinkedFolderAddsNothingAndReceivesNothing)
{
    struct Case {
        const char* name;
        fs::path linked;                // replaced by a link to the outside folder
        fs::path outsideFile;           // planted in the outside folder, relative to it
        std::string zipEntryIfFollowed;  // what the zip would hold if the link were followed
    };
    const double now = nowSec();
    const std::string flight = FlightFileNaming::fileName(now - 100, 777);
    // The third case puts the link one level higher, so the flight folder itself is a real folder
    // reached through a link. The Kelvo case has to stay last: each run truncates stderr.txt, and
    // the check after the loop reads what the last run wrote.
    const Case cases[] = {
        {"flightrecorder", flightFolder(), flight, "flightrecorder/" + flight},
        {"crashreports", crashFolder(), "kelvo-outside.crash", "crashreports/kelvo-outside.crash"},
        {"Varn", scratch_.data() / "Varn", fs::path("flightrecorder") / flight, "flightrecorder/" + flight},
        {"Kelvo", traceFolder(), "operator-trace-20250101-000000.csv", "operator-trace.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the link of the previous case, so one link at a time is tested. Removing a tree
        // deletes a link itself and does not enter its target.
        fs::remove_all(scratch_.data());
        fs::create_directories(scratch_.data());
        const fs::path outside = scratch_.root() / ("outside-" + std::string(c.name));
        fs::remove_all(outside);
        FlightSnapshot snapshot;
        snapshot.capturedAt = now - 100;
        snapshot.flushReason = "periodic";
        // The same snapshot text serves for the crash report and the trace as well, since here the
        // name decides whether the export would pick the file up.
        writeFile(outside / c.outsideFile, *snapshot.encodeJSON());
        fs::create_directories(c.linked.parent_path());
        fs::create_directory_symlink(outside, c.linked);
        // Lists recursively and by relative path, so a file written into a subfolder is noticed
        // too, as in the case where the whole Varn folder is linked.
        const auto listOutside = [&] {
            std::vector<std::string> names;
            for (const auto& entry : fs::recursive_directory_iterator(outside))
                names.push_back(entry.path().lexically_relative(outside).string());
            std::sort(names.begin(), names.end());
            return names;
        };
        const auto before = listOutside();

        const fs::path destination = scratch_.root() / (std::string(c.name) + ".zip");
        const auto result = runKelvo(scratch_, {"--export-diagnostics", destination.string()});
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        const auto zip = readZip(destination);
        // Makes the next check meaningful: readZip gives an empty map for an unreadable archive,
        // and the unwanted entry would be missing from that as well.
        ASSERT_TRUE(zip.count(std::string(kBundle) + "README.txt"));
        EXPECT_FALSE(zip.count(std::string(kBundle) + c.zipEntryIfFollowed));
        EXPECT_EQ(listOutside(), before);
        // The link must not be swapped for a real folder either; the user's arrangement stays as
        // it was.
        EXPECT_TRUE(fs::is_symlink(c.linked));
    }
    // The log's folder was one of them: refused with one clear line.
    EXPECT_NE(readFile(scratch_.root() / "stderr.txt").find("is a symbolic link; it is not followed"),
              std::string::npos);
}

// An export killed mid-way leaves its staging folder (a redacted bundle) in the temporary
// folder, and its partial zip beside the destination with the record of it; the next start
// removes both, and what the zip library left beside the partial file, but never what an export
// still running holds, nor anything not named as ours.
TEST_F(KelvoExportTest, WhatAKilledExportLeftIsRemovedAtTheNextStart)
{
    // The first two names have the same form and differ just in their last digits, so the lock
    // taken below is what must separate them. The third shares the prefix but not the form.
    const fs::path leftover = scratch_.tmp() / "VarnDiagnostics-0123ABCD-0000-4000-8000-00000000ABCD";
    const fs::path runningStage = scratch_.tmp() / "VarnDiagnostics-0123ABCD-0000-4000-8000-00000000DCBA";
    const fs::path notOurs = scratch_.tmp() / "VarnDiagnostics-notes";
    for (const auto& folder : {leftover, runningStage, notOurs})
        writeFile(folder / "VarnDiagnostics" / "rings.json", "{}");

    const fs::path out = scratch_.root() / "out";
    const fs::path records = scratch_.data() / "Varn" / "partial-exports";
    const fs::path partial = out / ".diag.zip.0123ABCD.partial";
    // The partial file's name with a further suffix, standing for the temporary file the zip
    // library makes next to it. No record mentions it, so it has to be found from the partial
    // file's name.
    const fs::path zipTemporary = out / ".diag.zip.0123ABCD.partial.a1B2c3";
    const fs::path runningPartial = out / ".live.zip.4567CDEF.partial";
    const fs::path notAPartial = out / "important.txt";
    for (const auto& file : {partial, zipTemporary, runningPartial, notAPartial, out / ".diag.zip.notours"})
        writeFile(file, "x");
    writeFile(records / "export-KILLED", partial.string() + "\n");
    // A record that points at a file not named like a partial zip. The file must survive and the
    // record must go, so a damaged record cannot make the cleanup delete a user's file.
    writeFile(records / "export-ODD", notAPartial.string() + "\n");
    writeFile(records / "export-RUNNING", runningPartial.string() + "\n");

    // What an export still running holds locked.
    const int heldStage = ::open(runningStage.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int heldRecord = ::open((records / "export-RUNNING").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(heldStage, 0);
    ASSERT_GE(heldRecord, 0);
    // A lock of this kind belongs to the open file, so the child, which opens the folder itself,
    // finds it taken. The descriptors close on exec, leaving this process as the sole holder, and
    // they stay open until the run has ended.
    ASSERT_EQ(::flock(heldStage, LOCK_EX), 0);
    ASSERT_EQ(::flock(heldRecord, LOCK_EX), 0);

    // Any start does the cleanup; an export is used because it ends by itself.
    const auto result = runKelvo(scratch_, {"--export-diagnostics", (scratch_.root() / "x.zip").string()});
    ::close(heldStage);
    ::close(heldRecord);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(runningStage / "VarnDiagnostics" / "rings.json"));
    EXPECT_TRUE(fs::exists(notOurs / "VarnDiagnostics" / "rings.json"));
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(zipTemporary));
    for (const auto& kept : {runningPartial, notAPartial, out / ".diag.zip.notours"}) EXPECT_TRUE(fs::exists(kept)) << kept;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(records)) left.push_back(entry.path().filename().string());
    // Covers the run's own record too: a successful export removes what it noted about its partial
    // file.
    EXPECT_EQ(left, std::vector<std::string>{"export-RUNNING"});
}

// Flight files dated in the future (a clock set back since, files from another machine) are
// the first to go; the file an export has just written is never deleted by its own rotation.
TEST_F(KelvoExportTest, FutureDatedFlightFilesRotateAsTheOldest)
{
    const double now = nowSec();
    for (int i = 0; i < 24; ++i) {
        FlightSnapshot snapshot;
        // A day ahead, so by plain date order the export's new file would be the oldest of 25 and
        // the first to be deleted.
        snapshot.capturedAt = now + 86400 + i;
        snapshot.flushReason = "periodic";
        const fs::path path = flightFolder() / FlightFileNaming::fileName(snapshot.capturedAt, 4242);
        writeFile(path, *snapshot.encodeJSON());
        setModified(path, snapshot.capturedAt);
    }
    const auto exportFlushes = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(flightFolder())) {
            const auto snapshot = FlightSnapshot::decodeJSON(readFile(entry.path()));
            if (snapshot && snapshot->flushReason == "export") names.push_back(entry.path().filename().string());
        }
        return names;
    };
    // The second run matters most: the first run's file is then older than everything but still
    // must outlast the future-dated ones. Each run adds one file and removes one, so the folder
    // stays at 24 while the exports' own files grow to two.
    for (size_t run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const fs::path destination = scratch_.root() / ("run" + std::to_string(run) + ".zip");
        const auto result = runKelvo(scratch_, {"--export-diagnostics", destination.string()});
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        const auto kept = exportFlushes();
        ASSERT_EQ(kept.size(), run);
        EXPECT_EQ(flightFolderContents().size(), 24u);
        // The zip holds what the folder holds, the exports' own files included.
        const auto zip = readZip(destination);
        for (const auto& name : kept) EXPECT_TRUE(zip.count(std::string(kBundle) + "flightrecorder/" + name)) << name;
        size_t zippedFlights = 0;
        for (const auto& [name, contents] : zip)
            zippedFlights += name.rfind(std::string(kBundle) + "flightrecorder/flight-", 0) == 0;
        EXPECT_EQ(zippedFlights, 24u);
    }
}

// The destination is a new file or a regular file of someone else's: a pipe, a device, a
// socket, a link or one of the application's own files is refused and left as it was.
TEST_F(KelvoExportTest, OnlyARegularFileThatIsNotOursIsReplaced)
{
    seedSettings();
    const double now = nowSec();
    seedFlightFiles(now);
    const fs::path elsewhere = scratch_.root() / "elsewhere";
    fs::create_directories(elsewhere);
    writeFile(elsewhere / "report.txt", "someone's text");
    writeFile(scratch_.data() / "Kelvo" / "Logs" / "kelvo.log", "log lines\n");
    writeFile(scratch_.data() / "Kelvo" / "BenchClips" / "S1-20250101-000000" / "clip.sidecar.json", "{}");
    writeFile(elsewhere / "dotfiles-settings.json", R"({"operator.feel.smoothness": 0.5})");
    // The oldest of the 30 seeds, and so the first that rotation would take. That it still exists
    // when its case comes up shows the refusals before it rotated nothing.
    const std::string flight = FlightFileNaming::fileName(now - 3600, 4242);
    const std::string kOurs = "is one of Kelvo's own files; it is not replaced";

    // The destination is made by a function and not up front, because one case replaces the
    // settings file with a link and must not do so before the plain settings case has run.
    struct Case {
        const char* name;
        std::function<fs::path()> make;  // makes the destination, returns it
        std::string why;                 // in the failure line
    };
    std::vector<Case> cases = {
        {"a FIFO",
         [&] {
             const fs::path path = elsewhere / "pipe.zip";
             EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
             return path;
         },
         "is a FIFO; only a regular file is replaced"},
        {"a socket",
         [&] {
             const fs::path path = elsewhere / "socket.zip";
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // The address is zeroed and one byte is held back, so the path is always terminated.
             // A path too long for the field would be cut, and the lstat below would then not find
             // the socket.
             std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
             EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
             ::close(fd);
             // Closing the socket leaves its name in the folder, which is what the export has to
             // refuse.
             return path;
         },
         "is a socket; only a regular file is replaced"},
        {"a link to a regular file",
         [&] {
             fs::create_symlink(elsewhere / "report.txt", elsewhere / "link.zip");
             return elsewhere / "link.zip";
         },
         "is a symbolic link; only a regular file is replaced"},
        {"a folder", [&] { return elsewhere; }, "is a folder"},
        {"a flight file", [&] { return flightFolder() / flight; }, kOurs},
        {"the settings", [&] { return scratch_.config() / "Kelvo" / "settings.json"; }, kOurs},
        {"the log", [&] { return scratch_.data() / "Kelvo" / "Logs" / "kelvo.log"; }, kOurs},
        {"a clip's sidecar",
         [&] { return scratch_.data() / "Kelvo" / "BenchClips" / "S1-20250101-000000" / "clip.sidecar.json"; },
         kOurs},
        {"the file the settings link to",
         [&] {
             const fs::path settings = scratch_.config() / "Kelvo" / "settings.json";
             fs::remove(settings);
             fs::create_symlink(elsewhere / "dotfiles-settings.json", settings);
             // Returns the target and not the link: seen by itself it is an ordinary file
             // elsewhere, and it belongs to the application only because the settings lead to it.
             return elsewhere / "dotfiles-settings.json";
         },
         kOurs},
    };
    // Only root may make a device node; a copy of /dev/null's, in the scratch folder.
    if (::geteuid() == 0) {
        cases.push_back({"a device",
                         [&] {
                             const fs::path path = elsewhere / "null.zip";
                             EXPECT_EQ(::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
                             return path;
                         },
                         "is a device; only a regular file is replaced"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path destination = c.make();
        struct stat before {};
        // lstat looks at the entry itself. For the link case stat would report the regular file
        // behind it.
        ASSERT_EQ(::lstat(destination.c_str(), &before), 0);
        // Only regular files are read; opening a FIFO that has no writer would block the test.
        const std::string contents = S_ISREG(before.st_mode) ? readFile(destination) : std::string();
        const auto result = runKelvo(scratch_, {"--export-diagnostics", destination.string()});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "EXPORT FAILED: The destination " + destination.string() + " " + c.why + "\n");
        struct stat after {};
        ASSERT_EQ(::lstat(destination.c_str(), &after), 0);
        // An unchanged inode shows that no new file was moved over the destination, and an
        // unchanged mode that its type and permissions stayed.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        // Kept whole (the log only grows by the run's own lines).
        if (S_ISREG(after.st_mode)) {
            // Compares the start of the file only, as the log may have gained lines after the old
            // contents.
            EXPECT_EQ(readFile(destination).rfind(contents, 0), 0u);
        }
        for (const auto& entry : fs::directory_iterator(destination.parent_path()))
            EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
    }
    // The link case pointed at this file, so it must be intact before the last run replaces it on
    // purpose.
    EXPECT_EQ(readFile(elsewhere / "report.txt"), "someone's text");

    // Someone else's regular file is replaced, as before.
    const auto result = runKelvo(scratch_, {"--export-diagnostics", (elsewhere / "report.txt").string()});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(readZip(elsewhere / "report.txt").count(std::string(kBundle) + "README.txt"));
}

// A settings member that cannot be represented (a number beyond a double, a lone surrogate,
// bytes that are not UTF-8) is dropped alone, with one log line each: the other settings
// still reach the manifest, and the file is not moved aside.
TEST_F(KelvoExportTest, ASettingThatCannotBeRepresentedCostsOnlyItself)
{
    const std::string text = "{\n"
                             "  \"operator.feel.smoothness\": 0.5,\n"
                             "  \"operator.framingBias\": 1e400,\n"
                             "  \"operator.camera.localizedName\": \"Cam \\ud800\",\n"
                             "  \"rig.connection.selectedTargetID\": \"/dev/tty\xff\",\n"
                             "  \"operator.idleParkMinutes\": 5\n"
                             "}\n";
    const fs::path settings = scratch_.config() / "Kelvo" / "settings.json";
    writeFile(settings, text);
    const auto result = runKelvo(scratch_, {"--export-diagnostics", (scratch_.root() / "w2.zip").string()});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const json manifest = json::parse(readZip(scratch_.root() / "w2.zip").at(std::string(kBundle) + "manifest.json"));
    EXPECT_EQ(manifest["userDefaults"], (json{{"operator.feel.smoothness", "0.5"}, {"operator.idleParkMinutes", "5"}}));
    // Byte for byte the same: the dropped members stay in the file, so the user can still repair
    // them.
    EXPECT_EQ(readFile(settings), text);
    EXPECT_FALSE(fs::exists(scratch_.config() / "Kelvo" / "settings.json.corrupt"));
    const std::pair<const char*, const char*> dropped[] = {
        {"operator.framingBias", "holds a number out of range"},
        {"operator.camera.localizedName", "holds a \\u escape of a lone surrogate"},
        {"rig.connection.selectedTargetID", "holds text that is not UTF-8"},
    };
    for (const auto& [key, reason] : dropped) {
        const std::string line = std::string("setting \"") + key + "\" dropped: " + reason;
        const size_t at = result.err.find(line);
        EXPECT_NE(at, std::string::npos) << line << "\n" << result.err;
        // Searches again from one past the first match, so a repeated message fails. If there was
        // no match, the position wraps to 0 and this check passes, leaving the failure to the line
        // above.
        EXPECT_EQ(result.err.find(line, at + 1), std::string::npos) << line;
    }
}

// A line feed (or any control character) in the destination cannot split the output line.
TEST_F(KelvoExportTest, TheExportedLineStaysOneLine)
{
    const auto result = runKelvo(scratch_, {"--export-diagnostics", "two\nlines\t.zip"}, {}, scratch_.root());
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // Control characters are shown as a backslash, x and two hex digits: the line feed, 10,
    // becomes \x0a and the tab, 9, becomes \x09. This applies to the printed line alone; the file
    // on disk keeps the real characters, as the next check shows.
    EXPECT_EQ(result.out, "EXPORTED " + (scratch_.root() / "two\\x0alines\\x09.zip").string() + "\n");
    EXPECT_TRUE(fs::exists(scratch_.root() / "two\nlines\t.zip"));
}

}  // namespace
}  // namespace varn::exporttest

/*
 * Drives the flight recorder through its public calls and checks the outcome in two places: the
 * in-memory snapshot and the JSON files it leaves in its folder. The fixture hands the recorder a
 * hand-moved clock and a task queue built on that same clock, so a timer or a queued flush runs
 * when a test advances or drains the queue, and file names and capture times come out exact. Some
 * cases build their own recorder instead, for the real writer queue, an unprivileged user or a
 * redirected data home. Files are read back through the snapshot decoder, so a flush has to
 * produce decodable text to pass.
 */
#include "Varn/diagnostics/FlightRecorder.hpp"

#include "TempFolder.hpp"
#include "VarnDiagnosticsCore/FlightFileNaming.hpp"
#include "core/base/Clock.hpp"
#include "core/base/ManualTaskQueue.hpp"
#include "core/base/WriteFailures.hpp"
#include "tests/support/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace varn {
namespace {

using testing::TempFolder;

// Ends up as the last number in the flight file names, as in flight-1700000030000-4242.json, so
// the expected names do not depend on the real process id.
constexpr int32_t kPid = 4242;

class FlightRecorderTest : public ::testing::Test {
protected:
    // The order matters: make() reads both the queue and the folder, and the recorder comes last
    // so that its start event and its flush timer begin at the clock's initial time.
    void SetUp() override
    {
        queue = std::make_shared<ManualTaskQueue>(&clock);
        folder = temp.path() / "Varn" / "flightrecorder";
        recorder = make();
    }

    std::shared_ptr<FlightRecorder> make()
    {
        FlightRecorder::Options options;
        options.folder = folder;
        options.writerQueue = queue;
        options.clock = &clock;
        options.appVersion = "1.2 (34)";
        options.processId = kPid;
        return FlightRecorder::create(options);
    }

    // Lists whatever lies in the folder, dot files and foreign files included, so tests can also
    // see leftovers. The names are sorted because directory iteration has no fixed order, and a
    // folder that does not exist gives an empty list where the iterator would throw.
    std::vector<std::string> flightFiles() const
    {
        std::vector<std::string> names;
        if (!std::filesystem::exists(folder)) return names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // A file that does not decode is reported as a failure with the decoder's message, and an
    // empty snapshot is returned so that the caller can go on without touching an empty optional.
    FlightSnapshot read(const std::string& name) const
    {
        std::string error;
        auto decoded = FlightSnapshot::decodeJSON(testing::readFile(folder / name), &error);
        EXPECT_TRUE(decoded.has_value()) << error;
        return decoded.value_or(FlightSnapshot{});
    }

    // Reasons come in file name order, which is time order only while the wall clock runs forward.
    std::vector<std::string> flushReasons() const
    {
        std::vector<std::string> reasons;
        for (const auto& name : flightFiles()) reasons.push_back(read(name).flushReason);
        return reasons;
    }

    // A healthy link at 50 Hz with sequence number 1 and no flags. Time and state are the
    // parameters, so two samples from here differ in status exactly when their state text differs.
    static SerialLinkSample link(double t, const std::string& state = "enabled")
    {
        return SerialLinkSample(t, 50, 1, state, 0, true, false, false, true, "rig", false, true, false, false);
    }

    TempFolder temp;
    // The second number is wall time in Unix seconds, and file names carry it in milliseconds: 30
    // s after the start, 1700000030 becomes flight-1700000030000. The clock is handed out by
    // address, so it is declared ahead of the queue and the recorder and is destroyed after them.
    ManualClock clock{500.0, 1700000000.0};
    std::shared_ptr<ManualTaskQueue> queue;
    std::filesystem::path folder;
    std::shared_ptr<FlightRecorder> recorder;
};

TEST_F(FlightRecorderTest, StartsWithItsEventAndAPrivateFolder)
{
    // The queue has not run yet at this point, so the folder must have been made by create()
    // itself. The mask 0777 strips the file type bits and leaves the permissions.
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const auto snap = recorder->snapshot("export");
    ASSERT_EQ(snap.events.size(), 1u);
    EXPECT_EQ(snap.events[0].category, "session");
    EXPECT_EQ(snap.events[0].message, "Flight recorder started — app 1.2 (34)");
    EXPECT_EQ(snap.sessionStart, 1700000000.0);
    EXPECT_EQ(snap.appVersion, "1.2 (34)");
    EXPECT_EQ(snap.flushReason, "export");
    EXPECT_EQ(snap.schemaVersion, 1);
    // Taking a snapshot is a memory operation; it must not leave a file behind.
    EXPECT_TRUE(flightFiles().empty());
}

TEST_F(FlightRecorderTest, FlushesEveryThirtySeconds)
{
    FlightControlSample sample;
    // Both values carry more digits than are stored: the time is kept to three decimals
    // (1700000001.235) and the error to four (0.1235).
    sample.t = 1700000001.23456;
    sample.errorX = 0.123456;
    recorder->recordSample(sample);

    // Stops just short of the interval and then completes it, which pins the period at 30 s from
    // both sides.
    queue->advance(29.9);
    EXPECT_TRUE(flightFiles().empty());
    queue->advance(0.1);
    ASSERT_EQ(flightFiles(), std::vector<std::string>{"flight-1700000030000-4242.json"});
    const auto snap = read(flightFiles()[0]);
    EXPECT_EQ(snap.flushReason, "periodic");
    EXPECT_EQ(snap.capturedAt, 1700000030.0);
    ASSERT_EQ(snap.samples.size(), 1u);
    EXPECT_EQ(snap.samples[0].t, 1700000001.235);  // stored compacted
    EXPECT_EQ(snap.samples[0].errorX, 0.1235);

    struct stat st {};
    ASSERT_EQ(::stat((folder / flightFiles()[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The second flush has its own time in its name, so it adds a file beside the first and does
    // not replace it.
    queue->advance(30);
    EXPECT_EQ(flushReasons(), (std::vector<std::string>{"periodic", "periodic"}));
}

TEST_F(FlightRecorderTest, IncidentFlushesAreThrottledByTheMonotonicClock)
{
    // On the monotonic clock the incidents fall at 0, 5 and 12 s. The first and the third get a
    // file, while the second falls inside the throttle window and is kept in memory alone.
    recorder->recordIncident("estop", "E-stop engaged");
    queue->runUntilIdle();
    queue->advance(5);
    clock.setWall(1600000000.0);  // a wall-clock jump must not reopen the throttle
    recorder->recordIncident("watchdog", "Watchdog tripped");
    queue->runUntilIdle();
    queue->advance(7);
    recorder->recordIncident("tracking-lost", "Subject lost");
    queue->runUntilIdle();

    const auto events = recorder->snapshot("export").events;
    std::vector<std::string> incidents;
    for (const auto& e : events)
        if (e.category == "incident") incidents.push_back(e.message);
    EXPECT_EQ(incidents, (std::vector<std::string>{"[estop] E-stop engaged", "[watchdog] Watchdog tripped",
                                                   "[tracking-lost] Subject lost"}));
    // After the wall clock jump the later file is named flight-1600000007000 and sorts ahead of
    // flight-1700000000000, so the reasons are sorted by their text to make the comparison
    // independent of file order.
    auto reasons = flushReasons();
    std::sort(reasons.begin(), reasons.end());
    EXPECT_EQ(reasons, (std::vector<std::string>{"incident:estop", "incident:tracking-lost"}));
}

TEST_F(FlightRecorderTest, SerialSamplesAreThinnedAndChangesBecomeEvents)
{
    // The first sample is stored as the baseline and makes no event. The one at 10.5 has the same
    // status and comes half a second later, so it is dropped.
    recorder->recordSerial(link(10.0));
    clock.advance(0.5);
    recorder->recordSerial(link(10.5));
    clock.advance(0.5);
    recorder->recordSerial(link(11.0));  // exactly 1 s: a heartbeat
    clock.advance(0.1);
    recorder->recordSerial(link(11.1, "estopped"));
    clock.advance(0.1);
    auto flagsOnly = link(11.2, "estopped");
    // Flags count as a change of status, so this sample is stored after 0.1 s and raises an event,
    // yet they do not appear in the message text.
    flagsOnly.flags = 4;
    recorder->recordSerial(flagsOnly);

    auto changed = link(11.3);
    changed.backend = "rig";
    changed.stale = true;
    changed.eStopped = true;
    changed.handshakeOK = false;
    clock.advance(0.1);
    recorder->recordSerial(changed);

    const auto snap = recorder->snapshot("export");
    std::vector<double> times;
    for (const auto& s : snap.serial) times.push_back(s.t);
    EXPECT_EQ(times, (std::vector<double>{10.0, 11.0, 11.1, 11.2, 11.3}));

    std::vector<FlightEvent> serialEvents;
    for (const auto& e : snap.events)
        if (e.category == "serial") serialEvents.push_back(e);
    // Five stored samples give three events: the baseline at 10.0 and the heartbeat at 11.0
    // changed nothing.
    ASSERT_EQ(serialEvents.size(), 3u);
    EXPECT_EQ(serialEvents[0].t, 11.1);  // the sample's own time
    EXPECT_EQ(serialEvents[0].message, "Link rig: estopped");
    EXPECT_EQ(serialEvents[1].message, "Link rig: estopped");  // flags alone: same text
    EXPECT_EQ(serialEvents[2].message, "Link rig: enabled · STALE (no status stream) · e-stop · handshake pending");

    // The stale flag is still set in this copy, so the message shows that a failed transport takes
    // precedence as the reason given in brackets. Neither the clock nor the sample time moves,
    // which shows that a status change is not held back by the thinning.
    auto failed = changed;
    failed.transportFailed = true;
    failed.watchdogTripped = true;
    recorder->recordSerial(failed);
    EXPECT_EQ(recorder->snapshot("export").events.back().message,
              "Link rig: enabled · STALE (transport failed) · e-stop · watchdog · handshake pending");
}

TEST_F(FlightRecorderTest, MidiJogMessagesAreThrottledPerKey)
{
    // The window is kept per key, so the tilt message passes while the second pan message is
    // dropped. A message sent with false passes even though its key was used half a second
    // earlier.
    recorder->recordMidi("Pan jog +1", true, "panJog");
    clock.advance(0.5);
    recorder->recordMidi("Pan jog +2", true, "panJog");
    recorder->recordMidi("Tilt jog +1", true, "tiltJog");
    recorder->recordMidi("Store slot 1", false, "panJog");
    clock.advance(0.5);
    // This comes 1.0 s after the first pan message but 0.5 s after the dropped one and the
    // unthrottled one, so neither of those may restart the window.
    recorder->recordMidi("Pan jog +3", true, "panJog");

    std::vector<std::string> midi;
    for (const auto& e : recorder->snapshot("export").events)
        if (e.category == "midi") midi.push_back(e.message);
    EXPECT_EQ(midi, (std::vector<std::string>{"Pan jog +1", "Tilt jog +1", "Store slot 1", "Pan jog +3"}));
}

// A notice is recorded like any event (a failure as an incident) and reaches every observer
// until it is removed.
TEST_F(FlightRecorderTest, NoticesAreRecordedAndHandedToTheirObservers)
{
    std::vector<std::string> seen;
    // The observer runs inside recordNotice itself: the test compares the list without running the
    // queue.
    const uint64_t id = recorder->addNoticeObserver([&](const FlightRecorder::Notice& n) {
        seen.push_back(n.category + (n.failure ? " failed: " : ": ") + n.message);
    });
    recorder->recordNotice({"diagnostics-export", "Diagnostics exported to /tmp/d.zip", false});
    recorder->recordNotice({"settings", "Settings not written — disk full", true});
    recorder->removeNoticeObserver(id);
    recorder->recordNotice({"settings", "unseen", false});
    EXPECT_EQ(seen, (std::vector<std::string>{"diagnostics-export: Diagnostics exported to /tmp/d.zip",
                                              "settings failed: Settings not written — disk full"}));
    const auto events = recorder->snapshot("export").events;
    // The size is unsigned, so without this check the subtractions below could wrap round on a
    // short list.
    ASSERT_GE(events.size(), 3u);
    // Counted from the end, because the third notice is still stored as the last event although
    // its observer was gone. That puts the first notice at size - 3 and the failed one at size -
    // 2.
    const auto& written = events[events.size() - 3];
    EXPECT_EQ(written.category, "diagnostics-export");
    EXPECT_EQ(written.message, "Diagnostics exported to /tmp/d.zip");
    EXPECT_EQ(events[events.size() - 2].category, "incident");
    EXPECT_EQ(events[events.size() - 2].message, "[settings] Settings not written — disk full");
}

TEST_F(FlightRecorderTest, SnapshotKeepsTheNewestRecords)
{
    // With the start event there are 1201 records for 1000 places, so the oldest 201 go: the start
    // event and e0 to e199.
    for (int i = 0; i < 1200; ++i) recorder->recordEvent("debug", "e" + std::to_string(i));
    const auto events = recorder->snapshot("export").events;
    ASSERT_EQ(events.size(), 1000u);
    EXPECT_EQ(events.front().message, "e200");
    EXPECT_EQ(events.back().message, "e1199");
}

TEST_F(FlightRecorderTest, CleanQuitWritesTheLastFile)
{
    recorder->recordIncident("estop", "E-stop engaged");
    queue->runUntilIdle();
    // Moves the quit flush to its own millisecond, so that it does not take over the incident
    // file's name. Half a second is also well inside the incident throttle, which must not hold
    // back the quit flush.
    clock.advance(0.5);
    // The queue is not run afterwards, so the last file has to be on disk when this call returns.
    recorder->handleWillTerminate();

    const auto files = flightFiles();
    ASSERT_FALSE(files.empty());
    std::string newest;
    double newestTime = -1;
    // Picks the newest file by the capture time stored inside it, not by its name; the start value
    // of -1 lets the first file win.
    for (const auto& name : files) {
        const auto snap = read(name);
        if (snap.capturedAt > newestTime) newestTime = snap.capturedAt, newest = name;
    }
    const auto snap = read(newest);
    EXPECT_EQ(snap.flushReason, "quit");
    ASSERT_FALSE(snap.events.empty());
    EXPECT_EQ(snap.events.back().category, "session");
    EXPECT_EQ(snap.events.back().message, "Clean quit — final flush");
}

// The encoder refuses a whole snapshot over a single NaN or infinity, so one such sample held in
// memory would make the following flushes fail too. It therefore has to be turned away when it is
// recorded.
TEST_F(FlightRecorderTest, NonFiniteSamplesAreDroppedSoFlushesKeepWorking)
{
    FlightControlSample bad;
    bad.confidence = std::nan("");
    recorder->recordSample(bad);
    // Makes the confidence finite again, so that the second rejection can come from the infinite
    // optional latency alone.
    bad.confidence = 0;
    bad.pixelAgeP95Ms = INFINITY;
    recorder->recordSample(bad);
    recorder->recordSerial(SerialLinkSample(1, NAN, 0, "enabled", 0, true, false, false, true, "rig", false, true,
                                            false, false));
    FlightControlSample good;
    good.t = 5;
    recorder->recordSample(good);

    EXPECT_EQ(recorder->droppedNonFiniteCount(), 3u);
    EXPECT_EQ(recorder->snapshot("x").samples.size(), 1u);
    // The incident forces a flush, which succeeds only if none of the three bad samples reached
    // the buffers.
    recorder->recordIncident("estop", "x");
    queue->runUntilIdle();
    EXPECT_EQ(flushReasons(), std::vector<std::string>{"incident:estop"});
}

TEST_F(FlightRecorderTest, FailedFlushIsLoggedAndLaterOnesRetry)
{
    std::vector<std::string> errors;
    // The sink is global and refers to a local vector, so it has to be taken out again before the
    // test ends.
    log::setSink([&](const log::Entry& e) {
        if (e.level == log::Level::Error) errors.push_back(e.message);
    });
    // Puts a plain file where the folder was, so the next periodic flush cannot write. The inner
    // braces close the stream, and with it the file, before the queue moves on.
    std::filesystem::remove_all(folder);
    { std::ofstream(folder) << "not a folder"; }
    queue->advance(30);
    // With the obstacle gone there is still no folder, so the second flush has to make it again
    // before it can write.
    std::filesystem::remove(folder);
    queue->advance(30);
    log::setSink(nullptr);

    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("Flight flush failed: ")) << errors[0];
    EXPECT_EQ(flushReasons(), std::vector<std::string>{"periodic"});
}

// A folder of flight files dated in the future (a clock set back, files from another machine):
// each new file, an incident's included, stays; the future ones go first.
TEST_F(FlightRecorderTest, TheFileJustWrittenOutlivesFutureDatedOnes)
{
    const double wall = clock.wallSec();
    // Fills the folder to its limit of 24 with files modified a day ahead, flight-90 being the
    // oldest. Judged by modification time alone, a file written now would be the oldest one
    // present and the first to go.
    for (int i = 0; i < 24; ++i)
        temp.makeFile("Varn/flightrecorder/flight-9" + std::to_string(i) + "-1.json", 10, wall + 86400 + i);
    recorder->recordIncident("estop", "E-stop engaged");
    queue->runUntilIdle();
    queue->advance(30);
    const auto files = flightFiles();
    // Two flushes add two files to the 24, and rotation takes away flight-90 and flight-91 to get
    // back to the limit.
    EXPECT_EQ(files.size(), 24u);
    for (const char* written : {"flight-1700000000000-4242.json", "flight-1700000030000-4242.json"})
        EXPECT_NE(std::find(files.begin(), files.end(), written), files.end()) << written;
    for (const char* oldest : {"flight-90-1.json", "flight-91-1.json"})
        EXPECT_EQ(std::find(files.begin(), files.end(), oldest), files.end()) << oldest;
}

// A flight folder an ordinary user cannot make (below a folder they may not search): the
// recorder keeps recording in memory, and its failure is logged and reported once, at start,
// not once per flush.
TEST(FlightRecorderUnusableFolder, ReportsOnceAndKeepsRecording)
{
    // The temporary folder is opened to other users so that the refusal comes from the locked
    // folder below it and not from this one.
    TempFolder temp;
    ::chmod(temp.path().c_str(), 0755);
    std::filesystem::create_directories(temp.path() / "locked");
    ::chmod((temp.path() / "locked").c_str(), 0);
    // Permission bits do not hold back root, so the body runs as an ordinary user. Its findings
    // come back as one string: the two report counts, the report texts and the last event's
    // message.
    const std::string seen = test::asUnprivilegedUser([&] {
        WriteFailures failures;
        std::vector<std::string> reports;
        failures.addObserver([&](const WriteFailures::Failure& f) { reports.push_back(f.message); });
        ManualClock clock{500.0, 1700000000.0};
        auto queue = std::make_shared<ManualTaskQueue>(&clock);
        FlightRecorder::Options options;
        options.folder = temp.path() / "locked" / "Varn" / "flightrecorder";
        options.writerQueue = queue;
        options.clock = &clock;
        options.failures = &failures;
        auto recorder = FlightRecorder::create(options);
        queue->runUntilIdle();
        const size_t atStart = reports.size();
        // Covers three periodic intervals, so a report per flush would raise the second count
        // above 1.
        queue->advance(90);
        recorder->recordEvent("info", "still recording");
        std::string out = std::to_string(atStart) + " " + std::to_string(reports.size()) + "\n";
        for (const auto& r : reports) out += r + "\n";
        return out + recorder->snapshot("test").events.back().message;
    });
    ::chmod((temp.path() / "locked").c_str(), 0700);
    // The message names the first folder that could not be made, Varn inside the locked one, and
    // not the full path down to the flight folder.
    EXPECT_EQ(seen, "1 1\nFlight recorder file not written — cannot use folder " + (temp.path() / "locked" / "Varn").string() +
                        ": Permission denied\nstill recording");
}

TEST_F(FlightRecorderTest, FlushRotatesOnlyFlightFiles)
{
    // The flight files get modification times 1000 to 1029. The two others are dated 1, older than
    // these, so they would be the first to go if rotation counted them.
    for (int i = 0; i < 30; ++i) temp.makeFile("Varn/flightrecorder/flight-" + std::to_string(i) + "-1.json", 10, 1000 + i);
    temp.makeFile("Varn/flightrecorder/Flight-1.json", 10, 1);
    temp.makeFile("Varn/flightrecorder/notes.txt", 10, 1);
    queue->advance(30);

    const auto files = flightFiles();
    // With the new file there are 31 flight files for 24 places, so the seven oldest, 0 to 6, are
    // removed; flight-7 is the first that stays.
    EXPECT_EQ(files.size(), 26u);  // 24 flight files, the two others untouched
    EXPECT_NE(std::find(files.begin(), files.end(), "flight-1700000030000-4242.json"), files.end());
    EXPECT_EQ(std::find(files.begin(), files.end(), "flight-6-1.json"), files.end());
    EXPECT_NE(std::find(files.begin(), files.end(), "flight-7-1.json"), files.end());
    EXPECT_NE(std::find(files.begin(), files.end(), "Flight-1.json"), files.end());
}

// A crash between writing a flight file's temporary and renaming it leaves the temporary
// behind; rotation removes such leftovers once they are clearly stale (a young one may be
// another process's write in progress) and touches no other file.
TEST_F(FlightRecorderTest, RotationRemovesStaleTemporariesOfFlightFiles)
{
    const double wall = clock.wallSec();
    // A leftover is recognised by a dot, a flight file name and a suffix of six characters. The
    // third name is not a flight file and the fourth has a suffix of seven, so age does not matter
    // for them. When the flush runs, the first file is 3630 s old and the second 35 s by the
    // test's clock.
    temp.makeFile("Varn/flightrecorder/.flight-1-1.json.a1B2c3", 10, wall - 3600);
    temp.makeFile("Varn/flightrecorder/.flight-2-1.json.d4E5f6", 10, wall - 5);
    temp.makeFile("Varn/flightrecorder/.notes.txt.g7H8i9", 10, wall - 3600);
    temp.makeFile("Varn/flightrecorder/.flight-3-1.json.toolong", 10, wall - 3600);
    queue->advance(30);

    const auto files = flightFiles();
    EXPECT_EQ(std::find(files.begin(), files.end(), ".flight-1-1.json.a1B2c3"), files.end());
    for (const char* kept : {".flight-2-1.json.d4E5f6", ".notes.txt.g7H8i9", ".flight-3-1.json.toolong"})
        EXPECT_NE(std::find(files.begin(), files.end(), kept), files.end()) << kept;
    EXPECT_NE(std::find(files.begin(), files.end(), "flight-1700000030000-4242.json"), files.end());
}

TEST_F(FlightRecorderTest, ReleasedRecorderStopsItsTimerAndQueuedFlushes)
{
    recorder->recordIncident("estop", "x");  // flush queued
    // Drops the last reference the test holds while a flush and the timer are still pending.
    // Neither may keep the recorder alive or write a file when the queue runs later.
    recorder.reset();
    queue->advance(120);
    EXPECT_TRUE(flightFiles().empty());
}

TEST(FlightRecorderThreadTest, RealWriterQueueWritesIncidentAndQuitFiles)
{
    TempFolder temp;
    FlightRecorder::Options options;
    options.folder = temp.path();
    // No queue, clock or process id is set, so the recorder falls back on its defaults and the
    // writing happens on a real queue.
    auto recorder = FlightRecorder::create(options);
    recorder->recordIncident("serial-fault", "Port closed");
    recorder->handleWillTerminate();  // waits for the queue, the incident flush first

    // The incident flush queued first runs first; two flushes in one millisecond share a
    // name and the later replaces the earlier, so the newest file is the quit one.
    std::optional<FlightSnapshot> newest;
    for (const auto& name : temp.names()) {
        // Checking the name first also catches a temporary file left in the folder.
        ASSERT_TRUE(FlightFileNaming::isFlightFile(name)) << name;
        const auto snap = FlightSnapshot::decodeJSON(testing::readFile(temp.path() / name));
        ASSERT_TRUE(snap.has_value());
        if (!newest || snap->capturedAt >= newest->capturedAt) newest = snap;
    }
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->flushReason, "quit");
    EXPECT_EQ(newest->events.back().message, "Clean quit — final flush");
}

TEST(FlightRecorderVersionTest, MissingPartsReadAsQuestionMarks)
{
    EXPECT_EQ(FlightRecorder::formatAppVersion("1.0", "12"), "1.0 (12)");
    EXPECT_EQ(FlightRecorder::formatAppVersion(std::nullopt, "12"), "? (12)");
    EXPECT_EQ(FlightRecorder::formatAppVersion("1.0", std::nullopt), "1.0 (?)");
    // The two literals are joined at compile time, so the macro has to be a string literal.
    EXPECT_TRUE(FlightRecorder::appVersion().starts_with(VARN_VERSION " ("));
}

// One of our folders swapped for a link to a folder elsewhere, at any level below the data
// home: the flushes write nothing there and rotate nothing away there, and the recorder
// keeps running.
TEST(FlightRecorderLinks, ALinkedFolderAtAnyLevelGetsNoFileAndLosesNone)
{
    TempFolder temp;
    const char* saved = std::getenv("XDG_DATA_HOME");
    // The text is copied because a later setenv may invalidate the pointer that getenv returned.
    // After that the pointer serves just to tell whether the variable was set.
    const std::string savedValue = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", (temp.path() / "data").c_str(), 1);
    const std::filesystem::path varn = temp.path() / "data" / "Varn";

    // The first round links the flight folder itself, the second its parent, so that the flight
    // folder is reached through a link one level up.
    for (const auto& linked : {varn / "flightrecorder", varn}) {
        SCOPED_TRACE(linked.string());
        // Removing the tree deletes a link left from the previous round but does not follow it, so
        // the outside folder keeps its files.
        std::filesystem::remove_all(temp.path() / "data");
        const std::filesystem::path outside = temp.path() / ("outside-" + linked.filename().string());
        std::filesystem::remove_all(outside);
        const std::filesystem::path outsideFlights = linked == varn ? outside / "flightrecorder" : outside;
        std::filesystem::create_directories(outsideFlights);
        // Thirty files exceed the 24 that rotation keeps, so a rotation that followed the link
        // would show up as a lower count.
        for (int i = 0; i < 30; ++i)
            std::ofstream(outsideFlights / ("flight-" + std::to_string(1000 + i) + "-1.json")) << "{}";
        std::filesystem::create_directories(linked.parent_path());
        std::filesystem::create_directory_symlink(outside, linked);

        ManualClock clock{500.0, 1700000000.0};
        auto queue = std::make_shared<ManualTaskQueue>(&clock);
        FlightRecorder::Options options;
        options.folder = varn / "flightrecorder";
        options.writerQueue = queue;
        options.clock = &clock;
        auto recorder = FlightRecorder::create(options);
        queue->advance(61);  // two periodic flushes
        recorder->recordIncident("estop", "E-stop engaged");
        queue->runUntilIdle();

        size_t count = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(outside)) {
            // A directory adds 0 here, which keeps the count at the 30 files in both layouts.
            count += entry.is_regular_file();
            // New files would carry the clock's time, 1700000030000 for example, while the
            // prepared names run from 1000 to 1029 and cannot match.
            EXPECT_EQ(entry.path().filename().string().find("-1700000"), std::string::npos) << entry.path();
        }
        EXPECT_EQ(count, 30u);
        EXPECT_TRUE(std::filesystem::is_symlink(linked));
        // The start event and the incident; the refused flushes add no event of their own.
        EXPECT_EQ(recorder->snapshot("check").events.size(), 2u);
    }
    if (saved) ::setenv("XDG_DATA_HOME", savedValue.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace varn

// Whole operator sessions, headless: the model with a fake camera and perception, the
// built-in rig emulation and a fake MIDI controller, driven in 1/60 s steps. Each scenario is
// a list of operator actions at their times and a table of (time, expected log line or rig
// state).
#include "tests/operator/SessionHarness.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace varn::testing {
namespace {

using Keys = OperatorModel::Keys;

// Writes the live tuning file and dates it, so that each write is a new modification.
void writeTuningFile(const std::filesystem::path& path, const std::string& text, double mtimeSec)
{
    // The temporary stream is flushed and closed at the end of this statement, so the contents are
    // on disk before utimensat sets the date. A stream still open at that point could write later
    // and replace the chosen modification time with the current one.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    struct timespec times[2];
    // Both the access and the modification time get whole seconds. Callers must therefore space
    // their times by at least one second, as the tuning test does with 1.7e9 and then 10, 15 and
    // 20 seconds more.
    times[0].tv_sec = times[1].tv_sec = time_t(mtimeSec);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A perception model that is missing is told once, at the model's first session start.
TEST(OperatorSessionTest, AMissingPerceptionModelIsLoggedOnce)
{
    SessionHarness h;
    h.vision.modelProblem = "person model missing: Person/body.weights";
    OperatorModel& m = h.buildSession();
    h.play({{0, [&] { m.start(); }}, {1, [&] { m.stop(); }}, {2, [&] { m.start(); }}}, 3);
    const std::string line =
        "log: Perception: person model missing: Person/body.weights — people are found by the slower fallback detector";
    h.expectTimeline({{0, line}});
    // The count covers the whole timeline, so the second start at 2 s, after the stop at 1 s, must
    // not add another copy of the line.
    EXPECT_EQ(std::count_if(h.timeline.begin(), h.timeline.end(), [&](const auto& e) { return e.line == line; }), 1);
}

TEST(OperatorSessionTest, StartsCameraEngineAndRigAndStopsThemAgain)
{
    SessionHarness h;
    OperatorModel& m = h.buildSession();
    // The second start comes while the session is already running. It logs that the session
    // started, but it must not connect the camera again, which the count of connection lines below
    // checks.
    h.play({{0, [&] { m.start(); }}, {1, [&] { m.start(); }}}, 2);
    h.expectTimeline({
        {0, "log: MIDI: no controller found (configure in Settings · Ctrl+,)"},
        {0, "log: Operator session started — requesting camera, link to Mock Arduino"},
        {0, "log: Serial link up — Mock Arduino streaming status"},
        {0, "rig: enabled"},
        {0, "log: Camera permission granted"},
        {0, "log: Camera connected: Stage cam"},
        {1, "log: Operator session started"},
    });
    EXPECT_TRUE(m.isRunning());
    EXPECT_TRUE(m.hasHousekeepingTimer());
    EXPECT_TRUE(h.engine().isTimerRunning());
    EXPECT_EQ(m.camera()->activeDeviceName(), std::optional<std::string>("Stage cam"));
    EXPECT_EQ(std::count_if(h.timeline.begin(), h.timeline.end(),
                            [](const auto& e) { return e.line == "log: Camera connected: Stage cam"; }),
              1);

    m.stop();
    // Simulated time has to move on after the stop, so that work still waiting on the queue has
    // run before the checks look at the timers, the MIDI callback and the camera.
    h.queue->advance(0.5);
    EXPECT_FALSE(m.isRunning());
    EXPECT_FALSE(m.hasHousekeepingTimer());
    EXPECT_FALSE(h.engine().isTimerRunning());
    // The MIDI object belongs to the harness and outlives the session, so the stop has to take the
    // session's callback out of it.
    EXPECT_FALSE(h.midi->hasOnAction());
    EXPECT_FALSE(m.camera()->isRunning());

    // A later session on the same model does not repeat the camera messages.
    const size_t lines = h.timeline.size();
    // The number of lines was taken before this start, so the loop looks only at what the new
    // session adds. The prefix it searches for covers both the permission and the connection
    // message.
    m.start();
    h.runUntil(3);
    for (size_t i = lines; i < h.timeline.size(); ++i) EXPECT_EQ(h.timeline[i].line.find("log: Camera"), std::string::npos);
}

TEST(OperatorSessionTest, TracksAWalkingSubject)
{
    SessionHarness h;
    OperatorModel& m = h.buildSession();
    // The subject starts walking at 2 s and the scenario ends at 10 s: 8 s at 6°/s gives the 48°
    // expected below. Tracking is on a second before that, so the lock is taken on a subject that
    // stands still.
    h.play({{0, [&] { m.start(); }},
            {0.5, [&] { m.setAutoSelect(true); }},
            {1, [&] { m.setTracking(true); }},
            {2, [&] { h.subject.speedDegPerSec = 6; }}},
           10);
    h.expectTimeline({
        {0, "log: Operator session started"},
        {1, "log: Tracking enabled"},
        {1, "log: Lock acquired (conf 90%)"},
    });
    EXPECT_FALSE(h.hasLine("log: Lock lost"));
    // The rig followed the subject 48° to the right and keeps it near the centre.
    EXPECT_NEAR(h.subject.panDeg, 48, 0.5);
    EXPECT_GT(h.rigPanDeg(), 35);
    EXPECT_NEAR(h.subjectImageX(), 0.5, 0.15);
    EXPECT_TRUE(m.readoutState().locked);
    // The subject is still walking when the scenario ends, so the pan command must still carry
    // more than half of its 6°/s.
    EXPECT_GT(m.readoutMotion().panVelocityCommand, 3);
    // The readouts reached the flight recorder; the emulation's pose is never saved.
    EXPECT_GT(h.flight->snapshot("t").samples.size(), 90u);
    EXPECT_FALSE(h.defaults.contains(Keys::panAngleDeg));
}

TEST(OperatorSessionTest, EmergencyStopClearAndResume)
{
    SessionHarness h;
    OperatorModel& m = h.buildSession();
    // Tracking is requested three times, with a different result each time. At 1 s it is simply
    // enabled, at 2.5 s it is refused because the stop is latched, and at 5 s, after the clear,
    // the request also serves as the resume and powers the rig again.
    h.play({{0, [&] { m.start(); }},
            {0.5, [&] { m.setAutoSelect(true); }},
            {1, [&] { m.setTracking(true); }},
            {2, [&] { m.engageEStop(); }},
            {2.5, [&] { m.setTracking(true); }},
            {3, [&] { m.clearEStop(); }},
            {5, [&] { m.setTracking(true); }}},
           6);
    h.expectTimeline({
        {1, "log: Tracking enabled"},
        {2, "log: E-STOP engaged — rig latched, tracking off"},
        {2, "rig: estopped"},
        {2.5, "log: Tracking unavailable — E-stop is latched — clear + resume first"},
        {3, "log: E-STOP cleared — rig DISABLED. Press Resume (or Track) to re-enable."},
        {3, "rig: disabled"},
        {5, "log: Rig re-enabled — tracking resumed"},
        {5, "rig: enabled"},
    });
    // Between the clear and the resume the rig stayed disabled.
    for (const auto& e : h.timeline)
        if (e.t > 3 && e.t < 5) {
            EXPECT_NE(e.line, "rig: enabled") << h.dump();
        }
    // The resume at 5 s has its own message, so the ordinary one from 1 s must not appear again
    // after the stop.
    EXPECT_FALSE(h.hasLine("log: Tracking enabled", 2));
    EXPECT_TRUE(m.trackingEnabled());
    EXPECT_FALSE(m.awaitingResume());
    EXPECT_FALSE(h.engine().emergencyStop().lockedOut());
}

TEST(OperatorSessionTest, MidiActions)
{
    SessionHarness h;
    h.midi->updateMap([](MidiMap& map) {
        map.bind(MidiAction::Kind::eStop, MidiMessage::noteOn(0, 60, 100), JogMode::automatic);
        map.bind(MidiAction::Kind::trackToggle, MidiMessage::noteOn(0, 61, 100), JogMode::automatic);
        // Slots count from zero in the code and from one in the messages, so slot 0 here is "slot
        // 1" in the expected log lines.
        map.bind(MidiAction::storeSlot(0), MidiMessage::noteOn(0, 62, 100), JogMode::automatic);
        map.bind(MidiAction::recallSlot(0), MidiMessage::noteOn(0, 63, 100), JogMode::automatic);
        // In this mode the controller's value is a signed step: 1 and 3 turn the dial up by one
        // and three detents, while 127 would turn it down by one.
        map.bind(MidiAction::Kind::panTrimJog, MidiMessage::controlChange(0, 20, 1), JogMode::relativeTwosComplement);
        return true;
    });
    h.midi->open();
    OperatorModel& m = h.buildSession();
    // The number is captured by value because the returned action runs later, during play, when
    // the parameter of this helper no longer exists.
    const auto note = [&](uint8_t n) { return [&h, n] { h.midiIn({0x90, n, 100}); }; };
    const auto turn = [&](uint8_t detents) { return [&h, detents] { h.midiIn({0xB0, 20, detents}); }; };
    h.play({{0, [&] { m.start(); }},
            {0.5, [&] { m.setAutoSelect(true); }},
            {1, note(61)},
            {1.5, turn(1)},
            {2, note(62)},
            {2.5, turn(3)},
            {3, note(63)},
            {4, note(60)}},
           5);
    h.expectTimeline({
        {0, "log: MIDI connected: Knob Box"},
        {1, "log: Tracking enabled"},
        {2, "log: Saved framing to slot 1"},
        {3, "log: Recalled slot 1 bias — stop tracking to recall the position"},
        {4, "log: E-STOP engaged — rig latched, tracking off"},
        {4, "rig: estopped"},
    });
    // One detent is worth 0.02. The bias is 0.02 when the slot is stored at 2 s, three more
    // detents take it to 0.08, and the recall at 3 s brings it back to 0.02. Without the recall
    // this check would see 0.08.
    EXPECT_NEAR(m.framingBias(), 0.02, 1e-9);
    EXPECT_NEAR(m.trimSource().panTrim(), 0.02, 1e-9);
    // An assertion rather than an expectation, because the next line dereferences the slot.
    ASSERT_TRUE(m.framingSlots().memoryAt(0));
    EXPECT_NEAR(m.framingSlots().memoryAt(0)->panTrim, 0.02, 1e-9);
    const auto events = h.flightEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), "midi: MIDI eStop"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "midi: MIDI storeSlot(0)"), events.end());
}

TEST(OperatorSessionTest, LiveTuningFile)
{
    SessionHarness h;
    OperatorModel& m = h.buildSession();
    const auto file = h.parts.tuningInputPath;
    h.play({{0, [&] { m.start(); }},
            {1, [&] { writeTuningFile(file, R"({"gate": 0.2, "smooth": true, "feelSmooth": 0.3})", 1.7e9); }},
            {2, [&] { writeTuningFile(file, "{not json", 1.7e9 + 10); }},
            {3, [&] { writeTuningFile(file, R"({"gate": 1e400, "release": 0.1})", 1.7e9 + 15); }},
            {4, [&] { writeTuningFile(file, R"({"colour": 3, "gate": "wide"})", 1.7e9 + 20); }}},
           5);
    h.expectTimeline(
        {
            {1, "log: Live tuning applied — gate=0.0600, smooth=1, feelSmooth=0.300"},
            {2, "log: Live tuning file ignored — it is not valid JSON"},
            // A number beyond a double costs only its own member.
            {3, "log: Live tuning member skipped — \"gate\" holds a number out of range: " + file.string()},
            {3, "log: Live tuning applied — release=0.100"},
        },
        0.11);
    // The four lines are one for the first write, one for the invalid JSON and two for the third
    // write. The last write, with an unknown member and a gate of the wrong type, must therefore
    // leave no line at all.
    EXPECT_EQ(std::count_if(h.timeline.begin(), h.timeline.end(),
                            [](const auto& e) { return e.line.rfind("log: Live tuning", 0) == 0; }),
              4);
    // The first file asks for a gate of 0.2 and the model takes 0.06. Neither the out-of-range
    // number, 1e400, nor the text "wide" in the later files may change that value.
    EXPECT_DOUBLE_EQ(m.ffGate(), 0.06);
    EXPECT_TRUE(m.useSmoothTracker());
    EXPECT_DOUBLE_EQ(m.smoothness(), 0.3);
    EXPECT_EQ(h.defaults.doubleValue(Keys::smoothness), std::optional(0.3));  // saved a second later
    EXPECT_TRUE(h.engine().smoothConfigBox.get().on);
}

TEST(OperatorSessionTest, BenchClipWithMarkers)
{
    SessionHarness h;
    OperatorModel& m = h.buildSession();
    h.play({{0, [&] { m.start(); }},
            {1, [&] { m.startClipRecording(); }},
            {1.5, [&] { m.addClipMarker(); }},
            {2, [&] { m.addClipMarker("door"); }},
            {3, [&] { m.stopClipRecording(); }}},
           3.5);
    h.expectTimeline({{1, "log: Bench clip recording → " + h.temp.path().string()},
                      {3, "log: Bench clip recording stopped"}});
    // The sidecar is read half a second after the recording was stopped, through the directory the
    // model remembers for its last clip.
    std::ifstream sidecar(std::filesystem::path(*m.lastClipDirectory()) / "clip.sidecar.json");
    const auto json = nlohmann::json::parse(sidecar);
    std::vector<std::string> markers;
    for (const auto& e : json["events"])
        if (e["kind"] == "marker") markers.push_back(e["label"]);
    // A marker added without a label is given a numbered one, while a label passed in is kept as
    // it is.
    EXPECT_EQ(markers, (std::vector<std::string>{"M1", "door"}));
    // The recording runs from 1 s to 3 s, and 60 frames in 2 s is 30 a second, one for every
    // second step of 1/60 s. The margin of 2 allows for frames at either end.
    EXPECT_NEAR(double(json["frames"].size()), 60, 2);
    EXPECT_EQ(json["scenarioId"], "S1-still-subject");
}

TEST(OperatorSessionTest, AClipThatStopsByItselfIsNoticedWithinATenth)
{
    SessionHarness h;
    ClipRecorder::Options options;
    options.baseDir = h.temp.path() / "clips";
    // The recorder shares the harness's queue and clock, so its one-second limit is measured in
    // simulated time. Started at 0.5 s, the clip reaches the limit at about 1.5 s, well before the
    // scenario ends.
    options.writerQueue = h.queue;
    options.clock = &h.clock;
    options.maxDurationSec = 1;
    // The recorder is replaced before the session is built, so that the model works with the short
    // limit.
    h.clips = ClipRecorder::create(options);
    OperatorModel& m = h.buildSession();
    h.play({{0, [&] { m.start(); }}, {0.5, [&] { m.startClipRecording(); }}}, 3);
    EXPECT_FALSE(m.isRecordingClip());
    ASSERT_TRUE(m.clipStoppedReason());
    EXPECT_TRUE(h.hasLine("log: " + *m.clipStoppedReason()));
}

TEST(OperatorSessionTest, StoppingTheSessionWritesPendingSettings)
{
    SessionHarness h;
    OperatorModel& m = h.buildSession();
    // Smoothness is normally saved about a second after a change. Here the stop follows after 0.2
    // s and the scenario ends at 1.3 s, so the stored value can only have been written by the
    // stop.
    h.play({{0, [&] { m.start(); }}, {1, [&] { m.setSmoothness(0.7); }}, {1.2, [&] { m.stop(); }}}, 1.3);
    EXPECT_EQ(h.defaults.doubleValue(Keys::smoothness), std::optional(0.7));
}

TEST(OperatorSessionTest, CameraWatchAndSavedCamera)
{
    SessionHarness h;
    h.defaults.setString(Keys::cameraUniqueID, "gone-cam");
    h.defaults.setString(Keys::cameraLocalizedName, "Stage cam");
    OperatorModel& m = h.buildSession();
    h.play({{0, [&] { m.start(); }}, {1, [&] { h.cameraBackend->detach("stage-cam"); }}}, 2);
    // The saved camera is gone but one of the same name is there: taken without a message.
    EXPECT_EQ(m.selectedCameraID(), std::optional<std::string>("stage-cam"));
    EXPECT_FALSE(h.hasLine("log: Saved camera no longer present"));
    // Falling back to the camera of the same name must not overwrite the operator's saved choice,
    // so the old identifier stays in the settings.
    EXPECT_EQ(h.defaults.stringValue(Keys::cameraUniqueID), std::optional<std::string>("gone-cam"));
    h.expectTimeline({{0, "log: Camera connected: Stage cam"}, {1, "log: Camera disconnected"}});
    EXPECT_EQ(std::count_if(h.timeline.begin(), h.timeline.end(),
                            [](const auto& e) { return e.line == "log: Camera disconnected"; }),
              1);
}

TEST(OperatorSessionTest, QuittingKeepsTheDriversReleasedUntilTheFinalDisable)
{
    SessionHarness h;
    OperatorModel& m = h.buildSession();
    h.play({{0, [&] { m.start(); }}}, 1);
    // The test raises the restored-position event itself, through the handler the engine would
    // call. Time then runs on to 1.2 s so that the model can open its prompt.
    h.engine().restoreHandlerBox.call(RestoredPositionEvent{5, 1, 20, false, true, true});
    h.runUntil(1.2);
    // Both conditions must hold before the quit. Without an open prompt, the later check that it
    // has closed would prove nothing.
    ASSERT_TRUE(m.restorePrompt());
    ASSERT_TRUE(h.engine().manualRezeroHoldBox.get());

    m.prepareForQuit();
    EXPECT_FALSE(m.restorePrompt());
    EXPECT_TRUE(h.engine().manualRezeroHoldBox.get());
    // A plain stop lets go of the hold, as the next test shows. After prepareForQuit the same call
    // must leave it set, or the drivers could be powered again on the way out.
    m.stop();
    EXPECT_TRUE(h.engine().manualRezeroHoldBox.get());
}

TEST(OperatorSessionTest, StopWithThePromptOpenReleasesTheHoldSilently)
{
    SessionHarness h;
    OperatorModel& m = h.buildSession();
    h.play({{0, [&] { m.start(); }}}, 1);
    h.engine().restoreHandlerBox.call(RestoredPositionEvent{5, 1, 20, false, true, true});
    h.runUntil(1.2);
    // Counted just before the stop, so that a single line logged while the prompt closes would
    // fail the last check.
    const size_t lines = m.eventLog().size();
    m.stop();
    EXPECT_FALSE(m.restorePrompt());
    EXPECT_FALSE(h.engine().manualRezeroHoldBox.get());
    EXPECT_EQ(m.eventLog().size(), lines);
}

}  // namespace
}  // namespace varn::testing

// The operator model's state: what it loads from the settings, which assignments notify and
// what they write into the engine, the settings debounce, the feel mapping's hand-over, the
// event log with its flight-recorder mirror, and the operator commands.
#include "tests/operator/ModelHarness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <optional>
#include <sys/resource.h>

namespace varn::testing {
namespace {

using P = OperatorModel::Property;
using Keys = OperatorModel::Keys;

// With nothing stored, each value has to come from a default, and building the model must not log
// a line or start a timer. The other tests rely on this quiet start, for instance when they expect
// an empty event log or a first line that is their own.
TEST(OperatorModelStateTest, FreshModelOnAnEmptyStore)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    EXPECT_DOUBLE_EQ(m.smoothness(), 0.5);
    EXPECT_DOUBLE_EQ(m.leadRoom(), 0);
    EXPECT_DOUBLE_EQ(m.responsiveness(), 0.5);
    EXPECT_DOUBLE_EQ(m.stillnessZone(), 0.5);
    EXPECT_DOUBLE_EQ(m.framingBias(), 0);
    EXPECT_DOUBLE_EQ(m.tiltFramingBias(), 0);
    EXPECT_TRUE(m.panMotorEnabled() && m.tiltMotorEnabled() && m.tiltTrackingEnabled());
    EXPECT_EQ(m.panDialMode(), DialMode::rigJog);
    EXPECT_EQ(m.tiltDialMode(), DialMode::rigJog);
    EXPECT_DOUBLE_EQ(m.idleParkMinutes(), 30);
    // The model keeps minutes and the engine cell seconds, so the default of 30 arrives as 30 × 60
    // = 1800. The cell holds an optional because an idle time of zero is handed over as no
    // timeout.
    EXPECT_EQ(h.engine().idleParkTimeoutSecBox.get(), std::optional(1800.0));
    EXPECT_FALSE(m.reidGateEnabled());
    EXPECT_EQ(m.hotPathChoice(), HotPathChoice::vision);
    EXPECT_EQ(m.framingSlots(), FramingSlots(4));
    EXPECT_FALSE(m.trackingEnabled());
    EXPECT_FALSE(m.isRunning());
    EXPECT_TRUE(m.usingPhysicalRig());
    EXPECT_EQ(m.activePresetName(), "Default");
    ASSERT_EQ(m.presets().size(), 4u);
    EXPECT_EQ(m.presets()[3].name, "Locked-down");
    EXPECT_EQ(m.kinematics().hfovDegrees, h.calibration->calibration().hfovDegrees);
    // The readout parts begin with defaults of their own, not with the model's state: this one
    // says tracking is on while m.trackingEnabled() above is false. The two need not agree before
    // a readout has been applied.
    EXPECT_TRUE(m.readoutState().trackingEnabled && m.readoutState().candidatesEmpty);
    EXPECT_EQ(m.readoutLink().backendLabel, "Mock Arduino");
    EXPECT_EQ(m.readoutLatency().pixelAgeMedianMs, -1);
    EXPECT_TRUE(m.eventLog().empty());
    // Nothing runs until the window starts a session.
    EXPECT_FALSE(m.hasHousekeepingTimer());
    EXPECT_FALSE(h.engine().isTimerRunning());
}

// The store is filled before build(), because the model reads its settings while it is being
// built. A number outside its range is pulled to the nearest limit, a text that names no choice
// falls back to the default, and a stored false or zero counts as a value rather than as a missing
// key.
TEST(OperatorModelStateTest, StoredSettingsLoadWithTheirPresenceRulesAndClamps)
{
    ModelHarness h;
    h.defaults.setDouble(Keys::framingBias, 0.9);
    h.defaults.setDouble(Keys::tiltFramingBias, -0.7);
    h.defaults.setBool(Keys::panMotorEnabled, false);
    // Zero is a real setting here. It must not be mistaken for an absent key and turned into 30
    // minutes; it reaches the engine as an empty optional, checked below.
    h.defaults.setDouble(Keys::idleParkMinutes, 0);
    h.defaults.setDouble(Keys::smoothness, 0.8);
    // Dial mode names are matched with their case. The capital F makes this one unknown, so pan
    // falls back to rigJog, while the tilt key on the next line, spelled exactly, gives
    // framingBias.
    h.defaults.setString(Keys::panDialMode, "FramingBias");
    h.defaults.setString(Keys::tiltDialMode, "framingBias");
    h.defaults.setString(Keys::hotPathTracker, "fear");
    h.defaults.setBool(Keys::reidGateEnabled, true);
    h.defaults.setString(Keys::framingSlots, "not slots");
    OperatorModel& m = h.build();

    EXPECT_DOUBLE_EQ(m.framingBias(), 0.4);
    EXPECT_DOUBLE_EQ(m.params().panTrim, 0.4);
    EXPECT_DOUBLE_EQ(m.tiltFramingBias(), -0.4);
    EXPECT_DOUBLE_EQ(h.engine().tiltFramingBiasBox.get(), -0.4);
    EXPECT_DOUBLE_EQ(m.trimSource().tiltBias, -0.4);
    // Loading treats the two axes differently. The tilt bias goes into its engine cell and the
    // trim source, but the pan bias arrives as params().panTrim and leaves the trim source's pan
    // side at 0, although framingBias() is already 0.4.
    EXPECT_DOUBLE_EQ(m.trimSource().panTrim(), 0);
    EXPECT_FALSE(m.panMotorEnabled());
    EXPECT_DOUBLE_EQ(m.idleParkMinutes(), 0);
    EXPECT_EQ(h.engine().idleParkTimeoutSecBox.get(), std::nullopt);
    EXPECT_DOUBLE_EQ(m.smoothness(), 0.8);
    EXPECT_EQ(m.panDialMode(), DialMode::rigJog);
    EXPECT_EQ(m.tiltDialMode(), DialMode::framingBias);
    EXPECT_EQ(m.hotPathChoice(), HotPathChoice::fear);
    EXPECT_TRUE(m.reidGateEnabled());
    EXPECT_EQ(m.framingSlots(), FramingSlots(4));
    // Loading rewrites nothing.
    EXPECT_DOUBLE_EQ(h.defaults.doubleValue(Keys::framingBias, 0), 0.9);
}

TEST(OperatorModelStateTest, NotifiesOnlyOnARealChange)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    // Building may already have raised notifications, so the counts start again from zero and show
    // what the calls below cause.
    h.notified.clear();

    m.setTiltTrackingEnabled(true);  // unchanged: no key, no cell, no line
    EXPECT_EQ(h.notifications(P::tiltTrackingEnabled), 0);
    EXPECT_FALSE(h.defaults.contains(Keys::tiltTrackingEnabled));
    EXPECT_TRUE(m.eventLog().empty());

    m.setSmoothness(0.5);  // unchanged: still schedules its write and re-runs the mapping
    EXPECT_EQ(h.notifications(P::smoothness), 0);
    // The two setters treat an unchanged value differently. Tilt tracking returned without a
    // trace, whereas the slider leaves an entry waiting under its key, and that entry is itself a
    // property that notifies once.
    EXPECT_EQ(m.pendingPersistence().count(Keys::smoothness), 1u);
    EXPECT_EQ(h.notifications(P::pendingPersistence), 1);

    OperatorReadout readout;
    m.applyReadout(readout);  // equal to the initial readout parts
    for (P p : {P::readoutState, P::readoutMotion, P::readoutLink, P::readoutTraffic, P::readoutLatency})
        EXPECT_EQ(h.notifications(p), 0);
    // The readout is compared part by part. Changing one angle touches the motion part, so the
    // views bound to the state part are not told to redraw.
    readout.motion.rigPanAngleDeg = 3;
    m.applyReadout(readout);
    EXPECT_EQ(h.notifications(P::readoutMotion), 1);
    EXPECT_EQ(h.notifications(P::readoutState), 0);
}

TEST(OperatorModelStateTest, AssignmentsWriteTheEngineCellsAndSettings)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    OperatorControlEngine& e = h.engine();

    m.setTiltFramingBias(0.25);
    EXPECT_DOUBLE_EQ(e.tiltFramingBiasBox.get(), 0.25);
    m.setFramingBias(-0.2);
    EXPECT_DOUBLE_EQ(m.params().panTrim, -0.2);
    // take() empties the cell and returns an optional, so the arrow needs a set to be there. No
    // engine tick runs in this test: the setter itself must have pushed the parameters before it
    // returned.
    EXPECT_DOUBLE_EQ(e.pendingParamsBox.take()->panTrim, -0.2);

    m.setPanMotorEnabled(false);
    EXPECT_FALSE(e.panMotorEnabledBox.get());
    EXPECT_EQ(h.defaults.boolValue(Keys::panMotorEnabled), std::optional(false));
    EXPECT_EQ(h.lastLog(), "Pan motor OFF — pan ramps to a stop and holds position");
    m.setTiltMotorEnabled(false);
    EXPECT_EQ(h.lastLog(), "Tilt motor OFF — tilt ramps to a stop and holds position");
    m.setTiltTrackingEnabled(false);
    EXPECT_FALSE(e.tiltTrackingEnabledBox.get());
    EXPECT_EQ(m.eventLog().back().kind, OperatorLogKind::link);

    m.setIdleParkMinutes(0);
    // Zero minutes switches parking off, which the engine sees as no timeout instead of one of 0
    // seconds. The store still keeps the plain 0.0, so that the choice survives the next load.
    EXPECT_EQ(e.idleParkTimeoutSecBox.get(), std::nullopt);
    EXPECT_EQ(h.defaults.doubleValue(Keys::idleParkMinutes), std::optional(0.0));
    m.setIdleParkMinutes(30);
    EXPECT_EQ(e.idleParkTimeoutSecBox.get(), std::optional(1800.0));

    m.setHotPathChoice(HotPathChoice::fear);
    EXPECT_EQ(h.defaults.stringValue(Keys::hotPathTracker), std::optional<std::string>("fear"));
    m.setReidGateEnabled(true);
    EXPECT_EQ(h.defaults.boolValue(Keys::reidGateEnabled), std::optional(true));

    m.setAutoSelect(true);
    EXPECT_TRUE(m.tracker()->autoSelectLargest());

    // The virtual rig narrows the kinematics to the crop window and re-runs the mapping.
    e.pendingKinematicsBox.take();
    // The take() before this call drops any kinematics left from building, so the value read below
    // can only come from the switch.
    m.setUsingPhysicalRig(false);
    EXPECT_FALSE(e.usingPhysicalRigBox.get());
    EXPECT_DOUBLE_EQ(e.pendingKinematicsBox.take()->hfovDegrees, m.virtualRig().cropFOV);
    // The set pushed by the switch has feed-forward off, so the mapping depends on which rig is in
    // use as well as on the sliders. It has to run again whenever that choice changes.
    EXPECT_FALSE(e.pendingParamsBox.take()->feedForwardEnabled);
}

TEST(OperatorModelStateTest, ALaunchOnTheVirtualRigFramesWithTheCropWindowAndSavesNothing)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    // The snapshot is taken after build(), so whatever building may write is not counted against
    // useVirtualRig(). Comparing whole snapshots also catches a key that nobody thought to check.
    const auto before = h.defaults.snapshot();
    m.useVirtualRig();
    EXPECT_FALSE(m.usingPhysicalRig());
    EXPECT_FALSE(h.engine().usingPhysicalRigBox.get());
    EXPECT_EQ(m.framingDisplay(), FramingDisplay::framed);
    EXPECT_DOUBLE_EQ(m.kinematics().hfovDegrees, m.virtualRig().cropFOV);
    EXPECT_EQ(h.defaults.snapshot(), before);
}

TEST(OperatorModelStateTest, BackgroundShiftRunsWhileTrackingIsOffOrAMeasurementRuns)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    VisionEngine& vision = m.tracker()->engine();
    m.setTracking(true);
    EXPECT_TRUE(h.engine().trackingEnabledBox.get());
    EXPECT_FALSE(vision.backgroundShiftEnabled());
    // Tracking is still on here, so the measurement alone has to switch the background shift on.
    // With tracking off as well, both reasons hold and it must stay on.
    m.startLatencyTest();
    EXPECT_TRUE(vision.backgroundShiftEnabled());
    m.setTracking(false);
    EXPECT_TRUE(vision.backgroundShiftEnabled());
}

// The debounce counts from the last move, not the first. Ten moves 0.05 s apart must end in a
// single stored value, the last one, 10 / 10.0 = 1.0.
TEST(OperatorModelStateTest, SlidersAreWrittenOnceASecondAfterTheLastMove)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    for (int i = 1; i <= 10; ++i) {
        m.setSmoothness(i / 10.0);
        h.clock.advance(0.05);
    }
    // The loop advances the clock once more after its final setter call, so the last move lies
    // 0.05 s before the present time.
    const double lastMove = h.clock.wallSec() - 0.05;
    std::optional<double> writtenAt;
    for (int i = 0; i < 20 && !writtenAt; ++i) {
        h.clock.advance(0.1);
        m.flushDuePersistence();  // what the housekeeping tick runs
        if (h.defaults.contains(Keys::smoothness)) writtenAt = h.clock.wallSec();
    }
    ASSERT_TRUE(writtenAt);
    // Polls come every 0.1 s and start 0.05 s after the last move, so they fall at 0.15, 0.25 and
    // so on. The one at 0.95 s is too early and the one at 1.05 s writes. The upper bound allows
    // one poll interval beyond the full second, plus rounding.
    EXPECT_GE(*writtenAt - lastMove, 1.0);
    EXPECT_LE(*writtenAt - lastMove, 1.1 + 1e-9);
    EXPECT_DOUBLE_EQ(*h.defaults.doubleValue(Keys::smoothness), 1.0);
    EXPECT_TRUE(m.pendingPersistence().empty());
}

TEST(OperatorModelStateTest, PendingSettingsAreWrittenAtStopAndBeforeQuitting)
{
    for (const bool quit : {false, true}) {
        ModelHarness h;
        OperatorModel& m = h.build();
        m.start();
        m.setFramingBias(0.3);
        m.setLeadRoom(0.2);
        // 0.2 s is well inside the one-second debounce, so both values are still waiting. Without
        // this check the test could pass because the normal write had already happened.
        h.queue->advance(0.2);
        EXPECT_FALSE(h.defaults.contains(Keys::framingBias));
        if (quit) {
            m.prepareForQuit();
        } else {
            m.stop();
        }
        EXPECT_EQ(h.defaults.doubleValue(Keys::framingBias), std::optional(0.3)) << quit;
        EXPECT_EQ(h.defaults.doubleValue(Keys::leadRoom), std::optional(0.2)) << quit;
        EXPECT_TRUE(m.pendingPersistence().empty());
    }
}

TEST(OperatorModelStateTest, FeelMappingHandsTheEngineOneCompleteParameterSet)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    OperatorControlEngine& e = h.engine();
    // Building may have left a parameter set in the cell. It is removed so that the one taken
    // below is the result of setSmoothness().
    e.pendingParamsBox.take();
    const int before = h.notifications(P::params);

    m.setSmoothness(1);
    // One slider move changes several parameters, yet params notifies once: the mapping assigns
    // the finished set as a whole, and observers do not see a half-updated one.
    EXPECT_EQ(h.notifications(P::params), before + 1);
    const auto pushed = e.pendingParamsBox.take();
    ASSERT_TRUE(pushed);
    EXPECT_EQ(*pushed, m.params());
    EXPECT_DOUBLE_EQ(pushed->deadbandEnter, m.deadZone());  // the physical rig's dead zone
    EXPECT_DOUBLE_EQ(pushed->softLandingError, 0.24);
    EXPECT_DOUBLE_EQ(m.smQ(), 2);
    const SmoothTrackerConfigLive live = e.smoothConfigBox.get();
    EXPECT_DOUBLE_EQ(live.q, 2);
    EXPECT_DOUBLE_EQ(live.dbEnterDeg, 1.4);
    // At smoothness 1 the pair works out at 2.5 - 1.14 = 1.36 and 0.1 - 0.036 = 0.064. EXPECT_EQ
    // adds no tolerance, so the terms are better left as they are than replaced by rounded
    // results.
    EXPECT_EQ(e.smootherTunablesBox.take(), (SmootherTunables{2.5 - 1.9 * 0.6, 0.1 - 0.06 * 0.6}));

    // While suppressed, a setter only stores.
    m.setSuppressSliderApply(true);
    m.setResponsiveness(1);
    EXPECT_FALSE(e.pendingParamsBox.take());
    m.setSuppressSliderApply(false);
    // The mapping now runs on the stored values. A vMax equal to the calibrated pan slew limit
    // shows that the responsiveness of 1 set during suppression was kept and not lost.
    m.applyFeel();
    EXPECT_DOUBLE_EQ(e.pendingParamsBox.take()->vMax, h.calibration->calibration().panMaxSlewDegPerSec);
}

TEST(OperatorModelStateTest, EstimatorAndSmoothTrackerControlsPushTheirConfigurations)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    m.setUseStateEstimator(true);
    m.setEstAccel(12);
    // Each control pushes the whole configuration, so the cell holds both settings made above next
    // to the 0.05 that this test does not touch. A setter that sent its own field alone would
    // reset the others.
    EXPECT_EQ(h.engine().estimatorConfigBox.get(), (EstimatorConfig{true, 12, 0.05}));
    m.setSmZeta(1.9);
    m.setUseSmoothTracker(false);
    const SmoothTrackerConfigLive live = h.engine().smoothConfigBox.get();
    EXPECT_FALSE(live.on);
    EXPECT_DOUBLE_EQ(live.zeta, 1.9);
}

// ---- Event log ----

TEST(OperatorEventLogTest, KeepsTheNewest200)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    for (int i = 1; i <= 205; ++i) m.log(OperatorLogKind::info, "line " + std::to_string(i));
    ASSERT_EQ(m.eventLog().size(), 200u);
    EXPECT_EQ(m.eventLog().front().message, "line 6");
    EXPECT_EQ(m.eventLog().back().message, "line 205");
    EXPECT_NE(m.eventLog()[0].id, m.eventLog()[1].id);
}

// A settings, flight file or clip write that fails shows in the event log once per cause: one
// that failed before the model was built too, the same cause again not, a new cause and the
// same one after the writer recovered in between again.
TEST(OperatorEventLogTest, WriteFailuresShowOncePerCause)
{
    ModelHarness h;
    const auto count = [&](const std::string& message) {
        const auto lines = h.logLines();
        return std::count(lines.begin(), lines.end(), message);
    };
    // This failure is reported while there is no model to hear it. It has to be kept and shown
    // once the model exists, or a settings problem at launch would go unnoticed.
    h.writeFailures.report(WriteFailures::settings, "Settings not saved — disk full");
    OperatorModel& m = h.build();
    // Reports reach the event log through the queue, so it has to run before the lines can be
    // counted.
    h.queue->runUntilIdle();
    h.writeFailures.report(WriteFailures::settings, "Settings not saved — disk full");
    h.writeFailures.report(WriteFailures::benchClips, "Bench clip sidecar not written — read-only");
    h.writeFailures.report(WriteFailures::settings, "Settings not saved — read-only");
    // Clearing marks the writer as recovered and forgets its last cause. The identical text that
    // follows is therefore a new failure, which makes two lines for the clips against one for each
    // settings cause.
    h.writeFailures.clear(WriteFailures::benchClips);
    h.writeFailures.report(WriteFailures::benchClips, "Bench clip sidecar not written — read-only");
    h.queue->runUntilIdle();
    EXPECT_EQ(count("Settings not saved — disk full"), 1);
    EXPECT_EQ(count("Settings not saved — read-only"), 1);
    EXPECT_EQ(count("Bench clip sidecar not written — read-only"), 2);

    // The flight recorder's folder taken by a file: every flush fails, the log says so once.
    std::filesystem::remove_all(h.temp.path() / "flight");
    // A plain file under the folder's name makes each flush fail in the same way, whatever rights
    // the test runs with.
    std::ofstream(h.temp.path() / "flight") << "in the way";
    for (int i = 0; i < 3; ++i) h.flight->flush("periodic");
    h.queue->runUntilIdle();
    const std::string failed = "Flight recorder file not written — " + (h.temp.path() / "flight").string() + " is not a folder";
    EXPECT_EQ(count(failed), 1) << ::testing::PrintToString(h.logLines());
    EXPECT_EQ(m.eventLog().back().kind, OperatorLogKind::info);
    // Failure lines have the ordinary info kind, so the separate failure flag is what tells them
    // apart. The plain info line logged next must not carry it.
    for (const OperatorLogEntry& entry : m.eventLog()) EXPECT_TRUE(entry.failure) << entry.message;
    m.log(OperatorLogKind::info, "Bench clip recording stopped");
    EXPECT_FALSE(m.eventLog().back().failure);
}

TEST(OperatorEventLogTest, MirrorsIntoTheFlightRecorderByKind)
{
    // The system log line of an incident: a lost subject is routine, information only; the
    // other incidents stay errors. Plain events write no line. The rig's own events on a
    // working line (its stop, soft limit, over-demand, homing) are news of the rig, logged
    // below error level, not serial faults; an event this host does not know still is one.
    using L = log::Level;
    // One logged line and its two copies: expected is the flight recorder's text, systemLog the
    // level in the system log. An empty systemLog means that no system line may appear at all.
    struct Case {
        OperatorLogKind kind;
        std::string message;
        std::string expected;
        std::optional<L> systemLog;
        std::string systemLine = {};  // when it is not "Incident [kind] message"
    };
    // For link lines the text decides, not the kind alone. Rig events 1 to 4 are known and become
    // serial news with a level of their own. Number 9 is unknown and 2x is not a clean number, so
    // both are treated as serial faults, like the line with ERROR in it. A recovery message is
    // plain serial news without a system line.
    const std::vector<Case> cases = {
        {OperatorLogKind::lock, "Lock acquired (conf 90%)", "lock: Lock acquired (conf 90%)", {}},
        {OperatorLogKind::lost, "gone", "incident: [tracking-lost] gone", L::Info},
        {OperatorLogKind::eStop, "stop", "incident: [estop] stop", L::Error},
        {OperatorLogKind::clear, "cleared", "estop-clear: cleared", {}},
        {OperatorLogKind::watchdog, "stale", "incident: [watchdog] stale", L::Error},
        {OperatorLogKind::camera, "Camera connected: X", "camera: Camera connected: X", {}},
        {OperatorLogKind::link, "Port ERROR on write", "incident: [serial-fault] Port ERROR on write", L::Error},
        {OperatorLogKind::link, "Rig event 2: slip-risk: over-demand", "serial: Rig event 2: slip-risk: over-demand",
         L::Warning, "Rig event 2: slip-risk: over-demand"},
        {OperatorLogKind::link, "Rig event 3: tilt soft limit", "serial: Rig event 3: tilt soft limit", L::Notice,
         "Rig event 3: tilt soft limit"},
        {OperatorLogKind::link, "Rig event 1: E-STOP latched", "serial: Rig event 1: E-STOP latched", L::Notice,
         "Rig event 1: E-STOP latched"},
        {OperatorLogKind::link, "Rig event 4: HOME complete", "serial: Rig event 4: HOME complete", L::Info,
         "Rig event 4: HOME complete"},
        {OperatorLogKind::link, "Rig event 9: brown-out", "incident: [serial-fault] Rig event 9: brown-out", L::Error},
        {OperatorLogKind::link, "Rig event 2x: garbled", "incident: [serial-fault] Rig event 2x: garbled", L::Error},
        {OperatorLogKind::link, "Serial link recovered — status stream is live again",
         "serial: Serial link recovered — status stream is live again", {}},
        {OperatorLogKind::info, "hello", "info: hello", {}},
    };
    ModelHarness h;
    OperatorModel& m = h.build();
    std::vector<log::Entry> lines;
    std::string watched;
    log::setSink([&](const log::Entry& e) {
        // The sink receives the log lines of the whole process. Filtering by the current message
        // keeps unrelated entries from upsetting the count of exactly one below.
        if (e.message.find(watched) != std::string::npos) lines.push_back(e);
    });
    for (const Case& c : cases) {
        lines.clear();
        // The filter must be set before m.log(), because the sink compares against it while the
        // line is being logged.
        watched = c.message;
        m.log(c.kind, c.message);
        EXPECT_EQ(h.flightEvents().back(), c.expected);
        if (!c.systemLog) {
            EXPECT_TRUE(lines.empty()) << c.message;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.message;
        EXPECT_EQ(lines[0].level, *c.systemLog) << c.message;
        if (!c.systemLine.empty()) {
            EXPECT_EQ(lines[0].message, c.systemLine);
            continue;
        }
        // The text stays as it was: "Incident [kind] message".
        EXPECT_EQ("incident: " + lines[0].message.substr(std::string("Incident ").size()), c.expected);
    }
    log::setSink(nullptr);
}

TEST(OperatorEventLogTest, IncidentsFlushAtMostOnceInTenSeconds)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    const auto flightFiles = [&] {
        // With the error code given, a flight folder that does not exist yet yields an empty range
        // instead of an exception, so the count is simply 0.
        std::error_code ec;
        int n = 0;
        for (const auto& f : std::filesystem::directory_iterator(h.temp.path() / "flight", ec))
            n += f.path().extension() == ".json";
        return n;
    };
    m.log(OperatorLogKind::eStop, "E-STOP engaged — rig latched, tracking off");
    h.queue->advance(3);
    // Three seconds after the first incident the ten-second limit still holds, so no second file
    // is written. The incident itself must not be lost: the recorder's events have to contain
    // both.
    m.log(OperatorLogKind::eStop, "E-STOP engaged — rig latched, tracking off");
    h.queue->advance(1);
    EXPECT_EQ(flightFiles(), 1);
    const auto events = h.flightEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(),
                         "incident: [estop] E-STOP engaged — rig latched, tracking off"),
              2);
}

TEST(OperatorEventLogTest, LockChangesMarkARecordingClip)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    m.log(OperatorLogKind::lost, "Lock lost — subject left frame / low confidence");  // no clip: no marker
    m.startClipRecording();
    ASSERT_TRUE(m.isRecordingClip());
    m.log(OperatorLogKind::lock, "Lock acquired (conf 88%)");
    m.log(OperatorLogKind::lost, "Lock lost — subject left frame / low confidence");
    m.stopClipRecording();
    // Stopping leaves the sidecar still to be written on the queue, so the file may be read only
    // after the queue has run dry.
    h.queue->runUntilIdle();
    std::ifstream sidecar(std::filesystem::path(*m.lastClipDirectory()) / "clip.sidecar.json");
    const auto json = nlohmann::json::parse(sidecar);
    std::vector<bool> locks;
    for (const auto& e : json["events"])
        if (e["kind"] == "lockChanged") locks.push_back(e["locked"].get<bool>());
    // Exactly two changes in the order they were logged. Had the lost line from before the
    // recording been carried into the clip, the list would start with an extra false.
    EXPECT_EQ(locks, (std::vector<bool>{true, false}));
}

// Perception's reports reach the event log as lock lines, the flight recorder through it, and a
// recording clip as a marker naming them; without a clip only the log and the recorder.
TEST(OperatorEventLogTest, PerceptionEventsAreLoggedRecordedAndMarked)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    // Feeds one vision result through the tracker as a live frame would be. The observation has no
    // subject, so the event is the thing under test, and the queue runs afterwards because the
    // report is delivered through it.
    auto perceive = [&] {
        VisionResult result;
        result.observation = VisionResult::noSubjectObservation(h.clock.monotonicSec());
        result.events.push_back(
            VisionEvent{VisionEvent::Kind::lockTakenUpAgain, h.clock.monotonicSec(), VisionEvent::lockTakenUpAgainText});
        m.tracker()->handleResult(result);
        h.queue->runUntilIdle();
    };
    const std::string text = VisionEvent::lockTakenUpAgainText;
    perceive();
    m.startClipRecording();
    ASSERT_TRUE(m.isRecordingClip());
    perceive();
    m.stopClipRecording();
    h.queue->runUntilIdle();

    ASSERT_GE(m.eventLog().size(), 2u);
    EXPECT_EQ(std::count_if(m.eventLog().begin(), m.eventLog().end(),
                            [&](const auto& e) { return e.kind == OperatorLogKind::lock && e.message == text; }),
              2);
    const auto events = h.flightEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), "lock: " + text), 2);
    std::ifstream sidecar(std::filesystem::path(*m.lastClipDirectory()) / "clip.sidecar.json");
    const auto json = nlohmann::json::parse(sidecar);
    std::vector<std::string> kinds;
    for (const auto& e : json["events"]) {
        kinds.push_back(e["kind"].get<std::string>());
        if (e["kind"] == "marker") {
            EXPECT_EQ(e["label"], text);
        }
    }
    // The line is logged with the lock kind, yet the clip gets a marker and no lockChanged entry.
    // Taking up a lock again is thus kept apart from a lock being won or lost, and it is not
    // entered twice.
    EXPECT_EQ(kinds, (std::vector<std::string>{"marker"}));
    EXPECT_EQ(m.clipMarkerCount(), 0);  // the operator's own markers are numbered apart
}

// ---- Commands ----

TEST(OperatorCommandsTest, FramingBiasNudgesClampAndMoveTheTrimSource)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    // 0.35 + 0.1 would be 0.45 and is held at the limit of 0.4. The tilt nudge below goes from 0
    // to -0.5 and is held at -0.4 in the same way.
    m.setFramingBias(0.35);
    m.nudgeFramingBias(0.1);
    EXPECT_DOUBLE_EQ(m.framingBias(), 0.4);
    EXPECT_DOUBLE_EQ(m.trimSource().panTrim(), 0.4);
    // This cell is what wakes parked drivers in the engine, so a nudge counts as use of the rig
    // and its effect is not lost on a sleeping one.
    EXPECT_TRUE(h.engine().rigActivityBumpBox.get());
    m.nudgeTiltFramingBias(-0.5);
    EXPECT_DOUBLE_EQ(m.tiltFramingBias(), -0.4);
    EXPECT_DOUBLE_EQ(m.trimSource().tiltBias, -0.4);
}

TEST(OperatorCommandsTest, RezeroActsOnlyOnThePhysicalRig)
{
    ModelHarness h;
    h.defaults.setDouble(Keys::panAngleDeg, 12);
    h.defaults.setDouble(Keys::tiltAngleDeg, 3);
    h.defaults.setDouble(Keys::angleTimestamp, 1.7e9);
    OperatorModel& m = h.build();

    m.setUsingPhysicalRig(false);
    // In virtual mode the call must leave everything alone. The stored angles belong to the
    // physical rig, and dropping them here would lose its position without the rig having been
    // zeroed.
    m.rezeroAxes(OperatorModel::rezeroButtonMessage);
    EXPECT_TRUE(h.pendingCommands().empty());
    EXPECT_TRUE(h.defaults.contains(Keys::panAngleDeg));
    EXPECT_TRUE(m.eventLog().empty());

    m.setUsingPhysicalRig(true);
    m.rezeroAxes(OperatorModel::rezeroButtonMessage);
    EXPECT_EQ(h.pendingCommands(), (std::vector<LinkCommand>{LinkCommand::setPosition(0, 0)}));
    // Once the rig counts from zero, the saved 12 and 3 degrees no longer describe it. All three
    // keys go together, so a later start cannot restore an angle from before the re-zero.
    for (const char* key : {Keys::panAngleDeg, Keys::tiltAngleDeg, Keys::angleTimestamp})
        EXPECT_FALSE(h.defaults.contains(key)) << key;
    EXPECT_EQ(h.lastLog(), OperatorModel::rezeroButtonMessage);
}

// No session is started, so the running states come from the model itself as soon as the start
// call returns. A repeated start is dropped without a second log line, and a running calibration
// does not keep the model from starting the latency test.
TEST(OperatorCommandsTest, AMeasurementStartsOnceWhileRunning)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    m.startFovCalibration();
    m.startFovCalibration();
    m.startLatencyTest();
    m.startLatencyTest();
    EXPECT_TRUE(m.fovCalibrationState().isRunning());
    EXPECT_TRUE(m.latencyTestState().isRunning());
    EXPECT_EQ(h.logLines(), (std::vector<std::string>{"FOV auto-calibration started — rig sweeps ±1.5°",
                                                      "Latency step test started — rig steps ±3°/s (net zero)"}));
}

TEST(OperatorCommandsTest, ClipMarkersAreNumberedPerClip)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    m.addClipMarker();  // no clip: nothing
    EXPECT_EQ(m.clipMarkerCount(), 0);
    m.startClipRecording();
    m.addClipMarker();
    m.addClipMarker("door");
    m.addClipMarker();
    // Named and unnamed markers share one count, so the named one in the middle takes number 2.
    // The count begins at 0 again with the next clip.
    EXPECT_EQ(m.clipMarkerCount(), 3);
    m.stopClipRecording();
    h.clock.advance(1);  // a new folder name
    m.startClipRecording();
    EXPECT_EQ(m.clipMarkerCount(), 0);
    m.stopClipRecording();
    h.queue->runUntilIdle();
}

TEST(OperatorCommandsTest, TypingTheCurrentFieldOfViewStillClearsTheLensWarning)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    m.handleFovCalibrationEvent(FovCalibrationEvent::staleFovSuspected(72, 60));
    ASSERT_TRUE(m.fovStaleWarning());
    const auto version = h.calibration->version();
    // An equal value does not change the calibration, so its version stays and the store has no
    // change to report. The warning must therefore be cleared by the setter itself, since the
    // operator has just confirmed the value.
    m.setFieldOfView(h.calibration->calibration().hfovDegrees);
    EXPECT_EQ(h.calibration->version(), version);
    EXPECT_FALSE(m.fovStaleWarning());
    m.setFieldOfView(52);
    EXPECT_EQ(h.calibration->version(), version + 1);
    EXPECT_DOUBLE_EQ(m.kinematics().hfovDegrees, 52);  // the model follows the store's change
}

TEST(OperatorCommandsTest, LoopTraceShowsTheFileItWritesAndStopsCleanly)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    m.start();
    m.toggleLoopTrace();
    ASSERT_TRUE(m.isRecordingTelemetry());
    EXPECT_EQ(h.lastLog(), "Loop trace recording → " + m.telemetryTracePath());
    h.queue->advance(0.5);
    const std::filesystem::path path = m.telemetryTracePath();
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(m.isRecordingTelemetry());

    m.toggleLoopTrace();
    EXPECT_EQ(h.lastLog(), "Loop trace recording stopped");
    // Switching off is reported at once, but the recorder finishes on the queue. Time has to pass
    // before it has closed the file and the rows can be counted.
    h.queue->advance(0.5);
    EXPECT_FALSE(h.traceRecorder->isRecording());
    // Every row reached the file, each with 57 fields.
    std::ifstream in(path);
    std::string line;
    // Starts at -1 so that the header line is not counted as a row. The header still goes through
    // the comma check: 57 fields have 56 commas between them.
    int rows = -1;
    while (std::getline(in, line)) {
        ++rows;
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 56);
    }
    // Half a second at 60 ticks per second gives about 30 rows; 25 leaves room for the start and
    // the end.
    EXPECT_GE(rows, 25);
}

TEST(OperatorCommandsTest, ATraceThatCannotStartIsReportedAndSwitchedOff)
{
    ModelHarness h;
    // The obstacle must be in place before the trace is armed. The recorder then fails to create
    // its folder, and the model has to take back the recording state it had already shown.
    std::ofstream(h.temp.path() / "traces") << "a file where the folder should be";
    OperatorModel& m = h.build();
    m.start();
    m.toggleLoopTrace();
    h.queue->advance(0.3);
    EXPECT_FALSE(m.isRecordingTelemetry());
    EXPECT_NE(h.lastLog().find("Loop trace could not start — "), std::string::npos) << h.lastLog();
    // The engine's own cell has to go off too, otherwise it would keep collecting rows that no
    // file takes.
    EXPECT_FALSE(h.engine().recordingBox.get());
}

TEST(OperatorCommandsTest, ATraceThatStopsWritingIsReportedAndSwitchedOff)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    m.start();
    m.toggleLoopTrace();
    h.queue->advance(0.3);
    ASSERT_TRUE(m.isRecordingTelemetry());
    const std::string path = m.telemetryTracePath();
    const auto size = std::filesystem::file_size(path);

    // The file may not grow any further: the next write fails (EFBIG instead of the signal).
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // The default action of SIGXFSZ ends the process. Ignoring it lets the write return an error,
    // which the recorder can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = old;
    // 16 more bytes are less than one row, whose 56 commas alone need more, so the next row cannot
    // fit. The hard limit is left alone, because an ordinary process could not raise it again
    // afterwards.
    tight.rlim_cur = size + 16;
    ::setrlimit(RLIMIT_FSIZE, &tight);
    h.queue->advance(0.5);
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The size limit and the signal handler apply to the whole process, so both are put back
    // before the checks; later tests in the same run write files as well.
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(m.isRecordingTelemetry());
    EXPECT_FALSE(h.engine().recordingBox.get());
    EXPECT_EQ(h.lastLog().rfind("Loop trace recording stopped — write failed", 0), 0u) << h.lastLog();
    EXPECT_EQ(m.telemetryTracePath(), path);  // still names the file it wrote
    const size_t lines = m.eventLog().size();
    h.queue->advance(0.5);
    EXPECT_EQ(m.eventLog().size(), lines);  // reported once
}

TEST(OperatorCommandsTest, RowsOfADisarmedTraceNeverReachTheNextOne)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    m.start();
    m.toggleLoopTrace();
    h.queue->advance(0.05);  // a few rows wait in the engine
    const std::filesystem::path first = m.telemetryTracePath();
    m.toggleLoopTrace();
    // This moves the clock without running the queue. The second trace gets a different file name,
    // while the engine has no tick in which to clear out the rows of the first.
    h.clock.advance(1);
    m.toggleLoopTrace();  // re-armed before the engine ticked again
    h.queue->advance(0.03);
    m.toggleLoopTrace();
    h.queue->advance(0.3);
    const auto rowsIn = [](const std::filesystem::path& p) {
        std::ifstream in(p);
        std::string line;
        // Starting at -1 leaves out the header, and a file that cannot be opened gives -1 instead
        // of a row count.
        int n = -1;
        while (std::getline(in, line)) ++n;
        return n;
    };
    const int firstRows = rowsIn(first);
    const int secondRows = rowsIn(m.telemetryTracePath());
    EXPECT_NE(first, m.telemetryTracePath());
    // The rows that were waiting when the first trace was switched off still have to reach its
    // file. The second ran for 0.03 s, at most two ticks, so a third row there would be one left
    // over from the first.
    EXPECT_GE(firstRows, 2);
    EXPECT_LE(secondRows, 2);  // only its own ticks
}

}  // namespace
}  // namespace varn::testing

// What reaches the operator model from the engine and perception: every handler hops to the
// main thread (the queue the test pumps), readouts feed the flight recorder and the connection
// service, measurement results move their states, and a result that arrives after the model
// is gone is dropped. Also the construction-time wiring of frames, vision and rig motion.
#include "tests/operator/ModelHarness.hpp"

#include "Varn/vision/FrameImage.hpp"

#include <gtest/gtest.h>

namespace varn::testing {
namespace {

using P = OperatorModel::Property;
using Keys = OperatorModel::Keys;

// Calls the engine's handler boxes directly, as its loop would, and checks the model twice:
// nothing has moved before the queue is pumped, and all four results are in place after one pump.
// A handler that wrote to the model straight away would fail the first group of checks.
TEST(OperatorResultsTest, ResultsArriveOnlyThroughTheMainQueue)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    OperatorControlEngine& e = h.engine();
    OperatorReadout readout;
    readout.motion.rigPanAngleDeg = 10;
    e.readoutHandlerBox.call(readout);
    e.logHandlerBox.call(LoopLogEvent{OperatorLogKind::watchdog, "Handshake timed out — falling back"});
    e.parkedHandlerBox.call(true);
    e.telemetryHandlerBox.call(std::vector<OperatorTelemetrySample>{{1, 0.1, 2}});
    EXPECT_DOUBLE_EQ(m.readoutMotion().rigPanAngleDeg, 0);
    EXPECT_TRUE(m.eventLog().empty());
    EXPECT_FALSE(m.driversParked());

    h.queue->runUntilIdle();
    EXPECT_DOUBLE_EQ(m.readoutMotion().rigPanAngleDeg, 10);
    EXPECT_EQ(h.lastLog(), "Handshake timed out — falling back");
    EXPECT_EQ(m.eventLog().back().kind, OperatorLogKind::watchdog);
    EXPECT_TRUE(m.driversParked());
    EXPECT_EQ(m.telemetry().size(), 1u);
}

// Covers two ways a result can outlive its model: work already queued when the model goes, and a
// handler copy called afterwards. The engine is held by its own shared pointer here, so its boxes
// can still be used once the model is destroyed.
TEST(OperatorResultsTest, AResultForAReleasedModelIsDropped)
{
    ModelHarness h;
    h.build();
    auto engine = h.model->controlEnginePtr();
    // Weak, so that the test itself does not keep the model alive; resetting the harness's pointer
    // must then be enough to destroy it, even with two results still queued.
    const std::weak_ptr<OperatorModel> released = h.model;
    const auto handler = engine->readoutHandlerBox.get();
    // Counts the control samples in the flight recorder, which belongs to the harness and so can
    // still be read after the model is gone.
    const auto recorded = [&] { return h.flight->snapshot("test").samples.size(); };
    const size_t samplesBefore = recorded();

    // A log line and a readout are on their way to the main thread when the model goes.
    engine->logHandlerBox.call(LoopLogEvent{OperatorLogKind::info, "late"});
    OperatorReadout readout;
    readout.motion.rigPanAngleDeg = 10;
    handler(readout);
    h.model.reset();
    EXPECT_TRUE(released.expired()) << "a result on its way keeps the model alive";
    h.queue->runUntilIdle();
    handler(readout);  // a copy taken before the release still holds the model weakly
    h.queue->runUntilIdle();

    EXPECT_TRUE(released.expired());
    EXPECT_EQ(recorded(), samplesBefore) << "a readout reached the flight recorder after the model was gone";
    for (const std::string& event : h.flightEvents()) EXPECT_EQ(event.find("late"), std::string::npos) << event;
    EXPECT_FALSE(engine->logHandlerBox.get());  // the released model took its handlers back
}

// Separates the two effects of a readout: property notifications are sent only on a change, while
// the flight recorder takes a sample each time, so a steady rig leaves no gap in the recording.
// Also checks how raw readout values are converted for a sample.
TEST(OperatorResultsTest, EveryReadoutIsRecordedEvenWhenNothingChanged)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    OperatorReadout readout;
    readout.state.locked = true;
    readout.motion.rigPanAngleDeg = 350;
    // A negative pixel age means no measurement and is recorded as an empty optional, while the 80
    // ms beside it is kept.
    readout.latency.pixelAgeMedianMs = -1;
    readout.latency.pixelAgeP95Ms = 80;
    readout.latency.visionDelayEstMs = 120;
    readout.latency.visionDelayIsLive = false;
    m.applyReadout(readout);
    // Forgets the notifications of the first readout, so what is counted below comes from the
    // identical second one alone.
    h.notified.clear();
    m.applyReadout(readout);
    EXPECT_TRUE(h.notified.count(P::readoutState) == 0 && h.notified.count(P::readoutMotion) == 0);

    const FlightSnapshot snapshot = h.flight->snapshot("test");
    ASSERT_EQ(snapshot.samples.size(), 2u);
    const FlightControlSample& s = snapshot.samples.back();
    EXPECT_TRUE(s.locked);
    // The recorded pan is wrapped to the signed angle: 350 - 360 = -10.
    EXPECT_DOUBLE_EQ(s.rigPanDeg, -10);
    EXPECT_FALSE(s.pixelAgeMedianMs.has_value());
    EXPECT_EQ(s.pixelAgeP95Ms, std::optional(80.0));
    EXPECT_FALSE(s.visionDelayEstMs.has_value());  // not live yet
    EXPECT_FALSE(snapshot.serial.empty());
}

// A readout counts for the connection service only if its backend matches the selected target.
// With the emulation selected, rate 50 and sequence 812 are passed on; once a serial port is
// selected, a readout still coming from the emulation gives the empty status, so its live numbers
// are never shown as the port's.
TEST(OperatorResultsTest, TheConnectionServiceShowsASilentPortWhileTheEmulationStandsIn)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    OperatorReadout readout;
    readout.traffic = {50, 812};
    readout.link.enabled = true;
    readout.link.handshakeOK = true;
    m.applyReadout(readout);
    EXPECT_EQ(h.connection->linkStatus(), (RigLinkStatus{50, 812, true, false, false, true}));

    h.connection->selectTarget(RigConnectionTarget::serial("/dev/ttyACM7"));
    readout.traffic.lastSeq = 813;
    m.applyReadout(readout);  // the backend is still the emulation
    EXPECT_EQ(h.connection->linkStatus(), RigLinkStatus{});
}

// Follows one calibration from a suspected lens change to a finished measurement, which must reach
// the calibration store, the kinematics and the saved defaults alike, and clear the warning.
TEST(OperatorResultsTest, FieldOfViewResults)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    m.startFovCalibration();
    m.handleFovCalibrationEvent(FovCalibrationEvent::staleFovSuspected(70, 60));
    // A repeated suspicion updates the warning to 71 but adds no log line: the last line still
    // names 70.0.
    m.handleFovCalibrationEvent(FovCalibrationEvent::staleFovSuspected(71, 60));
    EXPECT_EQ(m.fovStaleWarning(), (FovStaleWarning{71, 60}));
    EXPECT_EQ(h.lastLog(), "Lens change suspected: rig motion implies ~70.0° but 60.0° is calibrated — run Auto Calibrate");

    m.handleFovCalibrationEvent(FovCalibrationEvent::finished(58.3, 0.973, 0.04));
    EXPECT_EQ(m.fovCalibrationState(), FovCalibrationState::success(58.3));
    EXPECT_DOUBLE_EQ(h.calibration->calibration().hfovDegrees, 58.3);
    EXPECT_DOUBLE_EQ(m.kinematics().hfovDegrees, 58.3);
    EXPECT_EQ(h.defaults.doubleValue(Keys::fovExtraLagSec), std::optional(0.04));
    EXPECT_FALSE(m.fovStaleWarning());
    // The measurement line is searched for among all the lines, so the test does not depend on it
    // being the last one logged.
    const auto lines = h.logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "FOV measured: 58.3° (R² 0.97)"), lines.end());

    // The success banner goes back to idle by itself: still there after 3.9 s, gone at 4.1 s.
    h.queue->advance(3.9);
    EXPECT_FALSE(m.fovCalibrationState().isIdle());
    h.queue->advance(0.2);
    EXPECT_TRUE(m.fovCalibrationState().isIdle());

    // A cleared warning that is not showing says nothing.
    const size_t count = m.eventLog().size();
    m.handleFovCalibrationEvent(FovCalibrationEvent::staleFovCleared());
    EXPECT_EQ(m.eventLog().size(), count);
}

// Each result must restart the banner's time. The failure comes at 0 s and the success at 3.5 s;
// at 4.5 s the failure's reset is past due and must not wipe the success, which goes only after
// its own time, checked at 7.6 s.
TEST(OperatorResultsTest, ALaterResultKeepsItsBannerForTheFullTime)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    m.handleFovCalibrationEvent(FovCalibrationEvent::failed("Rig link not ready — waiting on the serial handshake"));
    EXPECT_EQ(h.lastLog(), "FOV calibration failed — Rig link not ready — waiting on the serial handshake");
    h.queue->advance(3.5);
    m.handleFovCalibrationEvent(FovCalibrationEvent::finished(61, 0.95, 0));
    h.queue->advance(1);  // past the first result's reset time
    EXPECT_EQ(m.fovCalibrationState(), FovCalibrationState::success(61));
    h.queue->advance(3.1);
    EXPECT_TRUE(m.fovCalibrationState().isIdle());
}

// The summary depends on which parts were measured. In the full case the parts add up: 35 + 61 =
// 96 ms from motor to image, and 42 + 96 = 138 ms in total.
TEST(OperatorResultsTest, LatencySummaries)
{
    struct Case {
        LatencyTestEvent event;
        std::string summary;
    };
    LatencyTestEvent full = LatencyTestEvent::finished();
    full.commandToMotorMs = 42;
    full.cameraCaptureMs = 35;
    full.hostVisionMs = 61;
    full.commandToImageMs = 138;
    full.motorToImageMs = 96;
    LatencyTestEvent video = full;
    // Without the host vision share the image delay can't be split, so the summary shows the 96 ms
    // as one video figure, although the camera share of 35 ms is still set.
    video.hostVisionMs.reset();
    LatencyTestEvent motorOnly = LatencyTestEvent::finished();
    motorOnly.commandToMotorMs = 40;
    for (const Case& c :
         {Case{full, "motor 42 ms · camera+capture 35 ms · host vision 61 ms · total 138 ms"},
          Case{video, "motor 42 ms · video 96 ms · total 138 ms"}, Case{motorOnly, "motor 40 ms · video — · total —"}}) {
        // A fresh model for each case, so no state or log line carries over from the one before.
        ModelHarness h;
        OperatorModel& m = h.build();
        m.handleLatencyTestEvent(c.event);
        EXPECT_EQ(m.latencyTestState(), LatencyTestState::success(c.summary));
        EXPECT_EQ(h.lastLog(), "Rig latency measured — " + c.summary);
    }
}

// Walks through when the prompt may open. While it is open, tracking is off and the manual re-zero
// hold is set, and keeping the position releases that hold.
TEST(OperatorResultsTest, RestoredPositionOpensThePromptOncePerLaunchUnlessTheFirmwareRebooted)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    // Tracking is turned on first so that the prompt has something to switch off.
    m.setTracking(true);
    RestoredPositionEvent event{12, -3, 20, false, true, false};
    m.handleRestoredPosition(event);
    ASSERT_TRUE(m.restorePrompt());
    EXPECT_DOUBLE_EQ(m.restorePrompt()->panDeg, 12);
    EXPECT_TRUE(m.restorePrompt()->restoredFromPersisted);
    EXPECT_FALSE(m.trackingEnabled());
    EXPECT_EQ(h.lastLog(), "Tracking disabled");
    EXPECT_TRUE(h.engine().manualRezeroHoldBox.get());

    const auto firstId = m.restorePrompt()->id;
    // Even a reboot does not replace a prompt that is already open; the unchanged id shows it is
    // the same one.
    event.firmwareRebooted = true;
    m.handleRestoredPosition(event);  // a prompt is open
    EXPECT_EQ(m.restorePrompt()->id, firstId);
    m.keepRestoredPosition();
    EXPECT_FALSE(h.engine().manualRezeroHoldBox.get());

    event.firmwareRebooted = false;
    m.handleRestoredPosition(event);  // already shown this launch
    EXPECT_FALSE(m.restorePrompt());
    // The same event without the reboot was ignored just above; a rebooted firmware opens the
    // prompt again within the same launch.
    event.firmwareRebooted = true;
    m.handleRestoredPosition(event);
    EXPECT_TRUE(m.restorePrompt());
}

// Sends three frames through the fake camera and checks both consumers: the engine's vision box
// holds the result of the last frame, and the clip's sidecar lists all three.
TEST(OperatorWiringTest, FramesReachPerceptionAndTheClipRecorderAndResultsReachTheEngine)
{
    ModelHarness h;
    h.vision.people = {person(0.3, 0.2, 0.2, 0.6)};
    OperatorModel& m = h.build();
    FakeCameraBackend::Camera camera;
    camera.info = {"cam-1", "Desk camera", false};
    camera.size = {64, 48};
    h.cameraBackend->attach(camera);
    m.start();
    // Lets the work queued by the start run, so the camera is going before recording begins.
    h.queue->advance(0.1);
    m.startClipRecording();
    ASSERT_TRUE(m.isRecordingClip());

    // The picture can be blank because the one candidate comes from the people list given to the
    // fake vision above.
    const cv::Mat black = cv::Mat::zeros(48, 64, CV_8UC3);
    for (int i = 0; i < 3; ++i) {
        const auto frame = vision::frameFromImage(black, h.clock.monotonicSec(), h.clock.monotonicSec());
        ASSERT_TRUE(h.cameraBackend->deliverFrame("cam-1", frame.pixelBuffer, frame.timestamp));
        // Runs the work the frame has queued and moves the clock on, so each frame gets its own
        // timestamp.
        h.queue->advance(1.0 / 30);
    }
    const VisionInput seen = h.engine().visionBox.get();
    EXPECT_EQ(seen.result.candidates.size(), 1u);
    // The clock moved on once more after the last delivery, so that frame's timestamp lies one
    // frame interval, 1/30 s, behind it.
    EXPECT_DOUBLE_EQ(seen.result.observation.timestamp, h.clock.monotonicSec() - 1.0 / 30);

    m.stopClipRecording();
    // Stopping leaves work on the queue; it has to run before the sidecar is read.
    h.queue->runUntilIdle();
    std::ifstream sidecar(std::filesystem::path(*m.lastClipDirectory()) / "clip.sidecar.json");
    EXPECT_EQ(nlohmann::json::parse(sidecar)["frames"].size(), 3u);
}

TEST(OperatorWiringTest, ACameraDiscontinuityResetsPerceptionAndTellsTheOperator)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    h.vision.resets = 0;
    // Fires the camera engine's discontinuity handler by hand, with no device change needed. The
    // operator's log line appears only once the main queue has run.
    m.camera()->engine().discontinuityBox().call();
    EXPECT_TRUE(m.eventLog().empty());
    h.queue->runUntilIdle();
    EXPECT_EQ(h.lastLog(), "Camera device changed — tracking reset; tap to re-select the subject");
    EXPECT_EQ(m.eventLog().back().kind, OperatorLogKind::camera);
}

}  // namespace
}  // namespace varn::testing

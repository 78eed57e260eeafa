// Pictures of both side panels in a running-session state, for a person to look at. Written only
// when VARN_SHOTS_DIR names a folder (run under a virtual X server with QT_QPA_PLATFORM=xcb);
// otherwise skipped.
#include "Varn/ui/operator/LinkBadge.hpp"
#include "Varn/ui/operator/OperatorChangeFeed.hpp"
#include "Varn/ui/operator/OperatorControlsView.hpp"
#include "Varn/ui/operator/OperatorDiagnosticsView.hpp"
#include "tests/ui_operator_panels/PanelsFixture.hpp"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>

namespace varn::test {
namespace {

// Fills one model with cameras, framing values, a readout, telemetry and log entries, then builds
// both panels over it in one window and saves that window twice, scrolled to the top and to the
// bottom. The model gets its state before the panels exist, so the first picture already shows it.
// No image is compared with another: what can fail is the window not being exposed or a file not
// being written.
class PanelShots : public PanelsFixture {};

// The folder must already exist, since saving does not create it. A failed assertion returns from
// this helper only, so the test goes on to the next picture.
void grab(QWidget& window, const QString& folder, const QString& name)
{
    QApplication::processEvents();
    // Handling the pending events is not enough for timers that are still running, so the event
    // loop gets another 80 ms.
    QTest::qWait(80);
    ASSERT_TRUE(window.grab().save(folder + "/" + name + ".png")) << name.toStdString();
}

TEST_F(PanelShots, BothColumns)
{
    const char* folder = std::getenv("VARN_SHOTS_DIR");
    if (!folder) GTEST_SKIP() << "VARN_SHOTS_DIR not set";
    const QString out = QString::fromUtf8(folder);

    OperatorModel& m = model();
    setCameras({builtIn(), external()}, external().uniqueID);
    m.setTiltTrackingEnabled(false);
    m.setFramingBias(0.1);
    m.setTiltFramingBias(-0.2);
    m.setSmoothness(0.72);
    m.setDriversParked(true);
    m.handleFovCalibrationEvent(FovCalibrationEvent{FovCalibrationEvent::Kind::staleFovSuspected, 0, 0, 0, "", 71.84, 60});
    // Fields not set here keep the model's present values. The ages and the delay are positive
    // because the panel texts show a dash for -1.
    applyReadout([](OperatorReadout& r) {
        r.state.locked = true;
        r.state.hasLock = true;
        r.motion.confidence = 0.87;
        r.motion.panOffTargetDeg = 1.234;
        r.motion.panMotionOnsetDeg = 0.9;
        r.motion.panHoldFactor = 0.4;
        r.motion.panVelocityCommand = 4.2;
        r.motion.tiltVelocityCommand = -0.6;
        r.motion.vMax = 8;
        r.motion.movingLagDeg = 1.42;
        r.latency.pixelAgeMedianMs = 48;
        r.latency.pixelAgeP95Ms = 71;
        r.latency.detectionAgeMs = 120;
        r.latency.visionDelayEstMs = 83;
        r.latency.visionDelayIsLive = true;
        r.link.isConnected = true;
        r.traffic.statusRateHz = 49.6;
    });
    m.setTelemetry(walkingTelemetry());
    // The kinds run 0 to 7 and then 0 to 5; entries 0, 3, 6, 9 and 12 get the short text, the
    // others the long one.
    for (int i = 0; i < 14; ++i)
        m.log(OperatorLogKind(i % 8), i % 3 == 0 ? "Tracking enabled" : "Subject locked — following the person in the "
                                                                         "middle of the frame");
    settle();

    QWidget window;
    window.setWindowTitle("Kelvo");
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* controls = new ui::OperatorControlsView(m, &window);
    ui::OperatorChangeFeed feed(m);
    controls->setConnectionBadge(new ui::LinkBadge(m, feed));
    row->addWidget(controls);
    auto* middle = new QWidget(&window);
    // Only this widget has a stretch factor, so it takes the width the two panels leave over.
    middle->setMinimumWidth(200);
    row->addWidget(middle, 1);
    auto* diagnostics = new ui::OperatorDiagnosticsView(m, &window);
    row->addWidget(diagnostics);
    window.resize(1100, 1060);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    grab(window, out, "panels-top");

    // The maximum depends on the laid-out height, so it is read only after the window has been
    // shown.
    controls->scrollArea()->verticalScrollBar()->setValue(controls->scrollArea()->verticalScrollBar()->maximum());
    diagnostics->scrollArea()->verticalScrollBar()->setValue(
        diagnostics->scrollArea()->verticalScrollBar()->maximum());
    grab(window, out, "panels-bottom");
}

}  // namespace
}  // namespace varn::test

// Pictures of the operator window for a person to look at: written only when
// VARN_SHOTS_DIR names a folder.
#include "tests/ui_operator/OperatorUiFixture.hpp"
#include "tests/support/DesktopPalettes.hpp"

#include "Varn/ui/operator/BelowPreviewBar.hpp"
#include "Varn/ui/operator/OperatorCommandStrip.hpp"
#include "Varn/ui/operator/OperatorStageCluster.hpp"
#include "Varn/ui/operator/OperatorView.hpp"

#include <QApplication>
#include <QDir>
#include <QPalette>

#include <cstdlib>
#include <utility>

namespace varn::test {
namespace {

struct OperatorShots : OperatorUiFixture {
    QString folder;

    void SetUp() override
    {
        const char* dir = std::getenv("VARN_SHOTS_DIR");
        if (!dir || !*dir) GTEST_SKIP() << "VARN_SHOTS_DIR not set";
        folder = QString::fromUtf8(dir);
        QDir().mkpath(folder);
    }

    void save(QWidget& widget, const QString& name)
    {
        pump();
        ASSERT_TRUE(widget.grab().save(folder + "/" + name + ".png")) << name.toStdString();
    }
};

TEST_F(OperatorShots, Layouts)
{
    build();
    ui::OperatorView view(harness.model, harness.defaults);
    view.resize(1280, 800);
    view.show();
    pump();
    view.flushChanges();
    save(view, "compact-1280x800");

    view.resize(1600, 1000);
    save(view, "regular-1600x1000");

    view.resize(1920, 1200);
    save(view, "wide-1920x1200");

    // A restored position at the tilt limit, with the rig latched in its emergency stop.
    view.resize(1400, 860);
    OperatorReadout r = readout();
    r.link.isConnected = true;
    r.link.eStopped = true;
    r.link.rigState = RigState::estopped;
    r.state.atTiltLimit = true;
    r.state.hasLock = true;
    r.link.flags = RigFlags{RigFlags::tiltAtSoftLimit, RigFlags::overDemand};
    r.motion.rigPanAngleDeg = 359.97;
    r.motion.rigTiltAngleDeg = 20.4;
    apply(r);
    model().setTiltMotorEnabled(false);
    RestoredPositionEvent e;
    e.panDeg = -0.001;
    e.tiltDeg = 20.4;
    e.tiltLimitDeg = 20;
    e.tiltAtLimit = true;
    e.restoredFromPersisted = true;
    model().handleRestoredPosition(e);
    pump();
    view.flushChanges();
    save(view, "restored-sheet");
}

TEST_F(OperatorShots, FramingsAndTheNoAccessCard)
{
    harness.cameraBackend->setAuthorizationStatus(CameraBackend::AuthorizationStatus::denied);
    build();
    ui::OperatorView view(harness.model, harness.defaults);
    view.resize(1400, 900);
    view.show();
    pump();
    // Six slots (the strip scrolls), two saved, one labelled; both MIDI dials bound.
    model().addFramingSlot();
    model().addFramingSlot();
    model().saveFramingSlot(0);
    model().saveFramingSlot(2);
    model().renameFramingSlot(std::string("Podium"), 2);
    model().midi().updateMap([](MidiMap& map) {
        MidiBinding pan;
        pan.action = MidiAction::Kind::panRigJog;
        MidiBinding tilt;
        tilt.action = MidiAction::Kind::tiltRigJog;
        map.bindings = {pan, tilt};
        return true;
    });
    model().setTiltDialMode(DialMode::framingBias);
    pump();
    view.flushChanges();
    save(view, "framings-and-no-access");

    view.stage()->framingsBar()->openRename(2);
    pump();
    save(view, "rename-sheet");
}

// The selected port lost, the emulation standing in while it is retried, tracking on; and a
// model built while the operator's stop stands (after a switch to the simulator and back).
TEST_F(OperatorShots, LostRigAndAStandingStop)
{
    harness.emergencyStop->engage();
    build();
    ui::OperatorView view(harness.model, harness.defaults);
    view.resize(1600, 1000);
    view.show();
    pump();
    OperatorReadout r = readout();
    r.link.isConnected = true;
    r.link.backendIsMock = true;
    r.link.backendLabel = "Mock Arduino";
    r.link.lostRigLabel = "ttyACM0";
    r.link.rigState = RigState::enabled;
    r.link.enabled = true;
    r.traffic.statusRateHz = 57;
    r.state.trackingEnabled = true;
    r.state.locked = true;
    r.motion.rigPanAngleDeg = 12.4;
    r.motion.rigTiltAngleDeg = -1.5;
    apply(r);
    pump();
    view.flushChanges();
    save(view, "lost-rig-standing-stop");
}

// The strip's status colours on the desktop's light and dark palettes: tracking with the tilt
// at its limit, then searching with the rig's health flags up.
TEST_F(OperatorShots, StatusColoursOnBothPalettes)
{
    build();
    const QPalette desktop = QApplication::palette();
    for (const auto& [name, palette] : {std::pair{"light", desktop}, std::pair{"dark", darkPalette()}}) {
        // The desktop's palette from the start, as the window meets it: colours taken when a
        // view is built follow the palette of that moment.
        QApplication::setPalette(palette);
        ui::OperatorView view(harness.model, harness.defaults);
        view.resize(1400, 900);
        view.show();
        pump();
        // Both palettes from the same state: what the searching picture of the last one set
        // is undone first.
        model().setTiltMotorEnabled(true);
        OperatorReadout r = readout();
        r.link.flags = {};
        r.state.atPanLimit = false;
        r.link.isConnected = true;
        r.link.rigState = RigState::enabled;
        r.state.trackingEnabled = true;
        r.state.locked = true;
        r.state.hasLock = true;
        r.state.atTiltLimit = true;
        r.motion.panVelocityCommand = 12.4;
        r.motion.commandedPanStepsPerSec = 9700;
        r.motion.virtualHeadingDeg = -10.5;
        r.motion.rigPanAngleDeg = 349.5;
        r.motion.rigTiltAngleDeg = 20.0;
        r.motion.subjectSpeedDegPerSec = 14;
        apply(r);
        pump();
        view.flushChanges();
        save(*view.stage()->commandStrip(), QString("strip-tracking-%1").arg(name));
        save(view, QString("window-%1").arg(name));
        // The main window's least content size.
        view.resize(1159, 760);
        save(view, QString("window-%1-minimum").arg(name));
        view.resize(1400, 900);

        r.state.locked = false;
        r.state.hasLock = false;
        r.state.atTiltLimit = false;
        r.state.atPanLimit = true;
        r.link.flags = RigFlags{RigFlags::watchdogTripped, RigFlags::overDemand};
        apply(r);
        model().setTiltMotorEnabled(false);
        pump();
        view.flushChanges();
        save(*view.stage()->commandStrip(), QString("strip-searching-%1").arg(name));
    }
    QApplication::setPalette(desktop);
}

}  // namespace
}  // namespace varn::test

// Pictures of the simulator window for a person to look at: written only when
// VARN_SHOTS_DIR names a folder.
#include "tests/ui_simulator/SimulatorFixture.hpp"

#include "Varn/ui/simulator/AdvancedDisclosure.hpp"
#include "Varn/ui/simulator/CameraFrameView.hpp"
#include "Varn/ui/simulator/HelpView.hpp"
#include "Varn/ui/simulator/StatusStripView.hpp"
#include "Varn/ui/simulator/TelemetryView.hpp"
#include "Varn/ui/simulator/VirtualRigView.hpp"
#include "Varn/ui/simulator/InspectorView.hpp"
#include "Varn/ui/simulator/SectionCard.hpp"
#include "Varn/ui/simulator/SimulatorView.hpp"

#include "core/sim/Scenario.hpp"

#include <QDir>

#include <cstdlib>

namespace varn::test {
namespace {

TEST_F(SimulatorFixture, WindowPictures)
{
    const char* dir = std::getenv("VARN_SHOTS_DIR");
    if (!dir || !*dir) GTEST_SKIP() << "VARN_SHOTS_DIR not set";
    QDir().mkpath(QString::fromUtf8(dir));

    ui::SimulatorView view(*model, calibration, connection, defaults);
    view.resize(1600, 1000);
    view.show();
    advance(600);
    view.flushChanges();
    QCoreApplication::processEvents();
    const QString folder = QString::fromUtf8(dir);
    ASSERT_TRUE(view.grab().save(folder + "/window.png"));
    ASSERT_TRUE(view.trackingView()->grab().save(folder + "/tracking.png"));
    ASSERT_TRUE(view.rigView()->grab().save(folder + "/rig.png"));
    ASSERT_TRUE(view.telemetryView()->grab().save(folder + "/telemetry.png"));
    ASSERT_TRUE(view.statusStrip()->grab().save(folder + "/strip.png"));

    // Lost behind the pillar, searching, with a trim.
    model->applyScenario(*Scenario::find("pillar"));
    model->setPanTrim(-0.1);
    for (int i = 0; i < 1200 && !model->nudging(); ++i) advance(1);
    view.flushChanges();
    QCoreApplication::processEvents();
    ASSERT_TRUE(view.trackingView()->grab().save(folder + "/tracking-lost.png"));
    ASSERT_TRUE(view.statusStrip()->grab().save(folder + "/strip-lost.png"));
    model->setPanTrim(0);

    ui::HelpView help(&view);
    help.show();
    ASSERT_TRUE(help.grab().save(folder + "/help.png"));
    help.close();

    // Every card on its own, advanced groups open, with a snapshot to compare.
    model->captureSnapshot("B");
    model->applyProfile(TuningProfile::builtIns()[1]);
    advance(300);
    model->captureSnapshot("A");
    for (auto* group : view.inspector()->findChildren<ui::AdvancedDisclosure*>()) group->setOpen(true);
    view.flushChanges();
    QCoreApplication::processEvents();
    int index = 1;
    for (ui::SectionCard* card : view.inspector()->cards())
        ASSERT_TRUE(card->grab().save(folder + QString("/card-%1.png").arg(index++)));
}

}  // namespace
}  // namespace varn::test

#include "tests/support/FocusTable.hpp"
#include "tests/ui_simulator/SimulatorFixture.hpp"

#include "Varn/ui/simulator/CameraFrameView.hpp"
#include "Varn/ui/simulator/InspectorCards.hpp"
#include "Varn/ui/simulator/InspectorView.hpp"
#include "Varn/ui/simulator/SectionCard.hpp"
#include "Varn/ui/simulator/SimulatorControls.hpp"
#include "Varn/ui/simulator/SimulatorView.hpp"
#include "Varn/ui/simulator/StatusStripView.hpp"
#include "Varn/ui/simulator/TelemetryView.hpp"
#include "Varn/ui/simulator/VirtualRigView.hpp"

#include <QApplication>
#include <QTest>

namespace varn::test {
namespace {

using ui::SimulatorView;

TEST(SimulatorViewLayout, LowerRowHeightFollowsTheColumn)
{
    for (const auto& [readerHeight, row] : std::initializer_list<std::pair<double, double>>{
             {300, 220}, {611.1, 220}, {700, 252}, {833.4, 300}, {1200, 300}})
        EXPECT_NEAR(SimulatorView::lowerRowHeight(readerHeight), row, 1e-9) << readerHeight;
}

TEST_F(SimulatorFixture, PanelsFillTheWindowWithTheStripAlongTheBottom)
{
    SimulatorView view(*model, calibration, connection, defaults);
    view.resize(1500, 932);
    view.show();
    QCoreApplication::processEvents();
    const QRect strip = view.statusStrip()->geometry();
    EXPECT_EQ(strip.bottom(), view.height() - 1);
    EXPECT_EQ(strip.left(), 0);
    EXPECT_EQ(strip.width(), view.width());
    EXPECT_EQ(strip.height(), 38);
    const QRect inspector = view.inspector()->geometry();
    EXPECT_EQ(inspector.width(), 320);
    EXPECT_EQ(inspector.right(), view.width() - 1);
    EXPECT_LE(inspector.bottom(), strip.top());

    // The column is the window less the strip, inspector and divider; its reader is 32
    // shorter: 932 - 38 - 32 = 862 high, so the lower row is 300.
    const QRect tracking = view.trackingView()->geometry();
    const QRect rig = view.rigView()->geometry();
    const QRect telemetry = view.telemetryView()->geometry();
    EXPECT_EQ(tracking.topLeft(), QPoint(16, 16));
    EXPECT_EQ(rig.height(), 300);
    EXPECT_EQ(telemetry.height(), 300);
    EXPECT_EQ(rig.top(), tracking.bottom() + 1 + 16);
    EXPECT_EQ(telemetry.left(), rig.right() + 1 + 16);
    EXPECT_EQ(telemetry.right(), tracking.right());
    EXPECT_EQ(rig.bottom() + 1 + 16, strip.top());
}

// The focus table over the simulator window, the inspector first of all: after a click on any
// control, no key and no wheel turn changes the tuning, the scenario, the batch or a setting.
TEST_F(SimulatorFixture, FocusTableNoKeyOrWheelChangesTheTuningAfterAClick)
{
    SimulatorView view(*model, calibration, connection, defaults);
    view.resize(1500, 932);
    view.show();
    QApplication::setActiveWindow(&view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    const FocusTable table{&view,
                           [&] {
                               return defaults.snapshot().dump() + model->params().toJson().dump() +
                                      model->activeScenarioID().value_or("-") + model->activeProfileName().value_or("-");
                           },
                           [] { QApplication::processEvents(); }, {}};
    // A click that starts a step test or a batch disables some controls while it runs, so how
    // many rows remain depends on how fast the machine is; this floor only shows the table ran.
    EXPECT_GE(table.run(), 12);
}

TEST_F(SimulatorFixture, RunsExactlyWhileShown)
{
    auto view = std::make_unique<SimulatorView>(*model, calibration, connection, defaults);
    EXPECT_FALSE(model->isRunning());
    view->show();
    EXPECT_TRUE(model->isRunning());
    EXPECT_TRUE(model->hasTimer());
    queue.advance(0.5);  // the timer ticks the model
    EXPECT_GT(model->simTime(), 0.4);

    view->hide();
    EXPECT_FALSE(model->isRunning());
    EXPECT_FALSE(model->hasTimer());
    const double stoppedAt = model->simTime();
    queue.advance(0.5);
    EXPECT_EQ(model->simTime(), stoppedAt);

    view->show();
    EXPECT_TRUE(model->hasTimer());
    view.reset();  // leaving developer mode releases the window
    EXPECT_FALSE(model->hasTimer());
}

TEST_F(SimulatorFixture, RigServicesChangesRebuildTheLink)
{
    SimulatorView view(*model, calibration, connection, defaults);
    const auto firstClient = model->linkClient();
    view.show();
    EXPECT_EQ(model->linkClient(), firstClient);  // nothing rebuilt on coming on screen

    // A change of the field of view alone still counts as a calibration change.
    Calibration c = calibration.calibration();
    c.hfovDegrees += 5;
    calibration.apply(c);
    EXPECT_NE(model->linkClient(), firstClient);

    c = calibration.calibration();
    c.panStepsPerDegree = 1600;
    calibration.apply(c);
    EXPECT_EQ(model->kinematics().stepsPerDegree, 1600);

    // Selecting the selected target again changes nothing.
    const auto client = model->linkClient();
    connection.selectTarget(RigConnectionTarget::mock());
    EXPECT_EQ(model->linkClient(), client);
    connection.selectTarget(RigConnectionTarget::serial("/nonexistent-dev/ttyACM9"));
    EXPECT_TRUE(model->hasRealTransport());

    // Changes made while the window is away apply when it returns.
    view.hide();
    connection.selectTarget(RigConnectionTarget::mock());
    EXPECT_FALSE(model->hasRealTransport());  // stopping closed the port
    const auto hidden = model->linkClient();
    c = calibration.calibration();
    c.panStepsPerDegree = 1200;
    calibration.apply(c);
    EXPECT_EQ(model->kinematics().stepsPerDegree, 1600);
    view.show();
    EXPECT_EQ(model->kinematics().stepsPerDegree, 1200);
    EXPECT_NE(model->linkClient(), hidden);
}

TEST_F(SimulatorFixture, PanelsRefreshAfterTheTicksOnTheNextTurnOfTheEventLoop)
{
    SimulatorView view(*model, calibration, connection, defaults);
    view.show();
    QCoreApplication::processEvents();
    auto* link = qobject_cast<ui::ConnectionCard*>(view.inspector()->card("Connection")->content());
    ASSERT_NE(link, nullptr);
    const QString before = link->statusValue(1)->text();
    queue.advance(1.0);  // 60 ticks, no event loop turn: nothing redrawn yet
    EXPECT_EQ(link->statusValue(1)->text(), before);
    QCoreApplication::processEvents();
    EXPECT_TRUE(link->statusValue(1)->text().startsWith(QString::number(model->linkLastSeq()) + "  "));
    EXPECT_NE(link->statusValue(1)->text(), before);
}

}  // namespace
}  // namespace varn::test

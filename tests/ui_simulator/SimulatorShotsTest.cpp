// Pictures of the simulator window for a person to look at: written only when
// VARN_SHOTS_DIR names a folder.
#include "tests/ui_simulator/SimulatorFixture.hpp"

#include "Varn/ui/simulator/AdvancedDisclosure.hpp"
#include "Varn/ui/simulator/CameraFrameView.hpp"
#include "Varn/ui/simulator/DisclosureBody.hpp"
#include "Varn/ui/simulator/HelpView.hpp"
#include "Varn/ui/simulator/InspectorCards.hpp"
#include "Varn/ui/simulator/ScorecardView.hpp"
#include "Varn/ui/simulator/StatusStripView.hpp"
#include "Varn/ui/simulator/TelemetryView.hpp"
#include "Varn/ui/simulator/VirtualRigView.hpp"
#include "Varn/ui/simulator/InspectorView.hpp"
#include "Varn/ui/simulator/SectionCard.hpp"
#include "Varn/ui/simulator/SimulatorView.hpp"

#include "core/sim/Scenario.hpp"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>
#include <QVariantAnimation>

#include <cstdlib>

namespace varn::test {
namespace {

// One model and one view pass through all the states in turn, and each picture shows what the
// steps before it left behind, so moving a step changes the later pictures. Showing the view
// starts the model's timer on the manual queue, which this test never runs; simulated time moves
// only through advance().
TEST_F(SimulatorFixture, WindowPictures)
{
    const char* dir = std::getenv("VARN_SHOTS_DIR");
    // An unset and an empty variable both skip, and the skip returns from the test before a folder
    // or window is made.
    if (!dir || !*dir) GTEST_SKIP() << "VARN_SHOTS_DIR not set";
    QDir().mkpath(QString::fromUtf8(dir));

    ui::SimulatorView view(*model, calibration, connection, defaults);
    view.resize(1600, 1000);
    view.show();
    // 600 ticks of 1/60 s are ten simulated seconds, run without a turn of the event loop. The
    // panels redraw on a later turn, so the flush and the event processing must come before the
    // first grab.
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
    // Ticks one at a time to stop at the first tick on which the model nudges, so that the
    // pictures catch the search itself. The bound of 1200 ticks is 20 simulated seconds; the
    // pictures are taken even if it runs out.
    for (int i = 0; i < 1200 && !model->nudging(); ++i) advance(1);
    view.flushChanges();
    QCoreApplication::processEvents();
    ASSERT_TRUE(view.trackingView()->grab().save(folder + "/tracking-lost.png"));
    ASSERT_TRUE(view.statusStrip()->grab().save(folder + "/strip-lost.png"));
    // The trim belongs to the lost pictures only; left in place it would carry over into the
    // snapshots and cards below.
    model->setPanTrim(0);

    ui::HelpView help(&view);
    help.show();
    ASSERT_TRUE(help.grab().save(folder + "/help.png"));
    help.close();

    // Every card on its own, advanced groups open, with a snapshot to compare.
    model->captureSnapshot("B");
    // B was taken under the earlier tuning and A follows five simulated seconds (300 ticks) under
    // another built-in profile, so the cards have two differing snapshots to compare.
    model->applyProfile(TuningProfile::builtIns()[1]);
    advance(300);
    model->captureSnapshot("A");
    // The groups open before the flush and the event turn, so that the cards are laid out at their
    // full height when they are grabbed.
    for (auto* group : view.inspector()->findChildren<ui::AdvancedDisclosure*>()) group->setOpen(true);
    view.flushChanges();
    QCoreApplication::processEvents();
    int index = 1;
    for (ui::SectionCard* card : view.inspector()->cards())
        ASSERT_TRUE(card->grab().save(folder + QString("/card-%1.png").arg(index++)));
}

// The inspector's fixed states at the default and the minimum window size; on a real display
// (Xvfb) the whole screen too, so that pop-ups show where they open.
TEST_F(SimulatorFixture, InspectorPictures)
{
    const char* dir = std::getenv("VARN_SHOTS_DIR");
    if (!dir || !*dir) GTEST_SKIP() << "VARN_SHOTS_DIR not set";
    const QString folder = QString::fromUtf8(dir);
    QDir().mkpath(folder);
    // Pop-ups are top-level windows of their own and do not appear in a grab of the view. On xcb a
    // grab of window 0 takes the whole screen with them in it.
    const bool screen = QGuiApplication::platformName() == "xcb";
    const auto settle = [] {
        // Handling one event can post others, such as a layout request followed by a repaint, so a
        // single turn may not be enough.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    };
    for (const auto& [name, size] : {std::pair{"default", QSize(1320, 830)}, std::pair{"minimum", QSize(1159, 710)}}) {
        // The old model goes before the new one is built. Assignment alone would construct the
        // second while the first still held the same link. The view of the previous round has
        // already ended with its scope.
        model.reset();
        model = std::make_unique<SimulatorModel>(link, profiles, &queue, &clock);
        ui::SimulatorView view(*model, calibration, connection, defaults);
        view.resize(size);
        view.move(0, 0);
        view.show();
        const QString prefix = folder + "/" + name + "-";
        // Every picture takes this path: flush, settle, grab. An ASSERT returns from the function
        // it stands in, here the lambda, so a failed save is reported and the test goes on to the
        // next picture.
        const auto shoot = [&](const QString& what) {
            view.flushChanges();
            settle();
            ASSERT_TRUE(view.grab().save(prefix + what + ".png"));
            if (screen) {
                ASSERT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(prefix + what + "-screen.png"));
            }
        };
        // A walking subject at speed, the pan at its limit, a long preset name.
        ASSERT_TRUE(model->saveUserProfile("My very long preset name for the evening show on the big stage"));
        model->applyProfile(model->userProfiles().front());
        model->applyScenario(*Scenario::find("fastcross"));
        advance(400);
        shoot("walking");

        // The cast is unchecked: the card titled "Scorecard" must hold a ScoringCard as its
        // content, so title and type have to change together.
        auto* scoring = static_cast<ui::ScoringCard*>(view.inspector()->card("Scorecard")->content());
        scoring->scorecard()->batchStepper()->setValue(8);
        scoring->scorecard()->batchButton()->click();
        // The batch advances with the model's ticks. The limit of 60 * 240 = 14400 ticks is four
        // simulated minutes, and the loop ends sooner once the batch is done.
        for (int i = 0; i < 60 * 240 && model->stepBatchRunning(); ++i) advance(1);
        model->captureSnapshot("A");
        model->captureSnapshot("B");
        shoot("after-batch");

        view.inspector()->card("Scorecard")->infoButton()->click();
        settle();
        shoot("info-popover");
        // Closed so that it does not lie over the later whole-screen pictures.
        if (QWidget* popover = view.inspector()->card("Scorecard")->infoPopover()) popover->close();

        auto* subject = static_cast<ui::SubjectScenarioCard*>(view.inspector()->card("Subject & Scenario")->content());
        subject->scenarioPicker()->showPopup();
        settle();
        shoot("scenario-list");
        // Without a real screen to grab, the open list would be in no picture, so its own window
        // is grabbed through the list view.
        if (!screen) {
            ASSERT_TRUE(subject->scenarioPicker()->view()->window()->grab().save(prefix + "scenario-list-only.png"));
        }
        subject->scenarioPicker()->hidePopup();

        // Half way through a card folding away.
        ui::SectionCard* card = view.inspector()->card("Subject & Scenario");
        card->setExpanded(false);
        // The pause keeps the event turns inside shoot() from moving the fold on; setting the time
        // by hand then gives the same halfway point however fast the machine is.
        card->body()->animation()->pause();
        card->body()->animation()->setCurrentTime(card->body()->animation()->duration() / 2);
        shoot("card-folding");
        // Jumping to the end finishes the fold without waiting in real time. The same jump after
        // reopening leaves the card fully open for the last picture.
        card->body()->animation()->setCurrentTime(card->body()->animation()->duration());
        card->setExpanded(true);
        card->body()->animation()->setCurrentTime(card->body()->animation()->duration());

        model->eStop();
        advance(30);
        view.flushChanges();
        settle();
        // The scroll range follows the height of the laid-out content, so the maximum is read only
        // after the stopped state has been flushed and settled.
        view.inspector()->verticalScrollBar()->setValue(view.inspector()->verticalScrollBar()->maximum());
        shoot("estopped");
    }
}

}  // namespace
}  // namespace varn::test

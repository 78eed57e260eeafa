// The inspector as a user meets it: nothing slides under the scroll bar, nothing moves
// under the pointer, pop-ups in the window's dark palette, bodies that fade in and out.
#include "tests/ui_simulator/SimulatorFixture.hpp"

#include "Varn/ui/common/HelpPopover.hpp"
#include "Varn/ui/simulator/AdvancedDisclosure.hpp"
#include "Varn/ui/simulator/DisclosureBody.hpp"
#include "Varn/ui/simulator/InspectorCards.hpp"
#include "Varn/ui/simulator/InspectorView.hpp"
#include "Varn/ui/simulator/ScorecardView.hpp"
#include "Varn/ui/simulator/SectionCard.hpp"
#include "Varn/ui/simulator/SimulatorControls.hpp"
#include "Varn/ui/simulator/SimulatorLook.hpp"
#include "Varn/ui/simulator/SimulatorView.hpp"
#include "core/sim/Scenario.hpp"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace varn::test {
namespace {

using ui::FieldSet;

constexpr int generousMs = 10000;

// Lays out whatever asked for it, as the event loop would before painting.
void settle()
{
    for (int i = 0; i < 6; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
}

double luminance(const QImage& image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) sum += qGray(image.pixel(x, y));
    return sum / std::max(1, image.width() * image.height());
}

// Every shown widget of the column that reaches past the viewport's right edge, or that its
// row squeezed below the least width it needs.
std::string overflowing(const ui::InspectorView& inspector)
{
    QStringList found;
    const int right = inspector.viewport()->width();
    for (QWidget* w : inspector.widget()->findChildren<QWidget*>()) {
        // A spin box's own text field is the box's business.
        if (!w->isVisibleTo(inspector.widget()) || w->isWindow() || qobject_cast<QAbstractSpinBox*>(w->parentWidget()))
            continue;
        const QString name = QString::fromUtf8(w->metaObject()->className()) + " '" +
                             (qobject_cast<QAbstractButton*>(w) ? qobject_cast<QAbstractButton*>(w)->text()
                              : qobject_cast<QLabel*>(w)        ? qobject_cast<QLabel*>(w)->text()
                                                                : QString()) +
                             "'";
        const int edge = w->mapTo(inspector.viewport(), QPoint(w->width(), 0)).x();
        if (edge > right) found << name + QString(" ends at %1 of %2").arg(edge).arg(right);
        const bool yields = w->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored;
        if (!yields && w->width() < w->minimumSizeHint().width())
            found << name + QString(" squeezed to %1 of %2").arg(w->width()).arg(w->minimumSizeHint().width());
    }
    return found.join("; ").toStdString();
}

TEST_F(SimulatorFixture, InspectorColumnNeverOutgrowsItsPanel)
{
    // The minimum window: the inspector as tall as the simulator leaves it.
    ui::SimulatorView view(*model, calibration, connection, defaults);
    view.resize(1159, 700);
    view.show();
    ui::InspectorView& inspector = *view.inspector();
    const auto check = [&](const char* state) {
        view.flushChanges();
        settle();
        EXPECT_LE(inspector.widget()->width(), inspector.viewport()->width()) << state;
        EXPECT_EQ(overflowing(inspector), "") << state;
    };
    check("at start");

    // A batch of the longest count, with its averages shown.
    auto* scoring = static_cast<ui::ScoringCard*>(inspector.card("Scorecard")->content());
    scoring->scorecard()->batchStepper()->setValue(8);
    click(scoring->scorecard()->batchButton());
    advance(5);
    check("batch running");
    for (int i = 0; i < 60 * 240 && model->stepBatchRunning(); ++i) advance(1);
    ASSERT_FALSE(model->stepBatchRunning());
    check("after the batch");

    // Long names: a saved preset, the longest scenario, both snapshots, the rig stopped.
    const std::string longName = "My very long preset name for the evening show on the big stage";
    ASSERT_TRUE(model->saveUserProfile(longName));
    const Scenario* longest = &Scenario::all().front();
    for (const Scenario& s : Scenario::all())
        if (s.name.size() > longest->name.size()) longest = &s;
    model->applyScenario(*longest);
    model->applyProfile(model->userProfiles().front());
    advance(30);
    model->captureSnapshot("A");
    model->captureSnapshot("B");
    model->eStop();
    advance(30);
    ASSERT_TRUE(model->linkEStopped());
    check("long names, E-STOPPED");
    for (auto* group : inspector.findChildren<ui::AdvancedDisclosure*>()) group->setOpen(true);
    check("advanced groups open");
}

TEST_F(SimulatorFixture, RowsThatComeAndGoMoveNothingBelowThem)
{
    ui::SimulatorView view(*model, calibration, connection, defaults);
    view.resize(1320, 880);
    view.show();
    ui::InspectorView& inspector = *view.inspector();
    QCursor::setPos(view.mapToGlobal(QPoint(10, 10)));  // the pointer off the inspector
    view.flushChanges();
    settle();
    const auto y = [&](QWidget* w) { return w->mapTo(inspector.viewport(), QPoint(0, 0)).y(); };

    // E-STOP brings the first event line, above "Clear E-stop".
    auto* link = static_cast<ui::ConnectionCard*>(inspector.card("Connection")->content());
    ASSERT_TRUE(link->lastEvent()->isHidden());
    const int clearAt = y(link->clearEStopButton());
    click(link->eStopButton());
    advance(10);
    view.flushChanges();
    settle();
    ASSERT_FALSE(link->lastEvent()->isHidden());
    EXPECT_EQ(y(link->clearEStopButton()), clearAt);

    // The low-headroom warning comes and goes while the fast cross walks.
    auto* lead = static_cast<ui::LeadRoomCard*>(inspector.card("Lead Room")->content());
    auto* operatorCard = static_cast<ui::FramingTrimCard*>(inspector.card("Operator")->content());
    model->applyScenario(*Scenario::find("fastcross"));
    advance(1);
    view.flushChanges();
    settle();
    ASSERT_TRUE(lead->lowHeadroomRow()->isHidden());
    const int storeAt = y(operatorCard->storeButton(0));
    bool shown = false;
    for (int i = 0; i < 600 && !shown; ++i) {
        advance(1);
        view.flushChanges();
        shown = !lead->lowHeadroomRow()->isHidden();
    }
    ASSERT_TRUE(shown);
    settle();
    EXPECT_EQ(y(operatorCard->storeButton(0)), storeAt);
}

TEST_F(SimulatorFixture, WhatIsUnderThePointerHoldsStill)
{
    // A Recall parks the walking subject: the walk sliders above the slot rows go.
    struct Case {
        const char* name;
        bool scrolled;  // with room to scroll up, or at the top where only a gap helps
    };
    for (const Case& c : {Case{"at the top", false}, Case{"scrolled", true}}) {
        SCOPED_TRACE(c.name);
        model.reset();
        model = std::make_unique<SimulatorModel>(link, profiles, &queue, &clock);
        ui::SimulatorView view(*model, calibration, connection, defaults);
        view.resize(1320, c.scrolled ? 700 : 1300);
        view.show();
        ui::InspectorView& inspector = *view.inspector();
        for (const char* title : {"Scorecard", "Tracking Feel", "Lead Room"}) inspector.card(title)->setExpanded(false);
        model->setMotion(SubjectMotion::walk);
        model->storeFramingSlot(0);
        view.flushChanges();
        // The cards' closing animations run to their end, however slow the machine.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (const char* title : {"Scorecard", "Tracking Feel", "Lead Room"})
                    if (inspector.card(title)->body()->isAnimating()) return false;
                return true;
            },
            generousMs));
        settle();
        auto* operatorCard = static_cast<ui::FramingTrimCard*>(inspector.card("Operator")->content());
        QPushButton* recall = operatorCard->recallButton(0);
        QScrollBar* bar = inspector.verticalScrollBar();
        if (c.scrolled) {
            bar->setValue(recall->mapTo(inspector.widget(), QPoint(0, 0)).y() - inspector.viewport()->height() / 2);
            settle();
            ASSERT_GT(bar->value(), 120);
        } else {
            ASSERT_EQ(bar->value(), 0);
        }
        const auto at = [&] { return recall->mapTo(inspector.viewport(), QPoint(0, 0)); };
        const QPoint before = at();
        ASSERT_GE(before.y(), 0);
        QCursor::setPos(recall->mapToGlobal(recall->rect().center()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return inspector.viewport()->underMouse(); }, generousMs));
        click(recall);
        advance(2);
        view.flushChanges();
        settle();
        ASSERT_EQ(model->motion(), SubjectMotion::staticHold);
        auto* subject = static_cast<ui::SubjectScenarioCard*>(inspector.card("Subject & Scenario")->content());
        ASSERT_TRUE(subject->walkGroup()->isHidden());
        EXPECT_EQ(at(), before);
        EXPECT_EQ(inspector.slack() > 0, !c.scrolled);

        // The pointer leaves: the kept gap closes at the next refresh.
        QCursor::setPos(view.mapToGlobal(QPoint(10, 10)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !inspector.viewport()->underMouse(); }, generousMs));
        advance(1);
        view.flushChanges();
        EXPECT_EQ(inspector.slack(), 0);
    }
}

TEST_F(SimulatorFixture, PickerListsAreDarkLikeTheWindow)
{
    ui::SimulatorView view(*model, calibration, connection, defaults);
    view.resize(1320, 880);
    view.show();
    auto* subject = static_cast<ui::SubjectScenarioCard*>(view.inspector()->card("Subject & Scenario")->content());
    auto* feel = static_cast<ui::TrackingFeelCard*>(view.inspector()->card("Tracking Feel")->content());
    for (QComboBox* picker : {subject->scenarioPicker(), feel->presetPicker()}) {
        SCOPED_TRACE(picker->accessibleName().toStdString());
        picker->showPopup();
        QWidget* list = picker->view()->window();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, generousMs));
        const QPalette palette = picker->view()->palette();
        EXPECT_LT(qGray(palette.color(QPalette::Base).rgb()), 80);
        EXPECT_GT(qGray(palette.color(QPalette::Text).rgb()), 180);
        EXPECT_LT(luminance(list->grab().toImage()), 90);
        picker->hidePopup();
    }
}

TEST_F(SimulatorFixture, InfoPopoverPointsAtItsButtonInsideThePanel)
{
    ui::SimulatorView view(*model, calibration, connection, defaults);
    view.resize(1320, 880);
    view.move(0, 0);
    view.show();
    ui::SectionCard* card = view.inspector()->card("Scorecard");
    click(card->infoButton());
    auto* popover = qobject_cast<ui::HelpPopover*>(card->infoPopover());
    ASSERT_NE(popover, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover->isVisible(); }, generousMs));
    // Dark like the window, with an arrow on the button's middle.
    EXPECT_LT(qGray(popover->palette().color(QPalette::Window).rgb()), 80);
    EXPECT_NE(popover->arrowEdge(), ui::HelpPopover::ArrowEdge::none);
    const QPoint tip = popover->mapToGlobal(popover->arrowTip());
    const QRect button(card->infoButton()->mapToGlobal(QPoint(0, 0)), card->infoButton()->size());
    EXPECT_NEAR(tip.y(), button.center().y(), 1);
    EXPECT_LE(std::abs(tip.x() - (popover->arrowEdge() == ui::HelpPopover::ArrowEdge::left ? button.right() : button.left())), 4);
    // Within the panel's height: nothing above the panel (the window's header) is covered.
    const QRect panel(view.inspector()->viewport()->mapToGlobal(QPoint(0, 0)), view.inspector()->viewport()->size());
    EXPECT_GE(popover->geometry().top(), panel.top());
    EXPECT_LE(popover->geometry().bottom(), std::max(panel.bottom(), panel.top() + popover->height()));
    // Within the window's width, although the screen goes on past it.
    const QRect window(view.mapToGlobal(QPoint(0, 0)), view.size());
    EXPECT_GE(popover->geometry().left(), window.left());
    EXPECT_LE(popover->geometry().right(), window.right());
    EXPECT_LT(luminance(popover->grab().toImage()), 90);
    popover->close();
}

TEST_F(SimulatorFixture, BodiesFadeAndMoveInAndOut)
{
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* card = new ui::SectionCard("Realism", "antenna.radiowaves.left.and.right", Qt::blue, std::nullopt, [] {
        auto* body = new QWidget;
        body->setFixedHeight(120);
        return body;
    }, defaults);
    column->addWidget(card);
    column->addStretch(1);
    window.resize(320, 400);
    window.show();
    settle();
    ui::DisclosureBody* body = card->body();
    const int full = body->height();
    ASSERT_GE(full, 120);

    // Time is driven by hand: the animation paused and set to a moment of its run.
    QVariantAnimation* animation = body->animation();
    card->setExpanded(false);
    ASSERT_TRUE(body->isAnimating());
    animation->pause();
    EXPECT_FALSE(body->isHidden());  // fading out, not gone at once
    animation->setCurrentTime(animation->duration() / 2);
    settle();
    EXPECT_GT(body->opacity(), 0.05);
    EXPECT_LT(body->opacity(), 0.95);
    animation->setCurrentTime(animation->duration());
    EXPECT_TRUE(body->isHidden());
    EXPECT_FALSE(body->isAnimating());

    EXPECT_EQ(body->progress(), 0);
    card->setExpanded(true);
    ASSERT_TRUE(body->isAnimating());
    EXPECT_EQ(animation->duration(), ui::DisclosureBody::durationMs);
    animation->pause();
    EXPECT_FALSE(body->isHidden());
    animation->setCurrentTime(animation->duration() / 2);
    settle();
    // Half way: shorter than full, its content hanging above the top edge (moving in from it).
    EXPECT_GT(body->progress(), 0.05);
    EXPECT_LT(body->progress(), 0.95);
    EXPECT_LT(body->height(), full);
    EXPECT_GT(body->height(), 0);
    EXPECT_LT(body->content()->y(), 0);
    EXPECT_LT(body->opacity(), 0.95);
    animation->setCurrentTime(animation->duration());
    settle();
    EXPECT_FALSE(body->isAnimating());
    EXPECT_EQ(body->height(), full);
    EXPECT_EQ(body->content()->y(), 0);
    EXPECT_EQ(body->opacity(), 1);
    EXPECT_EQ(body->content()->graphicsEffect(), nullptr);

    // Off screen nothing animates: the state is taken at once.
    window.hide();
    card->setExpanded(false);
    EXPECT_TRUE(body->isHidden());
    EXPECT_FALSE(body->isAnimating());
}

}  // namespace
}  // namespace varn::test

/*
 * Turns mouse presses on four arrows into single steps or held slews of the model's pan and tilt.
 * A press starts a one-shot timer; if the press is still on when it fires, the hold start action
 * runs and a repeating timer keeps calling it. Release, hiding, a lost window and destruction all
 * go through finish(), which picks the hold end, the step or nothing. The pad binds these actions
 * to the model, so an arrow knows nothing of axes or rates.
 */
#include "Varn/ui/operator/JogPad.hpp"

#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"
#include "Varn/ui/operator/OperatorLook.hpp"
#include "core/base/TaskQueue.hpp"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace varn::ui {

namespace {

// JogArrowButton::sizeHint() repeats these numbers, so change both together.
constexpr QSize cellSize(30, 26);

}  // namespace

JogArrowButton::JogArrowButton(const QString& symbol, TaskQueue& timers, Actions actions, QWidget* parent)
    : QWidget(parent), symbol_(symbol), timers_(timers), actions_(std::move(actions))
{
    setFixedSize(cellSize);
    setFocusPolicy(Qt::NoFocus);
}

JogArrowButton::~JogArrowButton()
{
    *alive_ = false;
    // Destroying an arrow in mid-hold still runs onHoldEnd, so whatever the actions capture must
    // outlive the arrow.
    finish(false);
}

void JogArrowButton::mousePressEvent(QMouseEvent* event)
{
    // Qt's default double-click handler calls this method too, so two quick taps give two steps.
    if (event->button() != Qt::LeftButton || pressed_) return;
    pressed_ = true;
    holding_ = false;
    // Ties the timer to this press. Tap at 0 s (generation 1), release at 0.1 s (2), press again
    // at 0.2 s (3): the first timer wakes at 0.25 s with 1 and is dropped. With pressed_ alone it
    // would turn the second press into a hold after 0.05 s.
    const uint64_t generation = ++pressGeneration_;
    update();
    std::weak_ptr<bool> alive = alive_;
    timers_.postAfter(holdDelaySec, [this, alive, generation] {
        // A timer that wakes after its press ended (or for an older press) does nothing.
        const auto live = alive.lock();
        if (!live || !*live || generation != pressGeneration_ || !pressed_ || holding_) return;
        // Set before the action runs, so a finish() from here on gives a hold end and not a step.
        holding_ = true;
        if (actions_.onHoldStart) actions_.onHoldStart();
        // The engine lets a held rate that is not written again lapse: keep it fresh.
        refresh_ = timers_.scheduleRepeating(holdRefreshSec, holdRefreshSec, 0.02, [this, alive] {
            const auto still = alive.lock();
            if (still && *still && holding_ && actions_.onHoldStart) actions_.onHoldStart();
        });
    });
}

void JogArrowButton::mouseReleaseEvent(QMouseEvent* event)
{
    // The pointer's position is not checked, so letting go outside the arrow still steps. If
    // another event already ended the press, this does nothing.
    if (event->button() == Qt::LeftButton) finish(true);
}

void JogArrowButton::hideEvent(QHideEvent* event)
{
    finish(false);
    QWidget::hideEvent(event);
}

bool JogArrowButton::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::UngrabMouse:
    case QEvent::FocusOut:
    case QEvent::WindowBlocked:
    case QEvent::WindowDeactivate: finish(false); break;
    // Sent on gaining the activation as well as on losing it; only the loss ends the press.
    case QEvent::ActivationChange:
        if (!isActiveWindow()) finish(false);
        break;
    default: break;
    }
    return QWidget::event(event);
}

// Harmless when no press is on. The flags are cleared before an action runs, so a nested call
// returns early and a late refresh finds holding_ false and cannot write the rate again after the
// hold end.
void JogArrowButton::finish(bool fireStep)
{
    ++pressGeneration_;  // the pending hold timer is void
    refresh_.reset();
    if (!pressed_) return;
    pressed_ = false;
    update();
    if (holding_) {
        holding_ = false;
        if (actions_.onHoldEnd) actions_.onHoldEnd();
    } else if (fireStep) {
        if (actions_.onStep) actions_.onStep();
    }
}

void JogArrowButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(secondaryText(palette()), pressed_ ? 0.35 : 0.18));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
    const int side = 13;
    const QPixmap icon = symbolPixmap(symbol_, palette().color(QPalette::WindowText), side, devicePixelRatioF());
    // Integer division puts the 13-wide symbol at (8, 6) in the 30 by 26 cell.
    p.drawPixmap((width() - side) / 2, (height() - side) / 2, icon);
}

QString JogPad::panTooltip(bool trackingEnabled)
{
    if (trackingEnabled)
        return QStringLiteral("Nudge the pan stage while tracking — the tracker eases the camera back once you stop "
                              "(framing bias is unchanged)");
    return QStringLiteral("Jog the pan stage: tap = one small step, hold = slew until release");
}

// The tilt setting counts only while tracking is on; otherwise the plain jog text is used.
QString JogPad::tiltTooltip(bool trackingEnabled, bool tiltTrackingEnabled)
{
    if (trackingEnabled && tiltTrackingEnabled)
        return QStringLiteral("Nudge the tilt stage while tracking — the tracker eases the camera back once you stop "
                              "(framing bias is unchanged)");
    if (trackingEnabled)
        return QStringLiteral("Jog the tilt stage — tilt tracking is off, so the height stays where you put it");
    return QStringLiteral("Jog the tilt stage: tap = one small step, hold = slew until release");
}

JogPad::JogPad(OperatorModel& model, OperatorChangeFeed& feed, double panHold, double tiltHold, QWidget* parent)
    : QWidget(parent), model_(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("JOG"), this);
    title->setFont(sectionTitleFont());
    setTextColour(title, TextTone::secondary);
    title->setToolTip(QStringLiteral("Manually aim the rig — tap to step, hold to slew. While tracking, a jog is a "
                                     "momentary nudge the tracker eases back out."));
    column->addWidget(title, 0, Qt::AlignHCenter);

    // Up is the negative tilt direction, left the negative pan direction.
    OperatorModel* m = &model;
    // The actions outlive this constructor, so they copy the model pointer, axis and rate instead
    // of using the references. With a tiltHold of 10, up writes -10 while held and 0 at its end.
    auto arrow = [&](const char* symbol, bool tilt, double direction) {
        const double hold = direction * (tilt ? tiltHold : panHold);
        JogArrowButton::Actions actions;
        actions.onStep = [m, tilt, direction] { tilt ? m->nudgeTilt(direction) : m->nudgePan(direction); };
        actions.onHoldStart = [m, tilt, hold] {
            tilt ? m->setManualTiltJogVelocity(hold) : m->setManualPanJogVelocity(hold);
        };
        actions.onHoldEnd = [m, tilt] { tilt ? m->setManualTiltJogVelocity(0) : m->setManualPanJogVelocity(0); };
        return new JogArrowButton(QString::fromLatin1(symbol), model.mainQueue(), std::move(actions), this);
    };
    up_ = arrow("chevron.up", true, -1);
    down_ = arrow("chevron.down", true, 1);
    left_ = arrow("chevron.left", false, -1);
    right_ = arrow("chevron.right", false, 1);

    auto* centre = new QToolButton(this);
    centre->setAutoRaise(true);
    centre->setFixedSize(cellSize);
    centre->setIcon(symbolIcon(QStringLiteral("scope"), palette().color(QPalette::WindowText), 12));
    centre->setIconSize(QSize(12, 12));
    centre->setToolTip(QStringLiteral("Re-center the framing (both biases)"));
    centre->setFocusPolicy(Qt::NoFocus);
    connect(centre, &QToolButton::clicked, this, [this] {
        // Through the setters, so each bias is saved and handed to the engine.
        model_.setFramingBias(0);
        model_.setTiltFramingBias(0);
    });
    recentre_ = centre;

    auto* grid = new QGridLayout;
    grid->setSpacing(3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // An even r + c picks the four corners and the centre, which is then excluded. With 3
            // between cells the grid is 96 wide and 84 high.
            if ((r + c) % 2 == 0 && !(r == 1 && c == 1)) {
                auto* corner = new QWidget(this);
                corner->setFixedSize(cellSize);
                grid->addWidget(corner, r, c);
            }
        }
    grid->addWidget(up_, 0, 1);
    grid->addWidget(left_, 1, 0);
    grid->addWidget(centre, 1, 1);
    grid->addWidget(right_, 1, 2);
    grid->addWidget(down_, 2, 1);
    column->addLayout(grid);
    column->setAlignment(grid, Qt::AlignHCenter);

    connect(&feed, &OperatorChangeFeed::changed, this, &JogPad::refresh);
    // Sets the first tooltips, as no change need arrive to do it; the arrows must exist by now.
    refresh(OperatorChanges::all());
}

JogArrowButton* JogPad::arrow(Arrow arrow) const
{
    switch (arrow) {
    case Arrow::up: return up_;
    case Arrow::down: return down_;
    case Arrow::left: return left_;
    case Arrow::right: return right_;
    }
    return up_;
}

void JogPad::refresh(const OperatorChanges& changes)
{
    using P = OperatorModel::Property;
    if (!changes.hasAny({P::trackingEnabled, P::tiltTrackingEnabled})) return;
    const QString pan = panTooltip(model_.trackingEnabled());
    const QString tilt = tiltTooltip(model_.trackingEnabled(), model_.tiltTrackingEnabled());
    left_->setToolTip(pan);
    right_->setToolTip(pan);
    up_->setToolTip(tilt);
    down_->setToolTip(tilt);
}

}  // namespace varn::ui

#include "Varn/ui/operator/EStopControl.hpp"

#include "Varn/ui/common/Painting.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/operator/SheetOverlay.hpp"

#include <QEvent>
#include <QLabel>

#include <algorithm>
#include <limits>

namespace varn::ui {

namespace {

constexpr int captionGap = 4;
// Often enough for the hold's fill to move smoothly.
constexpr int tickerMs = 30;
// A role that still ignores presses shows its colour faded.
constexpr double settlingOpacity = 0.45;

QString ignoresPresses(const char* press)
{
    return qformat(" Takes no %s within %.1f s of appearing or of the last one.", press, EStopPressTiming::settleSec);
}

}  // namespace

EStopControl::State EStopControl::stateFor(bool eStopped, bool awaitingResume)
{
    if (eStopped) return State::latched;
    if (awaitingResume) return State::cleared;
    return State::armed;
}

EStopControl::Look EStopControl::lookFor(State state)
{
    switch (state) {
    case State::latched:
        return {"Clear E-STOP", "lock.open", colour(NamedColour::orange),
                "Latched — clearing only unlatches; the rig stays disabled until Resume." + ignoresPresses("click")};
    case State::cleared:
        return {"Resume rig", "play.fill", colour(NamedColour::green),
                qformat("E-STOP cleared — rig disabled. Hold Resume for %.0f s (or Start tracking) to re-enable.",
                        EStopPressTiming::holdSec) +
                    ignoresPresses("press")};
    case State::armed: break;
    }
    return {"E-STOP", "exclamationmark.octagon.fill", colour(NamedColour::red), {}};
}

EStopControl::EStopControl(OperatorModel& model, OperatorChangeFeed& feed, const Clock& clock, QWidget* parent)
    : QWidget(parent), model_(model), clock_(clock)
{
    button_ = new CapsuleButton(ui::font(TextStyle::callout, QFont::Bold), QSize(14, 8), 6, this);
    // A click leaves the keyboard focus where it was (an open sheet keeps its keys).
    button_->setFocusPolicy(Qt::TabFocus);
    // The stop acts on the press (a press that slides off the pill still stops); the roles
    // after it on the release or the hold.
    connect(button_, &QAbstractButton::pressed, this, [this] { act(timing_.press(syncRole())); });
    connect(button_, &QAbstractButton::released, this, [this] { act(timing_.release(syncRole())); });
    ticker_.setInterval(tickerMs);
    connect(&ticker_, &QTimer::timeout, this, [this] { act(timing_.advance(syncRole())); });

    caption_ = new QLabel(this);
    caption_->setTextFormat(Qt::PlainText);
    caption_->setWordWrap(true);
    caption_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    caption_->setFont(ui::font(TextStyle::caption2));
    setTextColour(caption_, TextTone::secondary);

    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    SheetOverlay::keepAboveSheets(button_);
    connect(&feed, &OperatorChangeFeed::changed, this, &EStopControl::refresh);
    // The role shown at the start was not changed under anybody's pointer.
    timing_.setRole(currentState(), -std::numeric_limits<double>::infinity());
    refresh(OperatorChanges::all());
}

EStopControl::State EStopControl::currentState() const
{
    return stateFor(model_.readoutLink().eStopped || model_.eStopLatched(), model_.awaitingResume());
}

double EStopControl::syncRole()
{
    // The model may have moved on since the view last refreshed: a press counts for the role
    // it is in now (which, when it changed, takes no press yet; the stop takes every one).
    const double now = clock_.monotonicSec();
    timing_.setRole(currentState(), now);
    return now;
}

void EStopControl::act(EStopPressTiming::Action action)
{
    using Action = EStopPressTiming::Action;
    switch (action) {
    case Action::engage: model_.engageEStop(); break;
    case Action::clear: model_.clearEStop(); break;
    case Action::resume: model_.resumeAfterEStop(); break;
    case Action::none: break;
    }
    showTiming();
}

void EStopControl::refresh(const OperatorChanges& changes)
{
    using P = OperatorModel::Property;
    if (!changes.hasAny({P::readoutLink, P::awaitingResume, P::eStopLatched})) return;
    syncRole();
    const Look look = lookFor(state());
    caption_->setText(look.caption);
    caption_->setVisible(!look.caption.isEmpty());
    showTiming();
    relayout();
}

void EStopControl::showTiming()
{
    const double now = clock_.monotonicSec();
    const Look look = lookFor(state());
    const QColor fill = timing_.settling(now) ? withOpacity(look.fill, settlingOpacity) : look.fill;
    button_->setLook({look.symbol, look.title, Qt::white, fill});
    button_->setProgress(timing_.holdProgress(now));
    if (timing_.waiting(now)) {
        if (!ticker_.isActive()) ticker_.start();
    } else {
        ticker_.stop();
    }
}

int EStopControl::captionWidth(const QString& text) const
{
    if (text.isEmpty()) return 0;
    return std::min(captionMaxWidth, caption_->fontMetrics().horizontalAdvance(text) + 1);
}

int EStopControl::captionHeight(const QString& text, int width) const
{
    if (text.isEmpty()) return 0;
    return caption_->fontMetrics()
        .boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap | Qt::AlignRight, text)
        .height();
}

QSize EStopControl::sizeHint() const
{
    // The largest state's column: its button above its caption.
    QSize size;
    for (const State state : {State::armed, State::latched, State::cleared}) {
        const Look look = lookFor(state);
        const QSize button = button_->sizeFor({look.symbol, look.title, Qt::white, look.fill});
        const int cw = captionWidth(look.caption);
        const int captionBlock = look.caption.isEmpty() ? 0 : captionGap + captionHeight(look.caption, cw);
        size = size.expandedTo({std::max(button.width(), cw), button.height() + captionBlock});
    }
    return size;
}

void EStopControl::resizeEvent(QResizeEvent*)
{
    relayout();
}

void EStopControl::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) updateGeometry();
    QWidget::changeEvent(event);
}

void EStopControl::relayout()
{
    const QSize button = button_->sizeHint();
    const QString text = caption_->text();
    const bool captioned = caption_->isVisibleTo(this);
    const int cw = captioned ? captionWidth(text) : 0;
    // The visible column, trailing-aligned inside, centred at the top of the control.
    const int columnWidth = std::max(button.width(), cw);
    const int left = (width() - columnWidth) / 2;
    button_->setGeometry(left + columnWidth - button.width(), 0, button.width(), button.height());
    if (captioned)
        caption_->setGeometry(left + columnWidth - cw, button.height() + captionGap, cw, captionHeight(text, cw));
}

}  // namespace varn::ui

#include "Varn/ui/operator/EStopControl.hpp"

#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/operator/SheetOverlay.hpp"

#include <QEvent>
#include <QLabel>

#include <algorithm>

namespace varn::ui {

namespace {

constexpr int captionGap = 4;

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
                "Latched — clearing only unlatches; the rig stays disabled until Resume."};
    case State::cleared:
        return {"Resume rig", "play.fill", colour(NamedColour::green),
                "E-STOP cleared — rig disabled. Resume (or Start tracking) to re-enable."};
    case State::armed: break;
    }
    return {"E-STOP", "exclamationmark.octagon.fill", colour(NamedColour::red), {}};
}

EStopControl::EStopControl(OperatorModel& model, OperatorChangeFeed& feed, QWidget* parent)
    : QWidget(parent), model_(model)
{
    button_ = new CapsuleButton(ui::font(TextStyle::callout, QFont::Bold), QSize(14, 8), 6, this);
    // A click leaves the keyboard focus where it was (an open sheet keeps its keys).
    button_->setFocusPolicy(Qt::TabFocus);
    connect(button_, &QAbstractButton::clicked, this, &EStopControl::press);

    caption_ = new QLabel(this);
    caption_->setTextFormat(Qt::PlainText);
    caption_->setWordWrap(true);
    caption_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    caption_->setFont(ui::font(TextStyle::caption2));
    setTextColour(caption_, secondaryText(palette()));

    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    SheetOverlay::keepAboveSheets(button_);
    connect(&feed, &OperatorChangeFeed::changed, this, &EStopControl::refresh);
    refresh(OperatorChanges::all());
}

EStopControl::State EStopControl::currentState() const
{
    return stateFor(model_.readoutLink().eStopped || model_.eStopLatched(), model_.awaitingResume());
}

void EStopControl::press()
{
    switch (currentState()) {
    case State::latched: model_.clearEStop(); break;
    case State::cleared: model_.resumeAfterEStop(); break;
    case State::armed: model_.engageEStop(); break;
    }
}

void EStopControl::refresh(const OperatorChanges& changes)
{
    using P = OperatorModel::Property;
    if (!changes.hasAny({P::readoutLink, P::awaitingResume, P::eStopLatched})) return;
    state_ = currentState();
    const Look look = lookFor(state_);
    button_->setLook({look.symbol, look.title, Qt::white, look.fill});
    caption_->setText(look.caption);
    caption_->setVisible(!look.caption.isEmpty());
    relayout();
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
    // The latched state's column: its button above its caption.
    const Look latched = lookFor(State::latched);
    const QSize button = button_->sizeFor({latched.symbol, latched.title, Qt::white, latched.fill});
    const int width = std::max(button.width(), captionWidth(latched.caption));
    return {width, button.height() + captionGap + captionHeight(latched.caption, captionWidth(latched.caption))};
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

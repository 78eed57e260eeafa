#include "Varn/ui/common/ViewHelpers.hpp"

#include "Varn/ui/common/SymbolLabel.hpp"
#include "Varn/ui/common/Symbols.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace varn::ui {

namespace {

// Hands the wheel events of an unfocused control on to its parents.
class WheelPassThrough final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel) return false;
        const auto* control = qobject_cast<QWidget*>(watched);
        if (!control || control->hasFocus()) return false;
        // Ignored and consumed here, so the application offers it to the parent widgets.
        event->ignore();
        return true;
    }
};

}  // namespace

QLabel* wrappingLabel(const QString& text, TextStyle style, const QColor& colour, QWidget* parent, QFont::Weight weight)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    styleLabel(label, style, weight, colour);
    // Sets the height-for-width flag of the size policy: the label takes the height its text
    // needs at the width it gets.
    label->setWordWrap(true);
    return label;
}

QFrame* horizontalDivider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, withOpacity(p.color(QPalette::WindowText), 0.15));
    line->setPalette(p);
    return line;
}

void setOpacity(QWidget* widget, double opacity)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (opacity >= 1.0) {
        if (effect) widget->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

double opacityOf(const QWidget* widget)
{
    const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(widget->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

QVBoxLayout* scrollingColumn(QWidget* pane, int padding, int spacing, QScrollArea** scrollArea)
{
    auto* outer = new QVBoxLayout(pane);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(pane);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A click on a control that takes no click focus (or on the column's background) would
    // otherwise give the focus to the scroll area, and the arrow keys would then scroll it.
    scroll->setFocusPolicy(Qt::TabFocus);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);
    scroll->setWidget(content);
    if (scrollArea) *scrollArea = scroll;
    return column;
}

QVBoxLayout* addSection(QVBoxLayout* column, QWidget* parent, const QString& symbol, const QString& title,
                        int spacing, const QString& note)
{
    auto* section = new QVBoxLayout;
    section->setSpacing(spacing);
    section->addWidget(new SymbolLabel(symbol, title, TextStyle::headline, QFont::Normal, parent));
    if (!note.isEmpty())
        section->addWidget(wrappingLabel(note, TextStyle::caption, secondaryText(parent->palette()), parent));
    column->addLayout(section);
    return section;
}

QPushButton* smallButton(const QString& text, const QString& symbol, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFont(ui::font(TextStyle::callout));
    if (!symbol.isEmpty()) {
        button->setIcon(labelledSymbolIcon(symbol, button->palette().color(QPalette::ButtonText), 12));
        button->setIconSize(labelledSymbolSize(12));
    }
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

QToolButton* symbolButton(const QString& symbol, const QColor& tint, int pixelSize, const QString& help,
                          QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(symbol, tint, pixelSize));
    button->setIconSize(QSize(pixelSize, pixelSize));
    button->setToolTip(help);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void scrollPastUnlessFocused(QWidget* control)
{
    // Wheel focus would take the focus on the first turn of the wheel.
    if (control->focusPolicy() == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(new WheelPassThrough(control));
}

void takeNoClickFocus(QAbstractButton* button)
{
    button->setFocusPolicy(Qt::TabFocus);
}

void takeNoClickFocusWithin(QWidget* widget)
{
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) takeNoClickFocus(button);
    for (QAbstractButton* button : widget->findChildren<QAbstractButton*>()) takeNoClickFocus(button);
}

namespace {

// Drops the keyboard focus when it sits on `widget` or inside it.
void dropFocusWithin(QWidget* widget)
{
    // The window's focus widget, whether or not the window is active: the toolkit moves that
    // one on when it is disabled.
    QWidget* focus = widget->window()->focusWidget();
    if (focus && (focus == widget || widget->isAncestorOf(focus))) focus->clearFocus();
}

}  // namespace

void setVisibleDroppingFocus(QWidget* widget, bool visible)
{
    if (!visible) dropFocusWithin(widget);
    widget->setVisible(visible);
}

void setEnabledDroppingFocus(QWidget* widget, bool enabled)
{
    if (!enabled) dropFocusWithin(widget);
    widget->setEnabled(enabled);
}

}  // namespace varn::ui

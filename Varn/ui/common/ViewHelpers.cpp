/*
 * Builds ready-styled Qt widgets and layouts for the views, taking fonts and colours from the
 * theme and icons from the symbol functions. Functions that take a parent hand it to the widgets
 * they create, which ties their lifetime to it. Opacity is kept in the widget's graphics effect
 * and read back from there, so no separate record can disagree with it.
 */
#include "Varn/ui/common/ViewHelpers.hpp"

#include "Varn/ui/common/SymbolLabel.hpp"
#include "Varn/ui/common/Symbols.hpp"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace varn::ui {

QLabel* wrappingLabel(const QString& text, TextStyle style, const TextColour& colour, QWidget* parent,
                      QFont::Weight weight)
{
    auto* label = new QLabel(text, parent);
    // Plain text shows characters such as < and & as they are, instead of reading them as markup.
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
    // The line is not a frame shape but the widget's own background, one pixel high and filled
    // with its Window colour.
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, withOpacity(p.color(QPalette::WindowText), 0.15));
    line->setPalette(p);
    return line;
}

// Below 1, an effect of another kind is replaced, and Qt deletes it, because a widget holds one
// effect at a time; at 1 or more such an effect is left alone. Passing null deletes the opacity
// effect.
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

// `pane` must not have a layout yet, as a widget takes only one.
QVBoxLayout* scrollingColumn(QWidget* pane, int padding, int spacing, QScrollArea** scrollArea)
{
    auto* outer = new QVBoxLayout(pane);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(pane);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);
    // The scroll area takes ownership of the content here. Its layout is already in place, as
    // QScrollArea requires for the content to show.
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
        section->addWidget(wrappingLabel(note, TextStyle::caption, TextTone::secondary, parent));
    // The section is a nested layout that only places its widgets; they belong to `parent`, which
    // should be the widget the column lays out.
    column->addLayout(section);
    return section;
}

QPushButton* smallButton(const QString& text, const QString& symbol, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFont(ui::font(TextStyle::callout));
    if (!symbol.isEmpty()) {
        // The icon is drawn in the text colour the button has now. Its size must come from
        // labelledSymbolSize: 12 + 3 = 15 px wide by 12 high, so the gap is not squeezed out.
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

}  // namespace varn::ui

// Small building blocks the windows' views share: wrapping text labels in a text style and
// colour, dividers, fading a widget that does not apply at the moment, and small buttons.
// Main thread only.
#pragma once

#include "Varn/ui/common/Theme.hpp"

#include <QColor>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace varn::ui {

// A label that wraps onto as many lines as it needs at the width it is given.
QLabel* wrappingLabel(const QString& text, TextStyle style, const TextColour& colour = TextColour(),
                      QWidget* parent = nullptr, QFont::Weight weight = QFont::Normal);

// A thin horizontal line between sections.
QFrame* horizontalDivider(QWidget* parent = nullptr);

// Draws `widget` (and its children) at `opacity`; 1 removes the effect.
void setOpacity(QWidget* widget, double opacity);
// The opacity set by setOpacity (1 when none).
double opacityOf(const QWidget* widget);

// Fills `pane` with a vertical scroll area (no frame, no horizontal scrolling) holding one
// column with `padding` on every side and `spacing` between items; returns the column.
QVBoxLayout* scrollingColumn(QWidget* pane, int padding, int spacing, QScrollArea** scrollArea = nullptr);

// Adds to `column` a section: its title with the symbol in the headline style, then, when
// given, a wrapping note in the caption style and secondary colour; returns the section's own
// column, where its rows go.
QVBoxLayout* addSection(QVBoxLayout* column, QWidget* parent, const QString& symbol, const QString& title,
                        int spacing, const QString& note = QString());

// A push button in the small control size, with an optional symbol.
QPushButton* smallButton(const QString& text, const QString& symbol = QString(), QWidget* parent = nullptr);
// A flat button showing only a symbol, in the given tint, with a help text.
QToolButton* symbolButton(const QString& symbol, const QColor& tint, int pixelSize, const QString& help,
                          QWidget* parent = nullptr);

}  // namespace varn::ui

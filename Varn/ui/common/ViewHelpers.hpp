// Small building blocks the windows' views share: wrapping text labels in a text style and
// colour, dividers, fading a widget that does not apply at the moment, and small buttons.
// Main thread only.
#pragma once

#include "Varn/ui/common/Theme.hpp"

#include <QColor>
#include <QString>

class QAbstractButton;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace varn::ui {

// A label that wraps onto as many lines as it needs at the width it is given.
QLabel* wrappingLabel(const QString& text, TextStyle style, const QColor& colour = QColor(),
                      QWidget* parent = nullptr, QFont::Weight weight = QFont::Normal);

// A thin horizontal line between sections.
QFrame* horizontalDivider(QWidget* parent = nullptr);

// Draws `widget` (and its children) at `opacity`; 1 removes the effect.
void setOpacity(QWidget* widget, double opacity);
// The opacity set by setOpacity (1 when none).
double opacityOf(const QWidget* widget);

// Fills `pane` with a vertical scroll area (no frame, no horizontal scrolling, no focus from a
// click) holding one column with `padding` on every side and `spacing` between items; returns
// the column.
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

// For a slider or picker inside a scrolling column: the mouse wheel scrolls the column past it
// instead of changing its value, unless the user has clicked or tabbed into it first.
void scrollPastUnlessFocused(QWidget* control);

// For a button that hides or disables itself (or the row it sits in) once clicked: a click
// leaves the keyboard focus where it was, as the emergency stop's does; Tab still reaches it.
// A button holding the focus when it went away would hand it to the next control in the chain,
// often a slider over a live, saved setting, which the arrow keys then change unseen.
void takeNoClickFocus(QAbstractButton* button);
// Every button inside `widget` (and `widget` itself when it is one) takes no click focus.
void takeNoClickFocusWithin(QWidget* widget);

// Shows or hides `widget`, or enables or disables it. When it goes away holding the keyboard
// focus (itself or a child), the focus is dropped rather than passed on to the next control,
// so no setting takes the keys and no scrolling panel scrolls to one.
void setVisibleDroppingFocus(QWidget* widget, bool visible);
void setEnabledDroppingFocus(QWidget* widget, bool enabled);

}  // namespace varn::ui

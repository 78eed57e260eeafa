// The look every window shares: text styles, named colours chosen by role and the small
// section titles. Text styles map to the desktop's own font at fixed pixel sizes so that
// layouts sized in points come out the same on every machine. Main thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QPalette;
class QWidget;

namespace varn::ui {

enum class TextStyle { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };

// Weight as the role asks for it; monospaced digits for readouts that change while read.
QFont font(TextStyle style, QFont::Weight weight = QFont::Normal, bool monospacedDigits = false);
// A fully monospaced font (numeric readouts in the "monospaced design").
QFont monospacedFont(TextStyle style, QFont::Weight weight = QFont::Normal);

// Colours by role: green healthy, running or done; orange needs attention; red emergency
// stop, no signal, recording; blue the built-in rig emulation; cyan motion and manual or
// off-centre settings; yellow borderline values.
enum class NamedColour { green, orange, red, blue, cyan, yellow, mint, teal, indigo, purple, pink, grey };
QColor colour(NamedColour named);
QColor withOpacity(QColor c, double opacity);

// The least contrast a text that says something in colour (a state, a badge, a value) keeps
// against what it is drawn on, on a light palette as on a dark one.
constexpr double kMinimumTextContrast = 4.5;

// Relative luminance (0 black to 1 white) of an opaque colour.
double luminance(const QColor& c);
// Contrast ratio (1 to 21) of two opaque colours.
double contrastRatio(const QColor& a, const QColor& b);
// `top`, at its own opacity, drawn over the opaque `bottom`.
QColor over(const QColor& top, const QColor& bottom);
// `text` as drawn (at its own opacity) so that it reads at least `minimum`:1 against the
// opaque `background`: darkened on a light background, lightened on a dark one, its hue kept.
// A colour that reads already stays as it is.
QColor readableOn(const QColor& text, const QColor& background, double minimum = kMinimumTextContrast);

// Secondary and tertiary text colours of the given palette.
QColor secondaryText(const QPalette& palette);
QColor tertiaryText(const QPalette& palette);

// What a missing or not yet measured value shows.
inline QString missingValue() { return QStringLiteral("\u2014"); }

// A small section title: upper-case, caption 2, semibold, secondary colour, 0.5 pt spacing.
void styleSectionTitle(QLabel* label);
// Sets a label's font and text colour in one call.
void styleLabel(QLabel* label, TextStyle style, QFont::Weight weight = QFont::Normal,
                const QColor& textColour = QColor());
void setTextColour(QWidget* widget, const QColor& textColour);

}  // namespace varn::ui

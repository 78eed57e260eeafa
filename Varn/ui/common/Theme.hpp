// The look every window shares: text styles, named colours chosen by role and the small
// section titles. Text styles map to the desktop's own font at fixed pixel sizes so that
// layouts sized in points come out the same on every machine. Main thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

#include <functional>

class QLabel;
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

enum class TextTone { secondary, tertiary };
QColor toneOf(const QPalette& palette, TextTone tone);

// A text colour: a fixed one, or one taken from the palette the text is shown on. Text given a
// colour of its palette keeps taking it from there when that palette changes: the desktop
// switching between light and dark while a window is open.
class TextColour {
public:
    using Rule = std::function<QColor(const QPalette&)>;

    TextColour() = default;  // none: the palette's own text colour
    TextColour(const QColor& fixed) : fixed_(fixed) {}
    TextColour(Qt::GlobalColor fixed) : fixed_(fixed) {}
    TextColour(TextTone tone);
    // A named colour made readable on the palette's `background`.
    static TextColour readableOn(NamedColour named, QPalette::ColorRole background);
    // Whatever colour `rule` takes from the palette.
    static TextColour ofPalette(Rule rule) { return TextColour(std::move(rule)); }

    bool isValid() const { return bool(rule_) || fixed_.isValid(); }
    bool followsPalette() const { return bool(rule_); }
    // The colour on `palette`; invalid when none is set.
    QColor on(const QPalette& palette) const { return rule_ ? rule_(palette) : fixed_; }

private:
    explicit TextColour(Rule rule) : rule_(std::move(rule)) {}

    QColor fixed_;
    Rule rule_;
};

// What a missing or not yet measured value shows.
inline QString missingValue() { return QStringLiteral("\u2014"); }

// A small section title: upper-case, caption 2, semibold, secondary colour, 0.5 pt spacing.
void styleSectionTitle(QLabel* label);
// Sets a label's font and text colour in one call.
void styleLabel(QLabel* label, TextStyle style, QFont::Weight weight = QFont::Normal,
                const TextColour& textColour = TextColour());
// A colour of the palette is taken from the palette the widget's parent shows it on (the
// application's for a window), now and whenever that palette changes; a fixed one stays.
void setTextColour(QWidget* widget, const TextColour& textColour);

}  // namespace varn::ui

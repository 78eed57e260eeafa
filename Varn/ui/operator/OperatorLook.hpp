// The operator window's look on top of the shared theme: the tones its texts take by role
// (a named colour, or the palette's primary or secondary text), the bar material behind the
// stage's bars, the section-title font and a small capsule badge. Main thread only.
#pragma once

#include "Varn/ui/common/Theme.hpp"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;
class QPushButton;

namespace varn::ui {

// A text colour by role. `redDim` is red at 70 % opacity (values that are not live).
enum class Tone { primary, secondary, green, orange, red, redDim, yellow, mint, cyan, blue };

// The role's colour as text on the opaque `background`: at least kMinimumTextContrast against
// it, in the role's hue (see readableOn).
QColor toneColour(Tone tone, const QPalette& palette, const QColor& background);
const char* toneName(Tone tone);

// A pan angle for display with `decimals` places and a degree sign, brought into [0, 360)
// after rounding, so neither "-0.00°" nor "360.00°" shows. "—" when not finite.
QString panAngleText(double degrees, int decimals);
// A pan angle in its one form (formatPanDegrees); "—" when not finite.
QString panText(double degrees, int decimals);
// The one sign rule of the stage's readouts: a value rounds to `decimals` places first, and
// one that rounds to zero has no minus sign ("-0" never shows, nor "-0.0°").
// signedText always shows the sign ("%+.*f": "+0.0", "-60.1"); fixedText only a minus
// ("%.*f": "0.0", "-60.1"). `unit` follows the number; "—" when not finite.
QString signedText(double value, int decimals, const QString& unit = QString());
QString fixedText(double value, int decimals, const QString& unit = QString());

// The translucent surface of the stage's bars: a shade of the window's text colour over the
// window, lighter or darker with the palette.
QColor barMaterial(const QPalette& palette);
// What the stage's bars look like where their readouts sit: the bar material over the window.
QColor barSurface(const QPalette& palette);
// Paints a bar's background: the bar material in a rounded rectangle.
void paintBarBackground(QPainter& painter, const QRectF& rect, const QPalette& palette, double radius = 10);

// Caption 2, semibold, 0.5 pt letter spacing: small section titles and readout titles (the
// caller decides the capitalisation of the text).
QFont sectionTitleFont();

// The bordered-prominent button look: filled with the tint (the accent colour when invalid),
// white label; a disabled button is greyed.
void makeProminent(QPushButton* button, const QColor& tint = QColor());

// A capsule badge: the text in caption 2 bold in the colour, padded 2 pt above and below, in
// a frame of a fixed width (0: the text's width plus `sidePadding` on each side), on a
// capsule of the colour at 18 % opacity. It sits on a stage bar; its letters take the shade of
// the colour that reads on the capsule there. Draws nothing while `shown` is false but keeps
// its size.
class CapsuleBadge final : public QWidget {
    Q_OBJECT

public:
    CapsuleBadge(const QString& text, const QColor& colour, int fixedWidth, int sidePadding = 0,
                 QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    void setColour(const QColor& colour);
    QColor colour() const { return colour_; }
    // The colour its letters are drawn in.
    QColor letterColour() const;
    // A hidden badge keeps its place.
    void setShown(bool shown);
    bool isShown() const { return shown_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor colour_;
    int fixedWidth_;
    int sidePadding_;
    bool shown_ = true;
};

}  // namespace varn::ui

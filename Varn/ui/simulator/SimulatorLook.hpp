// The simulator window's own look on top of the shared theme: its dark palette, the dark
// panel surface with its faint border, capsules, white at an opacity, the colours of
// ratings and grades, and printf-style formatting into Qt text. Main thread only.
#pragma once

#include "Varn/ui/common/Theme.hpp"
#include "core/sim/TuningScorecard.hpp"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRectF>
#include <QString>

class QPainter;

namespace varn::ui {

// The dark palette the simulator's panels are drawn for.
QPalette simulatorPalette();

// The secondary text colour of the simulator's palette.
QColor secondaryColour();

// White at the given opacity (the panels' faint lines and texts).
QColor white(double opacity);
// An opaque grey of the given white level, 0 to 1 (the panel fills).
QColor greyLevel(double level);

// A panel: a rounded rectangle filled with an opaque grey and bordered by a 1-point line of
// white at 10 % opacity, the border drawn inside the rectangle.
void paintPanelSurface(QPainter& painter, const QRectF& rect, double radius, double whiteLevel);
// Rounds a panel drawn as a plain rectangle: paints what lies outside the corner arcs in the
// colour behind the panel, then a border of `borderWidth` just inside the outline. Much
// cheaper on every repaint than clipping to a rounded path (a mask of the whole area) or
// stroking the rounded outline.
void paintRoundedFrame(QPainter& painter, const QRectF& rect, double radius, const QColor& outside,
                       const QColor& border, double borderWidth = 1.0);
// Fills a rectangle in bands of at most 64 rows. The raster engine hands a translucent fill
// of more than about a hundred rows to its thread pool; for the thin full-height guides
// redrawn at 60 Hz that hand-off costs ten to forty times the fill itself.
void fillInBands(QPainter& painter, const QRectF& rect, const QBrush& brush);
// Fills a rectangle snapped to whole pixels (thin guide lines and bands stay crisp), in bands.
void fillPixelRect(QPainter& painter, const QRectF& rect, const QColor& fill);
// A capsule (fully rounded ends) filled with the colour.
void paintCapsule(QPainter& painter, const QRectF& rect, const QColor& fill);

// poor red, ok orange, good green.
QColor ratingColour(MetricRating rating);
// Green from 80, orange from 60, red below (a NaN is red).
QColor gradeColour(double overall);

// A font with extra letter spacing in points.
QFont tracked(QFont font, double spacing);

// printf-style with a full stop as decimal separator, as Qt text.
QString qformat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline QString qtext(const std::string& text) { return QString::fromStdString(text); }
// A rate rounded to the nearest whole number, halves away from zero; "—" for a value that
// is not finite or does not fit a 64-bit integer.
QString wholeNumberText(double value);

}  // namespace varn::ui

// Drawing helpers the painted views share: white at an opacity, capsules, rounded frames
// that are cheap to repaint at display rate, banded fills, tracked fonts and printf-style
// formatting into Qt text with a full stop as decimal separator. Main thread only.
#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

#include <string>

class QPainter;

namespace varn::ui {

// White at the given opacity (faint lines and texts on dark surfaces).
QColor white(double opacity);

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

// A font with extra letter spacing in points.
QFont tracked(QFont font, double spacing);

// printf-style with a full stop as decimal separator, as Qt text.
QString qformat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline QString qtext(const std::string& text) { return QString::fromStdString(text); }

}  // namespace varn::ui

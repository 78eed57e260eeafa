/*
 * Painting helpers built around cheap repaints. paintRoundedFrame keeps ready-made corner images
 * in a static cache and draws only the straight edges afresh, sending the tall ones through
 * fillInBands. fillPixelRect rounds to whole pixels and then uses the same banding. The remaining
 * helpers are small wrappers for colour, capsule, font and text.
 */
#include "Varn/ui/common/Painting.hpp"

#include "Varn/ui/common/Theme.hpp"
#include "core/base/Format.hpp"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>

namespace varn::ui {

QColor white(double opacity)
{
    return withOpacity(QColor(255, 255, 255), opacity);
}

void paintRoundedFrame(QPainter& painter, const QRectF& rect, double radius, const QColor& outside,
                       const QColor& border, double borderWidth)
{
    // The four corners drawn once per look: each square minus its quarter disc, with the
    // border's arc.
    static QHash<QString, std::array<QImage, 4>> cache;
    // The key holds every input the corner images depend on, with the colours' alpha included.
    const QString key =
        QStringLiteral("%1|%2|%3|%4").arg(radius).arg(outside.rgba()).arg(border.rgba()).arg(borderWidth);
    auto it = cache.find(key);
    if (it == cache.end()) {
        // Emptying the cache past 16 entries bounds it to 17 looks when sizes or colours keep
        // changing.
        if (cache.size() > 16) cache.clear();
        const int side = std::max(1, int(std::ceil(radius)));
        QImage corner(side, side, QImage::Format_ARGB32_Premultiplied);
        corner.fill(Qt::transparent);
        QPainter p(&corner);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath square;
        square.addRect(QRectF(0, 0, side, side));
        QPainterPath disc;
        // The disc is centred on the square's inner corner, so only its top-left quarter falls in
        // the image.
        disc.addEllipse(QRectF(0, 0, 2 * radius, 2 * radius));
        p.fillPath(square.subtracted(disc), outside);
        // Moving the arc in by half the pen width keeps the stroke inside the outline.
        const double inset = borderWidth / 2;
        p.setPen(QPen(border, borderWidth, Qt::SolidLine, Qt::FlatCap));
        // Angles are in sixteenths of a degree: start at the top and sweep 90 degrees
        // counter-clockwise to the left.
        p.drawArc(QRectF(inset, inset, 2 * (radius - inset), 2 * (radius - inset)), 90 * 16, 90 * 16);
        p.end();
        // The order is top left, top right, bottom left, bottom right, as the drawing below
        // expects.
        it = cache.insert(key, {corner, corner.mirrored(true, false), corner.mirrored(false, true),
                                corner.mirrored(true, true)});
    }
    const auto& c = *it;
    const QRect r = rect.toAlignedRect();
    const int side = c[0].width();
    painter.save();
    // The corners are drawn even where the caller's clip would exclude them; restore() brings that
    // clip back.
    painter.setClipping(false);
    painter.drawImage(QPoint(r.left(), r.top()), c[0]);
    painter.drawImage(QPoint(r.right() + 1 - side, r.top()), c[1]);
    painter.drawImage(QPoint(r.left(), r.bottom() + 1 - side), c[2]);
    painter.drawImage(QPoint(r.right() + 1 - side, r.bottom() + 1 - side), c[3]);
    // The straight edges of the border.
    const double bw = borderWidth;
    // The edges start and stop at the corner images, so a translucent border is not laid twice
    // over the arcs.
    painter.fillRect(QRectF(r.left() + side, r.top(), r.width() - 2 * side, bw), border);
    painter.fillRect(QRectF(r.left() + side, r.bottom() + 1 - bw, r.width() - 2 * side, bw), border);
    fillInBands(painter, QRectF(r.left(), r.top() + side, bw, r.height() - 2 * side), border);
    fillInBands(painter, QRectF(r.right() + 1 - bw, r.top() + side, bw, r.height() - 2 * side), border);
    painter.restore();
}

void fillInBands(QPainter& painter, const QRectF& rect, const QBrush& brush)
{
    constexpr double band = 64;
    // A height of 150 is filled as 64, 64 and 22 rows.
    for (double y = rect.top(); y < rect.bottom(); y += band)
        painter.fillRect(QRectF(rect.left(), y, rect.width(), std::min(band, rect.bottom() - y)), brush);
}

void fillPixelRect(QPainter& painter, const QRectF& rect, const QColor& fill)
{
    // Edges are rounded rather than the size, so rectangles sharing an edge meet without gap or
    // overlap.
    const int left = int(std::lround(rect.left()));
    const int right = int(std::lround(rect.right()));
    const int top = int(std::lround(rect.top()));
    const int bottom = int(std::lround(rect.bottom()));
    // A rectangle narrower than a pixel keeps one pixel, so a 1-point line never vanishes.
    const int width = std::max(rect.width() > 0 ? 1 : 0, right - left);
    // Only the width has a one-pixel minimum: a top of 4.1 and bottom of 4.4 both round to 4 and
    // draw nothing.
    if (width <= 0 || bottom <= top) return;
    fillInBands(painter, QRectF(left, top, width, bottom - top), fill);
}

void paintCapsule(QPainter& painter, const QRectF& rect, const QColor& fill)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    const double r = rect.height() / 2;
    painter.drawRoundedRect(rect, r, r);
    painter.restore();
}

// Works on its own copy, so the caller's font keeps its spacing.
QFont tracked(QFont font, double spacing)
{
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}

QString qformat(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const std::string text = vformat(fmt, args);
    va_end(args);
    return QString::fromStdString(text);
}

}  // namespace varn::ui

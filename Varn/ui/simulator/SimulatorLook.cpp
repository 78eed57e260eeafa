#include "Varn/ui/simulator/SimulatorLook.hpp"

#include "core/base/Format.hpp"

#include <QPainter>
#include <QHash>
#include <QBrush>
#include <QImage>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>

namespace varn::ui {

QPalette simulatorPalette()
{
    QPalette p;
    const QColor text(236, 236, 240);
    const QColor disabledText(112, 112, 118);
    p.setColor(QPalette::Window, QColor(30, 30, 32));
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(22, 22, 24));
    p.setColor(QPalette::AlternateBase, QColor(40, 40, 43));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(62, 62, 66));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(84, 84, 88));
    p.setColor(QPalette::Midlight, QColor(70, 70, 74));
    p.setColor(QPalette::Mid, QColor(46, 46, 50));
    p.setColor(QPalette::Dark, QColor(18, 18, 20));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(10, 132, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(52, 52, 56));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(128, 128, 134));
    p.setColor(QPalette::Link, QColor(10, 132, 255));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Button, QColor(48, 48, 52));
    return p;
}

QColor secondaryColour()
{
    return secondaryText(simulatorPalette());
}

QColor white(double opacity)
{
    return withOpacity(QColor(255, 255, 255), opacity);
}

QColor greyLevel(double level)
{
    const int v = int(std::lround(std::clamp(level, 0.0, 1.0) * 255));
    return QColor(v, v, v);
}

void paintPanelSurface(QPainter& painter, const QRectF& rect, double radius, double whiteLevel)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(greyLevel(whiteLevel));
    painter.drawRoundedRect(rect, radius, radius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(white(0.10), 1));
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    painter.restore();
}

void paintRoundedFrame(QPainter& painter, const QRectF& rect, double radius, const QColor& outside,
                       const QColor& border, double borderWidth)
{
    // The four corners drawn once per look: each square minus its quarter disc, with the
    // border's arc.
    static QHash<QString, std::array<QImage, 4>> cache;
    const QString key =
        QStringLiteral("%1|%2|%3|%4").arg(radius).arg(outside.rgba()).arg(border.rgba()).arg(borderWidth);
    auto it = cache.find(key);
    if (it == cache.end()) {
        if (cache.size() > 16) cache.clear();
        const int side = std::max(1, int(std::ceil(radius)));
        QImage corner(side, side, QImage::Format_ARGB32_Premultiplied);
        corner.fill(Qt::transparent);
        QPainter p(&corner);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath square;
        square.addRect(QRectF(0, 0, side, side));
        QPainterPath disc;
        disc.addEllipse(QRectF(0, 0, 2 * radius, 2 * radius));
        p.fillPath(square.subtracted(disc), outside);
        const double inset = borderWidth / 2;
        p.setPen(QPen(border, borderWidth, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(QRectF(inset, inset, 2 * (radius - inset), 2 * (radius - inset)), 90 * 16, 90 * 16);
        p.end();
        it = cache.insert(key, {corner, corner.mirrored(true, false), corner.mirrored(false, true),
                                corner.mirrored(true, true)});
    }
    const auto& c = *it;
    const QRect r = rect.toAlignedRect();
    const int side = c[0].width();
    painter.save();
    painter.setClipping(false);
    painter.drawImage(QPoint(r.left(), r.top()), c[0]);
    painter.drawImage(QPoint(r.right() + 1 - side, r.top()), c[1]);
    painter.drawImage(QPoint(r.left(), r.bottom() + 1 - side), c[2]);
    painter.drawImage(QPoint(r.right() + 1 - side, r.bottom() + 1 - side), c[3]);
    // The straight edges of the border.
    const double bw = borderWidth;
    painter.fillRect(QRectF(r.left() + side, r.top(), r.width() - 2 * side, bw), border);
    painter.fillRect(QRectF(r.left() + side, r.bottom() + 1 - bw, r.width() - 2 * side, bw), border);
    fillInBands(painter, QRectF(r.left(), r.top() + side, bw, r.height() - 2 * side), border);
    fillInBands(painter, QRectF(r.right() + 1 - bw, r.top() + side, bw, r.height() - 2 * side), border);
    painter.restore();
}

void fillInBands(QPainter& painter, const QRectF& rect, const QBrush& brush)
{
    constexpr double band = 64;
    for (double y = rect.top(); y < rect.bottom(); y += band)
        painter.fillRect(QRectF(rect.left(), y, rect.width(), std::min(band, rect.bottom() - y)), brush);
}

void fillPixelRect(QPainter& painter, const QRectF& rect, const QColor& fill)
{
    const int left = int(std::lround(rect.left()));
    const int right = int(std::lround(rect.right()));
    const int top = int(std::lround(rect.top()));
    const int bottom = int(std::lround(rect.bottom()));
    // A rectangle narrower than a pixel keeps one pixel, so a 1-point line never vanishes.
    const int width = std::max(rect.width() > 0 ? 1 : 0, right - left);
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

QColor ratingColour(MetricRating rating)
{
    switch (rating) {
    case MetricRating::poor: return colour(NamedColour::red);
    case MetricRating::ok: return colour(NamedColour::orange);
    case MetricRating::good: return colour(NamedColour::green);
    }
    return colour(NamedColour::red);
}

QColor gradeColour(double overall)
{
    if (overall >= 80) return colour(NamedColour::green);
    if (overall >= 60) return colour(NamedColour::orange);
    return colour(NamedColour::red);
}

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

QString wholeNumberText(double value)
{
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return missingValue();
    return QString::number(static_cast<long long>(std::llround(value)));
}

}  // namespace varn::ui

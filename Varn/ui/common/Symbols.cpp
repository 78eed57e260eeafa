/*
 * Turns a symbol name and a colour into a pixmap, trying the sources in a fixed order: a shape
 * drawn in code, the tinted Adwaita icon, the table's glyph, and a small dot for an unknown name.
 * symbolPixmap() does this and keeps its results in a cache shared by all callers; the icon
 * functions call it at ratios 1 and 2. The cache has no lock and QPixmap belongs to the GUI
 * thread, so calls must come from there.
 */
#include "Varn/ui/common/Symbols.hpp"

#include <QFile>
#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <array>
#include <cmath>

namespace varn::ui {

namespace {

// How a glyph sits in its circle when no theme icon stands for the symbol.
enum class Circle { none, outline, filled };

// One row of the table below. The pointers refer to string literals and are not owned. `circle`
// matters only when the glyph is used, and is left out where the glyph stands bare.
struct SymbolSource {
    const char* theme;  // Adwaita symbolic icon name, without "-symbolic"; null: always the glyph
    const char* glyph;  // drawn in the default font when the theme icon is missing
    Circle circle = Circle::none;
};

// Built on the first call and only read afterwards. Every call returns the same object, so
// iterators from separate calls may be compared, as symbolPixmap() does. A name listed twice would
// keep its later row.
const QHash<QString, SymbolSource>& symbolTable()
{
    static const QHash<QString, SymbolSource> table = {
        {"antenna.radiowaves.left.and.right", {"network-wireless", "\u25CE"}},
        {"arrow.clockwise", {"object-rotate-right", "\u21BB"}},
        {"arrow.counterclockwise", {"object-rotate-left", "\u21BA"}},
        {"arrow.counterclockwise.circle", {"edit-undo", "\u21BA"}},
        {"arrow.counterclockwise.circle.fill", {"edit-undo", "\u21BA"}},
        {"arrow.down", {"go-down", "\u2193"}},
        {"arrow.up", {"go-up", "\u2191"}},
        {"arrow.left", {"go-previous", "\u2190"}},
        {"arrow.right", {"go-next", "\u2192"}},
        {"arrow.forward.to.line", {"go-last", "\u21E5"}},
        {"arrow.left.and.right", {"object-flip-horizontal", "\u2194"}},
        {"arrow.left.arrow.right", {"object-flip-horizontal", "\u21C4"}},
        {"arrow.left.and.right.righttriangle.left.righttriangle.right", {"object-flip-horizontal", "\u21D4"}},
        {"arrow.up.and.down", {"object-flip-vertical", "\u2195"}},
        {"arrow.uturn.backward", {"edit-undo", "\u21B6"}},
        {"bolt", {"thunderbolt", "\u26A1"}},
        {"bolt.horizontal.circle", {"network-transmit-receive", "\u21C6"}},
        {"bolt.horizontal.fill", {"network-transmit-receive", "\u21C6"}},
        {"bolt.slash.fill", {"network-offline", "\u2300"}},
        {"bookmark.fill", {"user-bookmarks", "\u2691"}},
        {"cable.connector", {"network-wired", "\u2301"}},
        {"cable.connector.slash", {"network-wired-disconnected", "\u2300"}},
        {"camera", {"camera-photo", "\u25A3"}},
        {"camera.badge.ellipsis", {"camera-photo", "\u2026"}},
        {"camera.fill", {"camera-photo", "\u25A3"}},
        {"camera.metering.center.weighted", {"find-location", "\u25CE"}},
        {"camera.viewfinder", {"zoom-fit-best", "\u2B1A"}},
        {"checklist", {"view-list-bullet", "\u2611"}},
        {"checkmark.circle", {"object-select", "\u2713"}},
        {"chevron.down", {"pan-down", "\u25BE"}},
        {"chevron.up", {"pan-up", "\u25B4"}},
        {"chevron.left", {"pan-start", "\u25C2"}},
        {"chevron.right", {"pan-end", "\u25B8"}},
        {"circle.fill", {"media-record", "\u25CF"}},
        {"cloud.fill", {"weather-overcast", "\u2601"}},
        {"dial.high", {"power-profile-performance", "\u25D4"}},
        {"dial.medium", {"power-profile-balanced", "\u25D1"}},
        {"dot.radiowaves.left.and.right", {"network-wireless", "\u25C9"}},
        {"exclamationmark.octagon.fill", {"process-stop", "\u26D4"}},
        {"exclamationmark.triangle", {"dialog-warning", "\u26A0"}},
        {"exclamationmark.triangle.fill", {"dialog-warning", "\u26A0"}},
        {"eye", {"view-reveal", "\u25C9"}},
        {"eye.slash", {"view-conceal", "\u2298"}},
        {"figure.stand", {"avatar-default", "\u2687"}},
        {"figure.walk", {"avatar-default", "\u2687"}},
        {"figure.walk.motion", {"avatar-default", "\u2687"}},
        {"film", {"video-x-generic", "\U0001F39E"}},
        {"gearshape", {"emblem-system", "\u2699"}},
        {"gauge.with.dots.needle.67percent", {"power-profile-performance", "\u25D5"}},
        {"hand.point.up.left", {"input-touchpad", "\u261D"}},
        {"hand.raised.fill", {"process-stop", "\u270B"}},
        {"hare", {"media-seek-forward", "\u00BB"}},
        {"hourglass", {"appointment-soon", "\u231B"}},
        {"info.circle", {"help-about", "\u24D8"}},
        {"list.bullet.rectangle", {"view-list-bullet", "\u2630"}},
        {"location.north.line", {"go-top", "\u2912"}},
        {"lock.fill", {"changes-prevent", "\U0001F512"}},
        {"lock.open", {"changes-allow", "\U0001F513"}},
        {"lock.shield", {"security-high", "\u26E8"}},
        {"lock.slash.fill", {"changes-allow", "\u2298"}},
        {"magnifyingglass", {"system-search", "\u2315"}},
        {"minus", {"list-remove", "\u2212"}},
        {"moon.zzz", {"weather-clear-night", "\u263E"}},
        {"person.fill.viewfinder", {"avatar-default", "\u2687"}},
        {"pianokeys", {"input-keyboard", "\U0001F3B9"}},
        {"play.fill", {"media-playback-start", "\u25B6"}},
        {"plus", {"list-add", "+"}},
        {"powersleep", {"night-light", "\u263E"}},
        {"questionmark.circle", {nullptr, "?", Circle::outline}},
        {"questionmark.circle.fill", {nullptr, "?", Circle::filled}},
        {"record.circle", {"media-record", "\u25C9"}},
        {"rectangle.dashed", {"edit-select-all", "\u2B1A"}},
        {"rectangle.split.2x1", {"view-dual", "\u25EB"}},
        {"rectangle.split.3x1", {"view-continuous", "\u2AFC"}},
        {"repeat", {"media-playlist-repeat", "\u21BB"}},
        {"ruler", {"document-page-setup", "\U0001F4CF"}},
        {"scope", {"find-location", "\u2316"}},
        {"slider.horizontal.3", {"emblem-system", "\u2630"}},
        {"square.and.arrow.up", {"document-send", "\u2B06"}},
        {"stop.circle.fill", {"media-playback-stop", "\u25A0"}},
        {"stop.fill", {"media-playback-stop", "\u25A0"}},
        {"stopwatch", {"alarm", "\u23F1"}},
        {"timer", {"alarm", "\u23F1"}},
        {"tortoise", {"emoji-nature", "\u2022"}},
        {"video", {"camera-video", "\u25B6"}},
        {"video.fill", {"camera-video", "\u25B6"}},
        {"video.slash", {"camera-disabled", "\u2298"}},
        {"video.slash.fill", {"camera-disabled", "\u2298"}},
        {"viewfinder", {"zoom-fit-best", "\u2B1A"}},
        {"wand.and.stars", {nullptr, "\u2726"}},
        {"waveform", {"multimedia-volume-control", "\u223F"}},
        {"waveform.path.ecg", {"utilities-system-monitor", "\u223F"}},
        {"wind", {"weather-windy", "\u224B"}},
        {"wrench.adjustable", {"preferences-system", "\u2692"}},
        {"wrench.and.screwdriver.fill", {"preferences-system", "\u2692"}},
        {"xmark.circle.fill", {nullptr, "\u00D7", Circle::filled}},
    };
    return table;
}

// The symbolic PNGs of the installed Adwaita theme, nearest size at or above the request.
QString themeFile(const char* name, int pixels)
{
    static const std::array<int, 6> sizes = {16, 24, 32, 48, 64, 96};
    static const std::array<const char*, 9> contexts = {"actions", "status", "devices", "emblems", "apps",
                                                        "places", "categories", "mimetypes", "ui"};
    // An empty path sends symbolPixmap() on to the glyph.
    if (!name) return {};
    for (const int size : sizes) {
        // A request for 20 pixels skips 16 and starts at 24; one for 200 tries only 96, which is
        // then scaled up. An icon that exists only in skipped sizes counts as missing.
        if (size < pixels && size != sizes.back()) continue;
        // All contexts are tried before the next size, so a close size counts for more than the
        // context, and within a size the earlier context wins.
        for (const char* context : contexts) {
            const QString path = QStringLiteral("/usr/share/icons/Adwaita/%1x%1/%2/%3-symbolic.symbolic.png")
                                     .arg(size)
                                     .arg(QLatin1String(context), QLatin1String(name));
            if (QFile::exists(path)) return path;
        }
    }
    return {};
}

// A four-pointed sparkle of radius `r` around `centre`, its sides curving in.
QPainterPath sparkle(QPointF centre, double r)
{
    // Each side is a curve from tip to tip with the centre as its control point. Its middle lies
    // at (r/4, r/4) from the centre, where a straight side would pass through (r/2, r/2).
    QPainterPath path(centre + QPointF(0, -r));
    path.quadTo(centre, centre + QPointF(r, 0));
    path.quadTo(centre, centre + QPointF(0, r));
    path.quadTo(centre, centre + QPointF(-r, 0));
    path.quadTo(centre, centre + QPointF(0, -r));
    return path;
}

// A wand with two sparkles, unlike the theme's star (which the bookmark of a marker would
// otherwise share).
void drawWand(QPainter& painter, double s, const QColor& tint)
{
    // All measures are fractions of the side, so the wand scales with it; the stroke is an eighth
    // of the side but at least one pixel, which keeps it visible at small sizes.
    painter.setPen(QPen(tint, std::max(1.0, s / 8.0), Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(s * 0.12, s * 0.88), QPointF(s * 0.58, s * 0.42));
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    // This sparkle spans 0.46 to 0.98 of the side across and 0.02 to 0.54 down, so its tips stay
    // inside the pixmap.
    painter.drawPath(sparkle(QPointF(s * 0.72, s * 0.28), s * 0.26));
    painter.drawPath(sparkle(QPointF(s * 0.26, s * 0.24), s * 0.13));
}

// Symbols the theme has no fitting icon for, drawn here: true when `name` is one of them.
bool drawSymbol(const QString& name, QPainter& painter, int side, const QColor& tint)
{
    if (name == QLatin1String("wand.and.stars")) {
        drawWand(painter, side, tint);
        return true;
    }
    if (name != QLatin1String("info.circle")) return false;
    // The theme's "information" icon is a light bulb; help buttons and log rows want the
    // encircled "i".
    const double s = side;
    // One pixel up to a side of 12, then growing with it: 2 pixels at 24.
    const double stroke = std::max(1.0, s / 12.0);
    painter.setPen(QPen(tint, stroke));
    painter.setBrush(Qt::NoBrush);
    // The pen straddles the outline, so the rectangle is inset by half a stroke. At a side of 24
    // it starts at 1.96 and is 20.08 wide, which puts the ring's outer edge at 0.96 and 23.04, a
    // margin of 4% all round.
    painter.drawEllipse(QRectF(stroke / 2 + s * 0.04, stroke / 2 + s * 0.04, s * 0.92 - stroke, s * 0.92 - stroke));
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    // The stem's width also sets the dot's. At a side of 24 it is 2.88: the dot runs from 5.28 to
    // about 8.74 down, the stem from 9.84 to 18.48.
    const double w = std::max(1.0, s * 0.12);
    painter.drawEllipse(QRectF(s / 2 - w * 0.6, s * 0.22, w * 1.2, w * 1.2));
    painter.drawRoundedRect(QRectF(s / 2 - w / 2, s * 0.41, w, s * 0.36), w / 3, w / 3);
    return true;
}

}  // namespace

// Tells only whether the table has the name; symbolPixmap() still returns a picture, the dot, for
// one it lacks.
bool hasSymbol(const QString& name)
{
    return symbolTable().contains(name);
}

// `pixelSize` is in logical pixels. The result carries the device pixel ratio, so it shows at that
// size on a dense screen.
QPixmap symbolPixmap(const QString& name, const QColor& tint, int pixelSize, qreal devicePixelRatio)
{
    // Views that redraw at the simulation's rate ask for the same few symbols again and
    // again: draw each name, tint and size once.
    static QHash<QString, QPixmap> cache;
    // Everything that affects the picture must be in the key, or callers would get one drawn for
    // other settings; rgba() includes the tint's alpha.
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(name).arg(tint.rgba()).arg(pixelSize).arg(devicePixelRatio);
    if (const auto hit = cache.constFind(key); hit != cache.constEnd()) return *hit;
    // The whole cache goes at once, which costs only redrawing. Pixmaps already handed out stay
    // valid, since QPixmap shares its data by reference count.
    if (cache.size() > 512) cache.clear();

    // A size of 15 at ratio 1.25 is 18.75 and becomes 19. The minimum of 1 keeps the pixmap from
    // being null, which a painter cannot draw on.
    const int side = std::max(1, static_cast<int>(std::lround(pixelSize * devicePixelRatio)));
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    // Comes before the theme lookup, so these names keep their own shape even where the theme has
    // an icon.
    if (drawSymbol(name, painter, side, tint)) {
        // The painter must let go of the pixmap before it is copied into the cache.
        painter.end();
        pixmap.setDevicePixelRatio(devicePixelRatio);
        cache.insert(key, pixmap);
        return pixmap;
    }
    const auto it = symbolTable().find(name);
    const QString file = it == symbolTable().end() ? QString() : themeFile(it->theme, side);
    QPixmap source;
    // A file that fails to load leaves `source` null and falls through to the glyph, just like a
    // missing one.
    if (!file.isEmpty()) source.load(file);
    if (!source.isNull()) {
        painter.drawPixmap(QRect(0, 0, side, side), source);
        // The theme's symbolic icons are one grey with alpha: keep the alpha, take the tint.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // SourceIn multiplies the tint by the alpha already in the pixmap, so the colour appears
        // only where the icon was drawn, and a translucent tint makes it fainter still.
        painter.fillRect(pixmap.rect(), tint);
    } else if (it != symbolTable().end() && it->circle != Circle::none) {
        // A bold glyph in a ring, or knocked out of a disc.
        const qreal stroke = std::max<qreal>(1.0, side / 12.0);
        // With a side of 24 the stroke is 2, the ring 20 across and the glyph 24 * 5 / 8 = 15
        // pixels high, which leaves it room inside.
        const QRectF ring = QRectF(pixmap.rect()).adjusted(stroke, stroke, -stroke, -stroke);
        QFont f;
        f.setBold(true);
        f.setPixelSize(std::max(1, side * 5 / 8));
        painter.setFont(f);
        if (it->circle == Circle::outline) {
            painter.setPen(QPen(tint, stroke));
            painter.setBrush(Qt::NoBrush);
            // Inset by half a stroke, so that the line's outer edge falls on the ring's rectangle.
            painter.drawEllipse(ring.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2));
            painter.drawText(ring, Qt::AlignCenter, QString::fromUtf8(it->glyph));
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(tint);
            painter.drawEllipse(ring);
            // Clear erases whatever the glyph covers, so the background shows through it. The disc
            // must be painted first, and the pen's colour does not show.
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            painter.setPen(Qt::black);
            painter.drawText(ring, Qt::AlignCenter, QString::fromUtf8(it->glyph));
        }
    } else if (it != symbolTable().end()) {
        QFont f;
        // Without a circle the glyph can be larger: 24 * 4 / 5 = 19 pixels. The minimum of 1 is
        // there because a font's pixel size must be above zero.
        f.setPixelSize(std::max(1, side * 4 / 5));
        painter.setFont(f);
        painter.setPen(tint);
        painter.drawText(pixmap.rect(), Qt::AlignCenter, QString::fromUtf8(it->glyph));
    } else {
        // An unknown name gives a centred dot, 0.3 of the side across, so the caller still gets a
        // picture of the requested size.
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawEllipse(QRectF(side * 0.35, side * 0.35, side * 0.3, side * 0.3));
    }
    painter.end();
    // Set only after drawing: until then the painter works in device pixels, in which `side` is
    // measured.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    cache.insert(key, pixmap);
    return pixmap;
}

QIcon symbolIcon(const QString& name, const QColor& tint, int pixelSize)
{
    QIcon icon;
    // Both pixmaps have the same logical size; QIcon picks the one that suits the screen's ratio.
    icon.addPixmap(symbolPixmap(name, tint, pixelSize, 1.0));
    icon.addPixmap(symbolPixmap(name, tint, pixelSize, 2.0));
    return icon;
}

// Places the symbol at the top left of a transparent canvas of labelledSymbolSize(), once for each
// ratio; the rest of the canvas stays empty as padding.
QIcon labelledSymbolIcon(const QString& name, const QColor& tint, int pixelSize)
{
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) {
        const QPixmap symbol = symbolPixmap(name, tint, pixelSize, ratio);
        const QSize size = labelledSymbolSize(pixelSize);
        QPixmap padded(static_cast<int>(std::lround(size.width() * ratio)),
                       static_cast<int>(std::lround(size.height() * ratio)));
        padded.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the pixmap gets its ratio and is copied into
            // the icon.
            QPainter painter(&padded);
            // The target is given in device pixels because the symbol already carries its ratio
            // and the canvas does not yet. At size 16 and ratio 2, drawing at a mere point would
            // shrink the 32-pixel symbol to 16.
            painter.drawPixmap(QRect(0, 0, symbol.width(), symbol.height()), symbol);
        }
        padded.setDevicePixelRatio(ratio);
        icon.addPixmap(padded);
    }
    return icon;
}

}  // namespace varn::ui

/*
 * Computes the preview's layout, opacity and box motion from plain numbers. The free functions
 * keep no state; only the smoother does, remembering its last result, so each rectangle that moves
 * on its own needs its own instance.
 */
#include "Varn/ui/operator/PreviewGeometry.hpp"

#include <cmath>

namespace varn::ui::preview {

QRectF videoRect(const QSizeF& area, double frameWidth, double frameHeight)
{
    const double W = area.width();
    const double H = area.height();
    // The negated comparisons also catch NaN frame sizes, which would pass a plain <= 0 test.
    if (!(frameWidth > 0) || !(frameHeight > 0) || W <= 0 || H <= 0) return {0, 0, W, H};
    const double a = frameWidth / frameHeight;
    double w, h;
    // A 16:9 frame in a 1000 by 1000 area is the wider one: it becomes 1000 by 562.5, with bars of
    // 218.75 above and below.
    if (a > W / H) {
        w = W;
        h = W / a;
    } else {
        w = H * a;
        h = H;
    }
    return {(W - w) * 0.5, (H - h) * 0.5, w, h};
}

std::optional<QPointF> imagePoint(const QPointF& point, const QRectF& video)
{
    if (video.width() <= 0 || video.height() <= 0) return std::nullopt;
    if (point.x() < video.left() || point.y() < video.top() || point.x() >= video.left() + video.width() ||
        point.y() >= video.top() + video.height())
        return std::nullopt;
    return QPointF((point.x() - video.left()) / video.width(), (point.y() - video.top()) / video.height());
}

QRectF mapBox(const NormalizedRect& box, const QSizeF& video)
{
    // The top edge is measured down from 1: y 0.2 with height 0.3 starts at 0.5 of the picture's
    // height.
    return {box.x * video.width(), (1 - box.y - box.height) * video.height(), box.width * video.width(),
            box.height * video.height()};
}

double targetX(double width, double panTrim, double panLeadOffset)
{
    return (0.5 + 0.5 * (panTrim + panLeadOffset)) * width;
}

double stillnessFade(double now, double changedAt)
{
    constexpr double rest = 0.35;
    const double e = now - changedAt;
    if (changedAt <= 0 || e < 0 || e >= 1.3) return rest;
    if (e <= 0.5) return 0.7;
    const double t = (e - 0.5) / 0.8;
    // Smoothstep has zero slope at both ends; 0.9 s after the change t and s are 0.5, giving
    // 0.525.
    const double s = t * t * (3 - 2 * t);
    return rest + 0.35 * (1 - s);
}

double quantizeOpacity(double opacity)
{
    // 0.35 becomes 22/64, or 0.34375.
    return std::round(opacity * 64) / 64;
}

NormalizedRect DisplayRectSmoother::step(const NormalizedRect& target, double dt)
{
    NormalizedRect result = target;
    // The first call, and any call without elapsed time, takes the target as it is.
    if (current && dt > 0) {
        const double dx = target.midX() - current->midX();
        const double dy = target.midY() - current->midY();
        if (std::hypot(dx, dy) <= snapDistance) {
            // Depending on dt makes the glide independent of the tick rate; a step of one tau
            // covers about 63% of the distance.
            const double alpha = 1 - std::exp(-dt / tau);
            result.x = current->x + (target.x - current->x) * alpha;
            result.y = current->y + (target.y - current->y) * alpha;
            result.width = current->width + (target.width - current->width) * alpha;
            result.height = current->height + (target.height - current->height) * alpha;
        }
    }
    current = result;
    return result;
}

}  // namespace varn::ui::preview

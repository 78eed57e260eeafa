// Where things lie in the live preview, as pure functions: the picture's rectangle inside
// the preview (the camera's aspect fitted and centred), a click turned into image
// coordinates (origin top left), perception's boxes (origin bottom left) flipped into the
// picture, the framing target's x, the stillness band's fade after a change of the
// stillness-zone setting, and the small exponential smoother that lets boxes glide between
// control ticks.
#pragma once

#include "core/perception/NormalizedRect.hpp"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace varn::ui::preview {

// The frame's aspect fitted into `area` and centred; the whole area when a side of the
// frame size is not positive.
QRectF videoRect(const QSizeF& area, double frameWidth, double frameHeight);

// A click at `point` (the preview's coordinates, origin top left) in image-normalised
// coordinates with the origin at the top left of the picture; none outside the picture (its
// right and bottom edges count as outside), so a click on a letterbox bar goes nowhere.
std::optional<QPointF> imagePoint(const QPointF& point, const QRectF& video);

// A box of perception (origin bottom left, y up) in a picture `video` large (origin top left).
QRectF mapBox(const NormalizedRect& box, const QSizeF& video);

// The framing target's x in a picture `width` wide: trim plus lead, in error units where -1
// and 1 are the picture's edges.
double targetX(double width, double panTrim, double panLeadOffset);

// The stillness band's opacity `elapsed` seconds after the stillness-zone setting changed
// (`changedAt` 0 or less: never): 0.7 for half a second, then a smooth fall to 0.35 over
// 0.8 s; 0.35 otherwise.
double stillnessFade(double now, double changedAt);
// An opacity rounded to a multiple of 1/64, halves away from zero.
double quantizeOpacity(double opacity);

// Eases a rectangle towards its target: an exponential approach with time constant `tau`; a
// jump of the centre farther than `snapDistance` is taken at once. Works in image-normalised
// units, before the box is flipped and scaled.
struct DisplayRectSmoother {
    double tau = 0.1;
    double snapDistance = 0.25;
    std::optional<NormalizedRect> current;

    NormalizedRect step(const NormalizedRect& target, double dt);
    void reset() { current.reset(); }
};

}  // namespace varn::ui::preview

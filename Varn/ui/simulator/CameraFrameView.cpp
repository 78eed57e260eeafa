/*
 * Paints the tracking view from model values read again at each paint. refresh() decides whether a
 * model change calls for a repaint and starts a cross-fade when the walking side changes;
 * paintEvent() then lays down margins and title, and paintFrame() stacks guides, subject, border
 * and HUD in that order. Two caches spare repeated drawing: one background pixmap for the current
 * size and window colour, and a small set of subject sprites. The HUD's wording and colours are
 * worked out from a plain HudState, apart from any painter.
 */
#include "Varn/ui/simulator/CameraFrameView.hpp"

#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/simulator/SimulatorControls.hpp"
#include "Varn/ui/simulator/SimulatorLook.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace varn::ui {

namespace {

using Field = SimulatorModel::Field;

constexpr double corner = 10;
constexpr double titleGap = 8;
constexpr double glowRadius = 6;

// Shared by frameRect() and paintEvent(), which must measure the same title height or the title
// would drift off its place above the frame.
QFont titleFont()
{
    return tracked(ui::font(TextStyle::subheadline, QFont::DemiBold), 1.0);
}

// Gives the HUD's status line and the painted figure the same colour for the same lock state.
QColor stateColour(bool locked)
{
    return colour(locked ? NamedColour::green : NamedColour::orange);
}

// Blurs an image's alpha (premultiplied ARGB) with three box passes each way: close to
// a Gaussian of about half the radius.
void blur(QImage& image, int radius)
{
    if (radius <= 0) return;
    const int w = image.width();
    const int h = image.height();
    // Holds the original values of one channel along one row or column; the window has to sum
    // these while the pixels themselves are already being overwritten.
    std::vector<int> line(std::size_t(std::max(w, h)));
    auto pass = [&](bool horizontal) {
        const int outer = horizontal ? h : w;
        const int inner = horizontal ? w : h;
        for (int o = 0; o < outer; ++o) {
            auto at = [&](int i) -> QRgb& {
                return horizontal ? reinterpret_cast<QRgb*>(image.scanLine(o))[i]
                                  : reinterpret_cast<QRgb*>(image.scanLine(i))[o];
            };
            // All four bytes, alpha included, go through the same window and the same rounding
            // down, so no colour byte can end up above its alpha and the result stays valid
            // premultiplied ARGB.
            for (int channel = 0; channel < 4; ++channel) {
                const int shift = channel * 8;
                for (int i = 0; i < inner; ++i) line[std::size_t(i)] = int((at(i) >> shift) & 0xff);
                int sum = 0;
                // This is the window around pixel 0. Samples beyond the edge count as 0 while the
                // divisor stays 2 * radius + 1, so the image fades towards its borders. With
                // radius 3 the window spans 7 pixels: a lone value of 70 becomes 10 in each of the
                // 7 pixels around it.
                for (int i = -radius; i <= radius; ++i) sum += i >= 0 && i < inner ? line[std::size_t(i)] : 0;
                for (int i = 0; i < inner; ++i) {
                    const int v = sum / (2 * radius + 1);
                    at(i) = (at(i) & ~(QRgb(0xff) << shift)) | (QRgb(v) << shift);
                    // The sum slides along instead of being added up anew: after pixel i it loses
                    // i - radius and gains i + radius + 1, so the cost per pixel does not grow
                    // with the radius.
                    const int leaving = i - radius;
                    const int entering = i + radius + 1;
                    if (leaving >= 0) sum -= line[std::size_t(leaving)];
                    if (entering < inner) sum += line[std::size_t(entering)];
                }
            }
        }
    };
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
}

// The 9 and 3 repeat what paintHud() passes when it draws a badge, and the 10 is its 5 px of
// padding on both sides. If one place changes without the other, the box no longer fits its text.
double badgeWidth(const HudLine& line, const QFont& font)
{
    return symbolTextWidth(line.symbol, line.text, font, 9, 3) + 10;
}

}  // namespace

QPainterPath personSilhouette(const QRectF& rect)
{
    const double w = rect.width();
    const double h = rect.height();
    const double cx = rect.center().x();
    const double y0 = rect.top();
    const double yb = rect.bottom();
    // The head is limited by the height or the width, whichever gives the smaller circle: a 100 x
    // 300 box gives min(102, 42) = 42.
    const double dh = std::min(0.34 * h, 0.42 * w);
    const double headTop = y0 + 0.02 * h;
    // The torso begins a tenth of the head's diameter above the chin, so the two shapes overlap
    // and no gap shows at the neck.
    const double ys = (headTop + dh) - 0.1 * dh;
    const double b = 0.48 * w;
    const double n = 0.22 * dh;
    // The head runs the same way round as the torso below, so where they overlap the
    // winding adds up instead of cancelling and the figure has no hole at the neck.
    QPainterPath head;
    head.addEllipse(QRectF(cx - dh / 2, headTop, dh, dh));
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addPath(head.toReversed());
    path.moveTo(cx - n, ys);
    // The control point lies level with the neck, so the curve leaves it horizontally and drops by
    // a tenth of the height towards the shoulder.
    path.quadTo(cx - 0.7 * b, ys, cx - b, ys + 0.1 * h);
    path.lineTo(cx - b, yb);
    path.lineTo(cx + b, yb);
    path.lineTo(cx + b, ys + 0.1 * h);
    path.quadTo(cx + 0.7 * b, ys, cx + n, ys);
    path.closeSubpath();
    return path;
}

namespace framegeometry {

double targetX(double w, double panTrim, double leadOffset)
{
    // For a width of 960, a trim of 0.1 and a lead of 0.05 the target lies at 480 + 0.15 * 480 =
    // 552.
    return w / 2 + (panTrim + leadOffset) * w / 2;
}

double subjectX(double w, double apparentErrorX)
{
    // The limit lets the centre go slightly past the edge and no further: at a width of 960 it
    // stops at 984 on the right and at -24 on the left.
    return w / 2 + std::clamp(apparentErrorX, -1.05, 1.05) * w / 2;
}

int walkingDirection(double speed)
{
    if (speed > 0.4) return 1;
    if (speed < -0.4) return -1;
    return 0;
}

QRectF fitFrame(const QRectF& area)
{
    // An empty area gives an empty frame, for which paintEvent() stops after the title.
    if (area.width() <= 0 || area.height() <= 0) return {area.topLeft(), QSizeF(0, 0)};
    double w = area.width();
    double h = w * 9.0 / 16.0;
    // The width leads unless the height it asks for is too great. An area of 960 x 400 would need
    // 540, so the height leads instead and the frame becomes about 711 x 400, with some 124 px
    // free on either side.
    if (h > area.height()) {
        h = area.height();
        w = h * 16.0 / 9.0;
    }
    return {area.left() + (area.width() - w) / 2, area.top() + (area.height() - h) / 2, w, h};
}

}  // namespace framegeometry

HudState HudState::of(const SimulatorModel& m)
{
    HudState s;
    s.locked = m.locked();
    s.occluded = m.occluded();
    s.confidence = m.observation().confidence;
    s.nudging = m.nudging();
    s.apparentErrorX = m.apparentErrorX();
    s.panCommand = m.panVelocityCommand();
    s.vMax = m.params().vMax;
    s.panTrim = m.panTrim();
    s.leadOffset = m.panLeadOffset();
    s.lowHeadroom = m.isLowHeadroom();
    s.overDemand = m.overDemand();
    return s;
}

HudContent HudContent::of(const HudState& s)
{
    HudContent hud;
    const QColor state = stateColour(s.locked);
    const QColor orange = colour(NamedColour::orange);
    // The lock wins over occlusion, and LOST is what remains when neither holds. OCCLUDED and LOST
    // both come out orange, so only symbol and wording tell them apart.
    if (s.locked) hud.left.push_back({QStringLiteral("lock.fill"), QStringLiteral("LOCKED"), state, false});
    else if (s.occluded) hud.left.push_back({QStringLiteral("cloud.fill"), QStringLiteral("OCCLUDED"), state, false});
    else hud.left.push_back({QStringLiteral("lock.slash.fill"), QStringLiteral("LOST"), state, false});
    hud.left.push_back({{}, qformat("conf %.0f%%", s.confidence * 100), white(0.70), false});
    if (s.nudging)
        hud.left.push_back({QStringLiteral("magnifyingglass"), QStringLiteral("SEARCH NUDGE"), colour(NamedColour::yellow), true});

    // Orange stands unless the command is small: below 0.05 it is grey, below half of vMax cyan.
    // With vMax at 24, a command of -11.9 is cyan and one of -12 is orange.
    QColor panColour = orange;
    if (std::fabs(s.panCommand) < 0.05) panColour = white(0.55);
    else if (std::fabs(s.panCommand) < 0.5 * s.vMax) panColour = colour(NamedColour::cyan);
    // The space flag keeps a column free for the sign, giving " 0.250" and "-0.250", so positive
    // and negative values have the same number of characters.
    hud.right.push_back({{}, qformat("errX % .3f", s.apparentErrorX), white(0.85), false});
    hud.right.push_back({{}, qformat("pan % .2f \u00b0/s", s.panCommand), panColour, false});
    if (std::fabs(s.panTrim) > 0.000001)
        hud.right.push_back({{}, qformat("trim % .2f", s.panTrim), colour(NamedColour::cyan), false});
    if (std::fabs(s.leadOffset) > 0.001)
        hud.right.push_back({{}, qformat("lead % .2f", s.leadOffset), colour(NamedColour::mint), false});
    if (s.lowHeadroom)
        hud.right.push_back({QStringLiteral("gauge.with.dots.needle.67percent"), QStringLiteral("LOW HEADROOM"), orange, true});
    if (s.overDemand)
        hud.right.push_back({QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("SLIP RISK"), orange, true});
    return hud;
}

CameraFrameView::CameraFrameView(SimulatorModel& model, QWidget* parent)
    : QWidget(parent), model_(model), fade_(new QVariantAnimation(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Qt no longer clears the widget before a paint, which is why paintEvent() also fills the
    // margins; a pixel left out there would keep its old content.
    setAttribute(Qt::WA_OpaquePaintEvent);
    fade_->setDuration(250);
    fade_->setEasingCurve(QEasingCurve::InOutQuad);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        fadeIn_ = v.toDouble();
        update();
    });
    // The shading starts on the current side with fadeIn_ already at 1, so a subject who is
    // walking when the view is built gets no fade.
    shadeSide_ = model_.locked() ? framegeometry::walkingDirection(model_.subjectSpeedDegPerSec()) : 0;
}

void CameraFrameView::refresh(const FieldSet& changed)
{
    // `params` belongs here because the stillness band and the colour of the pan reading depend on
    // it.
    if (!changed.hasAny({Field::apparentErrorX, Field::observation, Field::locked, Field::occluded, Field::nudging,
                         Field::overDemand, Field::subjectSpeedDegPerSec, Field::panLeadOffset, Field::panTrim,
                         Field::panVelocityCommand, Field::params}))
        return;
    // The looking room fades in, out or across when the walking direction changes.
    const int side = model_.locked() ? framegeometry::walkingDirection(model_.subjectSpeedDegPerSec()) : 0;
    // Without a lock the side is 0, so losing the subject fades the shading out just as standing
    // still does. On a turn from right to left, fadingSide_ becomes 1 and shadeSide_ -1, and
    // paintFrame() draws both until the fade ends.
    if (side != shadeSide_) {
        fadingSide_ = shadeSide_;
        shadeSide_ = side;
        fadeIn_ = 0;
        fade_->stop();
        // A hidden view skips the fade and goes straight to its end state, in which the old side
        // is no longer drawn.
        if (isVisible()) fade_->start();
        else fadeIn_ = 1;
    }
    update();
}

QRectF CameraFrameView::frameRect() const
{
    const double titleHeight = QFontMetricsF(titleFont()).height();
    // The height stops at 0 when the view is lower than its title, so fitFrame() receives an empty
    // area and not a negative one. In a 960 x 700 view with a 20 px title, the frame is 540 high,
    // title, gap and frame together take 568, and the frame's top lands at 66 + 28 = 94.
    const QRectF area(0, titleHeight + titleGap, width(), std::max(0.0, height() - titleHeight - titleGap));
    QRectF frame = framegeometry::fitFrame(area);
    // The title sits on the frame's leading edge; the two are centred together.
    frame.moveTop((height() - (titleHeight + titleGap + frame.height())) / 2 + titleHeight + titleGap);
    // On whole pixels, so that everything drawn inside stays on the raster engine's fast paths.
    return QRectF(frame.toRect());
}

void CameraFrameView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRectF frame = frameRect();
    // The view paints every pixel itself: the margins around the frame, then the frame.
    const QColor window = palette().color(QPalette::Window);
    const QRectF all(rect());
    // The strips above and below run the full width, those at the sides only the frame's height.
    // QRectF's right() and bottom() are true outer edges, without QRect's minus one, so the strips
    // meet the frame exactly.
    p.fillRect(QRectF(0, 0, all.width(), frame.top()), window);
    p.fillRect(QRectF(0, frame.bottom(), all.width(), all.height() - frame.bottom()), window);
    p.fillRect(QRectF(0, frame.top(), frame.left(), frame.height()), window);
    p.fillRect(QRectF(frame.right(), frame.top(), all.width() - frame.right(), frame.height()), window);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont title = titleFont();
    const double titleHeight = QFontMetricsF(title).height();
    paintSymbolText(p, QPointF(frame.left(), frame.top() - titleGap - titleHeight), QStringLiteral("camera.viewfinder"),
                    QStringLiteral("TRACKING VIEW"), title, secondaryColour(), int(titleHeight) - 1, 5);
    // A view too small for a frame still shows its title, and background() is never asked for an
    // empty pixmap.
    if (frame.width() < 1 || frame.height() < 1) return;
    // From here on, coordinates count from the frame's top left corner.
    p.translate(frame.topLeft());
    paintFrame(p, QRectF(QPointF(0, 0), frame.size()));
}

const QPixmap& CameraFrameView::background(const QSize& size)
{
    const QColor window = palette().color(QPalette::Window);
    // The window colour is part of the check because it is painted into the corners: after a
    // palette change the old pixmap would show corners in the wrong colour.
    if (background_.size() != size || backgroundWindow_ != window) {
        // Opaque, so that drawing it is a plain copy: the corners carry the window's colour.
        backgroundWindow_ = window;
        background_ = QPixmap(size);
        background_.fill(window);
        QPainter p(&background_);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(QPointF(0, 0), QSizeF(size));
        QPainterPath outline;
        outline.addRoundedRect(r, corner, corner);
        p.fillPath(outline, Qt::black);
        // The radius exceeds the distance to the corners, so the glow thins out but does not reach
        // zero inside the frame: at 960 x 540 it is 672, against about 551 from centre to corner.
        QRadialGradient vignette(r.center(), 0.7 * std::max(r.width(), r.height()));
        vignette.setColorAt(0, white(0.04));
        vignette.setColorAt(1, Qt::transparent);
        p.fillPath(outline, vignette);
    }
    return background_;
}

void CameraFrameView::paintFrame(QPainter& p, const QRectF& r)
{
    const double w = r.width();
    const double h = r.height();
    p.drawPixmap(QPointF(0, 0), background(r.size().toSize()));
    p.save();
    // The subject may stand past the edge and the target is not clamped at all, so without the
    // clip both could paint over the margins.
    p.setClipRect(r);

    const double trim = model_.panTrim();
    const double lead = model_.panLeadOffset();
    const double T = framegeometry::targetX(w, trim, lead);
    const double S = framegeometry::subjectX(w, model_.apparentErrorX());

    // Looking room, fading between sides.
    if (fadeIn_ < 1 && fadingSide_ != 0) paintLookingRoom(p, w, h, S, fadingSide_, 1 - fadeIn_);
    // The two strengths add up to 1 during a change of sides: with fadeIn_ at 0.25 the old side is
    // drawn at 0.75 and the new one at 0.25.
    if (shadeSide_ != 0) paintLookingRoom(p, w, h, S, shadeSide_, fadeIn_);

    // Rule-of-thirds lines.
    for (const double e : {-1.0 / 3, 1.0 / 3}) fillPixelRect(p, QRectF(w / 2 + e * w / 2 - 0.5, 0, 1, h), white(0.10));

    // Stillness band around the target.
    const ControlParams& params = model_.params();
    // The deadbands are measured from the target in half widths and reach to both sides, so the
    // full strip is w times the value. At a width of 960, 0.1 gives 96 px, 48 on either side,
    // which is where the edge lines below fall.
    const double outer = w * params.deadbandEnter;
    const double inner = w * params.deadbandExit;
    fillPixelRect(p, QRectF(T - outer / 2, 0, outer, h), white(0.05));
    fillPixelRect(p, QRectF(T - inner / 2, 0, inner, h), white(0.06));
    for (const double s : {-1.0, 1.0})
        fillPixelRect(p, QRectF(T + s * params.deadbandEnter * w / 2 - 0.5, 0, 1, h), white(0.12));

    // Centre crosshair.
    fillPixelRect(p, QRectF(w / 2 - 10, h / 2 - 0.5, 20, 1), white(0.30));
    fillPixelRect(p, QRectF(w / 2 - 0.5, h / 2 - 10, 1, 20), white(0.30));

    // Target marker.
    if (std::fabs(trim + lead) > 0.001) {
        // With neither trim nor lead the target is the frame's centre, which the crosshair already
        // marks.
        const QColor cyan = colour(NamedColour::cyan);
        fillPixelRect(p, QRectF(T - 0.75, 0, 1.5, h), withOpacity(cyan, 0.7));
        QPainterPath triangle;
        triangle.moveTo(T - 5, 4);
        triangle.lineTo(T + 5, 4);
        triangle.lineTo(T, 12);
        triangle.closeSubpath();
        p.fillPath(triangle, withOpacity(cyan, 0.85));
    }

    paintSubject(p, w, h);
    p.restore();

    // The rounded frame: what reached past the corners is covered; of the border only the
    // inner half lies inside the frame, half a point of white at 14 %: one pixel at 7 %.
    paintRoundedFrame(p, r, corner, palette().color(QPalette::Window), white(0.07));

    // The HUD comes last, after the clip is lifted, so that neither the subject nor the border
    // covers its text.
    paintHud(p, w, h);
}

void CameraFrameView::paintLookingRoom(QPainter& p, double w, double h, double subjectX, int side, double strength)
{
    if (strength <= 0) return;
    const double edge = side > 0 ? w : 0;
    // The opacity grows with the lead from 0.1 up to a cap of 0.2, reached at a lead of 0.625, and
    // only then is scaled by the fade. A lead of 0.25 gives 0.14, or 0.07 halfway through a fade.
    const double a = std::min(0.2, 0.1 + 0.16 * std::fabs(model_.panLeadOffset())) * strength;
    // Taking the smaller x and the absolute width keeps the band valid when the subject has passed
    // the edge; it then lies outside the frame, where the clip hides it.
    const QRectF band(std::min(edge, subjectX), 0, std::fabs(edge - subjectX), h);
    if (band.width() <= 0) return;
    // Strongest at the frame edge, fading out at the subject.
    QLinearGradient shade(side > 0 ? band.right() : band.left(), 0, side > 0 ? band.left() : band.right(), 0);
    const QColor mint = colour(NamedColour::mint);
    shade.setColorAt(0, withOpacity(mint, a));
    shade.setColorAt(0.55, withOpacity(mint, a / 2));
    shade.setColorAt(1, Qt::transparent);
    fillInBands(p, band, shade);
}

void CameraFrameView::paintSubject(QPainter& p, double w, double h)
{
    const SubjectObservation& obs = model_.observation();
    const bool locked = model_.locked();
    const double errX = model_.apparentErrorX();
    const bool outside = std::fabs(errX) > 1;
    // The observed size is a fraction of the frame, with a floor that keeps a distant subject
    // recognisable: a width of 0.02 in a 960 px frame would be 19.2 px and is drawn as 34.
    const double bw = std::max(34.0, obs.width * w);
    const double bh = std::max(84.0, obs.height * h);
    const QPointF centre(framegeometry::subjectX(w, errX), h / 2 + 6);

    // Reticle, glow and silhouette change only with the box size and the lock: drawn once
    // into a sprite, then placed.
    const QImage& sprite = subjectSprite(QSizeF(bw, bh), locked, outside);
    // The position is rounded to whole pixels so that the sprite is copied as it is, without being
    // resampled and softened.
    p.drawImage(QPoint(int(std::lround(centre.x() - sprite.width() / 2.0)),
                       int(std::lround(centre.y() - sprite.height() / 2.0))),
                sprite);

    // Walking chevron.
    const int d = framegeometry::walkingDirection(model_.subjectSpeedDegPerSec());
    if (d != 0 && locked) {
        // The chevron sits near the head and is shifted 14 px towards the walk. Multiplying by d
        // also mirrors its points, so the tip faces right for 1 and left for -1.
        const QPointF at(centre.x() - 0.09 * bw + d * 14, centre.y() - 0.35 * bh);
        // A heavy chevron the height of a caption line, drawn on a dark outline: the mint
        // stroke alone vanishes where it crosses the green head.
        const double size = QFontMetricsF(ui::font(TextStyle::caption, QFont::Black)).height();
        const double half = size * 0.4;
        QPainterPath chevron;
        chevron.moveTo(at.x() - d * half * 0.55, at.y() - half);
        chevron.lineTo(at.x() + d * half * 0.55, at.y());
        chevron.lineTo(at.x() - d * half * 0.55, at.y() + half);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0, 0, 0, 190), 5.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(chevron);
        p.setPen(QPen(colour(NamedColour::mint), 2.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(chevron);
        p.restore();
    }
}

const QImage& CameraFrameView::subjectSprite(const QSizeF& size, bool locked, bool outside)
{
    // The box size goes into the key as a floating-point number, so a slowly changing observation
    // yields a new sprite for nearly every step.
    const QString key = QStringLiteral("%1x%2:%3%4").arg(size.width()).arg(size.height()).arg(locked).arg(outside);
    auto it = sprites_.find(key);
    if (it != sprites_.end()) return *it;
    // This bounds the cache: once 17 sprites are stored, the next miss empties it. Clearing or
    // inserting may invalidate a reference returned earlier, so the caller has to draw the sprite
    // before asking for another.
    if (sprites_.size() > 16) sprites_.clear();

    const double bw = size.width();
    const double bh = size.height();
    const QColor c = stateColour(locked);
    // The margin of 18 px leaves ample room for the halo, which three passes of radius 3 spread by
    // at most 9 px. For a box 34 wide, half the reticle rounds up to 21, and the sprite is 2 * (21
    // + 18) = 78 wide.
    const int margin = int(std::ceil(3 * glowRadius));
    // Even sizes keep the sprite's centre on a pixel boundary, as the frame's is.
    const int spriteW = 2 * (int(std::ceil(1.18 * bw / 2)) + margin);
    const int spriteH = 2 * (int(std::ceil(1.06 * bh / 2)) + margin);
    QImage sprite(spriteW, spriteH, QImage::Format_ARGB32_Premultiplied);
    sprite.fill(Qt::transparent);
    const QPointF centre(spriteW / 2.0, spriteH / 2.0);
    const QRectF body(centre.x() - bw / 2, centre.y() - bh / 2, bw, bh);
    if (locked) {
        // The glow: the silhouette in the state colour at half opacity, blurred.
        QImage halo(sprite.size(), QImage::Format_ARGB32_Premultiplied);
        halo.fill(Qt::transparent);
        QPainter g(&halo);
        g.setRenderHint(QPainter::Antialiasing);
        g.fillPath(personSilhouette(body), withOpacity(c, 0.5));
        // The painter must let go of the halo before blur() writes to its pixels directly.
        g.end();
        blur(halo, int(glowRadius / 2));
        // The halo becomes the ground of the sprite, so the glow lies beneath the reticle and the
        // figure painted next.
        sprite = halo;
    }
    QPainter p(&sprite);
    p.setRenderHint(QPainter::Antialiasing);
    // Reticle, stroked inside its frame.
    const QRectF reticle(centre.x() - 1.18 * bw / 2, centre.y() - 1.06 * bh / 2, 1.18 * bw, 1.06 * bh);
    QPen pen(withOpacity(c, outside ? 0.35 : 0.55), 1.5, locked ? Qt::SolidLine : Qt::CustomDashLine, Qt::FlatCap,
             Qt::MiterJoin);
    pen.setMiterLimit(10);
    // Qt counts dash lengths in pen widths; dividing by the 1.5 px pen gives dashes of 5 px and
    // gaps of 4 px.
    if (!locked) pen.setDashPattern({5 / 1.5, 4 / 1.5});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Half the pen width is taken off each side, so the outer edge of the stroke falls on the
    // reticle's edge.
    p.drawRoundedRect(reticle.adjusted(0.75, 0.75, -0.75, -0.75), 7, 7);
    p.fillPath(personSilhouette(body), withOpacity(c, outside ? 0.55 : 0.92));
    // Painting ends before the hash takes its copy, as QImage shares its data and should not be
    // copied with a painter still active on it.
    p.end();
    return *sprites_.insert(key, sprite);
}

void CameraFrameView::paintHud(QPainter& p, double w, double /*h*/)
{
    const HudContent hud = HudContent::of(HudState::of(model_));
    const QFont status = ui::font(TextStyle::caption, QFont::Bold);
    const QFont small = ui::font(TextStyle::caption2, QFont::Normal, true);
    const QFont badge = ui::font(TextStyle::caption2, QFont::Bold);

    // The choice of font and the 2 px added for a badge must match paintLine below, or the
    // following lines would overlap or drift apart.
    auto lineHeight = [&](const HudLine& line, bool first) {
        if (line.badge) return QFontMetricsF(badge).height() + 2;
        return QFontMetricsF(first ? status : small).height();
    };
    // `x` is the line's left edge, or its right edge when `trailing` is set; the width is then
    // measured first and subtracted, which keeps the right column flush.
    auto paintLine = [&](const HudLine& line, double x, double y, bool first, bool trailing) {
        const QFont& f = line.badge ? badge : (first ? status : small);
        const int px = line.badge ? 9 : int(QFontMetricsF(f).height()) - 1;
        if (line.badge) {
            const double bwidth = badgeWidth(line, f);
            const QRectF r(trailing ? x - bwidth : x, y, bwidth, QFontMetricsF(f).height() + 2);
            p.setPen(Qt::NoPen);
            p.setBrush(withOpacity(line.colour, 0.18));
            p.drawRoundedRect(r, 4, 4);
            paintSymbolText(p, QPointF(r.left() + 5, r.top() + 1), line.symbol, line.text, f, line.colour, px, 3);
            return;
        }
        const double width = symbolTextWidth(line.symbol, line.text, f, px, 4);
        paintSymbolText(p, QPointF(trailing ? x - width : x, y), line.symbol, line.text, f, line.colour, px, 4);
    };

    double y = 10;
    // Only the first line on the left, the lock state, gets the bold status font; the right column
    // passes false throughout and has no such heading.
    for (std::size_t i = 0; i < hud.left.size(); ++i) {
        paintLine(hud.left[i], 10, y, i == 0, false);
        y += lineHeight(hud.left[i], i == 0) + 3;
    }
    y = 10;
    for (const HudLine& line : hud.right) {
        paintLine(line, w - 10, y, false, true);
        y += lineHeight(line, false) + 3;
    }
}

}  // namespace varn::ui

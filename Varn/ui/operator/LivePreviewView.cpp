#include "Varn/ui/operator/LivePreviewView.hpp"

#include "Varn/operator/OperatorModel.hpp"
#include "Varn/ui/common/Painting.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/operator/DisplayTicker.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace varn::ui {

namespace {

// A dashed pen of `width` with dashes and gaps of 4 pt (Qt counts dash lengths in widths).
QPen dashedPen(const QColor& colour, double width)
{
    QPen pen(colour, width);
    pen.setCapStyle(Qt::FlatCap);
    pen.setDashPattern({4 / width, 4 / width});
    return pen;
}

// Every outline is made of one-pixel antialiased strokes, under a clip: the raster engine
// draws those on the painting thread at once, while a wider pen (or any stroke without a
// clip) goes through its general path and thread pool, tens of times slower on every
// display refresh.
void outline(QPainter& p, const QRectF& r, double corner, double offset, const QColor& colour)
{
    p.setPen(QPen(colour, 1));
    const double radius = std::max(0.0, corner + offset);
    p.drawRoundedRect(r.adjusted(-offset, -offset, offset, offset), radius, radius);
}

// An outline about `width` wide: that many one-pixel strokes side by side.
void strokeRoundedRect(QPainter& p, const QRectF& r, double corner, double width, const QColor& colour)
{
    const int lines = std::max(1, int(std::lround(width)));
    for (int i = 0; i < lines; ++i) outline(p, r, corner, i - (lines - 1) / 2.0, colour);
}

// An outline with a soft glow of its colour fading out over `glowRadius` points around it.
void strokeGlowing(QPainter& p, const QRectF& r, double corner, const QColor& colour, double width, double glowRadius,
                   double glowOpacity)
{
    const double edge = std::lround(width) / 2.0;
    for (int d = int(glowRadius); d >= 1; --d) {
        const double fade = glowOpacity * 0.5 * (1 - (d - 1) / glowRadius);
        outline(p, r, corner, edge + d - 0.5, withOpacity(colour, fade));
        outline(p, r, corner, -(edge + d - 0.5), withOpacity(colour, fade * 0.5));
    }
    strokeRoundedRect(p, r, corner, width, colour);
}

// The virtual rig's crop window: what lies outside it dimmed, its edge drawn, its name on a
// plate above its top-left corner (inside it when the window reaches the picture's top).
void drawCropWindow(QPainter& p, const QRectF& crop, const QRectF& picture)
{
    QPainterPath outside;
    outside.addRect(picture);
    outside.addRect(crop);
    p.fillPath(outside, QColor(0, 0, 0, 120));
    outline(p, crop.adjusted(0.5, 0.5, -0.5, -0.5), 0, 0, white(0.85));

    const QFont font = ui::font(TextStyle::caption2, QFont::DemiBold);
    const QString label = QString::fromLatin1(LivePreviewView::cropWindowLabel);
    const QFontMetricsF metrics(font);
    const QSizeF text(metrics.horizontalAdvance(label), metrics.height());
    QRectF plate(crop.left(), crop.top() - text.height() - 6, text.width() + 8, text.height() + 2);
    if (plate.top() < picture.top()) plate.moveTop(crop.top() + 4);
    if (plate.right() > picture.right()) plate.moveRight(picture.right());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 140));
    p.drawRoundedRect(plate, 4, 4);
    p.setFont(font);
    p.setPen(white(0.9));
    p.drawText(plate, Qt::AlignCenter, label);
    p.setBrush(Qt::NoBrush);
}

}  // namespace

LivePreviewView::LivePreviewView(std::weak_ptr<OperatorModel> model, const Clock& clock, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), clock_(clock), frames_(PreviewFrameFeed::create())
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    ticker_ = new DisplayTicker(this, [this] { updatePreview(); });
    if (auto m = model_.lock(); m && m->camera()) {
        const auto& engine = m->camera()->enginePtr();
        camera_ = engine;
        std::weak_ptr<PreviewFrameFeed> frames = frames_;
        engine->session().previewBox().set([frames](const CameraFrame& frame) {
            if (auto feed = frames.lock()) feed->offer(frame);
        });
    }
}

LivePreviewView::~LivePreviewView()
{
    if (auto engine = camera_.lock()) engine->session().previewBox().clear();
}

void LivePreviewView::setDecorations(Decorations decorations)
{
    decorations_ = std::move(decorations);
    decorationsDirty_ = true;
}

QRectF LivePreviewView::computeVideoRect(const OperatorModel& model) const
{
    // The picture on screen knows its own size; before the first one, the camera's.
    double fw = 16, fh = 9;
    if (!picture_.image.isNull()) {
        fw = picture_.frameSize.width();
        fh = picture_.frameSize.height();
    } else if (const CameraVideoSource* camera = model.camera()) {
        fw = camera->frameSize().width;
        fh = camera->frameSize().height;
    }
    return preview::videoRect(QSizeF(size()), fw, fh);
}

void LivePreviewView::updateTargetSize()
{
    const double dpr = devicePixelRatioF();
    frames_->setTargetSize(isVisible() ? QSize(int(std::lround(video_.width() * dpr)),
                                               int(std::lround(video_.height() * dpr)))
                                       : QSize());
}

void LivePreviewView::updatePreview()
{
    const auto model = model_.lock();
    if (!model || width() <= 0 || height() <= 0) return;
    bool dirty = std::exchange(decorationsDirty_, false);
    if (auto picture = frames_->take()) {
        picture_ = std::move(*picture);
        dirty = true;
    }
    const QRectF video = computeVideoRect(*model);
    if (video != video_) {
        video_ = video;
        updateTargetSize();
        dirty = true;
    }
    if (video_.width() > 0 && video_.height() > 0) {
        // The copy is all that happens under the engine's lock.
        const OperatorControlEngine* engine = model->controlEngine();
        const LoopOutput output = engine ? engine->outputBox.get() : LoopOutput{};
        const bool framed = model->framingDisplay() == FramingDisplay::framed && !model->usingPhysicalRig();
        Overlay next = computeOverlay(output, model->stillnessZoneChangedAt(), framed, video_.size());
        if (next != overlay_) {
            overlay_ = std::move(next);
            dirty = true;
        }
    }
    if (dirty) update();
}

LivePreviewView::Overlay LivePreviewView::computeOverlay(const LoopOutput& out, double stillnessChangedAt,
                                                         bool framed, const QSizeF& video)
{
    const double now = clock_.monotonicSec();
    const double dt = std::clamp(lastOverlayTime_ ? now - *lastOverlayTime_ : 0.0, 0.0, 0.1);
    lastOverlayTime_ = now;
    if (out.locked != prevLocked_) {
        bodySmoother_.reset();
        headSmoother_.reset();
    }
    prevLocked_ = out.locked;

    Overlay o;
    o.candidates.reserve(out.candidates.size());
    for (const DetectedPerson& person : out.candidates) o.candidates.push_back(preview::mapBox(person.boundingBox, video));

    const auto& box = out.smoothedLockedVisionBox ? out.smoothedLockedVisionBox : out.rawLockedVisionBox;
    if (box) {
        o.subjectBox = preview::mapBox(bodySmoother_.step(*box, dt), video);
        o.subjectTracked = out.locked && out.trackingEnabled;
    } else {
        bodySmoother_.reset();
    }

    if (out.locked && out.headVisionPoint && out.headBoxSize && out.headBoxSize->width > 0 &&
        out.headBoxSize->height > 0) {
        const double w = out.headBoxSize->width;
        const double h = out.headBoxSize->height;
        const NormalizedRect head{out.headVisionPoint->x - w / 2, out.headVisionPoint->y - h / 2 + 0.05 * h, w, h};
        o.headBox = preview::mapBox(headSmoother_.step(head, dt), video);
    } else {
        headSmoother_.reset();
    }

    // The target and the band are where the control law frames: the whole picture, or on the
    // virtual rig the crop window.
    QRectF frame(QPointF(0, 0), video);
    if (framed) {
        o.cropWindow = preview::mapBox(out.cropRect, video);
        frame = *o.cropWindow;
    }
    const double target = frame.left() + preview::targetX(frame.width(), out.panTrim, out.panLeadOffset);
    if (out.locked && out.trackingEnabled) o.targetLineX = target;
    o.stillnessAlpha = overlay_.stillnessAlpha;
    if (out.panStillnessHalfWidthNormalized > 0) {
        const double half = frame.width() * out.panStillnessHalfWidthNormalized * 0.5;
        o.stillnessBand = std::pair{target - half, target + half};
        o.stillnessAlpha = preview::quantizeOpacity(preview::stillnessFade(now, stillnessChangedAt));
    }
    return o;
}

void LivePreviewView::resizeEvent(QResizeEvent*)
{
    updatePreview();
}

void LivePreviewView::showEvent(QShowEvent*)
{
    updateTargetSize();
    ticker_->start();
    updatePreview();
}

void LivePreviewView::hideEvent(QHideEvent*)
{
    ticker_->stop();
    updateTargetSize();
}

void LivePreviewView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // A clip keeps every fill and stroke below on the raster engine's quick path.
    p.setClipRect(rect());
    const bool picture = !picture_.image.isNull() && video_.width() > 0 && video_.height() > 0;
    if (picture) {
        // Black only where the picture leaves bars.
        p.fillRect(QRectF(0, 0, width(), video_.top()), Qt::black);
        p.fillRect(QRectF(0, video_.bottom(), width(), height() - video_.bottom()), Qt::black);
        p.fillRect(QRectF(0, video_.top(), video_.left(), video_.height()), Qt::black);
        p.fillRect(QRectF(video_.right(), video_.top(), width() - video_.right(), video_.height()), Qt::black);
        const double dpr = devicePixelRatioF();
        QImage image = picture_.image;
        image.setDevicePixelRatio(dpr);
        if (image.size() == QSize(int(std::lround(video_.width() * dpr)), int(std::lround(video_.height() * dpr))))
            p.drawImage(QPointF(std::round(video_.left()), std::round(video_.top())), image);
        else
            p.drawImage(video_, image);  // a resize in progress: the next picture comes at the new size
    } else {
        p.fillRect(rect(), Qt::black);
    }
    if (video_.width() > 0 && video_.height() > 0) drawOverlay(p, overlay_, video_);
    if (decorations_) decorations_(p, overlay_.cropWindow ? overlay_.cropWindow->translated(video_.topLeft()) : video_);
    const QWidget* host = parentWidget() ? parentWidget() : this;
    paintRoundedFrame(p, QRectF(rect()), cornerRadius, host->palette().color(QPalette::Window), white(0.14));
}

void LivePreviewView::drawOverlay(QPainter& p, const Overlay& o, const QRectF& video)
{
    const double h = video.height();
    p.save();
    p.translate(video.topLeft());
    p.setClipRect(QRectF(0, 0, video.width(), h));
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    auto vertical = [&](double x) {
        const double at = std::round(x) + 0.5;  // a crisp one-pixel line
        p.drawLine(QPointF(at, 0), QPointF(at, h));
    };

    // Bottom to top: the crop window, candidate outlines, stillness band, subject box, target
    // line, head marker.
    if (o.cropWindow) drawCropWindow(p, *o.cropWindow, QRectF(0, 0, video.width(), h));
    for (const QRectF& r : o.candidates) {
        outline(p, r, 3, -1, QColor(0, 0, 0, 80));
        outline(p, r, 3, 1, QColor(0, 0, 0, 80));
        outline(p, r, 3, 0, white(0.55));
    }
    if (o.stillnessBand) {
        p.setPen(dashedPen(white(std::max(0.0, o.stillnessAlpha)), 1));
        vertical(o.stillnessBand->first);
        vertical(o.stillnessBand->second);
    }
    if (o.subjectBox)
        strokeGlowing(p, *o.subjectBox, 4, colour(o.subjectTracked ? NamedColour::green : NamedColour::orange), 2.5, 6,
                      0.6);
    if (o.targetLineX) {
        p.setPen(dashedPen(withOpacity(colour(NamedColour::cyan), 0.7), 1.5));
        vertical(*o.targetLineX);
    }
    if (o.headBox) strokeGlowing(p, *o.headBox, 4, colour(NamedColour::yellow), 2, 4, 0.5);
    p.restore();
}

}  // namespace varn::ui

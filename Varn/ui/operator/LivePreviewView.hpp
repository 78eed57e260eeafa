// The live camera picture with the overlays that follow the tracker at the screen's refresh
// rate: the outline of every detected person, the locked subject's box (green while tracking
// it, orange otherwise), a marker on the subject's head, the dashed target line where the
// tracker wants the subject, and the dashed stillness band around it, which brightens for a
// moment when the stillness-zone setting changes. On the virtual rig ("Framed (virtual rig)")
// the picture stays whole and the crop window that frames the subject is drawn over it, the
// rest dimmed; the target line and the band then lie within that window. At every display refresh it takes the
// newest camera picture (converted off the main thread, see PreviewFrameFeed) and copies the
// control engine's latest loop output out of its cell, then eases the boxes between control
// ticks; it repaints only when something it draws changed. The pane's own overlays are drawn
// above through `setDecorations`.
//
// Main thread only. The model is held weakly: the view never keeps the session alive; with
// the model gone, an update does nothing.
#pragma once

#include "Varn/operator/LoopOutput.hpp"
#include "Varn/ui/operator/PreviewFrameFeed.hpp"
#include "Varn/ui/operator/PreviewGeometry.hpp"
#include "core/base/Clock.hpp"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace varn {
class CameraEngine;
class OperatorModel;
}  // namespace varn

namespace varn::ui {

class DisplayTicker;

class LivePreviewView final : public QWidget {
    Q_OBJECT

public:
    // Draws above the live overlays, in the view's coordinates, given the framed rectangle: the
    // picture's, or on the virtual rig its crop window's.
    using Decorations = std::function<void(QPainter& painter, const QRectF& framed)>;

    // What the overlays show, in the picture's coordinates (origin at its top left).
    struct Overlay {
        std::vector<QRectF> candidates;
        std::optional<QRectF> subjectBox;
        bool subjectTracked = false;  // green: locked and tracking; else orange
        std::optional<QRectF> headBox;
        std::optional<double> targetLineX;  // while locked and tracking
        // The band's two lines, around the target whether or not anybody is locked.
        std::optional<std::pair<double, double>> stillnessBand;
        double stillnessAlpha = -1;  // the band's opacity, a multiple of 1/64
        // The virtual rig's crop window, which the target and the band refer to (the
        // picture's coordinates).
        std::optional<QRectF> cropWindow;
        bool operator==(const Overlay&) const = default;
    };

    static constexpr double cornerRadius = 10;
    static constexpr const char* cropWindowLabel = "Framed (virtual rig)";

    // Draws the overlays into a picture `video` (the painter's coordinates; clipped to it).
    static void drawOverlay(QPainter& painter, const Overlay& overlay, const QRectF& video);

    LivePreviewView(std::weak_ptr<OperatorModel> model, const Clock& clock = SystemClock::shared(),
                    QWidget* parent = nullptr);
    ~LivePreviewView() override;

    void setDecorations(Decorations decorations);
    // The decorations changed: repaint at the next refresh.
    void decorationsChanged() { decorationsDirty_ = true; }

    // One update: the newest picture, the loop output, the eased overlays; repaints when
    // anything drawn changed. Runs at every display refresh and after every layout.
    void updatePreview();

    // The picture's rectangle in the view.
    QRectF videoRect() const { return video_; }
    const Overlay& overlay() const { return overlay_; }
    const std::shared_ptr<PreviewFrameFeed>& frames() const { return frames_; }
    DisplayTicker& ticker() const { return *ticker_; }
    // The picture drawn now (null before the first frame).
    const QImage& picture() const { return picture_.image; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QRectF computeVideoRect(const OperatorModel& model) const;
    Overlay computeOverlay(const LoopOutput& output, double stillnessChangedAt, bool framed, const QSizeF& video);
    void updateTargetSize();

    std::weak_ptr<OperatorModel> model_;
    const Clock& clock_;
    std::weak_ptr<CameraEngine> camera_;
    std::shared_ptr<PreviewFrameFeed> frames_;
    DisplayTicker* ticker_;
    Decorations decorations_;
    bool decorationsDirty_ = false;

    PreviewPicture picture_;
    QRectF video_;
    Overlay overlay_;
    preview::DisplayRectSmoother bodySmoother_;
    preview::DisplayRectSmoother headSmoother_;
    std::optional<double> lastOverlayTime_;
    bool prevLocked_ = false;
};

}  // namespace varn::ui

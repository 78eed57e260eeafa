// The operator window's stage: one centred column of the tracking start bar, the camera
// preview at 16:9, the command strip and the saved framings bar, with the emergency-stop
// control floating over the column's top-right corner. The preview's size, the column's
// width and the strip's layout are recomputed from the offered size at every layout pass.
// Main thread only.
#pragma once

#include "Varn/ui/operator/OperatorChangeFeed.hpp"
#include "Varn/ui/operator/OperatorStageLayout.hpp"

#include <QWidget>

#include <memory>

namespace varn::ui {

class BelowPreviewBar;
class EStopControl;
class OperatorCommandStrip;
class OperatorPreviewView;
class TrackingStartBar;

class OperatorStageCluster final : public QWidget {
    Q_OBJECT

public:
    static constexpr int eStopTopInset = 4;
    static constexpr int eStopRightInset = 8;

    OperatorStageCluster(const std::shared_ptr<OperatorModel>& model, OperatorChangeFeed& feed,
                         QWidget* parent = nullptr);

    const stagelayout::StageSizing& sizing() const { return sizing_; }
    // The column's rectangle in the cluster.
    QRect columnRect() const { return column_; }

    TrackingStartBar* trackingBar() const { return trackingBar_; }
    OperatorPreviewView* preview() const { return preview_; }
    OperatorCommandStrip* commandStrip() const { return strip_; }
    BelowPreviewBar* framingsBar() const { return framingsBar_; }
    EStopControl* eStop() const { return eStop_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void relayout();

    stagelayout::StageSizing sizing_;
    QRect column_;
    TrackingStartBar* trackingBar_;
    OperatorPreviewView* preview_;
    OperatorCommandStrip* strip_;
    BelowPreviewBar* framingsBar_;
    EStopControl* eStop_;
};

}  // namespace varn::ui

// The preview pane of the stage: a header naming the active camera, then either a card that
// says why there is no picture (no access to the camera, no camera, starting) or the live
// area: the camera picture with its display-rate overlays (LivePreviewView) and, above it,
// the rule-of-thirds guide, the looking-room shade, the motion badge and the status panel in
// the top-left corner. A click on the picture asks perception to lock onto the person there
// (and marks the click in a bench clip being recorded); a click on a letterbox bar goes
// nowhere. Reads the model and its camera; keeps nothing of its own. Main thread only.
#pragma once

#include "Varn/camera/CameraFrame.hpp"
#include "Varn/operator/OperatorReadout.hpp"
#include "Varn/ui/operator/OperatorChangeFeed.hpp"
#include "Varn/ui/operator/OperatorLook.hpp"
#include "core/base/Clock.hpp"

#include <QPixmap>
#include <QPointF>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QStackedLayout;

namespace varn::ui {

class LivePreviewView;

// What the pane shows for the camera's state. The desktop asks no permission: a camera that
// cannot be opened (the device files belong to the "video" group) is no access.
enum class PreviewContent { starting, noAccess, noCamera, live };

struct PreviewCard {
    QString symbol;
    Tone tone;
    QString title;
    QString message;
    bool offersFix = false;  // the no-access card's button
};

// The status panel in the live area's top-left corner.
struct PreviewStatus {
    Tone dot = Tone::secondary;
    QString headline;
    QString telemetry;  // empty: no line
    bool searchNudge = false;
    bool lowHeadroom = false;

    static PreviewStatus of(const OperatorReadout::State& state, const OperatorReadout::Motion& motion);
    bool operator==(const PreviewStatus&) const = default;
};

// The arrows with the commanded pan and tilt speeds near the bottom of the picture.
struct MotionBadge {
    struct Item {
        QString symbol;
        QString text;
        bool operator==(const Item&) const = default;
    };
    std::vector<Item> items;  // empty: no badge

    static MotionBadge of(double panDegPerSec, double tiltDegPerSec);
    bool operator==(const MotionBadge&) const = default;
};

// The mint gradient showing the lead room the tracker gives.
struct LookingRoomShade {
    bool shown = false;
    bool mintOnLeft = false;
    double opacity = 0;  // of the mint end

    static LookingRoomShade of(const OperatorReadout::State& state, double panLeadOffset, double leadRoomMax);
    bool operator==(const LookingRoomShade&) const = default;
};

class OperatorPreviewView final : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* fixCommand = "sudo usermod -aG video $USER";

    static PreviewContent contentFor(CameraAuthState auth, bool isRunning, bool hasDeviceName);
    static PreviewCard cardFor(PreviewContent content);

    OperatorPreviewView(const std::shared_ptr<OperatorModel>& model, OperatorChangeFeed& feed,
                        const Clock& clock = SystemClock::shared(), QWidget* parent = nullptr);

    PreviewContent content() const { return content_; }
    LivePreviewView* live() const { return live_; }
    QWidget* card() const { return card_; }
    QLabel* deviceName() const { return deviceName_; }
    const PreviewStatus& status() const { return status_; }
    const MotionBadge& motionBadge() const { return motion_; }
    const LookingRoomShade& shade() const { return shade_; }

    // A click at `point` of the live area (origin top left): the person there is locked.
    void clickLiveArea(const QPointF& point);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh(const OperatorChanges& changes);
    void showContent(PreviewContent content);
    void placeContent();
    void paintDecorations(QPainter& painter, const QRectF& video);
    void renderStatusPanel();
    void renderMotionBadge();

    OperatorModel& model_;
    PreviewContent content_ = PreviewContent::starting;
    bool contentShown_ = false;
    QWidget* header_;
    QLabel* deviceName_;
    QWidget* area_;  // holds the card or the live view, 16:9
    QWidget* card_ = nullptr;
    LivePreviewView* live_;
    QPointF pressedAt_;
    bool pressed_ = false;

    PreviewStatus status_;
    MotionBadge motion_;
    LookingRoomShade shade_;
    QPixmap statusPanel_;
    QPixmap motionPanel_;
};

}  // namespace varn::ui

// The tracking start bar at the top of the stage: the large pill that arms the rig and starts
// automatic tracking (green "Start tracking") or stops it (yellow "Stop tracking"), and the
// check box that lets the tracker lock onto the nearest person by itself. Shows the model's
// state and calls its operations; keeps nothing of its own. Main thread only.
#pragma once

#include "Varn/ui/operator/CapsuleButton.hpp"
#include "Varn/ui/operator/OperatorChangeFeed.hpp"

#include <QWidget>

class QCheckBox;

namespace varn::ui {

class TrackingStartBar final : public QWidget {
    Q_OBJECT

public:
    // The button's look and tooltip for a tracking state.
    struct ButtonLook {
        CapsuleButton::Look look;
        QString tooltip;
    };
    static ButtonLook lookFor(bool trackingEnabled);

    TrackingStartBar(OperatorModel& model, OperatorChangeFeed& feed, QWidget* parent = nullptr);

    CapsuleButton* button() const { return button_; }
    QCheckBox* autoLock() const { return autoLock_; }

private:
    void refresh(const OperatorChanges& changes);

    OperatorModel& model_;
    CapsuleButton* button_;
    QCheckBox* autoLock_;
};

}  // namespace varn::ui

// The latched emergency stop that floats over the stage's top-right corner: one pill that
// engages the stop ("E-STOP", red), unlatches it ("Clear E-STOP", orange) or re-enables the
// rig ("Resume rig", green), with a short caption under it in the last two states. It always
// takes the size of its largest state, so the stage around it never shifts. Shows the
// model's state and calls its operations, reading the state again at each press. The stop
// acts on the press; the roles that re-arm take no press meant for the stop (EStopPressTiming):
// they are faded while they ignore presses, and Resume is a press held until the pill has
// filled. It takes no keyboard focus on a click and stays above the window's sheets, so it is
// reachable whatever else the window shows. Main thread only.
#pragma once

#include "Varn/ui/operator/CapsuleButton.hpp"
#include "Varn/ui/operator/EStopPressTiming.hpp"
#include "Varn/ui/operator/OperatorChangeFeed.hpp"
#include "core/base/Clock.hpp"

#include <QTimer>
#include <QWidget>

class QLabel;

namespace varn::ui {

class EStopControl final : public QWidget {
    Q_OBJECT

public:
    using State = EStopPressTiming::Role;
    struct Look {
        QString title;
        QString symbol;
        QColor fill;
        QString caption;  // empty: none
    };

    // The latch wins over a clear waiting for Resume: the one the rig reports, and the
    // operator's own until the operator clears it (a rig that comes back unlatched after a
    // reconnect does not unlatch the window).
    static State stateFor(bool eStopped, bool awaitingResume);
    static Look lookFor(State state);
    static constexpr int captionMaxWidth = 240;

    EStopControl(OperatorModel& model, OperatorChangeFeed& feed, const Clock& clock, QWidget* parent = nullptr);

    State state() const { return timing_.role(); }
    CapsuleButton* button() const { return button_; }
    QLabel* caption() const { return caption_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh(const OperatorChanges& changes);
    State currentState() const;
    // Brings the press timing to the model's state; returns the time now.
    double syncRole();
    void act(EStopPressTiming::Action action);
    // Shows how the press timing stands now, and keeps the ticker running while it waits.
    void showTiming();
    void relayout();
    int captionWidth(const QString& text) const;
    int captionHeight(const QString& text, int width) const;

    OperatorModel& model_;
    const Clock& clock_;
    EStopPressTiming timing_;
    QTimer ticker_;
    CapsuleButton* button_;
    QLabel* caption_;
};

}  // namespace varn::ui

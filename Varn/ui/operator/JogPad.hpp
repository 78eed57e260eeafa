// The jog pad: four arrows around a re-centre button. A tap on an arrow steps its axis by a
// small amount; a press held for 0.25 s slews the axis at the pad's hold rate until it ends.
// While a hold lasts its rate is written again every 0.1 s, as the engine's dead-man asks of
// a held jog. A hold ends on release, and also when the window loses the activation, the
// pointer grab is taken away, a window of ours blocks this one, or the arrow is hidden — so a
// slew never runs on with nobody holding it (the engine's dead-man is the last line behind
// this). The centre button resets both framing biases. Main thread only.
#pragma once

#include "Varn/ui/operator/OperatorChangeFeed.hpp"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

namespace varn {
class TaskQueue;
class TimerHandle;
}

namespace varn::ui {

// One arrow: turns pointer presses into a tap, or a hold start and a hold end. The hold
// timer runs on `timers` (the main thread's queue).
class JogArrowButton final : public QWidget {
    Q_OBJECT

public:
    static constexpr double holdDelaySec = 0.25;
    static constexpr double holdRefreshSec = 0.1;

    struct Actions {
        std::function<void()> onStep;
        std::function<void()> onHoldStart;  // also called again every holdRefreshSec while held
        std::function<void()> onHoldEnd;
    };

    JogArrowButton(const QString& symbol, TaskQueue& timers, Actions actions, QWidget* parent = nullptr);
    ~JogArrowButton() override;

    bool isPressed() const { return pressed_; }
    bool isHolding() const { return holding_; }
    // Ends a press: a hold ends with its hold end; a press not yet a hold steps when `fireStep`.
    void finish(bool fireStep);

    QSize sizeHint() const override { return {30, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString symbol_;
    TaskQueue& timers_;
    Actions actions_;
    bool pressed_ = false;
    bool holding_ = false;
    uint64_t pressGeneration_ = 0;
    std::unique_ptr<TimerHandle> refresh_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class JogPad final : public QWidget {
    Q_OBJECT

public:
    enum class Arrow { up, down, left, right };

    // Tooltips for the tracking state.
    static QString panTooltip(bool trackingEnabled);
    static QString tiltTooltip(bool trackingEnabled, bool tiltTrackingEnabled);

    JogPad(OperatorModel& model, OperatorChangeFeed& feed, double panHoldDegPerSec, double tiltHoldDegPerSec,
           QWidget* parent = nullptr);

    JogArrowButton* arrow(Arrow arrow) const;
    QWidget* recentre() const { return recentre_; }

private:
    void refresh(const OperatorChanges& changes);

    OperatorModel& model_;
    JogArrowButton* up_;
    JogArrowButton* down_;
    JogArrowButton* left_;
    JogArrowButton* right_;
    QWidget* recentre_;
};

}  // namespace varn::ui

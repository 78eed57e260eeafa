// The readout sections of the operator window's diagnostics column, each the content of one
// panel card: "Telemetry" (the sparkline with its legend, what the tracker believes right now,
// video latency and delay compensation, and the loop-trace recorder at its foot),
// "Perception" (the per-frame tracker and the appearance gate) and "Feedforward tuning (PAN)"
// (the tracking lag and the older control law's feed-forward sliders). Each follows the
// operator model on its own and writes it only through the model's setters and operations.
// Main thread only; the model must outlive them.
#pragma once

#include "Varn/operator/OperatorModel.hpp"
#include "Varn/ui/operator/OperatorSubscriptions.hpp"

#include <QWidget>

#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace varn::ui {

class DoubleSlider;
class ElidedPathLabel;
class TelemetrySparkline;

class TelemetrySection final : public QWidget {
    Q_OBJECT

public:
    static constexpr int sparklineHeight = 84;

    explicit TelemetrySection(OperatorModel& model, QWidget* parent = nullptr);

    TelemetrySparkline* sparkline() const { return sparkline_; }
    QLabel* subjectLock() const { return subjectLock_; }
    QLabel* lockConfidence() const { return lockConfidence_; }
    QLabel* offTarget() const { return offTarget_; }
    QLabel* holdGate() const { return holdGate_; }
    QLabel* commandedRate() const { return commandedRate_; }
    QLabel* videoLatency() const { return videoLatency_; }
    QLabel* delayCompensation() const { return delayCompensation_; }
    QPushButton* traceButton() const { return traceButton_; }
    QLabel* traceRecording() const { return traceRec_; }
    ElidedPathLabel* tracePath() const { return tracePath_; }

private:
    void refreshChart();
    void refreshTracker();
    void refreshReadouts();
    void refreshTrace();

    OperatorModel& model_;
    OperatorSubscriptions subscriptions_;
    TelemetrySparkline* sparkline_ = nullptr;
    QLabel* subjectLock_ = nullptr;
    QLabel* lockConfidence_ = nullptr;
    QLabel* offTarget_ = nullptr;
    QLabel* holdGate_ = nullptr;
    QLabel* commandedRate_ = nullptr;
    QLabel* videoLatency_ = nullptr;
    QLabel* delayCompensation_ = nullptr;
    QPushButton* traceButton_ = nullptr;
    QLabel* traceRec_ = nullptr;
    ElidedPathLabel* tracePath_ = nullptr;
};

class PerceptionSection final : public QWidget {
    Q_OBJECT

public:
    explicit PerceptionSection(OperatorModel& model, QWidget* parent = nullptr);

    QComboBox* trackerPicker() const { return trackerPicker_; }
    QCheckBox* reidToggle() const { return reidToggle_; }

private:
    void refresh();

    OperatorModel& model_;
    OperatorSubscriptions subscriptions_;
    QComboBox* trackerPicker_ = nullptr;
    QCheckBox* reidToggle_ = nullptr;
};

class FeedforwardSection final : public QWidget {
    Q_OBJECT

public:
    enum Slider { strength, smoothing, gate, release, deadZone };
    struct SliderRow {
        QLabel* value = nullptr;
        DoubleSlider* slider = nullptr;
    };

    explicit FeedforwardSection(OperatorModel& model, QWidget* parent = nullptr);

    QLabel* trackingLag() const { return lag_; }
    const SliderRow& slider(Slider which) const { return sliders_[std::size_t(which)]; }

private:
    void addSlider(Slider which, const QString& label, double lower, double upper, const QString& caption);
    double value(Slider which) const;
    void setValue(Slider which, double value);
    void refreshLag();
    void refreshSliders();

    OperatorModel& model_;
    OperatorSubscriptions subscriptions_;
    QLabel* lag_ = nullptr;
    std::array<SliderRow, 5> sliders_;
};

}  // namespace varn::ui

// The small live chart at the top of the diagnostics panel's telemetry card: the last few
// seconds of the control loop as two traces over a faint zero line on a dark rounded
// background. Yellow: how far the subject sits off-centre (±1 at the frame edges reaches
// 1/1.2 of the half height). Cyan, on top: the commanded pan velocity, ±vMax reaching the
// edges. Samples are spread evenly by index, oldest at the left; nothing is clamped, so larger
// values run past the edges. No legend and no interaction. Main thread only.
#pragma once

#include "Varn/operator/LoopOutput.hpp"

#include <QWidget>

#include <vector>

namespace varn::ui {

class TelemetrySparkline final : public QWidget {
    Q_OBJECT

public:
    static constexpr double cornerRadius = 6;
    static constexpr double errorHeadroom = 1.2;

    explicit TelemetrySparkline(QWidget* parent = nullptr);

    void setSamples(std::vector<OperatorTelemetrySample> samples);
    void setVMax(double vMax);
    const std::vector<OperatorTelemetrySample>& samples() const { return samples_; }
    double vMax() const { return vMax_; }

    // Where sample i of n lies across a canvas `width` wide, and the heights of the two traces
    // on a canvas `height` high (y grows downward; the zero line is at half the height).
    static double xAt(int i, int n, double width);
    static double errorY(double errorX, double height);
    static double velocityY(double panVel, double vMax, double height);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<OperatorTelemetrySample> samples_;
    double vMax_ = 0;
};

}  // namespace varn::ui

// The simulator window's telemetry panel: a live chart of the last ten seconds of the
// framing error and the pan command, the running control metrics (settle, overshoot, RMS
// error, in-frame share) and the step test's button and size. The chart is two polylines
// on one canvas, redrawn from one look at the telemetry per repaint. Main thread only.
#pragma once

#include "Varn/ui/simulator/ModelChangeFeed.hpp"

#include <QColor>
#include <QPolygonF>
#include <QString>
#include <QWidget>

#include <array>

class QPushButton;
class QSpinBox;

namespace varn::ui {

class TelemetryChart final : public QWidget, public ModelView {
    Q_OBJECT

public:
    static constexpr double span = 10;  // seconds across the chart
    static constexpr double limit = 1.1;  // the chart's edge in error units

    explicit TelemetryChart(SimulatorModel& model, QWidget* parent = nullptr);

    // Where a value lies on a chart h high (clamped to the edges) and a time t on one w wide
    // whose right edge is tEnd.
    static double yOf(double value, double h);
    static double xOf(double t, double tEnd, double w);
    // The velocity that lands where an error of 1 does.
    static double velocityScale(double vMax);
    static QString scaleCaption(double velocityScale);
    // The plate the caption sits on, in the chart's coordinates.
    static QRectF captionPlate(const QString& caption, const QFont& font);

    void refresh(const FieldSet& changed) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SimulatorModel& model_;
    // The traces' points, kept between repaints.
    QPolygonF velocity_;
    QPolygonF error_;
};

struct MetricCell {
    QString label;
    QString value;
    QColor colour;
};

// The four metrics, in reading order: settle, overshoot, RMS err, in-frame.
std::array<MetricCell, 4> metricCells(const ControlMetrics& metrics, double stepMagnitude);

class MetricsReadout final : public QWidget, public ModelView {
    Q_OBJECT

public:
    explicit MetricsReadout(SimulatorModel& model, QWidget* parent = nullptr);

    void refresh(const FieldSet& changed) override;
    const std::array<MetricCell, 4>& cells() const { return cells_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SimulatorModel& model_;
    std::array<MetricCell, 4> cells_;
};

class TelemetryView final : public QWidget, public ModelView {
    Q_OBJECT

public:
    explicit TelemetryView(SimulatorModel& model, QWidget* parent = nullptr);

    void refresh(const FieldSet& changed) override;

    TelemetryChart* chart() const { return chart_; }
    MetricsReadout* readout() const { return readout_; }
    QPushButton* stepTestButton() const { return stepTest_; }
    QSpinBox* stepSize() const { return stepSize_; }

private:
    SimulatorModel& model_;
    TelemetryChart* chart_;
    MetricsReadout* readout_;
    QPushButton* stepTest_;
    QSpinBox* stepSize_;
};

}  // namespace varn::ui

// The simulator window's status strip: one 38-point bar along the bottom with the lock
// chip (locked, occluded or lost), the alert chips (search nudge, low headroom, slip risk,
// the rig link) and four live readouts (trim, lead, pan command, settle time). Painted in
// one pass from the model; it repaints only when what it shows changed. Main thread only.
#pragma once

#include "Varn/ui/simulator/ModelChangeFeed.hpp"

#include <QColor>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>
#include <vector>

namespace varn::ui {

struct StripChip {
    QString symbol;
    QString text;
    QColor colour;
    QString toolTip;
    friend bool operator==(const StripChip&, const StripChip&) = default;
};

struct StripReadout {
    QString caption;
    QString value;
    QColor colour;
    friend bool operator==(const StripReadout&, const StripReadout&) = default;
};

// What the strip reads of the model.
struct StripState {
    bool locked = true;
    bool occluded = false;
    bool nudging = false;
    bool lowHeadroom = false;
    bool overDemand = false;
    bool hasLink = true;
    bool eStopped = false;
    bool watchdogTripped = false;
    double statusRateHz = 0;
    double panTrim = 0;
    double leadOffset = 0;
    double panCommand = 0;
    double vMax = 24;
    std::optional<double> settleTime;
    double stepMagnitude = 0;

    static StripState of(const SimulatorModel& model);
};

// What the strip shows.
struct StripContent {
    StripChip lock;
    std::vector<StripChip> alerts;  // in order: search nudge, low headroom, slip risk, link
    std::array<StripReadout, 4> readouts;  // TRIM, LEAD, PAN, SETTLE
    friend bool operator==(const StripContent&, const StripContent&) = default;

    static StripContent of(const StripState& state);
};

class StatusStripView final : public QWidget, public ModelView {
    Q_OBJECT

public:
    static constexpr int stripHeight = 38;

    explicit StatusStripView(SimulatorModel& model, QWidget* parent = nullptr);

    void refresh(const FieldSet& changed) override;
    const StripContent& content() const { return content_; }
    // Where the items were drawn (lock chip, alert chips, readouts), for hit tests.
    const std::vector<QRectF>& alertRects() const { return alertRects_; }

    QSize sizeHint() const override { return {900, stripHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    SimulatorModel& model_;
    StripContent content_;
    std::vector<QRectF> alertRects_;
};

}  // namespace varn::ui

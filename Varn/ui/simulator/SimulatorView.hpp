// The tuning simulator's window content, shown by the root view in developer mode: the
// simulation column (tracking view on top, the virtual rig beside the telemetry below), a
// divider, the inspector on the trailing edge and the status strip along the bottom.
// Coming on screen starts the model's 60 Hz simulation and leaving it stops it; a change
// of the calibration store's or the connection service's version makes the model rebuild
// its rig link. The window draws nothing itself; it hands the model's changes to its
// panels once per turn of the event loop. The help sheet is the root view's (HelpView).
// Main thread only.
#pragma once

#include "Varn/ui/simulator/ModelChangeFeed.hpp"

#include <QWidget>

#include <cstdint>

namespace varn {
class CalibrationStore;
class RigConnectionService;
class UserDefaults;
}  // namespace varn

namespace varn::ui {

class CameraFrameView;
class InspectorView;
class SimulationColumn;
class StatusStripView;
class TelemetryView;
class VirtualRigView;

class SimulatorView final : public QWidget {
    Q_OBJECT

public:
    // The model, the services and the defaults must outlive the view.
    SimulatorView(SimulatorModel& model, CalibrationStore& calibration, RigConnectionService& connection,
                  UserDefaults& defaults, QWidget* parent = nullptr);
    ~SimulatorView() override;

    // The lower row's height for a column of reader height H: 36 % of H within 220 ... 300.
    static double lowerRowHeight(double readerHeight);

    InspectorView* inspector() const { return inspector_; }
    CameraFrameView* trackingView() const;
    VirtualRigView* rigView() const;
    TelemetryView* telemetryView() const;
    StatusStripView* statusStrip() const { return statusStrip_; }
    // Hands the pending model changes to the panels now.
    void flushChanges();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh(const FieldSet& changed);
    void calibrationVersionChanged();
    void connectionVersionChanged();

    SimulatorModel& model_;
    CalibrationStore& calibration_;
    RigConnectionService& connection_;
    ModelChangeFeed* feed_;
    SimulationColumn* column_ = nullptr;
    InspectorView* inspector_ = nullptr;
    StatusStripView* statusStrip_ = nullptr;
    std::uint64_t calibrationObserver_ = 0;
    std::uint64_t connectionObserver_ = 0;
    std::int64_t seenCalibrationVersion_ = 0;
    std::int64_t seenConnectionVersion_ = 0;
    bool onScreen_ = false;
    // Changes that came while the window was off screen, applied when it returns.
    bool calibrationPending_ = false;
    bool rebuildPending_ = false;
};

}  // namespace varn::ui

// The first tab of the settings window: the connection section on top, then the rig's
// hardware calibration (steps per degree, safe slew and acceleration, tilt soft limit, camera
// field of view, microstep setting, pan direction) — the physical rig, not the framing feel.
// Every edit writes a whole new record through the calibration store at once (the store
// clamps, saves and counts it); the pane keeps no copy and has no apply step. It follows the
// store, so a change made elsewhere (the field-of-view calibration) shows at once.
// Main thread only.
#pragma once

#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/serial/RigConnectionService.hpp"
#include "core/calibration/Calibration.hpp"

#include <QWidget>

#include <vector>

class QPushButton;
class QScrollArea;

namespace varn::ui {

class CalibrationFieldRow;
class ConnectionSettingsSection;
class SwitchToggle;

class RigCalibrationSettingsView final : public QWidget {
    Q_OBJECT

public:
    // The numeric rows in the order shown.
    enum class Row {
        panStepsPerDegree,
        panMaxSlew,
        panMaxAccel,
        tiltStepsPerDegree,
        tiltMaxSlew,
        tiltMaxAccel,
        tiltSoftLimit,
        cameraFov,
        microstep,
    };
    static constexpr int kRowCount = 9;

    // `def` is quoted in each row's default caption.
    RigCalibrationSettingsView(CalibrationStore& store, RigConnectionService& connection,
                               const Calibration& def = Calibration::defaults(), QWidget* parent = nullptr);
    ~RigCalibrationSettingsView() override;

    CalibrationFieldRow* row(Row which) const { return rows_[size_t(which)]; }
    SwitchToggle* panInversionSwitch() const { return invertPan_; }
    QPushButton* resetButton() const { return reset_; }
    ConnectionSettingsSection* connectionSection() const { return connectionSection_; }
    QScrollArea* scrollArea() const { return scroll_; }

private:
    // Copies the current record, changes one field and hands the copy to the store.
    template <class Change>
    void applyChange(Change change);
    void refresh();

    CalibrationStore& store_;
    CalibrationStore::ObserverId observer_ = 0;
    std::vector<CalibrationFieldRow*> rows_;
    SwitchToggle* invertPan_ = nullptr;
    QPushButton* reset_ = nullptr;
    ConnectionSettingsSection* connectionSection_ = nullptr;
    QScrollArea* scroll_ = nullptr;
};

}  // namespace varn::ui

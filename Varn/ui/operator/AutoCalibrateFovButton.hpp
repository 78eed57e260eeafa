// The field-of-view auto-calibration control under the typed field of view: the full-width
// "Auto Calibrate" button (tinted orange while the stored field of view is suspected stale),
// then, while the rig sweeps, a spinner with "Calibrating…" and Cancel, and afterwards the
// measured value or the failure reason until the operator model returns to idle. Mirrors the
// model's calibration state; Cancel goes to the control engine only while a calibration
// still runs at the moment of the click. Main thread only; the model must outlive it.
#pragma once

#include "Varn/operator/OperatorModel.hpp"
#include "Varn/ui/operator/OperatorSubscriptions.hpp"

#include <QWidget>

class QPushButton;

namespace varn::ui {

class MeasurementStatusView;

class AutoCalibrateFovButton final : public QWidget {
    Q_OBJECT

public:
    explicit AutoCalibrateFovButton(OperatorModel& model, QWidget* parent = nullptr);

    // "Measured 62.3°".
    static QString successText(double degrees);

    void setStale(bool stale);
    bool isStale() const { return stale_; }

    MeasurementStatusView* status() const { return status_; }
    QPushButton* calibrateButton() const { return button_; }

private:
    void refresh();
    void cancel();

    OperatorModel& model_;
    OperatorSubscriptions subscriptions_;
    bool stale_ = false;
    QPushButton* button_;
    MeasurementStatusView* status_;
};

}  // namespace varn::ui

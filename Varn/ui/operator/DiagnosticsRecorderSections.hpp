// The recorder and test sections of the operator window's diagnostics column, each the content
// of one panel card: "Benchmark clip" (scenario, record/stop with the elapsed time, markers,
// why a clip stopped, the clip folder), "Rig latency" (the step test with its progress and
// result) and "Diagnostics export". The recorders' state lives in the operator model, so the
// sections show the truth whoever started or stopped a recording. Main thread only; the model
// must outlive them.
#pragma once

#include "Varn/operator/OperatorModel.hpp"
#include "Varn/ui/operator/OperatorSubscriptions.hpp"
#include "core/base/Clock.hpp"

#include <QTimer>
#include <QWidget>

#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace varn::ui {

class DiagnosticsExportButton;
class ElidedPathLabel;
class MeasurementStatusView;
class SymbolLabel;

class BenchClipSection final : public QWidget {
    Q_OBJECT

public:
    // The standard test situations the picker offers, in order; "custom" takes its name from
    // the custom-id field.
    static const std::vector<ClipScenario>& scenarios();

    // `clock` gives the wall time the elapsed recording time counts to.
    BenchClipSection(OperatorModel& model, const Clock& clock, QWidget* parent = nullptr);

    QComboBox* scenarioPicker() const { return scenario_; }
    QLineEdit* customField() const { return custom_; }
    QPushButton* recordButton() const { return record_; }
    QLabel* recordingLabel() const { return rec_; }
    QLabel* elapsedLabel() const { return elapsed_; }
    QPushButton* markerButton() const { return marker_; }
    SymbolLabel* stoppedReason() const { return stopped_; }
    ElidedPathLabel* folder() const { return folder_; }
    // Updates the elapsed time now (its timer does so every half second while recording).
    void tick();

private:
    void refresh();

    OperatorModel& model_;
    const Clock& clock_;
    OperatorSubscriptions subscriptions_;
    QTimer ticker_;
    QComboBox* scenario_ = nullptr;
    QLineEdit* custom_ = nullptr;
    QPushButton* record_ = nullptr;
    QLabel* rec_ = nullptr;
    QLabel* elapsed_ = nullptr;
    QPushButton* marker_ = nullptr;
    SymbolLabel* stopped_ = nullptr;
    ElidedPathLabel* folder_ = nullptr;
};

class LatencyTestSection final : public QWidget {
    Q_OBJECT

public:
    explicit LatencyTestSection(OperatorModel& model, QWidget* parent = nullptr);

    MeasurementStatusView* status() const { return status_; }
    QPushButton* measureButton() const { return measure_; }

private:
    void refresh();

    OperatorModel& model_;
    OperatorSubscriptions subscriptions_;
    MeasurementStatusView* status_ = nullptr;
    QPushButton* measure_ = nullptr;
};

class DiagnosticsExportSection final : public QWidget {
    Q_OBJECT

public:
    explicit DiagnosticsExportSection(OperatorModel& model, QWidget* parent = nullptr);

    DiagnosticsExportButton* exportButton() const { return export_; }

private:
    DiagnosticsExportButton* export_ = nullptr;
};

}  // namespace varn::ui

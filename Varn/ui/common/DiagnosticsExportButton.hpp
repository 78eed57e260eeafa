// The "Export Diagnostics…" button of the settings window and of the operator window's
// diagnostics panel: the button runs the shared export flow (save dialog, export on its own
// thread, then the file manager or a warning alert) and, while the zip is written, takes no
// second request and shows a small spinner under it. Then the same line says how the last
// export ended, whichever window or menu started it: "Saved to" and the zip's path
// (selectable), or "Export failed" and the reason, until the next export. Main thread only; the
// services must outlive the button.
#pragma once

#include "Varn/ui/common/DiagnosticsExportFlow.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace varn::ui {

class BusyIndicator;
class ElidedPathLabel;
class SymbolLabel;

class DiagnosticsExportButton final : public QWidget {
    Q_OBJECT

public:
    struct Services {
        std::shared_ptr<FlightRecorder> flight;
        CalibrationStore& calibration;
        RigConnectionService& connection;
        UserDefaults& defaults;
        // The camera in use, read when an export starts (none: no camera).
        std::function<std::optional<std::string>()> cameraName;
    };

    // `small`: the small control size of the side panels.
    DiagnosticsExportButton(Services services, bool small, QWidget* parent = nullptr);

    void setDialogs(DiagnosticsExportDialogs dialogs) { flow_->setDialogs(std::move(dialogs)); }
    // Runs the save dialog and, unless it is cancelled, starts the export in the background.
    void exportWithSavePanel();
    bool isExporting() const { return flow_->isRunning(); }

    QPushButton* button() const { return button_; }
    // The spinner and its text, shown (at full opacity) only while an export runs; they keep
    // their place until an export has ended.
    QWidget* progressRow() const { return progress_; }
    // How the last export ended, in its place once one has: the headline, then the path
    // written or the reason it failed.
    QWidget* outcomeRow() const { return outcome_; }
    SymbolLabel* outcomeHeadline() const { return outcomeHeadline_; }
    ElidedPathLabel* writtenPath() const { return writtenPath_; }
    QLabel* failureReason() const { return failureReason_; }

private:
    void updateProgress();
    void buildOutcomeRow();
    void showOutcome(bool written, const QString& path, const QString& reason);

    std::function<std::optional<std::string>()> cameraName_;
    DiagnosticsExportFlow* flow_;
    QPushButton* button_ = nullptr;
    QWidget* progress_ = nullptr;
    BusyIndicator* spinner_ = nullptr;
    QWidget* outcome_ = nullptr;
    SymbolLabel* outcomeHeadline_ = nullptr;
    ElidedPathLabel* writtenPath_ = nullptr;
    QLabel* failureReason_ = nullptr;
};

}  // namespace varn::ui

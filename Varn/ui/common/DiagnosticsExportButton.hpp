// The "Export Diagnostics…" button with its flow, shared by the settings window and the
// operator window's diagnostics panel: a save dialog proposing the dated archive name, the
// export written in the background (a small spinner beside the button meanwhile; the button
// takes no second request), then the file manager opened on the folder, or a warning alert
// with the error's description. Cancelling the dialog does nothing. Main thread only; the
// services must outlive the button.
#pragma once

#include "Varn/base/QtMainQueue.hpp"
#include "Varn/diagnostics/DiagnosticsExportJob.hpp"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QPushButton;

namespace varn {
class CalibrationStore;
class FlightRecorder;
class RigConnectionService;
class UserDefaults;
}  // namespace varn

namespace varn::ui {

class BusyIndicator;

class DiagnosticsExportButton final : public QWidget {
    Q_OBJECT

public:
    // The platform dialogs the export goes through; tests replace them.
    struct Dialogs {
        // A modal save dialog proposing `proposedName`; none when cancelled.
        std::function<std::optional<std::filesystem::path>(QWidget* parent, const QString& proposedName)> chooseDestination;
        // Shows the written file's folder in the file manager.
        std::function<void(const std::filesystem::path& written)> reveal;
        // A modal warning alert with a message and an informative text.
        std::function<void(QWidget* parent, const QString& message, const QString& details)> showError;
    };
    static Dialogs platformDialogs();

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
    ~DiagnosticsExportButton() override;

    void setDialogs(Dialogs dialogs) { dialogs_ = std::move(dialogs); }
    // Runs the save dialog and, unless it is cancelled, starts the export in the background.
    void exportWithSavePanel();
    bool isExporting() const { return job_.isRunning(); }

    QPushButton* button() const { return button_; }
    // The spinner and its text, shown (at full opacity) only while an export runs; they keep
    // their place while idle.
    QWidget* progressRow() const { return progress_; }

private:
    void updateProgress();
    void finish(const std::filesystem::path& destination, const std::optional<DiagnosticsError>& error);

    Services services_;
    Dialogs dialogs_;
    // The export's result comes back through this queue; the job, destroyed first, waits for
    // a running export.
    QtMainQueue mainQueue_{this};
    DiagnosticsExportJob job_{mainQueue_};

    QPushButton* button_ = nullptr;
    QWidget* progress_ = nullptr;
    BusyIndicator* spinner_ = nullptr;
};

}  // namespace varn::ui

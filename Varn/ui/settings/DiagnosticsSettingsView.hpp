// The "Diagnostics" tab of the settings window: explains the always-on flight recorder,
// offers the diagnostics export (a save dialog, the export written in the background with a
// busy indicator, then the file manager opened on the folder, or an error alert) and holds
// the switch for sharing crash reports. Holds no state of its own beyond the running export;
// reads and writes the shared services on the main thread.
#pragma once

#include "Varn/base/QtMainQueue.hpp"
#include "Varn/diagnostics/CrashReportingService.hpp"
#include "Varn/diagnostics/DiagnosticsExportJob.hpp"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace varn {
class CalibrationStore;
class FlightRecorder;
class RigConnectionService;
class UserDefaults;
}  // namespace varn

namespace varn::ui {

class BusyIndicator;
class SwitchToggle;

class DiagnosticsSettingsView final : public QWidget {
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

    DiagnosticsSettingsView(std::shared_ptr<FlightRecorder> flight, CrashReportingService& crash,
                            CalibrationStore& calibration, RigConnectionService& connection, UserDefaults& defaults,
                            QWidget* parent = nullptr);
    ~DiagnosticsSettingsView() override;

    static QString crashReportCaption(bool hasEndpoint, bool shareCrashReports);

    void setDialogs(Dialogs dialogs) { dialogs_ = std::move(dialogs); }
    // Runs the save dialog and, unless it is cancelled, starts the export in the background.
    void exportWithSavePanel();
    bool isExporting() const { return job_.isRunning(); }

    QPushButton* exportButton() const { return exportButton_; }
    SwitchToggle* shareSwitch() const { return shareSwitch_; }
    QLabel* crashCaption() const { return crashCaption_; }
    QWidget* progressRow() const { return progress_; }

private:
    void updateCrashSection();
    void updateProgress();
    void finishExport(const std::filesystem::path& destination, const std::optional<DiagnosticsError>& error);

    std::shared_ptr<FlightRecorder> flight_;
    CrashReportingService& crash_;
    CalibrationStore& calibration_;
    RigConnectionService& connection_;
    UserDefaults& defaults_;
    CrashReportingService::ObserverId observer_ = 0;
    Dialogs dialogs_;
    // The export's result comes back through this queue; the job, destroyed first, waits for
    // a running export.
    QtMainQueue mainQueue_{this};
    DiagnosticsExportJob job_{mainQueue_};

    QPushButton* exportButton_ = nullptr;
    QWidget* progress_ = nullptr;
    BusyIndicator* spinner_ = nullptr;
    SwitchToggle* shareSwitch_ = nullptr;
    QLabel* crashCaption_ = nullptr;
};

}  // namespace varn::ui

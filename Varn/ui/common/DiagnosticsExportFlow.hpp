// The diagnostics export as every window offers it: the save dialog (titled "Export
// Diagnostics", proposing "Varn-Diagnostics-<date>.zip" and saying what the zip holds), then the
// export written on its own thread so the window, the emergency stop and MIDI stay live while it
// runs, then the file manager opened on the written zip's folder or a warning alert with the
// reason. One export at a time per flow; destroying the flow waits for a running export.
// Main thread only.
#pragma once

#include "Varn/base/QtMainQueue.hpp"
#include "Varn/diagnostics/DiagnosticsExportJob.hpp"

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace varn {
class CalibrationStore;
class FlightRecorder;
class RigConnectionService;
class UserDefaults;
}  // namespace varn

namespace varn::ui {

// The platform dialogs the export goes through; tests replace them.
struct DiagnosticsExportDialogs {
    // A save dialog proposing `proposedName`; none when cancelled.
    std::function<std::optional<std::filesystem::path>(QWidget* parent, const QString& proposedName)> chooseDestination;
    // Shows the written file in the file manager.
    std::function<void(const std::filesystem::path& written)> reveal;
    // A warning alert with a message and an informative text.
    std::function<void(QWidget* parent, const QString& message, const QString& details)> showError;

    static DiagnosticsExportDialogs platform();
};

class DiagnosticsExportFlow final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* dialogTitle = "Export Diagnostics";
    static constexpr const char* dialogMessage =
        "Saves a zip of Varn's diagnostics: state and telemetry only — no video or images, and user paths/usernames "
        "are redacted.";
    static constexpr const char* failureMessage = "Diagnostics export failed";

    // The services and `defaults` must outlive the flow.
    DiagnosticsExportFlow(std::shared_ptr<FlightRecorder> flight, CalibrationStore& calibration,
                          RigConnectionService& connection, UserDefaults& defaults, QObject* parent = nullptr);
    ~DiagnosticsExportFlow() override;

    void setDialogs(DiagnosticsExportDialogs dialogs) { dialogs_ = std::move(dialogs); }

    // Runs the save dialog over `dialogParent` and, unless it is cancelled, starts the export in
    // the background. Ignored while an export runs.
    void run(QWidget* dialogParent);
    bool isRunning() const { return job_.isRunning(); }

Q_SIGNALS:
    // The export started or finished.
    void runningChanged(bool running);

private:
    void finish(QWidget* dialogParent, const std::filesystem::path& destination,
                const std::optional<DiagnosticsError>& error);

    std::shared_ptr<FlightRecorder> flight_;
    CalibrationStore& calibration_;
    RigConnectionService& connection_;
    UserDefaults& defaults_;
    DiagnosticsExportDialogs dialogs_;
    // The result comes back through this queue; the job, destroyed first, waits for a running
    // export.
    QtMainQueue mainQueue_{this};
    DiagnosticsExportJob job_{mainQueue_};
};

}  // namespace varn::ui

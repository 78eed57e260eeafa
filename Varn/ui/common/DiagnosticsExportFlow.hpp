// The diagnostics export as every window offers it: the save dialog (titled "Export
// Diagnostics", proposing "Varn-Diagnostics-<date>.zip" and saying what the zip holds), then the
// export written on its own thread so the window, the emergency stop and MIDI stay live while it
// runs, then the file manager opened on the written zip's folder or a warning alert with the
// reason. Either way the outcome, with the path or the reason, is recorded as a flight-recorder
// notice (so it reaches the operator window's event log) and reported through `finished`, for
// the window's own status line: a desktop without a file manager would otherwise say nothing. Neither the dialog nor the alert is modal, so the emergency stop of the window behind
// them answers a click while they are open. One dialog and one export at a time per flow;
// destroying the flow waits for a running export. Main thread only.
#pragma once

#include "Varn/base/QtMainQueue.hpp"
#include "Varn/diagnostics/DiagnosticsExportJob.hpp"

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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
    using Answer = std::function<void(std::optional<std::filesystem::path>)>;
    // Opens a save dialog proposing `proposedName` and returns; `answer` is called once, with
    // the chosen file or none when the dialog is cancelled or goes with its parent (it may be
    // called before this returns).
    std::function<void(QWidget* parent, const QString& proposedName, Answer answer)> chooseDestination;
    // Shows the written file in the file manager.
    std::function<void(const std::filesystem::path& written)> reveal;
    // A warning alert with a message and an informative text.
    std::function<void(QWidget* parent, const QString& message, const QString& details)> showError;

    static DiagnosticsExportDialogs platform();
};

// Where every flow reports how its export ended, for the places that show the application's
// last export whichever window or menu started it (the export panels). Main thread only.
class DiagnosticsExportOutcomes final : public QObject {
    Q_OBJECT

public:
    static DiagnosticsExportOutcomes& instance();

Q_SIGNALS:
    // As DiagnosticsExportFlow::finished, for any flow.
    void finished(bool written, const QString& path, const QString& reason);
};

class DiagnosticsExportFlow final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* dialogTitle = "Export Diagnostics";
    static constexpr const char* dialogMessage =
        "Saves a zip of Varn's diagnostics: state and telemetry only — no video or images, and user paths/usernames "
        "are redacted.";
    static constexpr const char* failureMessage = "Diagnostics export failed";
    static constexpr const char* noticeCategory = "diagnostics-export";

    // What the event log and the status lines say: "Diagnostics exported to <path>", or the
    // failure message, a dash and the reason.
    static QString outcomeText(bool written, const QString& path, const QString& reason);

    // The services and `defaults` must outlive the flow.
    DiagnosticsExportFlow(std::shared_ptr<FlightRecorder> flight, CalibrationStore& calibration,
                          RigConnectionService& connection, UserDefaults& defaults, QObject* parent = nullptr);
    ~DiagnosticsExportFlow() override;

    void setDialogs(DiagnosticsExportDialogs dialogs) { dialogs_ = std::move(dialogs); }

    // Opens the save dialog over `dialogParent` and, unless it is cancelled, starts the export in
    // the background; `cameraName` is the camera in use, for the manifest. Ignored while the
    // dialog is open or an export runs.
    void run(QWidget* dialogParent, const std::optional<std::string>& cameraName = std::nullopt);
    bool isRunning() const { return job_.isRunning(); }

Q_SIGNALS:
    // The export started or finished.
    void runningChanged(bool running);
    // The export ended: the zip written at `path`, or not, for `reason`. Reported to
    // DiagnosticsExportOutcomes too.
    void finished(bool written, const QString& path, const QString& reason);

private:
    void start(const std::filesystem::path& destination, QWidget* dialogParent,
               const std::optional<std::string>& cameraName);
    void finish(QWidget* dialogParent, const std::filesystem::path& destination,
                const std::optional<DiagnosticsError>& error);

    std::shared_ptr<FlightRecorder> flight_;
    CalibrationStore& calibration_;
    RigConnectionService& connection_;
    UserDefaults& defaults_;
    DiagnosticsExportDialogs dialogs_;
    bool choosing_ = false;
    // The result comes back through this queue; the job, destroyed first, waits for a running
    // export.
    QtMainQueue mainQueue_{this};
    DiagnosticsExportJob job_{mainQueue_};
};

}  // namespace varn::ui

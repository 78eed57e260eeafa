// Runs the diagnostics export on its own queue ("varn.diagnostics.export") so that a window
// stays responsive while the zip is written, and hands the result back on the main queue.
// One export at a time. Owned by the view or command that starts it, on the main thread;
// destroying the job waits for a running export, so no zip is left half written, and a
// result that arrives after the job is gone is dropped.
#pragma once

#include "Varn/diagnostics/DiagnosticsExport.hpp"
#include "core/base/SerialQueue.hpp"
#include "core/base/TaskQueue.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace varn {

class FlightRecorder;
class UserDefaults;

class DiagnosticsExportJob {
public:
    using Completion = std::function<void(const std::optional<DiagnosticsError>& error)>;

    // `main` and the `defaults` handed to start() must outlive the job.
    explicit DiagnosticsExportJob(TaskQueue& main);
    ~DiagnosticsExportJob();

    DiagnosticsExportJob(const DiagnosticsExportJob&) = delete;
    DiagnosticsExportJob& operator=(const DiagnosticsExportJob&) = delete;

    // Main thread. Starts the export of `sources` (copied from the main thread's services by
    // the caller) and calls `completion` on the main queue when the zip is written or has
    // failed. Refused (false, nothing started) while an export runs.
    bool start(std::filesystem::path destination, std::shared_ptr<FlightRecorder> recorder, DiagnosticsSources sources,
               const UserDefaults& defaults, Completion completion);

    // True from start() until the completion has run.
    bool isRunning() const { return running_; }

private:
    TaskQueue& main_;
    std::unique_ptr<SerialQueue> queue_;
    bool running_ = false;
    // Held by the job only; the result's hop to the main queue checks it is still alive.
    std::shared_ptr<DiagnosticsExportJob*> self_;
};

}  // namespace varn

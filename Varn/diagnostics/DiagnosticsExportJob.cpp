/*
 * Runs one export at a time off the main thread. start() posts the work to a serial queue; the
 * finished work posts a second closure to the main queue, which clears running_ and then calls the
 * completion. That closure reaches the job through a weak pointer to self_, since the job may be
 * destroyed before the main queue gets to it.
 */
#include "Varn/diagnostics/DiagnosticsExportJob.hpp"

#include "Varn/diagnostics/FlightRecorder.hpp"

namespace varn {

DiagnosticsExportJob::DiagnosticsExportJob(TaskQueue& main)
    : main_(main), self_(std::make_shared<DiagnosticsExportJob*>(this))
{
}

DiagnosticsExportJob::~DiagnosticsExportJob()
{
    // Runs the export to its end and joins the thread; the posted result finds no job.
    queue_.reset();
}

bool DiagnosticsExportJob::start(std::filesystem::path destination, std::shared_ptr<FlightRecorder> recorder,
                                 DiagnosticsSources sources, const UserDefaults& defaults, Completion completion)
{
    if (running_ || !recorder) return false;
    if (!queue_) queue_ = std::make_unique<SerialQueue>("varn.diagnostics.export");
    running_ = true;
    std::weak_ptr<DiagnosticsExportJob*> weak = self_;
    queue_->post([this_main = &main_, weak, destination = std::move(destination), recorder = std::move(recorder),
                  sources = std::move(sources), &defaults, completion = std::move(completion)] {
        auto error = exportDiagnostics(destination, *recorder, sources, defaults);
        this_main->post([weak, error = std::move(error), completion] {
            const auto job = weak.lock();
            if (!job) return;
            (*job)->running_ = false;
            // running_ is already false here, so the completion may itself start the next export.
            if (completion) completion(error);
        });
    });
    return true;
}

}  // namespace varn

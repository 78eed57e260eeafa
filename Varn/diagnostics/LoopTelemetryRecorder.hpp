// The loop trace: a manually armed CSV recording of the live control loop, one row of 57
// numbers per engine tick. The engine hands batches of rows to `append`; formatting and
// writing happen on the recorder's own queue "operator.telemetry.writer", so the loop
// queue never waits for the disk. A trace is capped (512 MiB), stops by itself on a write
// error, and starting one prunes old traces (newest 20, at most 2 GiB, kept).
//
// Threads: start, append and stop may be called from any thread; their work runs in call
// order on the writer queue, holding the recorder weakly. The file descriptor is touched
// only there. `stateLock_` guards the recording flag, the byte count and the trace path
// and is never held across file work.
#pragma once

#include "VarnDiagnosticsCore/TelemetryTraceRow.hpp"
#include "core/base/Clock.hpp"
#include "core/base/TaskQueue.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace varn {

class LoopTelemetryRecorder : public std::enable_shared_from_this<LoopTelemetryRecorder> {
public:
    static constexpr uint64_t kCapBytes = 536870912;  // 512 MiB

    struct Options {
        std::shared_ptr<TaskQueue> writerQueue;  // null: a SerialQueue "operator.telemetry.writer"
        const Clock* clock = nullptr;            // null: the system clock; must outlive the recorder
        uint64_t capBytes = kCapBytes;
    };

    static std::shared_ptr<LoopTelemetryRecorder> create();
    static std::shared_ptr<LoopTelemetryRecorder> create(Options options);
    ~LoopTelemetryRecorder();

    LoopTelemetryRecorder(const LoopTelemetryRecorder&) = delete;
    LoopTelemetryRecorder& operator=(const LoopTelemetryRecorder&) = delete;

    // Opens a new trace at `path` (closing one that is open), writes the header and prunes
    // the folder. The file is created exclusively: when the name is taken, the next free
    // "-2" … "-99" or "-<milliseconds>" name is used, so an older trace is never overwritten;
    // tracePath() then tells the name used. Success shows as isRecording(); a failure leaves
    // its reason in status(). Returns the start's number, which status() reports once the
    // writer queue has handled it.
    uint64_t start(std::filesystem::path path);
    // One write per batch; an empty batch posts nothing. Dropped while not recording.
    void append(std::vector<TelemetryTraceRow> rows);
    void stop();

    bool isRecording() const;
    uint64_t bytesWritten() const;

    // What whoever armed the trace needs to tell the operator: whether the latest start has
    // been handled yet, and why the trace is not (or no longer) recording.
    struct Status {
        uint64_t requestedStarts = 0;  // starts asked for so far (the latest start's number)
        uint64_t handledStart = 0;     // the number of the latest start the writer queue handled
        bool recording = false;
        bool reachedCap = false;              // stopped after the batch that crossed the cap
        std::optional<std::string> failure;  // the start or a write failed: why
        std::optional<std::filesystem::path> path;
    };
    Status status() const;
    // The file the latest start actually opened, which differs from the path asked for
    // when that name was taken; kept after the trace stops, so whoever armed it can show
    // where it went. None before the first start and after a start that failed.
    std::optional<std::filesystem::path> tracePath() const;

    // $XDG_DATA_HOME/Kelvo.
    static std::filesystem::path traceFolder();
    // The trace file with the latest modification time, or none.
    static std::optional<std::filesystem::path> latestTracePath(const std::filesystem::path& folder = traceFolder());
    // A free trace file name for `dateSec` in the local time zone; the folder is not created.
    static std::filesystem::path newTracePath(double dateSec, const std::filesystem::path& folder = traceFolder());
    // Shown while no trace exists yet.
    static std::string tracePathPattern();

private:
    explicit LoopTelemetryRecorder(Options options);

    // Writer queue only.
    void startOnQueue(const std::filesystem::path& path, uint64_t number);
    void fail(std::string reason);
    void appendOnQueue(const std::vector<TelemetryTraceRow>& rows);
    void closeFile();
    void prune(const std::filesystem::path& newFile) const;

    const Clock& clock_;
    const uint64_t capBytes_;
    std::shared_ptr<TaskQueue> writerQueue_;
    int fd_ = -1;  // writer queue only

    mutable std::mutex stateLock_;
    bool isRecording_ = false;
    uint64_t bytesWritten_ = 0;
    uint64_t requestedStarts_ = 0;
    uint64_t handledStart_ = 0;
    bool reachedCap_ = false;
    std::optional<std::string> failure_;
    std::optional<std::filesystem::path> tracePath_;
};

}  // namespace varn

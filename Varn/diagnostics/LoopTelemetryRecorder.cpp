/*
 * Writes telemetry rows as CSV lines to a trace file, a new one for each successful start, until
 * stop, a failure or the byte cap ends it. start, append and stop just post to the writer queue,
 * where the file work is done in the order posted. After construction fd_ is used on that queue,
 * while the fields callers read are guarded by stateLock_. A caller learns how a start went by
 * comparing the number it got with handledStart_ in status.
 */
#include "Varn/diagnostics/LoopTelemetryRecorder.hpp"

#include "Varn/diagnostics/DiagnosticFiles.hpp"
#include "VarnDiagnosticsCore/TraceFileNaming.hpp"
#include "core/base/Folders.hpp"
#include "core/base/SerialQueue.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace varn {

namespace {

constexpr const char* kTelemetryWriterQueue = "operator.telemetry.writer";
constexpr size_t kBytesPerRowEstimate = 96;

// write may take part of the data: if 200 of 300 bytes go through, the next round offers the last
// 100. A signal before anything was written just repeats the call. On false, errno still holds the
// cause for the caller.
bool writeAll(int fd, std::string_view data)
{
    size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += size_t(n);
    }
    return true;
}

}  // namespace

LoopTelemetryRecorder::LoopTelemetryRecorder(Options options)
    : clock_(options.clock ? *options.clock : SystemClock::shared()),
      capBytes_(options.capBytes),
      writerQueue_(options.writerQueue ? std::move(options.writerQueue)
                                       : std::make_shared<SerialQueue>(kTelemetryWriterQueue))
{
}

std::shared_ptr<LoopTelemetryRecorder> LoopTelemetryRecorder::create() { return create(Options{}); }

std::shared_ptr<LoopTelemetryRecorder> LoopTelemetryRecorder::create(Options options)
{
    return std::shared_ptr<LoopTelemetryRecorder>(new LoopTelemetryRecorder(std::move(options)));
}

LoopTelemetryRecorder::~LoopTelemetryRecorder()
{
    // No queued task can reach the recorder any more (they hold it weakly).
    if (fd_ >= 0) ::close(fd_);
}

uint64_t LoopTelemetryRecorder::start(fs::path path)
{
    uint64_t number = 0;
    {
        std::lock_guard lock(stateLock_);
        // Counted on the caller's thread, before the queue gets to it. While a second start waits,
        // status shows 2 requested and 1 handled, so the result of the first is not taken for that
        // of the second.
        number = ++requestedStarts_;
    }
    writerQueue_->postWeak<LoopTelemetryRecorder>(
        weak_from_this(), [path = std::move(path), number](LoopTelemetryRecorder& r) { r.startOnQueue(path, number); });
    return number;
}

void LoopTelemetryRecorder::append(std::vector<TelemetryTraceRow> rows)
{
    if (rows.empty()) return;
    writerQueue_->postWeak<LoopTelemetryRecorder>(
        weak_from_this(), [rows = std::move(rows)](LoopTelemetryRecorder& r) { r.appendOnQueue(rows); });
}

void LoopTelemetryRecorder::stop()
{
    // Batches posted earlier are written before the file closes; later ones are dropped by
    // appendOnQueue.
    writerQueue_->postWeak<LoopTelemetryRecorder>(weak_from_this(), [](LoopTelemetryRecorder& r) {
        r.closeFile();
    });
}

bool LoopTelemetryRecorder::isRecording() const
{
    std::lock_guard lock(stateLock_);
    return isRecording_;
}

uint64_t LoopTelemetryRecorder::bytesWritten() const
{
    std::lock_guard lock(stateLock_);
    return bytesWritten_;
}

std::optional<fs::path> LoopTelemetryRecorder::tracePath() const
{
    std::lock_guard lock(stateLock_);
    return tracePath_;
}

LoopTelemetryRecorder::Status LoopTelemetryRecorder::status() const
{
    std::lock_guard lock(stateLock_);
    // One lock covers all the fields, so they belong together; separate getter calls could
    // straddle a change.
    return Status{requestedStarts_, handledStart_, isRecording_, reachedCap_, failure_, tracePath_};
}

void LoopTelemetryRecorder::fail(std::string reason)
{
    // closeFile takes stateLock_ itself, so it has to finish before the lock below.
    closeFile();
    std::lock_guard lock(stateLock_);
    failure_ = std::move(reason);
}

void LoopTelemetryRecorder::closeFile()
{
    if (fd_ >= 0) ::close(fd_);  // errors ignored
    // Marks the descriptor as gone, so a second closeFile does not close a number the system may
    // have given to another file.
    fd_ = -1;
    std::lock_guard lock(stateLock_);
    isRecording_ = false;
}

void LoopTelemetryRecorder::startOnQueue(const fs::path& requested, uint64_t number)
{
    // A start during a recording ends the old trace first.
    closeFile();
    {
        std::lock_guard lock(stateLock_);
        tracePath_.reset();  // set again once the new file is open
        failure_.reset();
        reachedCap_ = false;
        // Set under the same lock that clears the old result, so a status with this number does
        // not show the previous trace's failure or cap. Until the file is open or the start fails,
        // it shows neither a recording nor a failure.
        handledStart_ = number;
    }
    // A bare name such as "t.csv" has no parent and goes to the working directory.
    const fs::path folder = requested.has_parent_path() ? requested.parent_path() : fs::path(".");
    std::string error;
    if (!folders::ensurePrivateDir(folder, &error)) {
        fail("cannot create " + folder.string() + ": " + error);
        return;
    }

    // Exclusive creation: a trace already on disk is never truncated.
    const std::string name = requested.filename().string();
    const double now = clock_.wallSec();
    fs::path path;
    int fd = -1;
    for (int attempt = 0; attempt < TraceFileNaming::kCandidateCount && fd < 0; ++attempt) {
        path = folder / TraceFileNaming::candidate(name, attempt, now);
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // Just a name already taken leads to the next candidate; a cause such as missing
        // permission would meet the other names in the folder too.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        fail("cannot create " + path.string() + ": " + std::generic_category().message(errno));
        return;
    }

    const std::string_view header = TelemetryTraceRow::headerLine();
    if (!writeAll(fd, header)) {
        // Saved first because close may change errno. The descriptor is not yet in fd_, so the
        // closeFile inside fail would not close it.
        const int err = errno;
        ::close(fd);
        fail("cannot write " + path.string() + ": " + std::generic_category().message(err));
        return;
    }
    fd_ = fd;
    {
        std::lock_guard lock(stateLock_);
        // The header counts towards the cap.
        bytesWritten_ = header.size();
        isRecording_ = true;
        tracePath_ = path;
    }
    // Reached only once the new trace is open with its header, so a failed start deletes no older
    // trace.
    prune(path);
}

void LoopTelemetryRecorder::appendOnQueue(const std::vector<TelemetryTraceRow>& rows)
{
    uint64_t written = 0;
    {
        std::lock_guard lock(stateLock_);
        // A batch that arrives after a stop, a failure or the cap is dropped without an error.
        if (fd_ < 0 || !isRecording_) return;
        written = bytesWritten_;
    }
    std::string text;
    text.reserve(rows.size() * kBytesPerRowEstimate);
    // The whole batch is formatted in memory first, so its size is known before the cap is
    // checked.
    for (const auto& row : rows) row.appendCsvLine(text);
    const uint64_t total = written + text.size();

    // With a cap of 1000 and 950 bytes written, a batch of 50 reaches 1000 and recording goes on;
    // one of 51 crosses the cap and is the last.
    if (total <= capBytes_) {
        if (writeAll(fd_, text)) {
            std::lock_guard lock(stateLock_);
            bytesWritten_ = total;
        } else {
            fail("write failed: " + std::generic_category().message(errno));
        }
        return;
    }
    // The batch that crosses the cap is still written, then the trace ends.
    (void)writeAll(fd_, text);
    closeFile();
    std::lock_guard lock(stateLock_);
    reachedCap_ = true;
}

void LoopTelemetryRecorder::prune(const fs::path& newFile) const
{
    diagnostics::rotateFolder(newFile.parent_path(), TraceFileNaming::isTraceFile, TraceFileNaming::retentionPolicy(),
                              clock_.wallSec(), newFile.filename().string(), diagnostics::JustWritten::leftOut);
}

fs::path LoopTelemetryRecorder::traceFolder() { return folders::kelvoDataDir(); }

std::optional<fs::path> LoopTelemetryRecorder::latestTracePath(const fs::path& folder)
{
    const auto files = diagnostics::listFiles(folder, TraceFileNaming::isTraceFile);
    if (!files || files->empty()) return std::nullopt;
    // The strict comparison below keeps the first listed of files with equal times.
    const FlightFileInfo* newest = &files->front();
    for (const auto& file : *files)
        if (file.modified > newest->modified) newest = &file;
    return folder / newest->name;
}

fs::path LoopTelemetryRecorder::newTracePath(double dateSec, const fs::path& folder)
{
    const std::string name =
        TraceFileNaming::uniqueName(dateSec, diagnostics::localUtcOffsetSec(dateSec), [&](const std::string& n) {
            std::error_code ec;
            // If the check itself fails, exists gives false and the name counts as free; the
            // exclusive creation in startOnQueue still protects a file already there.
            return fs::exists(folder / n, ec);
        });
    return folder / name;
}

std::string LoopTelemetryRecorder::tracePathPattern()
{
    // A fixed text, not derived from TraceFileNaming, so a change to the naming has to be repeated
    // here.
    return (traceFolder() / "operator-trace-YYYYMMDD-HHMMSS.csv").string();
}

}  // namespace varn

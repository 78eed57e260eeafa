/*
 * Keeps the recent history of a session in memory and turns it into files. Callers append to three
 * rings under stateLock_; a flush on the writer queue copies the rings, encodes the copy as JSON
 * and writes it under a name built from the capture time and process id. Timer, incident and quit
 * flushes share the path encodeFlush, store, rotate, so old files are trimmed after a successful
 * write. lastFlushFailure_ has no lock and belongs to the writer queue. Objects come from create,
 * because start needs weak_from_this, which works once a shared_ptr owns the recorder.
 */
#include "Varn/diagnostics/FlightRecorder.hpp"

#include "Varn/base/AtomicFile.hpp"
#include "Varn/base/OwnFolder.hpp"
#include "Varn/diagnostics/DiagnosticFiles.hpp"
#include "VarnDiagnosticsCore/FlightFileNaming.hpp"
#include "core/base/Folders.hpp"
#include "core/base/SerialQueue.hpp"

#include <unistd.h>

namespace varn {

namespace {

constexpr const char* kFlightWriterQueue = "varn.flightrecorder.writer";

// Adds one suffix per abnormal flag, so a healthy link gives just the first part. Backend "usb" in
// state "open" with a tripped watchdog and no handshake gives "Link usb: open · watchdog ·
// handshake pending". transportFailed matters only while the sample is stale.
std::string serialEventMessage(const SerialLinkSample& s)
{
    std::string text = "Link " + s.backend + ": " + s.state;
    if (s.stale) text += s.transportFailed ? " · STALE (transport failed)" : " · STALE (no status stream)";
    if (s.eStopped) text += " · e-stop";
    if (s.watchdogTripped) text += " · watchdog";
    if (!s.handshakeOK) text += " · handshake pending";
    return text;
}

}  // namespace

std::filesystem::path FlightRecorder::defaultFolder() { return folders::varnDataDir() / "flightrecorder"; }

std::string FlightRecorder::formatAppVersion(const std::optional<std::string>& shortVersion,
                                             const std::optional<std::string>& buildNumber)
{
    // Version "1.4" without a build number gives "1.4 (?)".
    return shortVersion.value_or("?") + " (" + buildNumber.value_or("?") + ")";
}

std::string FlightRecorder::appVersion()
{
    std::optional<std::string> shortVersion;
    std::optional<std::string> build;
#ifdef VARN_VERSION
    shortVersion = std::string(VARN_VERSION);
#endif
#ifdef VARN_BUILD_NUMBER
    build = std::string(VARN_BUILD_NUMBER);
#endif
    // A macro defined as an empty string counts as missing, so the text shows "?" and not a gap.
    if (shortVersion && shortVersion->empty()) shortVersion.reset();
    if (build && build->empty()) build.reset();
    return formatAppVersion(shortVersion, build);
}

// Members are initialised in the order the header declares them, so clock_ is bound before
// sessionStart_ reads it. A given WriteFailures is held by reference, like the clock, and must
// outlive the recorder too.
FlightRecorder::FlightRecorder(Options options)
    : clock_(options.clock ? *options.clock : SystemClock::shared()),
      folder_(options.folder.empty() ? defaultFolder() : options.folder),
      appVersion_(options.appVersion.empty() ? appVersion() : options.appVersion),
      processId_(options.processId != 0 ? options.processId : int32_t(::getpid())),
      failures_(options.failures ? *options.failures : WriteFailures::shared()),
      sessionStart_(clock_.wallSec()),
      writerQueue_(options.writerQueue ? std::move(options.writerQueue)
                                       : std::make_shared<SerialQueue>(kFlightWriterQueue))
{
}

std::shared_ptr<FlightRecorder> FlightRecorder::create() { return create(Options{}); }

std::shared_ptr<FlightRecorder> FlightRecorder::create(Options options)
{
    // The constructor is private, which rules out std::make_shared. start runs after the
    // shared_ptr exists; inside the constructor weak_from_this would be empty and the timer would
    // find no recorder.
    std::shared_ptr<FlightRecorder> recorder(new FlightRecorder(std::move(options)));
    recorder->start();
    return recorder;
}

void FlightRecorder::start()
{
    // A failure is retried before every write; it is reported now, not only at the first flush.
    std::string error;
    // Posted, not called here, because noteFlushFailure touches lastFlushFailure_, which belongs
    // to the writer queue.
    if (!files::ensureOwnFolder(folder_, &error)) writerQueue_->post([weak = weak_from_this(), error] {
        if (auto self = weak.lock()) self->noteFlushFailure(error);
    });
    recordEvent("session", "Flight recorder started — app " + appVersion_);
    logger_.info("Flight recorder started (" + appVersion_ + ")");
    std::weak_ptr<FlightRecorder> weak = weak_from_this();
    // The recorder owns the timer, so a strong pointer in this closure would form a cycle and the
    // destructor would not run.
    flushTimer_ = writerQueue_->scheduleRepeating(kFlushIntervalSec, kFlushIntervalSec, kFlushLeewaySec, [weak] {
        if (auto self = weak.lock()) self->flush("periodic");
    });
}

FlightRecorder::~FlightRecorder()
{
    // Stop the timer before the queue goes; flushes already queued find the recorder gone.
    flushTimer_.reset();
}

void FlightRecorder::noteNonFinite(const char* what)
{
    // fetch_add returns the count before this drop, so the first one is logged and later ones are
    // only counted.
    if (droppedNonFinite_.fetch_add(1) == 0)
        logger_.warning(std::string("Dropped a ") + what + " holding a number that is not finite");
}

void FlightRecorder::recordEvent(std::string category, std::string message)
{
    // The time is read before the lock is taken, so two threads recording at once can land in the
    // ring in the opposite order of their times.
    FlightEvent event{clock_.wallSec(), std::move(category), std::move(message)};
    std::lock_guard lock(stateLock_);
    events_.append(std::move(event));
}

void FlightRecorder::recordSample(const FlightControlSample& sample)
{
    if (!sample.isFinite()) {
        noteNonFinite("control sample");
        return;
    }
    const FlightControlSample compacted = sample.compacted();
    std::lock_guard lock(stateLock_);
    samples_.append(compacted);
}

void FlightRecorder::recordSerial(const SerialLinkSample& sample)
{
    if (!sample.isFinite()) {
        noteNonFinite("serial-link sample");
        return;
    }
    // The heartbeat spacing is measured on the monotonic clock; the sample's own time is
    // only what it says in the file.
    const double now = clock_.monotonicSec();
    std::lock_guard lock(stateLock_);
    // The first sample has nothing to be compared with: it becomes the baseline and adds no event.
    if (!lastSerial_) {
        serial_.append(sample);
        lastSerial_ = sample;
        lastSerialStoredMonotonic_ = now;
        return;
    }
    const bool same = sample.sameStatus(*lastSerial_);
    // The spacing counts from the last stored sample, not the last received one; otherwise a
    // steady stream would keep pushing the heartbeat away. After a store at 100.0, an unchanged
    // status at 100.4 is skipped and one at 101.0 is stored without an event, while a changed
    // status at 100.4 is stored at once.
    if (same && now - lastSerialStoredMonotonic_ < kSerialHeartbeatSec) return;
    serial_.append(sample);
    lastSerial_ = sample;
    lastSerialStoredMonotonic_ = now;
    // Appended directly because recordEvent would lock stateLock_ again, and std::mutex is not
    // recursive.
    if (!same) events_.append(FlightEvent{sample.t, "serial", serialEventMessage(sample)});
}

void FlightRecorder::recordMidi(std::string message, bool throttled, const std::string& key)
{
    // An unthrottled message neither reads nor updates the per-key times, so it does not hold back
    // a throttled one.
    if (!throttled) {
        recordEvent("midi", std::move(message));
        return;
    }
    const double now = clock_.monotonicSec();
    const double wall = clock_.wallSec();
    std::lock_guard lock(stateLock_);
    auto it = lastMidiJogEmit_.find(key);
    // A dropped message leaves the stored time alone. For one key at 5.0, 5.6 and 6.1, the first
    // and third are kept, since 6.1 is measured against 5.0.
    if (it != lastMidiJogEmit_.end() && now - it->second < kMidiThrottleSec) return;
    if (it == lastMidiJogEmit_.end()) lastMidiJogEmit_.emplace(key, now);
    else it->second = now;
    events_.append(FlightEvent{wall, "midi", std::move(message)});
}

void FlightRecorder::recordIncident(const std::string& kind, const std::string& message, log::Level level)
{
    // Recorded before the flush is posted, so the snapshot that flush takes can include this
    // incident.
    recordEvent("incident", "[" + kind + "] " + message);
    log::write(level, logger_.subsystem(), logger_.category(), "Incident [" + kind + "] " + message);
    bool startFlush = false;
    {
        std::lock_guard lock(stateLock_);
        const double now = clock_.monotonicSec();
        // Test and update share one lock, so two simultaneous incidents cannot both start a flush.
        // After a flush requested at 50, an incident at 57 stays in the ring for a later flush,
        // and one at 60 requests its own.
        if (!lastIncidentFlushMonotonic_ || now - *lastIncidentFlushMonotonic_ >= kIncidentFlushSpacingSec) {
            lastIncidentFlushMonotonic_ = now;
            startFlush = true;
        }
    }
    if (startFlush) {
        writerQueue_->postWeak<FlightRecorder>(weak_from_this(),
                                               [reason = "incident:" + kind](FlightRecorder& r) { r.flush(reason); });
    }
}

void FlightRecorder::recordNotice(const Notice& notice)
{
    if (notice.failure) recordIncident(notice.category, notice.message);
    else recordEvent(notice.category, notice.message);
    // The observers run on a copy, outside noticeLock_, so one of them may add or remove observers
    // without a deadlock. An observer removed by another thread after the copy can still get this
    // notice.
    std::map<uint64_t, NoticeObserver> observers;
    {
        std::lock_guard lock(noticeLock_);
        observers = noticeObservers_;
    }
    for (const auto& [id, observer] : observers) observer(notice);
}

uint64_t FlightRecorder::addNoticeObserver(NoticeObserver observer)
{
    std::lock_guard lock(noticeLock_);
    const uint64_t id = nextNoticeObserver_++;
    noticeObservers_.emplace(id, std::move(observer));
    return id;
}

void FlightRecorder::removeNoticeObserver(uint64_t id)
{
    std::lock_guard lock(noticeLock_);
    noticeObservers_.erase(id);
}

FlightSnapshot FlightRecorder::snapshot(const std::string& reason) const
{
    FlightSnapshot snapshot;
    {
        // One lock spans the three copies, so they show the same moment; the slower encoding then
        // works on the copy while callers go on recording.
        std::lock_guard lock(stateLock_);
        snapshot.samples = samples_.ordered();
        snapshot.events = events_.ordered();
        snapshot.serial = serial_.ordered();
    }
    snapshot.schemaVersion = 1;
    snapshot.capturedAt = clock_.wallSec();
    snapshot.sessionStart = sessionStart_;
    snapshot.appVersion = appVersion_;
    snapshot.flushReason = reason;
    return snapshot;
}

std::optional<FlightRecorder::FlightFile> FlightRecorder::encodeFlush(const std::string& reason)
{
    const FlightSnapshot snap = snapshot(reason);
    std::string error;
    auto bytes = snap.encodeJSON(&error);
    if (!bytes) {
        noteFlushFailure(error);
        return std::nullopt;
    }
    // The name uses the snapshot's own capture time, so file name and content agree.
    return FlightFile{FlightFileNaming::fileName(snap.capturedAt, processId_), std::move(*bytes)};
}

bool FlightRecorder::store(const FlightFile& file)
{
    // The second step runs only if the first succeeds, so error holds the reason of the step that
    // failed. Mode 0600 keeps the file to its owner.
    std::string error;
    // A folder of ours replaced by a link to somewhere else gets no file.
    if (!files::ensureOwnFolder(folder_, &error) ||
        !files::writeAtomically(folder_ / file.name, file.bytes, &error, 0600)) {
        noteFlushFailure(error);
        return false;
    }
    // Clears the shared report only if a failure was noted earlier. Forgetting the text then lets
    // the same cause be reported again if it returns.
    if (!lastFlushFailure_.empty()) failures_.clear(WriteFailures::flightFiles);
    lastFlushFailure_.clear();
    rotate(folder_, file.name);
    return true;
}

void FlightRecorder::noteFlushFailure(const std::string& error)
{
    // One line per cause: a folder that stays unusable would otherwise log every 30 s.
    if (error == lastFlushFailure_) return;
    // Just the latest cause is remembered, so two causes that alternate are reported at each
    // change.
    lastFlushFailure_ = error;
    logger_.error("Flight flush failed: " + error);
    failures_.report(WriteFailures::flightFiles, "Flight recorder file not written — " + error);
}

void FlightRecorder::flush(const std::string& reason)
{
    // encodeFlush has already noted its own failure; without a file the folder is left as it is.
    if (const auto file = encodeFlush(reason)) store(*file);
}

void FlightRecorder::rotate(const std::filesystem::path& folder, const std::string& justWritten) const
{
    // A linked folder: nothing of its target is touched.
    if (!diagnostics::rotateFolder(folder, FlightFileNaming::isFlightFile, FlightRotationPolicy::defaultPolicy(),
                                   clock_.wallSec(), justWritten))
        return;
    files::removeStaleTemporaries(folder, FlightFileNaming::isFlightFile, clock_.wallSec(), kStaleTemporarySec);
}

void FlightRecorder::handleWillTerminate()
{
    recordEvent("session", "Clean quit — final flush");
    // On the writer queue itself, waiting would deadlock: the posted flush could not begin until
    // this call returned. So the flush runs directly.
    if (writerQueue_->isCurrent()) {
        flush("quit");
        return;
    }
    std::weak_ptr<FlightRecorder> weak = weak_from_this();
    // Queued behind any flush already waiting, so the newest file is this one; the empty
    // synchronous task then waits for it.
    writerQueue_->post([weak] {
        if (auto self = weak.lock()) self->flush("quit");
    });
    writerQueue_->sync([] {});
}

}  // namespace varn

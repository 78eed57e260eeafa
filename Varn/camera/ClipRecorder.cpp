/*
 * Records camera frames into a movie, each clip in a folder of its own next to a JSON sidecar that
 * lists frames and events. Starting a clip creates the folder, the movie writer and a locked
 * marker on the caller's thread; setup, frames, events and the finish step then go through one
 * writer queue, so they take effect in the order posted. The clip's own fields belong to that
 * queue, while the values callers read are guarded by stateLock_. Finishing completes the movie,
 * then the sidecar, then removes the marker; an unlocked marker left behind reveals a clip cut
 * short.
 */
#include "Varn/camera/ClipRecorder.hpp"

#include "Varn/base/AtomicFile.hpp"
#include "core/base/Folders.hpp"
#include "core/base/Format.hpp"
#include "core/base/Log.hpp"
#include "core/base/SerialQueue.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

namespace varn {

namespace fs = std::filesystem;

namespace {

const log::Logger& clipRecorderLog()
{
    static const log::Logger instance("camera", "clips");
    return instance;
}

// The _r calls fill a local tm, so callers on different threads share no static buffer.
std::string formatTime(double wallSec, const char* pattern, bool utc)
{
    time_t secs = time_t(std::floor(wallSec));
    tm parts{};
    if (utc) gmtime_r(&secs, &parts);
    else localtime_r(&secs, &parts);
    char text[64] = {};
    std::strftime(text, sizeof text, pattern, &parts);
    return text;
}

// Keeps the writer queue's backlog count right however a posted frame ends: run or dropped.
struct QueueSlot {
    // Shared, not a reference to the recorder: a task dropped after the recorder is gone still has
    // a counter to lower.
    std::shared_ptr<std::atomic<size_t>> counter;
    explicit QueueSlot(std::shared_ptr<std::atomic<size_t>> c) : counter(std::move(c)) {}
    ~QueueSlot() { counter->fetch_sub(1); }
};

}  // namespace

// Gives nullopt for a number that is not finite, since JSON cannot express NaN or infinity. Unset
// optional fields are left out rather than written as null.
std::optional<std::string> SidecarDocument::encode() const
{
    auto finite = [](double v) { return std::isfinite(v); };
    if (!finite(targetFPS) || (startCaptureTimestamp && !finite(*startCaptureTimestamp))) return std::nullopt;
    nlohmann::ordered_json doc;
    doc["schemaVersion"] = schemaVersion;
    doc["scenarioId"] = scenarioId;
    if (deviceName) doc["deviceName"] = *deviceName;
    doc["appVersion"] = appVersion;
    doc["pixelFormat"] = pixelFormat;
    doc["width"] = width;
    doc["height"] = height;
    doc["targetFPS"] = targetFPS;
    doc["startWallTime"] = startWallTime;
    if (startCaptureTimestamp) doc["startCaptureTimestamp"] = *startCaptureTimestamp;
    if (stoppedReason) doc["stoppedReason"] = *stoppedReason;
    doc["droppedByWriterCount"] = droppedByWriterCount;
    auto frameList = nlohmann::ordered_json::array();
    for (const auto& f : frames) {
        if (!finite(f.t)) return std::nullopt;
        nlohmann::ordered_json item;
        item["index"] = f.index;
        item["t"] = f.t;
        item["status"] = f.status;
        frameList.push_back(std::move(item));
    }
    doc["frames"] = std::move(frameList);
    auto eventList = nlohmann::ordered_json::array();
    for (const auto& e : events) {
        if (!finite(e.t) || (e.x && !finite(*e.x)) || (e.y && !finite(*e.y))) return std::nullopt;
        nlohmann::ordered_json item;
        item["t"] = e.t;
        item["kind"] = e.kind;
        if (e.x) item["x"] = *e.x;
        if (e.y) item["y"] = *e.y;
        if (e.label) item["label"] = *e.label;
        if (e.locked) item["locked"] = *e.locked;
        eventList.push_back(std::move(item));
    }
    doc["events"] = std::move(eventList);
    try {
        // Compact output on one line; bytes that are not valid UTF-8, say in a device name, become
        // the replacement character instead of throwing.
        return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::shared_ptr<ClipRecorder> ClipRecorder::create(Options options)
{
    return std::shared_ptr<ClipRecorder>(new ClipRecorder(std::move(options)));
}

ClipRecorder::ClipRecorder(Options options)
    : options_(std::move(options)), clock_(options_.clock ? *options_.clock : SystemClock::shared()),
      failures_(options_.failures ? *options_.failures : WriteFailures::shared()),
      writerQueue_(options_.writerQueue ? options_.writerQueue
                                        : std::make_shared<SerialQueue>("operator.clip.writer"))
{
    if (options_.baseDir.empty()) options_.baseDir = folders::kelvoDataDir() / "BenchClips";
    if (options_.appVersion.empty()) options_.appVersion = VARN_VERSION;
    // The value is the divisor of a remainder in handleFrame, so it must not be zero.
    if (options_.sizeCheckEveryFrames < 1) options_.sizeCheckEveryFrames = 1;
}

ClipRecorder::~ClipRecorder()
{
    // Nobody else can reach the recorder now; a clip still open is completed, not lost.
    if (writer_) finish(std::nullopt);
    if (markerFd_ >= 0) ::close(markerFd_);
}

// Yields a single folder name of at most 64 bytes: "Tap test/1" becomes "Tap-test-1", ".a" becomes
// "_a", and an empty id or ".." becomes "clip". The loop goes by bytes, so a two-byte UTF-8 letter
// turns into two dashes.
std::string ClipRecorder::sanitizeScenarioId(const std::string& scenarioId)
{
    std::string out;
    for (char c : scenarioId) {
        if (out.size() >= 64) break;
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
        out.push_back(keep ? c : '-');
    }
    if (out.empty() || out.find_first_not_of('.') == std::string::npos) return "clip";
    // A leading dot would hide the folder.
    if (out.front() == '.') out.front() = '_';
    return out;
}

ClipRecorder::StartResult ClipRecorder::start(const std::string& scenarioId,
                                              const std::optional<std::string>& deviceName)
{
    auto failure = [](ClipRecorderError::Kind kind, std::string description) {
        StartResult r;
        r.error = ClipRecorderError{kind, std::move(description)};
        return r;
    };
    if (isRecording()) return failure(ClipRecorderError::Kind::alreadyRecording, kAlreadyRecording);

    double wall = clock_.wallSec();
    std::string name = sanitizeScenarioId(scenarioId) + "-" + formatTime(wall, "%Y%m%d-%H%M%S", false);
    std::string error;
    if (!folders::ensurePrivateDir(options_.baseDir, &error))
        return failure(ClipRecorderError::Kind::platform, error);

    // Each clip gets a folder of its own, even when two start within the same second.
    fs::path folder;
    // mkdir itself tells whether the name was free, so no separate existence test can go stale.
    // The names tried are name, name-2, name-3 and so on up to name-1000; an error other than
    // EEXIST gives up at once.
    for (int n = 1;; ++n) {
        fs::path candidate = options_.baseDir / (n == 1 ? name : name + "-" + std::to_string(n));
        if (::mkdir(candidate.c_str(), 0700) == 0) {
            folder = candidate;
            break;
        }
        if (errno != EEXIST || n >= 1000)
            return failure(ClipRecorderError::Kind::platform,
                           "cannot create folder " + candidate.string() + ": " + std::strerror(errno));
    }
    fs::path clipPath = folder / "clip.mov";
    fs::path sidecarPath = folder / "clip.sidecar.json";
    // Created here rather than in the queued setup, so that a failure reaches the caller in the
    // result and the new folder can be removed again.
    std::unique_ptr<MovieWriter> writer = MovieWriter::create(clipPath, &error);
    if (!writer) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        return failure(ClipRecorderError::Kind::platform, error);
    }
    // Held, locked, until the clip is finished; the lock ends with the process however it ends.
    const fs::path markerPath = folder / kRecordingMarker;
    int markerFd = ::open(markerPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (markerFd >= 0 && ::flock(markerFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(markerFd);
        markerFd = -1;
    }
    // A marker that cannot be opened or locked costs only this warning; recording goes ahead with
    // the descriptor at -1.
    if (markerFd < 0) clipRecorderLog().warning("Bench clip " + folder.string() + " is not marked while it records");
    // Same clock reading as the folder name, but in UTC: the Z in the pattern is literal text and
    // is true only with the last argument set.
    std::string startWallTime = formatTime(wall, "%Y-%m-%dT%H:%M:%SZ", true);

    uint64_t serial;
    {
        std::lock_guard lock(stateLock_);
        serial = ++clipSerial_;
    }
    // The extra shared_ptr keeps the lambda copyable; capturing the unique_ptr itself would make
    // it move-only.
    auto shared = std::make_shared<std::unique_ptr<MovieWriter>>(std::move(writer));
    // Closed with the task when the recorder is gone before setting up: the clip stays marked.
    auto marker = std::shared_ptr<int>(new int(markerFd), [](int* fd) {
        if (*fd >= 0) ::close(*fd);
        delete fd;
    });
    writerQueue_->postWeak<ClipRecorder>(weak_from_this(), [shared, marker, clipPath, sidecarPath, scenarioId,
                                                            deviceName, startWallTime, serial](ClipRecorder& r) {
        // Swapping in -1 hands the descriptor over to setUp; otherwise the deleter above would
        // close it, and drop the lock, as soon as the task is destroyed.
        r.setUp(std::move(*shared), std::exchange(*marker, -1), clipPath, sidecarPath, scenarioId, deviceName,
                startWallTime, serial);
    });
    {
        // The flag goes up only after setUp is posted. appendFrame refuses frames until then, so
        // the first one accepted is queued behind setUp and finds the writer in place.
        std::lock_guard lock(stateLock_);
        bytesWritten_ = 0;
        stoppedReason_.reset();
        isRecording_ = true;
    }
    clipRecorderLog().info("Bench clip started — " + folder.string());
    return StartResult{folder.string(), std::nullopt};
}

void ClipRecorder::setUp(std::unique_ptr<MovieWriter> writer, int markerFd, fs::path clipPath, fs::path sidecarPath,
                         std::string scenarioId, std::optional<std::string> deviceName, std::string startWallTime,
                         uint64_t serial)
{
    writer_ = std::move(writer);
    releaseMarker();  // none is left by a finished clip; this is only for safety
    markerFd_ = markerFd;
    lastSidecarT_ = 0;
    inputAdded_ = false;
    clipPath_ = std::move(clipPath);
    // Must change after releaseMarker above, which deletes the marker in the folder this path lies
    // in; in the opposite order that would be the new clip's marker.
    sidecarPath_ = std::move(sidecarPath);
    firstTimestamp_.reset();
    // The zero point for event times until a first frame supplies a better one.
    installHostTime_ = clock_.monotonicSec();
    frameIndex_ = 0;
    writtenFrames_ = 0;
    droppedByWriter_ = 0;
    frames_.clear();
    rawEvents_.clear();
    scenarioId_ = std::move(scenarioId);
    deviceName_ = std::move(deviceName);
    startWallTime_ = std::move(startWallTime);
    pixelFormat_.clear();
    width_ = 0;
    height_ = 0;
    writerSerial_ = serial;
    // Written before any frame arrives, so a clip killed this early still has a sidecar carrying
    // the unfinished reason.
    writeSidecar(kUnfinishedReason);
}

void ClipRecorder::appendFrame(const PixelBufferPtr& pixelBuffer, double timestamp, double /*hostArrivalTime*/)
{
    // A timestamp that is not finite would end up in the frame list and make encode refuse the
    // whole sidecar.
    if (!isRecording() || !std::isfinite(timestamp)) return;
    std::weak_ptr<ClipRecorder> weak = weak_from_this();
    // fetch_add returns the count before this frame: with a limit of 3 and 3 frames waiting it
    // returns 3, and the fourth frame backs out. Adding before testing holds the limit even when
    // callers overlap.
    if (queuedFrames_->fetch_add(1) >= options_.maxQueuedFrames) {
        // The writer is behind: the frame is listed as dropped, its pixels are not kept.
        queuedFrames_->fetch_sub(1);
        writerQueue_->postWeak<ClipRecorder>(weak, [timestamp](ClipRecorder& r) { r.handleFrame(nullptr, timestamp); });
        return;
    }
    // Shared because copies of the lambda must give the slot back once between them, not once
    // each. It is held until the task is destroyed, so the frame being written still counts as
    // queued.
    auto slot = std::make_shared<QueueSlot>(queuedFrames_);
    writerQueue_->postWeak<ClipRecorder>(weak, [pixelBuffer, timestamp, slot](ClipRecorder& r) {
        r.handleFrame(pixelBuffer, timestamp);
    });
}

// Null pixels stand for a frame that appendFrame turned away. Several branches end the clip
// through finish, which resets writer_, so code after such a call must test writer_ again before
// using it.
void ClipRecorder::handleFrame(PixelBufferPtr pixels, double timestamp)
{
    // Frames accepted while recording are written even when a stop came after them: the
    // finish step is queued behind them. A clip finished by a cap has no writer any more.
    if (!writer_) return;
    if (!inputAdded_) {
        // The movie takes its format from the first frame; a frame dropped before it has none.
        if (!pixels) return;
        std::string error;
        if (!writer_->addVideoInput(pixels->width(), pixels->height(), pixels->pixelFormat(), &error)) {
            clipRecorderLog().error("Bench clip video track refused — " + error);
            // firstTimestamp_ is still unset here, so finish does not try to complete a movie that
            // never began.
            finish("Bench clip stopped — writer rejected the video input");
            return;
        }
        inputAdded_ = true;
        if (!writer_->startWriting(&error)) {
            finish("Bench clip stopped — could not start writing" + (error.empty() ? "" : " (" + error + ")"));
            return;
        }
        // Set only once writing has started: finish takes it as the sign that there is a movie to
        // complete, and all frame times count from it.
        firstTimestamp_ = timestamp;
        width_ = pixels->width();
        height_ = pixels->height();
        pixelFormat_ = pixfmt::toText(pixels->pixelFormat());
        // Rewritten at once because the size, pixel format and start timestamp are known only now.
        writeSidecar(kUnfinishedReason);
    }
    if (!firstTimestamp_) return;

    // Dropped frames take an index too, so indexes in the list run on without gaps.
    int64_t index = frameIndex_++;
    double t = timestamp - *firstTimestamp_;
    // With a cap of 600 the frame at t = 600 is not written; it ends the clip with "reached the
    // 10-minute cap".
    if (t >= options_.maxDurationSec) {
        finish(format("Bench clip stopped — reached the %.0f-minute cap", options_.maxDurationSec / 60));
        return;
    }
    auto dropped = [&] {
        ++droppedByWriter_;
        frames_.push_back({index, t, "droppedByWriter"});
    };
    if (!pixels) {
        dropped();
        return;
    }
    if (writer_->append(pixels, t)) {
        // Listed before the size check and the save below, since both can write a sidecar that
        // should include this frame.
        frames_.push_back({index, t, "written"});
        ++writtenFrames_;
        // Reaching the size cap finishes the clip inside this call, hence the null tests on
        // writer_ that follow.
        if (writtenFrames_ % options_.sizeCheckEveryFrames == 0) checkSize();
        // The first frame out of the encoder goes to disk at once, so a clip killed in its
        // first seconds keeps it; then a fragment, and the sidecar listing it, every interval.
        const bool firstOut = writer_ && writer_->framesInFile() == 0 && writer_->framesEncoded() > 0;
        // The interval is measured in capture time, so while no frames arrive this path saves
        // nothing.
        if (writer_ && (firstOut || t - lastSidecarT_ >= options_.sidecarIntervalSec)) {
            lastSidecarT_ = t;
            saveProgress();
        }
        return;
    }
    dropped();
    // A refused frame alone costs just that frame; the clip ends only when the writer reports that
    // it has failed.
    if (writer_->status() == MovieWriter::Status::failed) finishAfterWriteError();
}

// Needs an open writer, and may finish the clip when the flush fails, so callers must not count on
// writer_ afterwards.
void ClipRecorder::saveProgress()
{
    // The sidecar lists what the movie holds, so the movie goes first.
    if (writer_->flushFragment()) writeSidecar(kUnfinishedReason);
    else finishAfterWriteError();
}

void ClipRecorder::finishAfterWriteError()
{
    const std::string& error = writer_->errorDescription();
    // The text is put together before finish runs, because finish destroys the writer that the
    // error may live in.
    finish("Bench clip stopped — write error" + (error.empty() ? std::string(" (disk full?)") : " (" + error + ")"));
}

// Asks the file system for the size, so data the encoder still holds is not counted. bytesWritten_
// moves only here: checking every 60 frames, it stays 0 until frame 60 is written. If the size
// cannot be read, the old value stays and the cap waits for the next check.
void ClipRecorder::checkSize()
{
    if (!clipPath_) return;
    std::error_code ec;
    uint64_t size = fs::file_size(*clipPath_, ec);
    if (ec) return;
    {
        std::lock_guard lock(stateLock_);
        bytesWritten_ = size;
    }
    // Shifting by 30 bits divides by 1,073,741,824 and drops the remainder: 4,294,967,296 bytes
    // read as 4 GB.
    if (size >= options_.maxBytes)
        finish("Bench clip stopped — reached the " + std::to_string(options_.maxBytes >> 30) + " GB cap");
}

void ClipRecorder::recordEvent(const ClipRecorderEvent& event)
{
    if (!isRecording()) return;
    // Taken on the caller's thread, before queueing, so a backlog of frames does not shift the
    // event's time.
    double hostTime = clock_.monotonicSec();
    writerQueue_->postWeak<ClipRecorder>(weak_from_this(), [hostTime, event](ClipRecorder& r) {
        if (!r.writer_) return;
        r.rawEvents_.emplace_back(hostTime, event);
        // A marker must outlive a crash that follows it, with the frames before it.
        if (r.writer_->status() == MovieWriter::Status::writing) r.saveProgress();
        else r.writeSidecar(kUnfinishedReason);
    });
}

// Returns before the clip is complete: new frames are refused at once, while finish waits behind
// those already queued. A stop with no clip open does nothing more, as finish returns when there
// is no writer.
void ClipRecorder::stop()
{
    {
        std::lock_guard lock(stateLock_);
        isRecording_ = false;
    }
    writerQueue_->postWeak<ClipRecorder>(weak_from_this(), [](ClipRecorder& r) { r.finish(std::nullopt); });
}

// Runs on the writer queue, or in the destructor. No reason means an ordinary stop; a second call
// for the same clip, such as a stop after a cap, finds no writer and returns.
void ClipRecorder::finish(std::optional<std::string> reason)
{
    if (!writer_) return;
    {
        // A clip started meanwhile (stop, then start at once) keeps recording.
        std::lock_guard lock(stateLock_);
        // After a stop and an immediate start, clipSerial_ is 2 while the clip finishing here
        // still has writerSerial_ 1, so the flag the new clip raised stays up.
        if (clipSerial_ == writerSerial_) isRecording_ = false;
    }

    // The movie is completed first, so the sidecar never describes a movie that is not there.
    if (firstTimestamp_ && writer_->status() == MovieWriter::Status::writing) {
        std::string error;
        if (!writer_->finish(&error)) {
            clipRecorderLog().error("Bench clip movie could not be completed — " + error);
            // A reason that is already there, such as a reached cap, is kept as the original
            // cause.
            if (!reason) reason = "Bench clip stopped — could not finish the movie (" + error + ")";
            // The operator stopped this clip and no longer waits for a reason: shown here.
            failures_.report(WriteFailures::benchClips, "Bench clip movie not completed — " + error);
        }
    } else if (writer_->status() == MovieWriter::Status::writing || writer_->status() == MovieWriter::Status::unknown) {
        // No frame was ever written, so there is nothing to complete. A writer that has failed is
        // neither finished nor cancelled.
        writer_->cancel();
    }
    if (reason) {
        std::lock_guard lock(stateLock_);
        // A newer clip must not inherit this reason; it is then found only in the log and in the
        // old clip's sidecar.
        if (clipSerial_ == writerSerial_) stoppedReason_ = reason;
        clipRecorderLog().notice(*reason);
    }

    // Has to come before writer_ is reset: buildDocument asks it how many frames the file holds,
    // and without a writer the list would stop at the first written frame.
    writeSidecar(reason);
    // The clip is complete on disk: it is no longer one a crash cut short.
    releaseMarker();

    // Cleared last, since releaseMarker above finds the marker's folder through sidecarPath_.
    writer_.reset();
    inputAdded_ = false;
    clipPath_.reset();
    sidecarPath_.reset();
    firstTimestamp_.reset();
    rawEvents_.clear();
    frames_.clear();
}

// Does nothing when no clip is open. A document that cannot be encoded leaves the sidecar on disk
// as it was.
void ClipRecorder::writeSidecar(const std::optional<std::string>& reason)
{
    if (!sidecarPath_) return;
    std::optional<std::string> text = buildDocument(reason).encode();
    std::string error;
    // Rewritten whole in one rename: a crash in the middle leaves the previous sidecar.
    if (!text) {
        clipRecorderLog().error("Bench clip sidecar could not be encoded");
    } else if (!files::writeAtomically(*sidecarPath_, *text, &error)) {
        // The swap stores the new message and compares it with the previous one, so a full disk
        // met at every interval is logged once, though each failure is still reported to
        // failures_.
        if (std::exchange(lastSidecarError_, error) != error)
            clipRecorderLog().error("Bench clip sidecar could not be written — " + error);
        failures_.report(WriteFailures::benchClips, "Bench clip sidecar not written — " + error);
    } else if (!lastSidecarError_.empty()) {
        // The first successful write after a failure withdraws the report.
        lastSidecarError_.clear();
        failures_.clear(WriteFailures::benchClips);
    }
}

void ClipRecorder::releaseMarker()
{
    if (markerFd_ < 0) return;
    // Deleted while the lock is still held: closing first would let flagUnfinishedClips lock the
    // marker and flag a finished clip.
    if (sidecarPath_) ::unlink((sidecarPath_->parent_path() / kRecordingMarker).c_str());
    ::close(markerFd_);
    markerFd_ = -1;
}

// Returns the folders in sorted order. Renaming the marker makes a clip turn up in one scan only,
// and a base folder that cannot be read gives an empty list.
std::vector<fs::path> ClipRecorder::flagUnfinishedClips(const fs::path& baseDir)
{
    std::vector<fs::path> found;
    std::error_code ec;
    fs::directory_iterator it(baseDir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        struct stat st {};
        // lstat does not follow links, so a symbolic link to a folder is passed over.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        const fs::path marker = it->path() / kRecordingMarker;
        // A flock lock belongs to the open file description, so this separate open conflicts with
        // a recorder's lock even inside the same process. No marker means nothing to flag.
        const int fd = ::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // A recorder still holds the marker of a clip it records, in this process or another.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (::rename(marker.c_str(), (it->path() / kUnfinishedMarker).c_str()) == 0) {
                clipRecorderLog().warning("Bench clip " + it->path().string() +
                                 " did not finish recording; it is kept and plays up to where it stopped");
                found.push_back(it->path());
            }
        }
        ::close(fd);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Scans on the writer queue, keeping the disk work off the caller; the handler is called there
// too.
void ClipRecorder::flagUnfinishedClips(std::function<void(std::vector<fs::path>)> handler)
{
    writerQueue_->postWeak<ClipRecorder>(weak_from_this(), [handler = std::move(handler)](ClipRecorder& r) {
        auto found = flagUnfinishedClips(r.options_.baseDir);
        if (handler) handler(std::move(found));
    });
}

SidecarDocument ClipRecorder::buildDocument(const std::optional<std::string>& reason) const
{
    SidecarDocument doc;
    doc.scenarioId = scenarioId_;
    doc.deviceName = deviceName_;
    doc.appVersion = options_.appVersion;
    doc.pixelFormat = pixelFormat_;
    doc.width = width_;
    doc.height = height_;
    doc.startWallTime = startWallTime_;
    doc.startCaptureTimestamp = firstTimestamp_;
    doc.stoppedReason = reason;
    doc.droppedByWriterCount = droppedByWriter_;
    // The frames up to the last one the movie file holds: the encoder still has the others.
    const int64_t inFile = writer_ ? writer_->framesInFile() : 0;
    int64_t listed = 0;
    for (const SidecarFrame& frame : frames_) {
        // With 2 frames in the file and the statuses written, dropped, written, written, dropped,
        // the list ends after the third entry. droppedByWriterCount still says 2, as it counts
        // every drop so far.
        if (frame.status == "written" && ++listed > inFile) break;
        doc.frames.push_back(frame);
    }
    // Events keep raw host times because this base moves. With setup at 100.0, a tap at 100.5 has
    // t = 0.5 until a first frame stamped 100.8 arrives; from then on it is written as -0.3.
    double base = firstTimestamp_.value_or(installHostTime_);
    for (const auto& [hostTime, event] : rawEvents_) {
        SidecarEvent e;
        e.t = hostTime - base;
        if (auto* tap = std::get_if<ClipRecorderEvent::Tap>(&event.value)) {
            e.kind = "tap";
            e.x = tap->x;
            e.y = tap->y;
        } else if (auto* marker = std::get_if<ClipRecorderEvent::Marker>(&event.value)) {
            e.kind = "marker";
            e.label = marker->label;
        } else if (auto* lock = std::get_if<ClipRecorderEvent::LockChanged>(&event.value)) {
            e.kind = "lockChanged";
            e.locked = lock->locked;
        }
        doc.events.push_back(std::move(e));
    }
    return doc;
}

bool ClipRecorder::isRecording() const
{
    std::lock_guard lock(stateLock_);
    return isRecording_;
}

// Hands the reason over once: a second call gives nullopt until another clip stops with a reason.
std::optional<std::string> ClipRecorder::takeStoppedReason()
{
    std::lock_guard lock(stateLock_);
    return std::exchange(stoppedReason_, std::nullopt);
}

uint64_t ClipRecorder::bytesWritten() const
{
    std::lock_guard lock(stateLock_);
    return bytesWritten_;
}

void ClipRecorder::waitUntilIdle()
{
    // The empty task runs after everything posted earlier, so following a stop this returns once
    // finish has run.
    writerQueue_->sync([] {});
}

}  // namespace varn

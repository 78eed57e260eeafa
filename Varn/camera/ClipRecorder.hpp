// The bench clip recorder: films the live camera into "clip.mov" (H.264, frame times
// relative to the first frame at a 1/60000 s timescale) and writes "clip.sidecar.json"
// beside it: the scenario, the camera, the video format, one entry per frame that reached
// the recorder with its fate, and the operator's taps, markers and lock changes. Clips go
// to $XDG_DATA_HOME/Kelvo/BenchClips/<scenario>-<yyyyMMdd-HHmmss>/.
//
// Threads: `appendFrame` runs on the camera's delivery thread and only reads a flag and
// posts; `start`, `stop` and `recordEvent` run on the main thread; `isRecording` and
// `takeStoppedReason` anywhere. All encoding and file work runs on the writer queue
// ("operator.clip.writer"). At most `maxQueuedFrames` frames wait for the writer; a frame
// that finds the queue full is listed as dropped instead of queued. A clip that stops by
// itself (time or size cap, write error) leaves a reason for `takeStoppedReason`.
//
// A crash must not cost the clip: the movie is fragmented, so it plays up to the crash (its
// first fragment is written as soon as the encoder gives out a frame); the sidecar is kept
// current while recording, listing the frames the movie holds and stating the clip did not
// finish until it has; and a marker file, locked while the clip records, lets the next start
// find the clip. Write failures are logged and reported to WriteFailures.
#pragma once

#include "Varn/camera/MovieWriter.hpp"
#include "Varn/camera/PixelBuffer.hpp"
#include "core/base/Clock.hpp"
#include "core/base/TaskQueue.hpp"
#include "core/base/WriteFailures.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace varn {

struct ClipRecorderEvent {
    struct Tap {
        double x = 0;
        double y = 0;
    };
    struct Marker {
        std::string label;
    };
    struct LockChanged {
        bool locked = false;
    };
    std::variant<Tap, Marker, LockChanged> value;

    static ClipRecorderEvent tap(double x, double y) { return {Tap{x, y}}; }
    static ClipRecorderEvent marker(std::string label) { return {Marker{std::move(label)}}; }
    static ClipRecorderEvent lockChanged(bool locked) { return {LockChanged{locked}}; }
};

struct ClipRecorderError {
    enum class Kind { alreadyRecording, platform };
    Kind kind = Kind::platform;
    std::string description;
};

struct SidecarFrame {
    int64_t index = 0;
    double t = 0;
    std::string status;  // "written" or "droppedByWriter"
};

struct SidecarEvent {
    double t = 0;
    std::string kind;  // "tap", "marker", "lockChanged"
    std::optional<double> x;
    std::optional<double> y;
    std::optional<std::string> label;
    std::optional<bool> locked;
};

struct SidecarDocument {
    int schemaVersion = 1;
    std::string scenarioId;
    std::optional<std::string> deviceName;
    std::string appVersion;
    std::string pixelFormat;
    int width = 0;
    int height = 0;
    double targetFPS = 60;
    std::string startWallTime;
    std::optional<double> startCaptureTimestamp;
    std::optional<std::string> stoppedReason;
    int64_t droppedByWriterCount = 0;
    std::vector<SidecarFrame> frames;
    std::vector<SidecarEvent> events;

    // Compact JSON, keys in the documented order; nullopt when a number is not finite.
    std::optional<std::string> encode() const;
};

class ClipRecorder : public std::enable_shared_from_this<ClipRecorder> {
public:
    struct Options {
        // Where clip folders are made; empty means $XDG_DATA_HOME/Kelvo/BenchClips.
        std::filesystem::path baseDir;
        double maxDurationSec = 360;
        uint64_t maxBytes = uint64_t(1) << 31;
        int sizeCheckEveryFrames = 60;
        // While recording, the movie's fragment under way is written out and the sidecar
        // rewritten to list it with each event, with the first frame the encoder gives out and
        // then at least this often (in frame time), so a clip a crash cuts short keeps what
        // led up to it and its sidecar lists what the movie holds.
        double sidecarIntervalSec = 1;
        // Half a second of 30 fps video may wait for the encoder before frames are dropped.
        size_t maxQueuedFrames = 15;
        // Runs all file work; null means a serial queue "operator.clip.writer" of its own.
        std::shared_ptr<TaskQueue> writerQueue;
        // Host clock for event times and wall clock for names; null means the system clock.
        const Clock* clock = nullptr;
        std::string appVersion;  // empty means this build's version
        // Where sidecar and movie write failures are reported; null: WriteFailures::shared().
        WriteFailures* failures = nullptr;
    };

    static std::shared_ptr<ClipRecorder> create(Options options);
    static std::shared_ptr<ClipRecorder> create() { return create(Options{}); }
    ~ClipRecorder();

    struct StartResult {
        std::optional<std::string> path;  // the clip folder
        std::optional<ClipRecorderError> error;
        bool ok() const { return path.has_value(); }
    };
    StartResult start(const std::string& scenarioId, const std::optional<std::string>& deviceName);
    void appendFrame(const PixelBufferPtr& pixelBuffer, double timestamp, double hostArrivalTime);
    void recordEvent(const ClipRecorderEvent& event);
    void stop();

    bool isRecording() const;
    // The folder the clip folders are made in.
    const std::filesystem::path& baseDir() const { return options_.baseDir; }
    std::optional<std::string> takeStoppedReason();
    uint64_t bytesWritten() const;

    // Waits until the writer queue has done everything posted so far (quit, tests).
    void waitUntilIdle();

    // The folder-name form of a scenario identifier: letters, digits, '.', '_' and '-' kept,
    // anything else replaced by '-', at most 64 characters, never empty, "." or "..".
    static std::string sanitizeScenarioId(const std::string& scenarioId);
    static constexpr const char* kAlreadyRecording = "A bench clip is already recording";
    // The stop reason a sidecar carries while its clip records: what stays on disk when the
    // process ends before the clip is finished.
    static constexpr const char* kUnfinishedReason =
        "Bench clip stopped — recording did not finish (the application ended while recording)";
    // While a clip records its folder holds this file, locked; a finished clip has none.
    static constexpr const char* kRecordingMarker = "clip.recording";
    // What the marker of a clip that never finished is renamed to once it was reported.
    static constexpr const char* kUnfinishedMarker = "clip.unfinished";

    // The clip folders in `baseDir` whose recording never finished (the process ended while
    // they recorded): a marker no recorder holds. Each is reported once: its marker is
    // renamed to kUnfinishedMarker, so the folder stays marked. The clips are kept.
    static std::vector<std::filesystem::path> flagUnfinishedClips(const std::filesystem::path& baseDir);
    // The same for this recorder's folder, on the writer queue; `handler` runs there.
    void flagUnfinishedClips(std::function<void(std::vector<std::filesystem::path>)> handler);

private:
    explicit ClipRecorder(Options options);
    void setUp(std::unique_ptr<MovieWriter> writer, int markerFd, std::filesystem::path clipPath,
               std::filesystem::path sidecarPath, std::string scenarioId, std::optional<std::string> deviceName,
               std::string startWallTime, uint64_t serial);
    void writeSidecar(const std::optional<std::string>& reason);
    void releaseMarker();
    void handleFrame(PixelBufferPtr pixels, double timestamp);
    // Writes out the movie's fragment under way, then the sidecar listing it.
    void saveProgress();
    void finishAfterWriteError();
    void checkSize();
    void finish(std::optional<std::string> reason);
    SidecarDocument buildDocument(const std::optional<std::string>& reason) const;

    Options options_;
    const Clock& clock_;
    WriteFailures& failures_;
    std::shared_ptr<TaskQueue> writerQueue_;

    mutable std::mutex stateLock_;
    bool isRecording_ = false;
    std::optional<std::string> stoppedReason_;
    uint64_t bytesWritten_ = 0;
    uint64_t clipSerial_ = 0;  // counts started clips

    std::shared_ptr<std::atomic<size_t>> queuedFrames_ = std::make_shared<std::atomic<size_t>>(0);

    // Writer queue only.
    std::unique_ptr<MovieWriter> writer_;
    int markerFd_ = -1;  // the locked marker of the clip recording, -1 when none
    double lastSidecarT_ = 0;
    std::string lastSidecarError_;
    bool inputAdded_ = false;
    std::optional<std::filesystem::path> clipPath_;
    std::optional<std::filesystem::path> sidecarPath_;
    std::optional<double> firstTimestamp_;
    double installHostTime_ = 0;
    int64_t frameIndex_ = 0;
    int64_t writtenFrames_ = 0;
    int64_t droppedByWriter_ = 0;
    std::vector<SidecarFrame> frames_;
    std::vector<std::pair<double, ClipRecorderEvent>> rawEvents_;
    std::string scenarioId_;
    std::optional<std::string> deviceName_;
    std::string startWallTime_;
    std::string pixelFormat_;
    int width_ = 0;
    int height_ = 0;
    uint64_t writerSerial_ = 0;  // the clip the writer queue is working on
};

}  // namespace varn

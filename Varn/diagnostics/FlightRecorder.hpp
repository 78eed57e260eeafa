// The always-on flight recorder. From start to quit it keeps the recent history of the
// session in three rings (control samples, events, serial-link samples) and writes all of
// it as one flight snapshot to a new file in the flight folder every 30 s, soon after an
// incident and at a clean quit; after a crash the files of the crashed run stay on disk
// for the diagnostics export.
//
// Threads: the record operations may be called from any thread (in practice the main
// thread); each takes `stateLock_` for a constant-time append and never touches a file.
// Files are written only on the writer queue "varn.flightrecorder.writer". The state lock
// is a leaf lock, never held across file work. Closures held by the timer and the incident
// flushes capture the recorder weakly.
#pragma once

#include "VarnDiagnosticsCore/DiagRing.hpp"
#include "VarnDiagnosticsCore/FlightSnapshot.hpp"
#include "core/base/Clock.hpp"
#include "core/base/Log.hpp"
#include "core/base/TaskQueue.hpp"
#include "core/base/WriteFailures.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace varn {

class FlightRecorder : public std::enable_shared_from_this<FlightRecorder> {
public:
    static constexpr int64_t kSampleCapacity = 4096;  // about 5.7 min at 12 Hz
    static constexpr int64_t kEventCapacity = 1000;
    static constexpr int64_t kSerialCapacity = 900;
    static constexpr double kFlushIntervalSec = 30;
    static constexpr double kFlushLeewaySec = 2;
    static constexpr double kIncidentFlushSpacingSec = 10;
    static constexpr double kSerialHeartbeatSec = 1;
    static constexpr double kMidiThrottleSec = 1;
    // A flight file's temporary older than this was left by a process that died while
    // writing it (a write takes well under a second).
    static constexpr double kStaleTemporarySec = 600;

    struct Options {
        std::filesystem::path folder;            // empty: defaultFolder()
        std::shared_ptr<TaskQueue> writerQueue;  // null: a SerialQueue "varn.flightrecorder.writer"
        const Clock* clock = nullptr;            // null: the system clock; must outlive the recorder
        std::string appVersion;                  // empty: appVersion()
        int32_t processId = 0;                   // 0: this process
        WriteFailures* failures = nullptr;       // null: WriteFailures::shared()
    };

    // Creates the folder (a failure is retried by every flush), records the start event and
    // starts the 30 s flush timer.
    static std::shared_ptr<FlightRecorder> create();
    static std::shared_ptr<FlightRecorder> create(Options options);
    ~FlightRecorder();

    FlightRecorder(const FlightRecorder&) = delete;
    FlightRecorder& operator=(const FlightRecorder&) = delete;

    // $XDG_DATA_HOME/Varn/flightrecorder.
    static std::filesystem::path defaultFolder();
    // The version, a space and the build number in parentheses; "?" for a missing part.
    static std::string appVersion();
    static std::string formatAppVersion(const std::optional<std::string>& shortVersion,
                                        const std::optional<std::string>& buildNumber);

    void recordEvent(std::string category, std::string message);
    // Stored compacted. A sample holding a non-finite number is dropped and counted, so it
    // cannot make every flush fail while it sits in the ring.
    void recordSample(const FlightControlSample& sample);
    // Stores changes at once (with a "serial" event) and an unchanged status about once a second.
    void recordSerial(const SerialLinkSample& sample);
    // A throttled message is kept at most once a second per key.
    void recordMidi(std::string message, bool throttled, const std::string& key);
    // Records "[kind] message" in the category "incident" and writes "Incident [kind] message"
    // to the system log at `level` (a routine incident, such as a lost subject, is information);
    // the first incident, and then at most one in any 10 s, also flushes with the reason
    // "incident:<kind>".
    void recordIncident(const std::string& kind, const std::string& message, log::Level level = log::Level::Error);

    // Something the operator must see in the window, not only in a flight file or the log: a
    // diagnostics export written or failed, a file that could not be written. Recorded as an
    // event in `category` (a failure as an incident of that kind) and handed to every notice
    // observer, on the thread that records it; the operator window shows it in its event log.
    struct Notice {
        std::string category;
        std::string message;
        bool failure = false;
    };
    using NoticeObserver = std::function<void(const Notice&)>;
    void recordNotice(const Notice& notice);
    uint64_t addNoticeObserver(NoticeObserver observer);
    void removeNoticeObserver(uint64_t id);

    // The full current history, oldest first; the rings are not emptied.
    FlightSnapshot snapshot(const std::string& reason) const;

    // Writes a snapshot to a new file and rotates the folder. Only on the writer queue;
    // callers elsewhere submit it there. Failures are logged and reported to WriteFailures
    // once per cause, never returned.
    void flush(const std::string& reason);

    // The two halves of a flush, for the export: it bundles the file first and stores it
    // (and so rotates the folder) only once the bundle is complete, so a failed export
    // deletes nothing. Both on the writer queue; failures are logged as a flush's.
    struct FlightFile {
        std::string name;
        std::string bytes;
    };
    std::optional<FlightFile> encodeFlush(const std::string& reason);
    // Writes `file` into the folder (never through a folder that is a link) and rotates.
    bool store(const FlightFile& file);

    // Trims the folder to the default policy (24 files, 20 MiB, newest always kept, and
    // `justWritten` counting as the newest and never deleted) and removes stale temporaries
    // of flight files that a crash mid-write left behind.
    void rotate(const std::filesystem::path& folder, const std::string& justWritten = {}) const;

    // The application's quit (and SIGTERM) path, on the main thread: records "Clean quit —
    // final flush" and waits for the "quit" flush on the writer queue.
    void handleWillTerminate();

    double sessionStart() const { return sessionStart_; }
    TaskQueue& writerQueue() const { return *writerQueue_; }
    const std::filesystem::path& folder() const { return folder_; }
    // Records dropped because they held a NaN or an infinity.
    uint64_t droppedNonFiniteCount() const { return droppedNonFinite_.load(); }

private:
    explicit FlightRecorder(Options options);
    void start();
    void noteNonFinite(const char* what);
    void noteFlushFailure(const std::string& error);

    const Clock& clock_;
    const std::filesystem::path folder_;
    const std::string appVersion_;
    const int32_t processId_;
    WriteFailures& failures_;
    const double sessionStart_;
    const log::Logger logger_{"Varn", "flightrecorder"};

    mutable std::mutex stateLock_;
    DiagRing<FlightControlSample> samples_{kSampleCapacity};
    DiagRing<FlightEvent> events_{kEventCapacity};
    DiagRing<SerialLinkSample> serial_{kSerialCapacity};
    std::optional<SerialLinkSample> lastSerial_;
    double lastSerialStoredMonotonic_ = 0;
    std::optional<double> lastIncidentFlushMonotonic_;         // none: the distant past
    std::map<std::string, double, std::less<>> lastMidiJogEmit_;  // monotonic seconds per key

    std::atomic<uint64_t> droppedNonFinite_{0};

    std::shared_ptr<TaskQueue> writerQueue_;
    std::unique_ptr<TimerHandle> flushTimer_;
    std::string lastFlushFailure_;  // writer queue only

    std::mutex noticeLock_;  // a leaf lock, not held while an observer runs
    std::map<uint64_t, NoticeObserver> noticeObservers_;
    uint64_t nextNoticeObserver_ = 1;
};

}  // namespace varn

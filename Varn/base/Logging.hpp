// The application's logging: installs the sink behind varn::log, writing through
// spdlog to stderr and to a size-capped log file in the Kelvo data folder, and keeps
// an in-memory tail of recent entries for the diagnostics export.
#pragma once

#include "core/base/Log.hpp"

#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <vector>

namespace varn::logging {

// Recent entries of this process, oldest first, bounded in count.
class LogTail {
public:
    static LogTail& shared();

    explicit LogTail(std::size_t capacity = 20000) : capacity_(capacity) {}

    void append(const log::Entry& entry);
    // Entries whose time is at or after `wallTime`.
    std::vector<log::Entry> since(double wallTime) const;
    void clear();

private:
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<log::Entry> entries_;
};

// Routes varn::log to stderr (warnings and above unless VARN_LOG_LEVEL=debug|info),
// the rotating file `logFile` (empty: no file) and the shared tail.
// Returns false with `error` set when the file cannot be opened; stderr and the tail
// still work then.
bool install(const std::filesystem::path& logFile, std::string* error = nullptr);

// The default log file: $XDG_DATA_HOME/Kelvo/Logs/kelvo.log.
std::filesystem::path defaultLogFile();

}  // namespace varn::logging

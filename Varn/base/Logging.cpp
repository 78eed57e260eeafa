/*
 * Sends each log entry to an in-memory tail, to stderr and, when possible, to a rotating file.
 * install builds one spdlog logger over the available sinks and registers a callback that first
 * appends to the shared LogTail and then forwards to that logger. The tail is guarded by its own
 * mutex, so it can be read while entries arrive.
 */
#include "Varn/base/Logging.hpp"

#include "Varn/base/OwnFolder.hpp"
#include "core/base/Folders.hpp"

#include <sys/stat.h>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace varn::logging {

namespace {

// spdlog has no notice level, so Notice is written as info. The return after the switch covers a
// value outside the enumeration.
spdlog::level::level_enum toSpd(log::Level level)
{
    switch (level) {
    case log::Level::Debug: return spdlog::level::debug;
    case log::Level::Info: return spdlog::level::info;
    case log::Level::Notice: return spdlog::level::info;
    case log::Level::Warning: return spdlog::level::warn;
    case log::Level::Error: return spdlog::level::err;
    case log::Level::Fault: return spdlog::level::critical;
    }
    return spdlog::level::info;
}

// The match is exact and case-sensitive; an unset or other value gives warnings and up.
spdlog::level::level_enum stderrLevel()
{
    const char* env = std::getenv("VARN_LOG_LEVEL");
    const std::string value = env ? env : "";
    if (value == "debug") return spdlog::level::debug;
    if (value == "info") return spdlog::level::info;
    return spdlog::level::warn;
}

}  // namespace

LogTail& LogTail::shared()
{
    static LogTail tail;
    return tail;
}

void LogTail::append(const log::Entry& entry)
{
    std::lock_guard lock(mutex_);
    // Appends first, then drops the oldest entries until the capacity holds again.
    entries_.push_back(entry);
    while (entries_.size() > capacity_) entries_.pop_front();
}

// Returns copies, so the caller works without the lock. The bound is inclusive, and every entry is
// tested, so the order of times does not matter.
std::vector<log::Entry> LogTail::since(double wallTime) const
{
    std::lock_guard lock(mutex_);
    std::vector<log::Entry> out;
    for (const auto& e : entries_)
        if (e.wallTime >= wallTime) out.push_back(e);
    return out;
}

void LogTail::clear()
{
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::filesystem::path defaultLogFile() { return folders::kelvoDataDir() / "Logs" / "kelvo.log"; }

// False concerns the log file only: the stderr sink and the tail are installed regardless.
bool install(const std::filesystem::path& logFile, std::string* error)
{
    std::vector<spdlog::sink_ptr> sinks;
    auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    console->set_level(stderrLevel());
    sinks.push_back(console);
    bool fileOk = true;
    if (!logFile.empty()) {
        std::string dirError;
        struct stat st {};
        // Never through a folder of ours that is a link, nor into a log file that is one.
        if (!files::ensureOwnFolder(logFile.parent_path(), &dirError)) {
            fileOk = false;
            if (error) *error = dirError;
        } else if (::lstat(logFile.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            fileOk = false;
            if (error) *error = logFile.string() + " is not a regular file; it is not written";
        } else {
            try {
                // Rotates at 5 MiB and keeps two older files beside the current one. The
                // constructor throws when it cannot open the file.
                auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(logFile.string(), 5 * 1024 * 1024, 2);
                file->set_level(spdlog::level::debug);
                sinks.push_back(file);
            } catch (const spdlog::spdlog_ex& e) {
                fileOk = false;
                if (error) *error = e.what();
            }
        }
    }
    auto logger = std::make_shared<spdlog::logger>("varn", sinks.begin(), sinks.end());
    // The logger filters before its sinks do, so it must let through the lowest level that either
    // sink accepts.
    logger->set_level(spdlog::level::debug);
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ %v");
    logger->flush_on(spdlog::level::warn);
    // The callback holds the logger by shared_ptr, which keeps it and its sinks alive after
    // install returns.
    log::setSink([logger](const log::Entry& entry) {
        LogTail::shared().append(entry);
        // The message is passed as an argument, not as the format, so braces in it are printed as
        // they are.
        logger->log(toSpd(entry.level), "[{}:{}] {}", entry.subsystem, entry.category, entry.message);
    });
    return fileOk;
}

}  // namespace varn::logging

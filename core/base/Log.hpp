// Per-category logging. Code logs through a Logger naming its subsystem and category;
// the application installs the sink (spdlog, a log file and the in-memory tail the
// diagnostics export reads). Without a sink, entries go to stderr.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace varn::log {

enum class Level { Debug, Info, Notice, Warning, Error, Fault };

const char* levelName(Level level);

struct Entry {
    double wallTime = 0;  // seconds since 1970
    Level level = Level::Info;
    std::string subsystem;
    std::string category;
    std::string message;
};

using Sink = std::function<void(const Entry&)>;

// Installs the process-wide sink; nullptr restores the stderr default.
void setSink(Sink sink);
void write(Level level, std::string_view subsystem, std::string_view category, std::string message);

class Logger {
public:
    Logger(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category))
    {
    }

    void debug(std::string message) const { write(Level::Debug, subsystem_, category_, std::move(message)); }
    void info(std::string message) const { write(Level::Info, subsystem_, category_, std::move(message)); }
    void notice(std::string message) const { write(Level::Notice, subsystem_, category_, std::move(message)); }
    void warning(std::string message) const { write(Level::Warning, subsystem_, category_, std::move(message)); }
    void error(std::string message) const { write(Level::Error, subsystem_, category_, std::move(message)); }
    void fault(std::string message) const { write(Level::Fault, subsystem_, category_, std::move(message)); }

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    std::string subsystem_;
    std::string category_;
};

}  // namespace varn::log

/*
 * Passes each log entry to one process-wide sink, or to stderr while none is installed. write
 * copies the shared pointer to the sink under the mutex and calls it after unlocking, so a sink
 * may itself log or call setSink, and one replaced meanwhile lives until its running calls return.
 * Calls from several threads can overlap inside the sink.
 */
#include "core/base/Log.hpp"

#include "core/base/Clock.hpp"

#include <cstdio>
#include <memory>
#include <mutex>

namespace varn::log {

namespace {

// Built on first use, so logging also works while other static objects are still being
// constructed.
std::mutex& sinkMutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<Sink>& currentSink()
{
    static std::shared_ptr<Sink> sink;
    return sink;
}

}  // namespace

const char* levelName(Level level)
{
    switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Notice: return "notice";
    case Level::Warning: return "warning";
    case Level::Error: return "error";
    case Level::Fault: return "fault";
    }
    return "info";
}

void setSink(Sink sink)
{
    std::lock_guard lock(sinkMutex());
    currentSink() = sink ? std::make_shared<Sink>(std::move(sink)) : nullptr;
}

void write(Level level, std::string_view subsystem, std::string_view category, std::string message)
{
    Entry entry{wallTimeSec(), level, std::string(subsystem), std::string(category), std::move(message)};
    std::shared_ptr<Sink> sink;
    {
        std::lock_guard lock(sinkMutex());
        sink = currentSink();
    }
    if (sink) {
        (*sink)(entry);
        return;
    }
    if (level == Level::Debug) return;
    std::fprintf(stderr, "[%s] %s/%s: %s\n", levelName(level), entry.subsystem.c_str(), entry.category.c_str(),
                 entry.message.c_str());
}

}  // namespace varn::log

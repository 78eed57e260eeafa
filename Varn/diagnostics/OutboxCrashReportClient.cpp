/*
 * Turns the ".crash" files of one folder into JSON events in its outbox folder. start() first lets
 * the caller fill the options, then makes one synchronous pass in which each new report is read,
 * parsed by eventFromReport, handed to the before-send callback and written out by encodeEvent.
 * The presence of the JSON file is the only record that a report was handled, so a later start
 * skips it. A report that was dropped, unreadable or not written leaves no such file and is looked
 * at again on the next start.
 */
#include "Varn/diagnostics/OutboxCrashReportClient.hpp"

#include "Varn/base/AtomicFile.hpp"
#include "Varn/diagnostics/DiagnosticFiles.hpp"
#include "VarnDiagnosticsCore/Utf8.hpp"
#include "core/base/Folders.hpp"
#include "core/base/Log.hpp"

#include <nlohmann/json.hpp>

#include <sstream>

namespace fs = std::filesystem;

namespace varn {

namespace {

// The limit passed for reading one report: 16 × 1,048,576 = 16,777,216 bytes.
constexpr size_t kMaxReportBytes = 16u << 20;

const log::Logger& outboxCrashReportClientLog()
{
    static const log::Logger instance("Varn", "crashreports");
    return instance;
}

// A missing text becomes JSON null, so its key is still present in the output.
nlohmann::json optionalJson(const std::optional<std::string>& text)
{
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// No trace gives null, while a trace without frames gives an object with an empty "frames" list,
// so a reader can tell the two apart.
nlohmann::json framesJson(const std::optional<CrashStackTrace>& trace)
{
    if (!trace) return nullptr;
    nlohmann::json frames = nlohmann::json::array();
    for (const auto& frame : trace->frames) {
        frames.push_back({{"package", optionalJson(frame.package)},
                          {"filename", optionalJson(frame.fileName)},
                          {"function", optionalJson(frame.function)}});
    }
    return {{"frames", frames}};
}

const char* levelName(CrashEvent::Level level)
{
    switch (level) {
    case CrashEvent::Level::debug: return "debug";
    case CrashEvent::Level::info: return "info";
    case CrashEvent::Level::warning: return "warning";
    case CrashEvent::Level::error: return "error";
    case CrashEvent::Level::fatal: return "fatal";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can point out a level added later.
    return "error";
}

}  // namespace

OutboxCrashReportClient::OutboxCrashReportClient(fs::path crashFolder) : crashFolder_(std::move(crashFolder)) {}

void OutboxCrashReportClient::start(const std::function<void(CrashReportClientOptions&)>& configure)
{
    // Starting again begins from default options, so nothing set by an earlier start carries over.
    options_ = {};
    if (configure) configure(options_);
    started_ = true;
    // Must come after the configure callback, because the pass reads options_.beforeSend.
    markPendingReports();
}

void OutboxCrashReportClient::close()
{
    started_ = false;
    options_ = {};
}

std::optional<CrashEvent> OutboxCrashReportClient::eventFromReport(std::string_view bytes)
{
    if (!utf8::isValid(bytes)) return std::nullopt;
    CrashEvent event;
    event.level = CrashEvent::Level::fatal;
    event.message = CrashMessage{std::string(bytes), std::nullopt, {}};
    event.loggerName = "kelvo";
    // backtrace_symbols lines read "binary(function+0x12) [0xaddress]".
    CrashStackTrace trace;
    std::istringstream lines{std::string(bytes)};
    std::string line;
    // Lines before the exact line "Backtrace:" stay in the message only; the non-empty lines after
    // it each become one frame.
    bool inBacktrace = false;
    while (std::getline(lines, line)) {
        if (line == "Backtrace:") {
            inBacktrace = true;
            continue;
        }
        if (!inBacktrace || line.empty()) continue;
        CrashStackFrame frame;
        const auto open = line.find('(');
        // The search for ")" begins at the "(", so a ")" earlier in the line cannot be taken for
        // the closing one.
        const auto close = line.find(')', open == std::string::npos ? 0 : open);
        // "app(run+0x12) [0x1]" gives package "app" and function "run+0x12", offset included.
        // "app() [0x1]" gives "app" and no function, as nothing stands between the parentheses.
        // "app [0x1]" is cut at " [", and a line with neither mark becomes the package whole.
        frame.package = line.substr(0, open == std::string::npos ? line.find(" [") : open);
        if (open != std::string::npos && close != std::string::npos && close > open + 1)
            frame.function = line.substr(open + 1, close - open - 1);
        trace.frames.push_back(std::move(frame));
    }
    event.threads.push_back(CrashThread{std::move(trace)});
    return event;
}

std::string OutboxCrashReportClient::encodeEvent(const CrashEvent& event)
{
    nlohmann::json threads = nlohmann::json::array();
    for (const auto& thread : event.threads) threads.push_back({{"stacktrace", framesJson(thread.stackTrace)}});
    nlohmann::json exceptions = nlohmann::json::array();
    for (const auto& exception : event.exceptions)
        exceptions.push_back({{"value", optionalJson(exception.value)}, {"stacktrace", framesJson(exception.stackTrace)}});
    nlohmann::json j = {
        {"level", levelName(event.level)},
        {"environment", optionalJson(event.environment)},
        {"outboxCrashReportClientLog", optionalJson(event.loggerName)},
        {"message", event.message ? nlohmann::json(event.message->formatted) : nlohmann::json(nullptr)},
        {"threads", threads},
        {"exceptions", exceptions},
    };
    // With the replace handler, dump substitutes invalid UTF-8 instead of throwing, which matters
    // because the callback may have changed the texts after they were checked.
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void OutboxCrashReportClient::markPendingReports()
{
    const auto reports = diagnostics::listFiles(crashFolder_, [](std::string_view name) {
        // The size test comes first so that substr stays in range; it also rejects a file named
        // just ".crash".
        return name.size() > 6 && name.substr(name.size() - 6) == ".crash";
    });
    if (!reports || reports->empty()) return;
    const fs::path outbox = outboxFolder();
    std::string error;
    // Done only once there is a report, so a folder without crashes gets no outbox.
    if (!folders::ensurePrivateDir(outbox, &error)) {
        outboxCrashReportClientLog().warning("Crash reports not marked for sending: " + error);
        return;
    }
    for (const auto& report : *reports) {
        // "a.crash" is marked by "a.crash.json"; keeping the full report name ties each mark to
        // one report.
        const fs::path marked = outbox / (report.name + ".json");
        std::error_code ec;
        if (fs::exists(marked, ec)) continue;
        const auto bytes = files::readRegularFile(crashFolder_ / report.name, kMaxReportBytes);
        if (!bytes) continue;
        auto event = eventFromReport(*bytes);
        if (!event) continue;  // not text: never sent unscrubbed
        if (options_.beforeSend) event = options_.beforeSend(std::move(*event));
        // The callback drops an event by returning none.
        if (!event) continue;
        // A failed write is logged and the loop goes on, so one bad report does not hold up the
        // others.
        if (!files::writeAtomically(marked, encodeEvent(*event), &error))
            outboxCrashReportClientLog().warning("Crash report not marked for sending: " + error);
    }
}

}  // namespace varn

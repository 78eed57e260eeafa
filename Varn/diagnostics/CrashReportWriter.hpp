// The fatal-signal handler: when the process dies of SIGSEGV, SIGBUS, SIGILL, SIGFPE or
// SIGABRT it writes a small text report (signal, time, version, process, backtrace) to the
// crash folder, then lets the signal take its default course (core dump, exit status).
// The diagnostics export bundles the reports of the last 14 days; the crash-report
// service marks them for sending when the user allows it and an endpoint is configured.
//
// The handler is async-signal-safe: everything it needs (folder, version, alternate stack)
// is prepared by `install`, and it only formats into a stack buffer and calls open, write,
// close, clock_gettime, backtrace and backtrace_symbols_fd.
#pragma once

#include <filesystem>
#include <string>

namespace varn::CrashReportWriter {

// $XDG_DATA_HOME/Varn/crashreports.
std::filesystem::path defaultFolder();

// Creates `folder` (private) and installs the handler for the fatal signals. Call once at
// start on the main thread; calling again moves the reports to the new folder.
bool install(const std::filesystem::path& folder = defaultFolder(), std::string* error = nullptr);

}  // namespace varn::CrashReportWriter

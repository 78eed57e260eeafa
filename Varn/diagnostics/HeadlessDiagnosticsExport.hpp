// The command line. "kelvo --export-diagnostics PATH" writes the diagnostics zip without any
// window and ends the process, so a support script or a terminal user can collect diagnostics
// from a machine whose interface cannot be reached; it runs on the main thread at the end of
// start-up, before any QApplication exists. "kelvo --help" prints the usage; an unknown option
// or the export option without a path prints it too and ends with status 2, before anything
// is started, so a script never waits on a window it did not ask for.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

class UserDefaults;

// What the arguments (the program path first) ask for.
struct CommandLine {
    enum class Action { startWindow, exportDiagnostics, help, usageError };
    Action action = Action::startWindow;
    std::string destination;  // as given, for exportDiagnostics
    std::string problem;      // one line, for usageError
};

// Only the first "--export-diagnostics" counts; the argument after it is its path even when it
// begins with "--". The window system options Qt takes ("-platform NAME", "-style NAME", ...,
// with one dash or two) are left to Qt.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// The usage text, several lines ending in a line feed.
std::string commandLineUsage();

// None unless the arguments ask for the export (start-up carries on). Otherwise runs the
// export with its own flight recorder, calibration store and connection service, prints "EXPORTED <absolute path>" to `out` or "EXPORT FAILED: <reason>" to `err`, and
// returns the exit status (0 or 1) the caller ends the process with at once.
std::optional<int> runHeadlessDiagnosticsExport(const std::vector<std::string>& arguments, UserDefaults& defaults,
                                                std::ostream& out, std::ostream& err);

// The destination as given on the command line: a leading "~" is the home folder, a
// relative path is taken from the working directory.
std::string expandDestinationPath(const std::string& argument);

// `text` for one line of output: a control character (a line feed in a file name, say) is
// written as "\x" and two hex digits, so it can neither end the line early nor hide in it.
std::string singleLine(std::string_view text);

}  // namespace varn

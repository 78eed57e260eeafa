/*
 * Sorts the program's arguments into one action and, when that action is the export, writes the
 * diagnostics zip and answers with an exit status. parseCommandLine does no input or output;
 * runHeadlessDiagnosticsExport calls it, expands the destination and hands that path to
 * exportDiagnostics with objects made for this one run. Arguments and error descriptions pass
 * through singleLine before they are put into a message, so a calling script can read a result as
 * one line.
 */
#include "Varn/diagnostics/HeadlessDiagnosticsExport.hpp"

#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/diagnostics/DiagnosticsExport.hpp"
#include "Varn/diagnostics/FlightRecorder.hpp"
#include "Varn/serial/RigConnectionService.hpp"
#include "core/base/Folders.hpp"

#include <filesystem>

namespace fs = std::filesystem;

namespace varn {

std::string expandDestinationPath(const std::string& argument)
{
    std::string path = argument;
    // Expands "~" alone or before a slash; "~other/d.zip" stays a relative name. With the home
    // folder /home/op, "~/a/../d.zip" becomes "/home/op/a/../d.zip" here and "/home/op/d.zip" once
    // normalised.
    if (path == "~" || path.rfind("~/", 0) == 0) path = folders::homeDir().string() + path.substr(1);
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(path), ec);
    // Making a path absolute fails if the working directory cannot be read; the path is then used
    // as given.
    if (ec) absolute = fs::path(path);
    // Works on the text alone, so the file need not exist and symbolic links are not resolved.
    return absolute.lexically_normal().string();
}

std::string singleLine(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as control
        // characters without this conversion. A line feed, 0x0a, splits into 0 and a and is
        // written as "\x0a".
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

constexpr std::string_view kExportOption = "--export-diagnostics";

// Qt's own window system options, without their dashes: those that take a value, then the flags.
constexpr std::string_view kQtValueOptions[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                                "qwindowgeometry", "qwindowicon", "qwindowtitle", "session",
                                                "style", "stylesheet", "display", "geometry", "name", "title"};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// How many arguments the Qt option `argument` takes in all (1 or 2); 0 when it is none.
size_t qtOptionLength(std::string_view argument)
{
    if (!argument.starts_with("-")) return 0;
    argument.remove_prefix(argument.starts_with("--") ? 2 : 1);
    const size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    for (const auto option : kQtValueOptions)
        if (name == option) return equals == std::string_view::npos ? 2 : 1;
    for (const auto flag : kQtFlags)
        if (argument == flag) return 1;
    return 0;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine line;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Overrides an export or an error found earlier. Directly after the export option, though,
        // "--help" is taken as the path and does not get here.
        if (argument == "--help" || argument == "-h") return {CommandLine::Action::help, {}, {}};
        if (line.action == CommandLine::Action::usageError) continue;  // a later --help still counts
        if (argument == kExportOption) {
            if (i + 1 >= arguments.size()) {
                line = {CommandLine::Action::usageError, {}, std::string(kExportOption) + " needs the path of the zip"};
            } else if (line.action != CommandLine::Action::exportDiagnostics) {
                line = {CommandLine::Action::exportDiagnostics, arguments[i + 1], {}};
            }
            // Skips the path of a repeated export option as well, so it is not mistaken for an
            // unexpected argument.
            ++i;
            continue;
        }
        // A value option at the very end lacks its value and falls through to the error: with two
        // arguments and "-style" at index 1, 1 + 2 exceeds 2.
        if (const size_t length = qtOptionLength(argument); length > 0 && i + length <= arguments.size()) {
            i += length - 1;
            continue;
        }
        line = {CommandLine::Action::usageError, {},
                (argument.starts_with("-") ? "unknown option " : "unexpected argument ") + singleLine(argument)};
    }
    return line;
}

std::string commandLineUsage()
{
    return "Usage: kelvo [--export-diagnostics PATH] [--help]\n"
           "\n"
           "Without options, opens the Kelvo window.\n"
           "  --export-diagnostics PATH  write the diagnostics zip to PATH without opening any window,\n"
           "                             print \"EXPORTED <path>\" and exit (status 1 when it fails)\n"
           "  -h, --help                 print this help and exit\n"
           "Qt's window system options (-platform NAME, -style NAME, ...) are passed on to Qt.\n";
}

std::optional<int> runHeadlessDiagnosticsExport(const std::vector<std::string>& arguments, UserDefaults& defaults,
                                                std::ostream& out, std::ostream& err)
{
    const CommandLine line = parseCommandLine(arguments);
    // Help and usage errors also return none, so the caller has to deal with them itself.
    if (line.action != CommandLine::Action::exportDiagnostics) return std::nullopt;

    const std::string destination = expandDestinationPath(line.destination);

    // Its own recorder: the manifest's uptime counts from here and rings.json holds this run.
    const auto recorder = FlightRecorder::create();
    recorder->recordEvent("debug", "Headless export via --export-diagnostics");
    const CalibrationStore calibration(defaults);
    const RigConnectionService connection(defaults);

    const auto error = exportDiagnostics(destination, *recorder, &calibration, &connection, std::nullopt, defaults);
    if (error) {
        err << "EXPORT FAILED: " << singleLine(error->description) << "\n";
        // Flushed because the caller ends the process right after the return.
        err.flush();
        return 1;
    }
    out << "EXPORTED " << singleLine(destination) << "\n";
    out.flush();
    return 0;
}

}  // namespace varn

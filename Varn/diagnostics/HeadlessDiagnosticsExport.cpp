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
    if (path == "~" || path.rfind("~/", 0) == 0) path = folders::homeDir().string() + path.substr(1);
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(path), ec);
    if (ec) absolute = fs::path(path);
    return absolute.lexically_normal().string();
}

std::string singleLine(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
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

std::optional<int> runHeadlessDiagnosticsExport(const std::vector<std::string>& arguments, UserDefaults& defaults,
                                                std::ostream& out, std::ostream& err)
{
    size_t index = 0;
    while (index < arguments.size() && arguments[index] != "--export-diagnostics") ++index;
    if (index + 1 >= arguments.size()) return std::nullopt;

    const std::string destination = expandDestinationPath(arguments[index + 1]);

    // Its own recorder: the manifest's uptime counts from here and rings.json holds this run.
    const auto recorder = FlightRecorder::create();
    recorder->recordEvent("debug", "Headless export via --export-diagnostics");
    const CalibrationStore calibration(defaults);
    const RigConnectionService connection(defaults);

    const auto error = exportDiagnostics(destination, *recorder, &calibration, &connection, std::nullopt, defaults);
    if (error) {
        err << "EXPORT FAILED: " << singleLine(error->description) << "\n";
        err.flush();
        return 1;
    }
    out << "EXPORTED " << singleLine(destination) << "\n";
    out.flush();
    return 0;
}

}  // namespace varn

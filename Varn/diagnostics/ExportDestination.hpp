// Where the diagnostics zip goes. A destination is a new file or an existing regular file
// that is none of the application's own (its settings, flight, crash report, log, trace and
// clip folders); a folder, a FIFO, a device, a socket or a link is refused, so an export can
// neither write into a pipe or a device nor replace what it should bundle. The zip is written
// to a hidden partial file beside the destination and renamed over it once complete; the
// partial file is removed on every failure and, when the process is killed, by the next start,
// from the record the export kept of it.
#pragma once

#include "Varn/diagnostics/DiagnosticsError.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace varn {

// Why `destination` cannot take the zip (see above; also a parent that is missing or not a
// folder); none when it can.
std::optional<DiagnosticsError> checkDiagnosticsDestination(const std::filesystem::path& destination);

// The folder of the records of the exports under way: $XDG_DATA_HOME/Varn/partial-exports.
std::filesystem::path partialExportRecordFolder();

// True when `name` is one of an export's partial files: "." + the destination's name + "." +
// eight hexadecimal digits + ".partial", or that and "." with six letters or digits (the zip
// library's own temporary file beside it).
bool isPartialExportName(std::string_view name);

// The hidden partial file of one export. Move-only; unless it was moved into place, the
// destructor removes it with anything the zip library left beside it, and its record.
class PartialExportFile {
public:
    // Records the partial file in `recordFolder` (empty: no record), then creates it beside
    // `destination`, which proves the destination's folder writable: a failure says so.
    static std::variant<PartialExportFile, DiagnosticsError> create(const std::filesystem::path& destination,
                                                                    const std::filesystem::path& recordFolder);

    PartialExportFile(PartialExportFile&& other) noexcept;
    PartialExportFile& operator=(PartialExportFile&&) = delete;
    PartialExportFile(const PartialExportFile&) = delete;
    PartialExportFile& operator=(const PartialExportFile&) = delete;
    ~PartialExportFile();

    const std::filesystem::path& path() const { return path_; }

    // Flushes the partial file and renames it over the destination, once the destination is
    // still one it may replace.
    std::optional<DiagnosticsError> moveIntoPlace(const std::filesystem::path& destination);

private:
    PartialExportFile(std::filesystem::path path, std::filesystem::path record, int recordFd);
    void removeLeftovers() const;

    std::filesystem::path path_;
    std::filesystem::path record_;
    int recordFd_ = -1;
    bool placed_ = false;
};

// Removes the partial files of exports killed mid-way, found through their records in
// `recordFolder` (empty: partialExportRecordFolder()); never those of an export still
// running, and only files named as partial files, owned by this user. Called at start.
void removeLeftoverPartialExports(const std::filesystem::path& recordFolder = {});

}  // namespace varn

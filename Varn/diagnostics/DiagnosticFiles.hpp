// File-system helpers shared by the recorders and the diagnostics export: listing a
// folder of diagnostic files with their sizes and modification times, the local time
// zone's offset for file names, and the account names the redaction hides.
#pragma once

#include "VarnDiagnosticsCore/FlightFileNaming.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::files {
class OwnFolder;
}

namespace varn::diagnostics {

// The regular files of `folder` whose names pass `accept`, with size and modification
// time. Links, folders and other kinds of entry are left out (never followed), as is a
// file whose attributes cannot be read; none when the folder cannot be listed, or when it
// or one of our folders above it is a link (files::OwnFolder).
std::optional<std::vector<FlightFileInfo>> listFiles(const std::filesystem::path& folder,
                                                     const std::function<bool(std::string_view)>& accept);

// The same in a folder already open.
std::optional<std::vector<FlightFileInfo>> listFiles(const files::OwnFolder& folder,
                                                     const std::function<bool(std::string_view)>& accept);

// What a rotation does with the file just written.
enum class JustWritten {
    newest,     // it is the newest of the files the policy keeps
    leftOut,    // it is kept outside the policy's limits and never counted
};

// Deletes what `policy` selects (files dated after `nowSec` counting as the oldest) among the
// accepted files of `folder`, never `justWritten`; a folder that is (or lies below) a link is
// left alone, and false says so. Every other failure is ignored: another process may have
// removed a file already.
bool rotateFolder(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& accept,
                  const FlightRotationPolicy& policy, double nowSec, std::string_view justWritten = {},
                  JustWritten how = JustWritten::newest);

// Offset of the local time zone from UTC at `dateSec` (seconds since 1970), in seconds.
int64_t localUtcOffsetSec(double dateSec);

// The words the export redacts, in this order: the account's login name and its full
// name (the first field of the password entry's comment). Empty ones are left out.
std::vector<std::string> accountSensitiveWords();

}  // namespace varn::diagnostics

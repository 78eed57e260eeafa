// Whole-file writes that a crash can never leave half done, and bounded reads of
// regular files. Used by the settings store, the recorders and the profile files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varn::files {

// Writes `data` to a temporary file beside `path`, flushes it to disk, and renames it
// over `path`. On failure `path` is untouched and `error` says why.
bool writeAtomically(const std::filesystem::path& path, std::string_view data, std::string* error = nullptr,
                     unsigned mode = 0600);

// Reads a regular file (symlinks to regular files are followed) of at most `maxBytes`.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                                           std::string* error = nullptr);

}  // namespace varn::files

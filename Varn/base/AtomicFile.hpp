// Whole-file writes that a crash can never leave half done, the clean-up of what a crash
// in the middle of one leaves behind, and bounded reads and copies of regular files. Used
// by the settings store, the recorders, the diagnostics export and the profile files.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varn::files {

// Writes `data` to a temporary file beside `path` (named "." + the file's name + "." and
// six random characters), flushes it to disk, and renames it over `path`. On failure
// `path` is untouched and `error` says why.
bool writeAtomically(const std::filesystem::path& path, std::string_view data, std::string* error = nullptr,
                     unsigned mode = 0600);

// The file a whole-file write to `path` replaces: `path` itself, or, when it is a symbolic
// link, the regular file the link finally points at (so the write goes there, atomically in
// that file's folder, and the link stays). None with a one-line reason when the link's target
// is missing or is not a regular file, or the links loop. `modeBits` gets the target's
// permission bits when it exists.
std::optional<std::filesystem::path> writeTarget(const std::filesystem::path& path, std::string* error = nullptr,
                                                 unsigned* modeBits = nullptr);

// When `name` is the name writeAtomically gives its temporary file, the name of the file
// it was written for.
std::optional<std::string_view> temporaryTarget(std::string_view name);

// Removes the temporary files of writeAtomically in `folder` (regular files only) whose
// target passes `accept` and that were last modified more than `maxAgeSec` before
// `nowSec`: leftovers of a process that died between writing and renaming. A younger one
// may be another process's write in progress and is left alone. Failures are ignored.
void removeStaleTemporaries(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& accept,
                            double nowSec, double maxAgeSec);

// A write takes well under this; an older temporary file is a leftover of a killed process.
inline constexpr double kStaleTemporarySec = 10;

// The same, now, for the temporary files older than kStaleTemporarySec: called at start by
// the stores that write with writeAtomically.
void removeStaleTemporaries(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& accept);

// Reads a regular file (symlinks to regular files are followed) of at most `maxBytes`; the
// size is checked on the open file before anything is read. On failure `errorNumber` tells
// why: the errno of the open or read, EFBIG when too large, EINVAL when not a regular file.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                                           std::string* error = nullptr, int* errorNumber = nullptr);

// The same for files of a folder anyone may have planted a link in: a symbolic link is
// refused, never followed.
std::optional<std::string> readRegularFileNoLinks(const std::filesystem::path& path, std::size_t maxBytes,
                                                  std::string* error = nullptr);

// Reads the open file `fd` to its end, expecting `size` bytes (it may have shrunk since the
// size was taken). On a read error: none, with the errno in `errorNumber`. Does not close `fd`.
std::optional<std::string> readToEnd(int fd, std::size_t size, int* errorNumber);

// Opens `path` for reading, relative to the open folder `dirFd` (AT_FDCWD: the working
// folder), when it is a regular file of at most `maxBytes`; a symbolic link is followed only
// with `followLinks`. The size is checked on the open file and handed back in `sizeBytes`.
// -1 with `error` and `errorNumber` (as for readRegularFile) otherwise.
int openRegularFileAt(int dirFd, const std::filesystem::path& path, std::uint64_t maxBytes, bool followLinks,
                      std::uint64_t& sizeBytes, std::string* error = nullptr, int* errorNumber = nullptr);

// Copies the first `sizeBytes` of the open file `in` (named `from` in errors) to the new
// file `to` (never an existing one). False with `error` on any failure; a partial copy is
// removed. Does not close `in`.
bool copyOpenFile(int in, std::uint64_t sizeBytes, const std::string& from, const std::filesystem::path& to,
                  std::string* error = nullptr);

// Copies the regular file `from` (a symbolic link is refused) of at most `maxBytes` to the
// new file `to` (never an existing one). False with `error` on any failure; a partial
// copy is removed.
bool copyRegularFileNoLinks(const std::filesystem::path& from, const std::filesystem::path& to, std::uint64_t maxBytes,
                            std::string* error = nullptr);

// "<what> <path>: <the system's text for code>", the form of every file error shown or logged.
std::string errnoText(const std::string& what, const std::filesystem::path& path, int code = errno);

}  // namespace varn::files

// Our own folders below the data home (Varn, Kelvo and what they hold), opened and created
// without following a symbolic link at any level. A folder replaced by a link to somewhere
// else must neither bring outside files into a diagnostics bundle nor receive the flight
// files, crash reports or the log. Used by the recorders, the logging and the export.
//
// The root a folder is checked from is the data home (or the config home) when the folder
// lies below it, else the folder's own parent: the home folders themselves are the user's
// to arrange, only what is ours below them is checked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varn::files {

// The folder `dir` is checked from (see above).
std::filesystem::path ownFolderRoot(const std::filesystem::path& dir);

// An open folder. Move-only; closes on destruction.
class OwnFolder {
public:
    struct Entry {
        std::string name;
        uint64_t sizeBytes = 0;
        double modified = 0;  // seconds since 1970
    };

    // Opens `dir` read-only; with `create`, missing folders are made (private, 0700) on the
    // way. None with `error` when a level is a link, not a folder or cannot be opened.
    static std::optional<OwnFolder> open(const std::filesystem::path& dir, bool create = false,
                                         std::string* error = nullptr);

    OwnFolder(OwnFolder&& other) noexcept;
    OwnFolder& operator=(OwnFolder&& other) noexcept;
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;
    ~OwnFolder();

    int fd() const { return fd_; }

    // The regular files (links and folders left out, never followed), in listing order;
    // none when the folder cannot be listed.
    std::optional<std::vector<Entry>> regularFiles() const;
    // The attributes of the regular file `name`; none for a link or anything else.
    std::optional<Entry> regularFile(const std::string& name) const;
    // The regular file `name` of at most `maxBytes` (a link is refused).
    std::optional<std::string> read(const std::string& name, std::uint64_t maxBytes,
                                    std::string* error = nullptr) const;
    // Copies the regular file `name` of at most `maxBytes` to the new file `to` (never an
    // existing one); a partial copy is removed.
    bool copy(const std::string& name, const std::filesystem::path& to, std::uint64_t maxBytes,
              std::string* error = nullptr) const;
    // Removes the file `name` (a link is removed, not followed). Failures are ignored.
    void remove(const std::string& name) const;

private:
    explicit OwnFolder(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Makes sure `dir` exists as a real folder all the way down from its root (creating what is
// missing); false with a one-line reason when a level is a link or not a folder.
bool ensureOwnFolder(const std::filesystem::path& dir, std::string* error = nullptr);

// Reads the regular file `path` of our own folders: neither its folder at any level below the
// root nor the file itself may be a link.
std::optional<std::string> readOwnFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                                       std::string* error = nullptr);

}  // namespace varn::files

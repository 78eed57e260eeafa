/*
 * Walks from a root folder down to the wanted one, opening each name relative to the descriptor of
 * the level above with O_NOFOLLOW, so a link at any level below the root ends the walk. The path
 * is first made absolute and normal, and the root is chosen from that form. The last descriptor
 * belongs to the OwnFolder; listing, reading, copying and removing work through it with bare file
 * names, so they stay on the same folder even if its path is renamed later. The free functions at
 * the end open such a folder for a single call.
 */
#include "Varn/base/OwnFolder.hpp"

#include "Varn/base/AtomicFile.hpp"

#include "core/base/Folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace fs = std::filesystem;

namespace varn::files {

namespace {

// Compares whole path components, not text: /a/b/c is below /a/b, while /a/bc differs at the
// second name. A folder is not below itself, since one component must be left over after the
// root's.
bool isBelow(const fs::path& dir, const fs::path& root)
{
    auto d = dir.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++d) {
        if (r->empty()) continue;  // a trailing separator
        if (d == dir.end() || *d != *r) return false;
    }
    return d != dir.end();
}

// The normalising is purely lexical: ".." is folded away without asking the disk and links stay
// unresolved, so the later walk still meets them. If the absolute path cannot be had, the path is
// normalised as given.
fs::path absoluteNormal(const fs::path& path)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal();
}

// Why `name` in the folder `parent` could not be opened as a folder.
std::string whyNotAFolder(int parent, const std::string& name, const fs::path& path, int code)
{
    // Takes a second look at the entry, because errno after an open with O_DIRECTORY and
    // O_NOFOLLOW does not reliably tell a link from a plain file. `code` is the errno of that
    // open, passed by value so the call here cannot overwrite it.
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return path.string() + " is a symbolic link; it is not followed";
        if (!S_ISDIR(st.st_mode)) return path.string() + " is not a folder";
    }
    return errnoText("cannot open folder", path, code);
}

}  // namespace

fs::path ownFolderRoot(const fs::path& dir)
{
    const fs::path normal = absoluteNormal(dir);
    // The data home is tried before the config home. With a data home of /h/share,
    // /h/share/Kelvo/Logs gives /h/share; /srv/x/logs lies below neither and gives /srv/x.
    for (const fs::path& home : {folders::dataHome(), folders::configHome()}) {
        const fs::path root = absoluteNormal(home);
        if (isBelow(normal, root)) return root;
    }
    return normal.has_parent_path() ? normal.parent_path() : fs::path("/");
}

std::optional<OwnFolder> OwnFolder::open(const fs::path& dir, bool create, std::string* error)
{
    const fs::path normal = absoluteNormal(dir);
    const fs::path root = ownFolderRoot(normal);
    // The root is the user's own arrangement; only it may be made the ordinary way.
    if (create && !folders::ensurePrivateDir(root, error)) return std::nullopt;
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = errnoText("cannot open folder", root, errno);
        return std::nullopt;
    }
    // Only for messages; the walk itself goes by descriptors and never reopens a path from the
    // top.
    fs::path reached = root;
    for (const auto& part : normal.lexically_relative(root)) {
        const std::string name = part.string();
        if (name.empty() || name == ".") continue;
        reached /= part;
        if (name == "..") {
            if (error) *error = normal.string() + " leaves its own folder";
            ::close(fd);
            return std::nullopt;
        }
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(fd, name.c_str(), flags);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST is accepted because another process may have made the folder since the failed
            // open. The second open uses the same flags, so a link that appeared there is still
            // refused.
            if (::mkdirat(fd, name.c_str(), 0700) != 0 && errno != EEXIST) {
                if (error) *error = errnoText("cannot create folder", reached, errno);
                ::close(fd);
                return std::nullopt;
            }
            next = ::openat(fd, name.c_str(), flags);
        }
        if (next < 0) {
            if (error) *error = whyNotAFolder(fd, name, reached, errno);
            ::close(fd);
            return std::nullopt;
        }
        ::close(fd);
        // The parent is closed only after the child was opened or refused, so the loop holds one
        // descriptor between turns.
        fd = next;
    }
    return OwnFolder(fd);
}

OwnFolder::OwnFolder(OwnFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OwnFolder& OwnFolder::operator=(OwnFolder&& other) noexcept
{
    // Without this test a self-assignment would close the descriptor and then keep its stale
    // number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

OwnFolder::~OwnFolder()
{
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::vector<OwnFolder::Entry>> OwnFolder::regularFiles() const
{
    // The listing gets a descriptor of its own, so this folder's stays usable.
    const int listFd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return std::nullopt;
    // On success the stream owns listFd and closedir closes it; only on failure must it be closed
    // by hand.
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return std::nullopt;
    }
    std::vector<Entry> entries;
    while (const dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        // Each name is examined afresh, so an entry that vanished since readdir returned it is
        // simply left out.
        if (auto entry = regularFile(name)) entries.push_back(std::move(*entry));
    }
    ::closedir(dir);
    return entries;
}

std::optional<OwnFolder::Entry> OwnFolder::regularFile(const std::string& name) const
{
    struct stat st {};
    // A name with a slash could lead out of this folder, so only a single component is accepted.
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return Entry{name, st.st_size > 0 ? uint64_t(st.st_size) : 0,
                 double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) * 1e-9};
}

namespace {

// Opens the regular file `name` of the folder `dirFd` without following a link; -1 with
// `error` otherwise.
int openRegularAt(int dirFd, const std::string& name, std::uint64_t maxBytes, std::uint64_t& sizeBytes,
                  std::string* error)
{
    // "." and ".." hold no slash but name folders, hence the extra tests.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        if (error) *error = "not a file name: " + name;
        return -1;
    }
    return openRegularFileAt(dirFd, name, maxBytes, /*followLinks=*/false, sizeBytes, error);
}

}  // namespace

std::optional<std::string> OwnFolder::read(const std::string& name, std::uint64_t maxBytes, std::string* error) const
{
    std::uint64_t size = 0;
    const int fd = openRegularAt(fd_, name, maxBytes, size, error);
    if (fd < 0) return std::nullopt;
    int readError = 0;
    auto out = files::readToEnd(fd, size_t(size), &readError);
    ::close(fd);
    if (!out && error) *error = errnoText("cannot read", name, readError);
    return out;
}

bool OwnFolder::copy(const std::string& name, const fs::path& to, std::uint64_t maxBytes, std::string* error) const
{
    std::uint64_t size = 0;
    const int in = openRegularAt(fd_, name, maxBytes, size, error);
    if (in < 0) return false;
    const bool ok = copyOpenFile(in, size, name, to, error);
    ::close(in);
    return ok;
}

void OwnFolder::remove(const std::string& name) const
{
    // The flags of 0 below keep unlinkat from removing folders.
    if (name.empty() || name.find('/') != std::string::npos) return;
    ::unlinkat(fd_, name.c_str(), 0);
}

bool ensureOwnFolder(const fs::path& dir, std::string* error)
{
    // The opened folder is a temporary, closed again before the return; what remains is the
    // verdict and the levels created.
    return OwnFolder::open(dir, /*create=*/true, error).has_value();
}

std::optional<std::string> readOwnFile(const fs::path& path, std::uint64_t maxBytes, std::string* error)
{
    // A bare file name has no parent path, so it is looked up in the current folder. Nothing is
    // created for a read.
    const auto folder = OwnFolder::open(path.has_parent_path() ? path.parent_path() : fs::path("."), false, error);
    if (!folder) return std::nullopt;
    return folder->read(path.filename().string(), maxBytes, error);
}

}  // namespace varn::files

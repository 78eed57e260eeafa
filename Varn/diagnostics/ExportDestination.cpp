/*
 * Takes an export's zip from a checked destination to its final name, and clears up after exports
 * that were killed. checkDiagnosticsDestination() rejects unsuitable targets early;
 * PartialExportFile::create() then writes a locked record and makes the hidden file beside the
 * destination, and moveIntoPlace() checks again and renames it. The lock on the record ties the
 * two halves together: the kernel drops it when the process dies, so
 * removeLeftoverPartialExports() takes a record it can lock for an abandoned one. The name pattern
 * is the second guard, since only names that fit it are unlinked as partial files.
 */
#include "Varn/diagnostics/ExportDestination.hpp"

#include "Varn/base/AtomicFile.hpp"
#include "Varn/base/FileUserDefaults.hpp"
#include "Varn/base/OwnFolder.hpp"
#include "core/base/Folders.hpp"
#include "core/base/Log.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

namespace fs = std::filesystem;

namespace varn {

namespace {

// create() builds names from these values and the clean-up recognises names by them, so a change
// leaves partial files made under the former pattern unrecognised.
constexpr std::string_view kPartialSuffix = ".partial";
constexpr size_t kPartialHexDigits = 8;
constexpr size_t kZipTemporaryChars = 6;
constexpr std::string_view kRecordPrefix = "export-";
constexpr size_t kMaxRecordBytes = 64 * 1024;

const log::Logger& exportDestinationLog()
{
    static const log::Logger instance("Varn", "export");
    return instance;
}

DiagnosticsError posixError(int code, const std::string& what)
{
    return {"posix", code, what + ": " + std::strerror(code)};
}

std::string randomHex(size_t digits)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::random_device device;
    std::string out;
    while (out.size() < digits) {
        unsigned bits = device();
        for (int i = 0; i < 8 && out.size() < digits; ++i, bits >>= 4) out += kHex[bits & 0xF];
    }
    return out;
}

bool allOf(std::string_view text, bool (*test)(char))
{
    for (const char c : text)
        if (!test(c)) return false;
    return true;
}

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A bare name such as out.zip has an empty parent path, which the system calls would reject; it
// stands for the working folder.
fs::path parentOf(const fs::path& path) { return path.parent_path().empty() ? fs::path(".") : path.parent_path(); }

std::optional<fs::path> realPath(const fs::path& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    fs::path out = resolved;
    std::free(resolved);
    return out;
}

// Compares whole components: /data/Varnish starts with /data/Varn, but the next character is i and
// not a slash, so it lies outside. The root needs its own case because it already ends in a slash.
// Both paths must be resolved first, as the text alone is compared.
bool isAtOrBelow(const fs::path& path, const fs::path& folder)
{
    const std::string p = path.string();
    const std::string f = folder.string();
    return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && (f == "/" || p[f.size()] == '/'));
}

// Whether the existing file `destination` is one of ours: it lies in one of our folders, or
// it is the settings file (which may be a link to a file elsewhere).
bool isOwnFile(const fs::path& destination, const struct stat& st)
{
    // The parent is resolved first, so a route through a linked folder is still recognised. An own
    // folder that does not exist resolves to none and is passed over.
    if (const auto parent = realPath(parentOf(destination))) {
        for (const fs::path& folder : {folders::kelvoConfigDir(), folders::varnDataDir(), folders::kelvoDataDir()}) {
            const auto own = realPath(folder);
            if (own && isAtOrBelow(*parent, *own)) return true;
        }
    }
    // stat() follows a link to the settings file, and device and inode together identify the file
    // itself, so another name for the same file matches too.
    struct stat settings {};
    return ::stat(FileUserDefaults::defaultPath().c_str(), &settings) == 0 && settings.st_dev == st.st_dev &&
           settings.st_ino == st.st_ino;
}

// Why the existing entry `destination` may not be replaced; none when it may.
std::optional<DiagnosticsError> refusalOfExisting(const fs::path& destination, const struct stat& st)
{
    const auto refuse = [&](int code, const std::string& what) {
        return DiagnosticsError{"posix", code, "The destination " + destination.string() + " " + what};
    };
    if (S_ISDIR(st.st_mode)) return refuse(EISDIR, "is a folder");
    const std::string onlyRegular = "; only a regular file is replaced";
    if (S_ISLNK(st.st_mode)) return refuse(EINVAL, "is a symbolic link" + onlyRegular);
    if (S_ISFIFO(st.st_mode)) return refuse(EINVAL, "is a FIFO" + onlyRegular);
    if (S_ISSOCK(st.st_mode)) return refuse(EINVAL, "is a socket" + onlyRegular);
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return refuse(EINVAL, "is a device" + onlyRegular);
    if (!S_ISREG(st.st_mode)) return refuse(EINVAL, "is not a regular file" + onlyRegular);
    if (isOwnFile(destination, st)) return refuse(EPERM, "is one of Kelvo's own files; it is not replaced");
    return std::nullopt;
}

// The same for whatever is at `destination` now; none when nothing is.
std::optional<DiagnosticsError> refusalOfCurrent(const fs::path& destination)
{
    struct stat st {};
    // lstat() does not follow a link, so refusalOfExisting() sees the link itself, and a dangling
    // link counts as an existing entry rather than as a free name.
    if (::lstat(destination.c_str(), &st) == 0) return refusalOfExisting(destination, st);
    if (errno == ENOENT) return std::nullopt;
    return posixError(errno, "Cannot write " + destination.string());
}

// Why no file could be made in the destination's folder. A folder that answers a new file
// with "no such file" (as /proc does) exists and does not take files; said plainly rather than
// as a missing file.
std::string unwritableFolder(const fs::path& destination, int code)
{
    const fs::path parent = parentOf(destination);
    const std::string start = "Cannot write " + destination.string() + ": the destination folder " + parent.string();
    if (code != ENOENT) return start + " is not writable (" + std::strerror(code) + ")";
    struct stat st {};
    if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return start + " is not writable (it does not accept new files)";
    return start + " no longer exists";
}

// For .a.zip.0123ABCD.partial this accepts .a.zip.0123ABCD.partial.x1Y2z3. The length is compared
// first, which keeps the index and the substring that follow inside the name.
bool isZipTemporaryOf(std::string_view name, std::string_view partialName)
{
    return name.size() == partialName.size() + 1 + kZipTemporaryChars && name.starts_with(partialName) &&
           name[partialName.size()] == '.' && allOf(name.substr(partialName.size() + 1), isAlnum);
}

bool isOurRegularFile(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// Removes the partial file `partial` and the zip library's temporary files beside it: only
// regular files of this user, and only under a partial file's name. The number removed.
int removePartial(const fs::path& partial)
{
    const std::string name = partial.filename().string();
    if (!isPartialExportName(name)) return 0;
    // Names are collected before anything is unlinked, so this loop does not change the folder
    // under readdir(). The partial file is listed without the scan and is tried even when the
    // folder cannot be read.
    std::vector<fs::path> found = {partial};
    if (DIR* dir = ::opendir(parentOf(partial).c_str())) {
        while (const dirent* item = ::readdir(dir))
            if (isZipTemporaryOf(item->d_name, name)) found.push_back(parentOf(partial) / item->d_name);
        ::closedir(dir);
    }
    int removed = 0;
    for (const auto& path : found)
        if (isOurRegularFile(path) && ::unlink(path.c_str()) == 0) ++removed;
    return removed;
}

bool writeWhole(int fd, const std::string& text)
{
    if (::ftruncate(fd, 0) != 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        // pwrite() may take fewer bytes than asked, so each round resumes at done; an interrupted
        // call is repeated, and a result of zero counts as failure instead of looping forever.
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// A new record file in `folder`, open and locked for as long as the export runs; -1 when
// there is none (an export without a record still removes its partial file on failure).
int createRecord(const fs::path& folder, fs::path& path)
{
    std::string error;
    if (folder.empty()) return -1;
    if (!files::ensureOwnFolder(folder, &error)) {
        exportDestinationLog().warning("Export not recorded for clean-up: " + error);
        return -1;
    }
    for (int attempt = 0; attempt < 10; ++attempt) {
        path = folder / (std::string(kRecordPrefix) + randomHex(16));
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            break;
        }
        ::flock(fd, LOCK_EX);
        // Still ours once locked: a clean-up may have taken it for a leftover just before.
        struct stat held {};
        // flock() waits for a clean-up that holds the lock. If that clean-up removed the file
        // meanwhile, the descriptor refers to a file without a name: lstat() fails or finds
        // another inode, and a new name is tried.
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev)
            return fd;
        ::close(fd);
    }
    exportDestinationLog().warning("Export not recorded for clean-up: no record file in " + folder.string());
    return -1;
}

}  // namespace

// A name that does not end in the suffix must first lose a dot and six letters or digits; then
// both kinds share one test. For .a.0123ABCD.partial (19 characters, the shortest length accepted)
// hexAt is 19 - 8 - 8 = 3, so character 2 must be the dot and characters 3 to 10 the digits.
// Lower-case digits are refused, as randomHex() does not make them.
bool isPartialExportName(std::string_view name)
{
    if (name.size() > kZipTemporaryChars + 1 && !name.ends_with(kPartialSuffix)) {
        const size_t dot = name.size() - kZipTemporaryChars - 1;
        if (name[dot] != '.' || !allOf(name.substr(dot + 1), isAlnum)) return false;
        name = name.substr(0, dot);
    }
    // "." + at least one character + "." + hex digits + ".partial"
    const size_t fixed = 1 + 1 + kPartialHexDigits + kPartialSuffix.size();
    if (name.size() < fixed + 1 || name.front() != '.' || !name.ends_with(kPartialSuffix)) return false;
    const size_t hexAt = name.size() - kPartialSuffix.size() - kPartialHexDigits;
    return name[hexAt - 1] == '.' && allOf(name.substr(hexAt, kPartialHexDigits), isUpperHex);
}

// Changes nothing on disk. The parent is examined before the entry itself, so a missing folder is
// reported as such; otherwise lstat() would answer ENOENT, which refusalOfCurrent() reads as a
// free name.
std::optional<DiagnosticsError> checkDiagnosticsDestination(const fs::path& destination)
{
    const std::string name = destination.filename().string();
    if (name.empty() || name == "." || name == "..")
        return DiagnosticsError{"posix", EINVAL, "The destination \"" + destination.string() + "\" names no file"};
    if (name.size() > NAME_MAX) return posixError(ENAMETOOLONG, "Cannot write " + destination.string());
    const fs::path parent = parentOf(destination);
    struct stat st {};
    const std::string cannot = "Cannot write " + destination.string() + ": ";
    if (::stat(parent.c_str(), &st) != 0) {
        const int code = errno;
        if (code == ENOENT) return DiagnosticsError{"posix", code, cannot + parent.string() + " does not exist"};
        return DiagnosticsError{"posix", code,
                                cannot + "the destination folder " + parent.string() + " cannot be reached (" +
                                    std::strerror(code) + ")"};
    }
    if (!S_ISDIR(st.st_mode)) return DiagnosticsError{"posix", ENOTDIR, cannot + parent.string() + " is not a folder"};
    if (auto refusal = refusalOfCurrent(destination)) return refusal;
    if (::access(parent.c_str(), W_OK | X_OK) != 0) {
        const int code = errno;
        return DiagnosticsError{"posix", code, unwritableFolder(destination, code)};
    }
    return std::nullopt;
}

fs::path partialExportRecordFolder() { return folders::varnDataDir() / "partial-exports"; }

PartialExportFile::PartialExportFile(fs::path path, fs::path record, int recordFd)
    : path_(std::move(path)), record_(std::move(record)), recordFd_(recordFd)
{
}

// create() returns through a variant, so the object is moved and the source destroyed. The source
// must then own nothing: with no descriptor and placed_ true, its destructor leaves the file and
// the record alone.
PartialExportFile::PartialExportFile(PartialExportFile&& other) noexcept
    : path_(std::move(other.path_)), record_(std::move(other.record_)), recordFd_(std::exchange(other.recordFd_, -1)),
      placed_(std::exchange(other.placed_, true))
{
}

// The partial file goes before its record, so a kill in between still leaves the record for the
// next clean-up. The record is unlinked before the descriptor is closed, because closing releases
// the lock.
PartialExportFile::~PartialExportFile()
{
    if (!placed_) removePartial(path_);
    if (recordFd_ >= 0) {
        ::unlink(record_.c_str());
        ::close(recordFd_);
    }
}

std::variant<PartialExportFile, DiagnosticsError> PartialExportFile::create(const fs::path& destination,
                                                                          const fs::path& recordFolder)
{
    fs::path record;
    const int recordFd = createRecord(recordFolder, record);
    const fs::path parent = parentOf(destination);
    // A destination name of 255 bytes is cut to 128, giving 1 + 128 + 1 + 8 + 8 = 146 bytes, and
    // 153 with the zip library's ending; uncut, it would pass the usual limit of 255.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Shortened, so that a destination name near the length limit still leaves room.
        const fs::path candidate = parent / ("." + destination.filename().string().substr(0, 128) + "." +
                                             randomHex(kPartialHexDigits) + std::string(kPartialSuffix));
        // Recorded before it exists: a kill right after creating it still leaves its name.
        std::error_code ec;
        // The clean-up runs in a later process, perhaps with another working folder, so the record
        // holds an absolute path.
        const fs::path absolute = fs::absolute(candidate, ec);
        if (recordFd >= 0 && !ec) writeWhole(recordFd, absolute.string() + "\n");
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            return PartialExportFile(candidate, record, recordFd);
        }
        if (errno == EEXIST) continue;
        const int code = errno;
        if (recordFd >= 0) {
            ::unlink(record.c_str());
            ::close(recordFd);
        }
        return DiagnosticsError{"posix", code, unwritableFolder(destination, code)};
    }
    if (recordFd >= 0) {
        ::unlink(record.c_str());
        ::close(recordFd);
    }
    return DiagnosticsError{"posix", EEXIST, "No free temporary name in " + parent.string()};
}

std::optional<DiagnosticsError> PartialExportFile::moveIntoPlace(const fs::path& destination)
{
    // The data is flushed before the rename, so that after a power loss the destination does not
    // name a file whose content never reached the disk. fsync() acts on the file, not just on what
    // this descriptor wrote, so a fresh read-only one serves.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int code = errno;
        if (fd >= 0) ::close(fd);
        return posixError(code, "Could not write " + path_.string());
    }
    ::close(fd);
    // Checked again: the destination may have changed while the zip was written.
    if (auto refusal = refusalOfCurrent(destination)) return refusal;
    // Expects the destination given to create(): within one folder rename() replaces the entry in
    // a single step, whereas across file systems it fails with EXDEV. On failure placed_ stays
    // false and the destructor removes the partial file.
    if (::rename(path_.c_str(), destination.c_str()) != 0)
        return posixError(errno, "Could not replace " + destination.string());
    placed_ = true;
    // Flushing the folder makes the new name itself durable. The rename has already happened, so a
    // failure here is not reported.
    if (const int dirFd = ::open(parentOf(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return std::nullopt;
}

void removeLeftoverPartialExports(const fs::path& recordFolder)
{
    const auto folder = files::OwnFolder::open(recordFolder.empty() ? partialExportRecordFolder() : recordFolder);
    if (!folder) return;
    const auto records = folder->regularFiles();
    if (!records) return;
    for (const auto& record : *records) {
        if (!record.name.starts_with(kRecordPrefix)) continue;
        const int fd = ::openat(folder->fd(), record.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        // A running export holds its record locked.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            int readError = 0;
            const auto text = files::readToEnd(fd, kMaxRecordBytes, &readError);
            const std::string path = text ? text->substr(0, text->find('\n')) : std::string();
            // A relative path would be resolved against this process's working folder, so it is
            // not followed. removePartial() also tests the name, so text that does not end in a
            // partial file's name removes nothing.
            if (!path.empty() && fs::path(path).is_absolute() && removePartial(path) > 0)
                exportDestinationLog().info("Removed the partial file an interrupted export left at " + path);
            // Removed while the lock is held, also when no partial file was found; the identity
            // check in createRecord() is what notices a record taken this way.
            folder->remove(record.name);
        }
        ::close(fd);
    }
}

}  // namespace varn

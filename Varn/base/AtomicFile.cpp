/*
 * Replaces files through a temporary file and a rename, and reads or copies regular files within a
 * size limit. The readers and the copy by path go through openRegularFileAt, which checks type and
 * size on the descriptor it has opened, so the file checked is the file read. A path that may be a
 * link needs writeTarget before writeAtomically, because a rename would replace the link itself.
 * temporaryTarget recognises the names writeAtomically makes, and both depend on the same suffix
 * length.
 */
#include "Varn/base/AtomicFile.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace varn::files {

// The default code is errno as it stands at the call, so call this before any cleanup that may
// change errno.
std::string errnoText(const std::string& what, const std::filesystem::path& path, int code)
{
    return what + " " + path.string() + ": " + std::strerror(code);
}

namespace {

// mkstemp's six random characters, after the target's name and a dot.
constexpr size_t kTemporarySuffixLength = 6;

// Spelled out as ranges so that the locale has no say and a negative char is harmless, unlike with
// std::isalnum.
bool isAsciiAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::optional<std::string> readWhole(const std::filesystem::path& path, std::size_t maxBytes, bool followLinks,
                                     std::string* error, int* errorNumber = nullptr)
{
    std::uint64_t size = 0;
    const int fd = openRegularFileAt(AT_FDCWD, path, maxBytes, followLinks, size, error, errorNumber);
    if (fd < 0) return std::nullopt;
    int readError = 0;
    // The cast cannot truncate: size was checked against maxBytes, itself a size_t. The read error
    // goes into a local, so the close below cannot disturb it.
    auto out = readToEnd(fd, size_t(size), &readError);
    ::close(fd);
    if (!out) {
        if (errorNumber) *errorNumber = readError;
        if (error) *error = errnoText("cannot read", path, readError);
    }
    return out;
}

bool writeAll(int fd, const char* data, size_t length)
{
    size_t done = 0;
    while (done < length) {
        // A write may take only part of the data, so each round continues from what is done; an
        // interrupted call is simply repeated.
        const ssize_t n = ::write(fd, data + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

}  // namespace

bool writeAtomically(const std::filesystem::path& path, std::string_view data, std::string* error, unsigned mode)
{
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    std::string pattern =
        (dir / ("." + path.filename().string() + "." + std::string(kTemporarySuffixLength, 'X'))).string();
    // mkstemp overwrites the X characters in place, so pattern holds the real name only after this
    // call.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        if (error) *error = errnoText("cannot create a temporary file for", path);
        return false;
    }
    const std::filesystem::path temp = pattern;
    // Builds the message first, since close and unlink may change errno. It closes fd, so it
    // serves only while fd is still open.
    auto fail = [&](const std::string& what) {
        if (error) *error = errnoText(what, path);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    };
    // fchmod ignores the umask, and doing it before the rename means the target never appears with
    // other permissions.
    if (::fchmod(fd, mode_t(mode)) != 0) return fail("cannot set the mode of");
    if (!writeAll(fd, data.data(), data.size())) return fail("cannot write");
    // The data must reach the disk before the rename does; otherwise a crash could leave the new
    // name on incomplete contents.
    if (::fsync(fd) != 0) return fail("cannot flush");
    // A failure here does not go through fail, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        if (error) *error = errnoText("cannot close", path);
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        if (error) *error = errnoText("cannot replace", path);
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // By now the new contents are in place, so a failure to open or flush the folder is not
    // reported.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

std::optional<std::filesystem::path> writeTarget(const std::filesystem::path& path, std::string* error,
                                                 unsigned* modeBits)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        // modeBits is left untouched when nothing exists at path, so the caller's initial value
        // serves as the default.
        if (modeBits && ::stat(path.c_str(), &st) == 0) *modeBits = unsigned(st.st_mode & 07777);
        return path;  // a missing file is created; anything else is the write's to refuse
    }
    std::error_code ec;
    // Reads one step of the link, for the error message only; realpath below follows the whole
    // chain.
    const std::filesystem::path pointsAt = std::filesystem::read_symlink(path, ec);
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        // Saved at once, because building the message may change errno.
        const int code = errno;
        if (error) {
            *error = code == ENOENT ? path.string() + " is a link to " + pointsAt.string() + ", which is missing"
                                    : errnoText("cannot follow the link", path, code);
        }
        return std::nullopt;
    }
    const std::filesystem::path target = resolved;
    // Given a null buffer, realpath allocates the result with malloc, so it is released here once
    // copied.
    std::free(resolved);
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error) *error = path.string() + " is a link to " + target.string() + ", which is not a regular file";
        return std::nullopt;
    }
    if (modeBits) *modeBits = unsigned(st.st_mode & 07777);
    return target;
}

std::optional<std::string_view> temporaryTarget(std::string_view name)
{
    // "." + target + "." + suffix, with a target of at least one character.
    if (name.size() < 3 + kTemporarySuffixLength || name.front() != '.') return std::nullopt;
    // For ".settings.json.Ab12Cd", 21 characters long, dot is 21 - 6 - 1 = 14, and the 13
    // characters from index 1 give "settings.json". The result is a view into name and lives no
    // longer than its storage.
    const size_t dot = name.size() - kTemporarySuffixLength - 1;
    if (name[dot] != '.') return std::nullopt;
    for (char c : name.substr(dot + 1))
        if (!isAsciiAlnum(c)) return std::nullopt;
    return name.substr(1, dot - 1);
}

void removeStaleTemporaries(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& accept,
                            double nowSec, double maxAgeSec)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        const auto target = temporaryTarget(name);
        if (!target || !accept(*target)) continue;
        struct stat st {};
        // lstat looks at the entry itself, so a link with a matching name is skipped rather than
        // judged by its target.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const double modified = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) * 1e-9;
        // With a limit of 10, a file modified 15 seconds before nowSec goes and one at exactly 10
        // stays. A modification time in the future gives a negative age and also stays.
        if (nowSec - modified > maxAgeSec) ::unlink(it->path().c_str());
    }
}

void removeStaleTemporaries(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& accept)
{
    // The wall clock, because file modification times are compared with it.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    removeStaleTemporaries(folder, accept, now, kStaleTemporarySec);
}

std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes, std::string* error,
                                           int* errorNumber)
{
    return readWhole(path, maxBytes, /*followLinks=*/true, error, errorNumber);
}

std::optional<std::string> readRegularFileNoLinks(const std::filesystem::path& path, std::size_t maxBytes,
                                                  std::string* error)
{
    return readWhole(path, maxBytes, /*followLinks=*/false, error);
}

int openRegularFileAt(int dirFd, const std::filesystem::path& path, std::uint64_t maxBytes, bool followLinks,
                      std::uint64_t& sizeBytes, std::string* error, int* errorNumber)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one; both matter because the type is checked only
    // afterwards. O_NOFOLLOW refuses a link only as the last component of the path.
    const int fd =
        ::openat(dirFd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        if (errorNumber) *errorNumber = errno;
        // Without following links, ELOOP is the refusal of a link; with it, a loop of links.
        if (error)
            *error = errno == ELOOP && !followLinks ? path.string() + " is a symbolic link"
                                                    : errnoText("cannot open", path);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (errorNumber) *errorNumber = EINVAL;
        if (error) *error = path.string() + " is not a regular file";
        ::close(fd);
        return -1;
    }
    // A file of exactly maxBytes is accepted.
    if (std::uint64_t(st.st_size) > maxBytes) {
        if (errorNumber) *errorNumber = EFBIG;
        if (error) *error = path.string() + " is larger than " + std::to_string(maxBytes) + " bytes";
        ::close(fd);
        return -1;
    }
    sizeBytes = std::uint64_t(st.st_size);
    return fd;
}

bool copyOpenFile(int in, std::uint64_t sizeBytes, const std::string& from, const std::filesystem::path& to,
                  std::string* error)
{
    // O_EXCL makes an existing name, even a dangling link, an error. The unlink at the end can
    // therefore rely on this call having created the file.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        if (error) *error = errnoText("cannot create", to);
        return false;
    }
    // The bytes present at open: a file still growing is copied as it was then.
    std::uint64_t left = sizeBytes;
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    while (ok && left > 0) {
        // Never asks for more than is left: with full reads, 70000 bytes arrive as 65536 and then
        // 4464.
        const ssize_t n = ::read(in, buffer.data(), size_t(std::min<std::uint64_t>(buffer.size(), left)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (error) *error = errnoText("cannot read", from);
            ok = false;
        } else if (n == 0) {
            // The source ended early, having shrunk since its size was taken. ok stays true, so
            // the shorter copy is kept.
            break;
        } else if (!writeAll(out, buffer.data(), size_t(n))) {
            if (error) *error = errnoText("cannot write", to);
            ok = false;
        } else {
            left -= std::uint64_t(n);
        }
    }
    // A late write error may surface only at close. The test of ok keeps an earlier message from
    // being overwritten.
    if (::close(out) != 0 && ok) {
        if (error) *error = errnoText("cannot write", to);
        ok = false;
    }
    if (!ok) ::unlink(to.c_str());
    return ok;
}

bool copyRegularFileNoLinks(const std::filesystem::path& from, const std::filesystem::path& to, std::uint64_t maxBytes,
                            std::string* error)
{
    std::uint64_t size = 0;
    const int in = openRegularFileAt(AT_FDCWD, from, maxBytes, /*followLinks=*/false, size, error);
    if (in < 0) return false;
    const bool ok = copyOpenFile(in, size, from.string(), to, error);
    ::close(in);
    return ok;
}

std::optional<std::string> readToEnd(int fd, std::size_t size, int* errorNumber)
{
    std::string out(size, '\0');
    size_t got = 0;
    // Bounded by the size given, so bytes added to the file since then are not read.
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (errorNumber) *errorNumber = errno;
            return std::nullopt;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    // Cuts off the zero filling when the file ended before size bytes.
    out.resize(got);
    return out;
}

}  // namespace varn::files

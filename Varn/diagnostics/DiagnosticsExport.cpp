/*
 * Gathers the diagnostics into a private staging folder, redacting text on the way, and zips that
 * folder into a partial file that is renamed over the destination at the end. The order of steps
 * carries the guarantees: the destination is checked and the partial file reserved before anything
 * is collected, and the recorder's own flush is held in memory until the zip is in place. Failures
 * of the manifest, the rings, the README or the zip end the export, while a single flight file,
 * crash report, log tail or trace that cannot be written is logged and passed over. A lock on the
 * staging folder links the export with the clean-up at start, which removes folders that nobody
 * holds.
 */
#include "Varn/diagnostics/DiagnosticsExport.hpp"

#include "Varn/base/AtomicFile.hpp"
#include "Varn/base/OwnFolder.hpp"
#include "Varn/base/Logging.hpp"
#include "Varn/diagnostics/CrashReportWriter.hpp"
#include "Varn/diagnostics/DiagnosticFiles.hpp"
#include "Varn/diagnostics/DiagnosticsManifestBuilder.hpp"
#include "Varn/diagnostics/FlightRecorder.hpp"
#include "Varn/diagnostics/LoopTelemetryRecorder.hpp"
#include "VarnDiagnosticsCore/DiagnosticsRedaction.hpp"
#include "VarnDiagnosticsCore/FlightFileNaming.hpp"
#include "core/base/Clock.hpp"
#include "core/base/Folders.hpp"
#include "core/base/Format.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <utility>

namespace fs = std::filesystem;

namespace varn {

namespace {

// Limit for reading one crash report into memory, 16 MiB. A report whose read yields nothing is
// counted as withheld in the README.
constexpr size_t kMaxCrashReportBytes = 16u << 20;

const log::Logger& diagnosticsExportLog()
{
    static const log::Logger instance("Varn", "export");
    return instance;
}

// Takes the code as an argument instead of reading errno itself, so the number and the text
// describe the same failure.
DiagnosticsError posixError(int code, const std::string& what)
{
    return {"posix", code, what + ": " + std::strerror(code)};
}

DiagnosticsError fsError(const std::error_code& ec, const std::string& what)
{
    return {"posix", ec.value(), what + ": " + ec.message()};
}

// A new file (never an existing one), written whole; the staging folder is private.
bool writeNewFile(const fs::path& path, std::string_view data, std::string* error = nullptr)
{
    // O_EXCL makes the call fail when the name exists, even as a link, so nothing already there is
    // overwritten or followed. Mode 0600 keeps the file to this account.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = "Could not create " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from what was taken, and a call
    // interrupted by a signal is repeated. Empty data skips the loop and leaves an empty file.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error) *error = "Could not write " + path.string() + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        done += size_t(n);
    }
    // Some file systems report a failed write only when the file is closed, so a failing close
    // counts as a failed write.
    if (::close(fd) != 0) {
        if (error) *error = "Could not write " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// A random UUID in upper-case hexadecimal, 36 characters with its hyphens. isStagingName accepts
// exactly this form, so the two must change together.
std::string newUuid()
{
    std::random_device device;
    std::mt19937_64 generator((uint64_t(device()) << 32) ^ device());
    // Bits 12 to 15 of the high half become 4, so the third group starts with 4. The top two bits
    // of the low half become binary 10, so the fourth group starts with 8, 9, A or B.
    const uint64_t high = (generator() & ~uint64_t(0xF000)) | 0x4000;                         // version 4
    const uint64_t low = (generator() & ~(uint64_t(0xC) << 60)) | (uint64_t(0x8) << 60);      // variant 1
    return format("%08llX-%04llX-%04llX-%04llX-%012llX", (unsigned long long)(high >> 32),
                  (unsigned long long)((high >> 16) & 0xFFFF), (unsigned long long)(high & 0xFFFF),
                  (unsigned long long)(low >> 48), (unsigned long long)(low & 0xFFFFFFFFFFFFull));
}

std::string lowercased(std::string text)
{
    // tolower is undefined for negative values other than EOF, and a plain char above 127 may be
    // negative; the cast prevents that.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool endsWith(const std::string& text, std::string_view suffix)
{
    // The length is compared first because the subtraction is unsigned and would wrap around for a
    // text shorter than the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

constexpr std::string_view kStagingPrefix = "VarnDiagnostics-";

bool isStagingName(std::string_view name)
{
    // The whole name must match, since the clean-up deletes folders by this test: 16 characters of
    // prefix and 36 of UUID, 52 in all. A lower-case digit or anything appended makes it a foreign
    // name.
    if (name.size() != kStagingPrefix.size() + 36 || name.substr(0, kStagingPrefix.size()) != kStagingPrefix)
        return false;
    for (size_t i = kStagingPrefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        const size_t at = i - kStagingPrefix.size();
        // Hyphens close the groups of 8, 4, 4 and 4 digits, so they stand at 8, 13, 18 and 23
        // counted from the end of the prefix.
        const bool hyphen = at == 8 || at == 13 || at == 18 || at == 23;
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// The export's own folder in the temporary folder. It is locked for as long as the export
// runs, so the clean-up at the next start tells a live export from one that was killed;
// every way out removes it.
class StagingFolder {
public:
    // Makes the folder, opens it and locks it, then checks that the path still names the folder it
    // locked. Between mkdir and flock a clean-up in another process can take the lock and delete
    // the folder; each such loss, like a name already in use, costs one of ten attempts with a
    // fresh name. Other mkdir errors end it at once, as a new name would not help.
    static std::optional<StagingFolder> create(const fs::path& tempRoot, std::string* error)
    {
        for (int attempt = 0; attempt < 10; ++attempt) {
            fs::path path = tempRoot / (std::string(kStagingPrefix) + newUuid());
            // mkdir fails on an existing name, so a folder made by someone else is never adopted.
            // Mode 0700 closes it to other accounts, since crash reports and logs pass through it.
            if (::mkdir(path.c_str(), 0700) != 0) {
                if (errno == EEXIST) continue;
                if (error) *error = "cannot create " + path.string() + ": " + std::strerror(errno);
                return std::nullopt;
            }
            const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;  // removed at once by a clean-up that took it for a leftover
            ::flock(fd, LOCK_EX);
            // Still ours once locked: a clean-up may have removed it just before.
            struct stat held {};
            struct stat named {};
            // The same inode on the same device means the path and the descriptor are one folder.
            // After a removal lstat fails, or finds a different folder under the name.
            if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
                held.st_dev == named.st_dev)
                return StagingFolder(std::move(path), fd);
            ::close(fd);
        }
        if (error) *error = "no free staging folder in " + tempRoot.string();
        return std::nullopt;
    }
    // The moved-from object gets descriptor -1, which its destructor takes as nothing to do.
    // Without that, moving the result out of create would delete the folder while the export still
    // needs it.
    StagingFolder(StagingFolder&& other) noexcept
        : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1))
    {
    }
    StagingFolder& operator=(StagingFolder&&) = delete;
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    ~StagingFolder()
    {
        if (fd_ < 0) return;
        std::error_code ec;
        // The folder goes before the descriptor is closed, because closing releases the lock and a
        // clean-up could then start on the same folder.
        fs::remove_all(path_, ec);  // a failure to tidy up is not the export's failure
        ::close(fd_);
    }
    const fs::path& path() const { return path_; }

private:
    StagingFolder(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    fs::path path_;
    int fd_ = -1;
};

// Falls back to /tmp when the system's temporary folder cannot be determined. The clean-up uses
// the same function by default, so it looks where the exports put their folders.
fs::path exportTempRoot()
{
    std::error_code ec;
    fs::path root = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : root;
}

// Runs `task` on the recorder's writer queue and waits for it.
void onWriterQueue(FlightRecorder& recorder, const std::function<void()>& task)
{
    // Waiting on the queue from within the queue could not end, so there the task runs directly.
    // In both cases it has finished on return, which lets callers capture local variables by
    // reference.
    if (recorder.writerQueue().isCurrent()) task();
    else recorder.writerQueue().sync(task);
}

}  // namespace

std::string defaultDiagnosticsArchiveName(double dateSec)
{
    const auto seconds = std::time_t(dateSec);
    std::tm local {};
    ::localtime_r(&seconds, &local);
    // tm_year counts from 1900 and tm_mon from 0, so March 2025 arrives as 125 and 2. The name is
    // exact to the second; two exports within one second get the same default name.
    return format("Varn-Diagnostics-%04d%02d%02d-%02d%02d%02d.zip", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

std::string formatLogTail(int minutes, const std::vector<log::Entry>& entries)
{
    std::string text = "Varn log tail (best effort; current process, last " + std::to_string(minutes) + " min)\n\n";
    // The tail holds this process's own entries only, so every entry is the application's.
    for (const auto& entry : entries) {
        // One line per entry, such as "<time> [Varn:export] message", with the time in UTC,
        // whereas the archive's name uses local time.
        text += iso8601UtcMilliseconds(entry.wallTime) + " [" + entry.subsystem + ":" + entry.category + "] " +
                entry.message + "\n";
    }
    if (entries.empty()) text += "(no matching entries)\n";
    return text;
}

std::string collectUnifiedLogTail(int minutes)
{
    // Minutes become seconds before now: 10 minutes ask for entries from the last 600 seconds.
    return formatLogTail(minutes, logging::LogTail::shared().since(wallTimeSec() - minutes * 60.0));
}

// Names are tested in lower case and the paths are rebuilt from the original spelling. A folder
// that cannot be listed gives an empty result, the same as one with no reports.
std::vector<fs::path> collectCrashReports(int days, const fs::path& folder, double nowSec)
{
    // 14 days put the cutoff 1,209,600 seconds before nowSec; a file modified exactly then is
    // still taken. The loop below also drops files dated kDistantPastSec, whatever the number of
    // days.
    const double cutoff = nowSec - double(days) * 24 * 3600;
    const auto files = diagnostics::listFiles(folder, [](std::string_view name) {
        const std::string lower = lowercased(std::string(name));
        const bool ours = lower.rfind("varn", 0) == 0 || lower.rfind("kelvo", 0) == 0;
        return ours && (endsWith(lower, ".ips") || endsWith(lower, ".crash"));
    });
    std::vector<std::string> names;
    if (files) {
        for (const auto& file : *files)
            if (file.modified != kDistantPastSec && file.modified >= cutoff) names.push_back(file.name);
    }
    // Sorted by name alone, so the order does not depend on the order of the folder's listing or
    // on the modification dates.
    std::sort(names.begin(), names.end(), std::greater<>());
    std::vector<fs::path> paths;
    for (const auto& name : names) paths.push_back(folder / name);
    return paths;
}

// Must use the same limit as the copy in exportDiagnostics, or the README would contradict the
// bundle. The shifts round down: 26214400 bytes are included as 25600 KB, while 26214401 bytes are
// too large and shown as 25 MB.
std::string traceNote(const std::optional<std::string>& traceName, std::optional<uint64_t> sizeBytes)
{
    if (!traceName || !sizeBytes) return "not present";
    if (*sizeBytes > DiagnosticsExport::kMaxTraceBytes) {
        return "newest trace " + *traceName + " is too large to bundle (" + std::to_string(*sizeBytes >> 20) +
               " MB) — attach separately if needed";
    }
    return "included, newest of the recorded traces — " + *traceName + " (" + std::to_string(*sizeBytes >> 10) + " KB)";
}

std::string diagnosticsReadme(const DiagnosticsManifest& manifest, const FlightSnapshot& snapshot, size_t crashFound,
                              size_t crashWithheld, const std::string& traceNote)
{
    std::string text;
    const auto line = [&](const std::string& content) { text += content + "\n"; };
    const std::string pad(20, ' ');
    const auto entry = [&](std::string name, const std::string& content) {
        // Fills the name up to column 20, where the lines added by more begin as well. A name of
        // 20 characters or longer is kept whole instead of being cut.
        name.resize(std::max<size_t>(name.size(), 20), ' ');
        line(name + content);
    };
    const auto more = [&](const std::string& content) { line(pad + content); };

    // The number found includes those withheld: three reports, one of them not readable as text,
    // read "3 found, 1 withheld: …".
    std::string crashSummary = std::to_string(crashFound) + " found";
    if (crashWithheld > 0) {
        crashSummary += ", " + std::to_string(crashWithheld) + " withheld: not readable as text, so not redactable";
    }

    line("Varn diagnostics bundle");
    line(std::string(23, '='));
    line("Exported : " + manifest.exportedAt);
    line("App      : " + manifest.appName + " " + manifest.appVersion + " (" + manifest.appBuild + ") — " +
         manifest.bundleIdentifier);
    line("OS       : " + manifest.macOSVersion + " on " + manifest.hardwareModel);
    line("");
    line("PRIVACY: this bundle contains NO video and NO images — only state and");
    line("telemetry (numbers, timestamps, event text). Text content (event");
    line("messages, the log tail, crash reports) is scrubbed before bundling:");
    line("/home/<name> paths and the local account/user name are replaced with");
    line("REDACTED. A crash report that cannot be read as text is withheld");
    line("entirely rather than included unredacted.");
    line("");
    line("Contents");
    line(std::string(8, '-'));
    entry("manifest.json", "App/OS/hardware facts, update-service");
    more("state, camera + serial-connection selection,");
    more("rig calibration, and a curated allowlist of");
    more("preference values.");
    entry("rings.json", "The flight recorder's in-memory rings at export");
    more("time: ~12 Hz control-loop samples (framing error,");
    more("commanded pan/tilt velocity, measured rig angles),");
    more("the event log (locks, faults, actions, settings),");
    more("and serial-link state changes + 1 Hz heartbeats.");
    more("This export: " + std::to_string(snapshot.samples.size()) + " samples,");
    more(std::to_string(snapshot.events.size()) + " events, " + std::to_string(snapshot.serial.size()) +
         " serial entries.");
    entry("flightrecorder/", "The rolling on-disk snapshots (one JSON per ~30 s");
    more("flush, same schema as rings.json). After a crash,");
    more("the files from the crashed run are still here —");
    more("that is the point.");
    entry("oslog.txt", "The app's own log tail (best effort;");
    more("redacted as above).");
    entry("crashreports/", "Crash reports of this app from the last 14");
    more("days, redacted as above (" + crashSummary + ").");
    entry("operator-trace.csv", "The manually-armed 60 Hz loop trace: " + traceNote + ".");
    more("Its trailing pixAgeMs…detAgeMs columns are the");
    more("per-tick perception-latency stage breakdown");
    more("(capture delivery / queue wait / inference /");
    more("hand-off / staleness, ms; -1 = unmeasured) for");
    more("offline percentiles, and visDelayMs is the live");
    more("conditioned vision-delay estimate the dead-time");
    more("compensation used; rings.json samples carry the");
    more("rolling median/p95 pixel age (\"pam\"/\"pap\") and");
    more("the live delay estimate (\"vde\").");
    line("");
    line("Every JSON file is self-describing; the compact sample keys are");
    line("documented in the Varn source (VarnDiagnosticsCore/FlightRecords).");
    return text;
}

// Checks the destination and makes the partial file itself, then hands both to the form below.
// exportDiagnostics does these steps at its very start instead and calls that form directly.
std::optional<DiagnosticsError> zipDiagnosticsBundle(const fs::path& bundleFolder, const fs::path& destination,
                                                     const fs::path& recordFolder)
{
    if (auto error = checkDiagnosticsDestination(destination)) return error;
    auto partial = PartialExportFile::create(destination,
                                             recordFolder.empty() ? partialExportRecordFolder() : recordFolder);
    if (auto* error = std::get_if<DiagnosticsError>(&partial)) return *error;
    return zipDiagnosticsBundle(bundleFolder, std::get<PartialExportFile>(partial), destination);
}

// Adding an entry does not copy its data: libzip reads the source files during zip_close. The
// bundle folder must therefore stay unchanged until this returns, which the caller ensures by
// holding its staging folder. A failure before the final move discards the archive and leaves the
// destination alone.
std::optional<DiagnosticsError> zipDiagnosticsBundle(const fs::path& bundleFolder, PartialExportFile& partial,
                                                     const fs::path& destination)
{
    using namespace DiagnosticsExport;
    std::error_code ec;
    // The partial file is there, empty; the zip library writes its own temporary file beside
    // it and renames that over it when the archive is closed.
    int zipErrorCode = 0;
    // ZIP_TRUNCATE ignores what the file holds, so the empty partial file is not examined as an
    // archive.
    zip_t* archive = zip_open(partial.path().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zipErrorCode);
    const auto zipFailure = [](const std::string& reason, int code) {
        return DiagnosticsError{kErrorDomain, code, "Writing the zip failed: " + reason};
    };
    if (!archive) {
        // With no archive to ask, the text has to be made from the bare error code, through a
        // temporary error object that is released again.
        zip_error_t error;
        zip_error_init_with_code(&error, zipErrorCode);
        std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        return zipFailure(reason, zipErrorCode);
    }
    const auto abandon = [&](const std::string& reason) {
        // The code is read before zip_discard, which frees the archive and its error with it. The
        // reason is already a string of its own by then.
        const int code = zip_error_code_zip(zip_get_error(archive));
        zip_discard(archive);
        return zipFailure(reason, code);
    };

    // Entries in a stable order: the bundle folder itself, then its contents sorted by path.
    std::vector<fs::path> entries;
    // An error while walking ends the loop through ec and is reported below, so a half-listed
    // folder does not pass as a complete bundle.
    for (fs::recursive_directory_iterator it(bundleFolder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    if (ec) return abandon("cannot list " + bundleFolder.string() + ": " + ec.message());
    // Paths compare element by element, so a folder comes before its contents and gets its entry
    // first.
    std::sort(entries.begin(), entries.end());

    const std::string root = bundleFolder.filename().string();
    if (zip_dir_add(archive, (root + "/").c_str(), ZIP_FL_ENC_UTF_8) < 0)
        return abandon(zip_strerror(archive));
    for (const auto& path : entries) {
        // Names start at the bundle folder, without the staging path: a flight file becomes
        // "VarnDiagnostics/flightrecorder/<name>". The generic form uses forward slashes, as zip
        // entries require.
        const std::string name = root + "/" + path.lexically_relative(bundleFolder).generic_string();
        if (fs::is_directory(fs::symlink_status(path, ec))) {
            if (zip_dir_add(archive, (name + "/").c_str(), ZIP_FL_ENC_UTF_8) < 0) return abandon(zip_strerror(archive));
            continue;
        }
        zip_source_t* source = zip_source_file(archive, path.c_str(), 0, -1);
        if (!source) return abandon(zip_strerror(archive));
        // Once added, the source belongs to the archive. When adding fails it still belongs to
        // this function and has to be freed here.
        if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            return abandon(zip_strerror(archive));
        }
    }
    // The actual reading and writing happens here, so a full disk or an unreadable source shows up
    // at this point. A failed close leaves the archive open, and abandon then discards it.
    if (zip_close(archive) != 0) return abandon(zip_strerror(archive));
    return partial.moveIntoPlace(destination);
}

// Copies what it needs from the calibration store and the connection first, then runs the other
// form, which works on those copies. The partial file's record goes to the default folder.
std::optional<DiagnosticsError> exportDiagnostics(const fs::path& destination, FlightRecorder& recorder,
                                                  const CalibrationStore* calibration,
                                                  const RigConnectionService* connection,
                                                  const std::optional<std::string>& cameraName,
                                                  const UserDefaults& defaults)
{
    return exportDiagnostics(destination, recorder, DiagnosticsSources::capture(calibration, connection, cameraName),
                             defaults);
}

std::optional<DiagnosticsError> exportDiagnostics(const fs::path& destination, FlightRecorder& recorder,
                                                  const DiagnosticsSources& sources, const UserDefaults& defaults,
                                                  const fs::path& recordFolder)
{
    using namespace DiagnosticsExport;

    // A destination that cannot take the zip, or a folder where no file can be made, fails
    // the export before anything is written. The partial file made here is removed on every
    // way out but the finished zip's rename.
    if (auto error = checkDiagnosticsDestination(destination)) return error;
    auto reserved =
        PartialExportFile::create(destination, recordFolder.empty() ? partialExportRecordFolder() : recordFolder);
    // A failure here returns before the recorder is asked for anything or a staging folder exists.
    if (auto* error = std::get_if<DiagnosticsError>(&reserved)) return *error;
    PartialExportFile& partial = std::get<PartialExportFile>(reserved);

    // 1. The recorder's state at this moment goes into the bundle with the flight files. It
    // joins the flight folder, whose rotation deletes the oldest files, only once the zip is
    // complete at its destination: a failed export costs no flight file.
    std::optional<FlightRecorder::FlightFile> exportFlush;
    // Encoded on the writer queue, so it cannot overlap with a flush running there. Name and bytes
    // stay in memory for steps 6 and 11; without a result the later steps go on with the files on
    // disk.
    onWriterQueue(recorder, [&] { exportFlush = recorder.encodeFlush("export"); });

    // 2.
    const DiagnosticsRedaction redaction(diagnostics::accountSensitiveWords());

    // 3.
    std::string error;
    // Held until the function returns, after the zip is closed. Its destructor then removes the
    // unzipped copies on success and on every early return.
    const auto staging = StagingFolder::create(exportTempRoot(), &error);
    if (!staging) return DiagnosticsError{"posix", EIO, "Could not create the staging folder: " + error};
    const fs::path bundle = staging->path() / kBundleFolderName;
    if (::mkdir(bundle.c_str(), 0700) != 0) return posixError(errno, "Could not create " + bundle.string());
    // For helpers that report a text but no error number; they all carry EIO.
    const auto fileError = [&](const std::string& text) { return DiagnosticsError{"posix", EIO, text}; };
    std::error_code ec;

    // 4.
    const double now = wallTimeSec();
    const DiagnosticsManifest manifest =
        buildDiagnosticsManifest(recorder, sources, defaults, redaction, now);
    const auto manifestBytes = manifest.encode(&error);
    if (!manifestBytes) return fileError("Could not encode the manifest: " + error);
    if (!writeNewFile(bundle / "manifest.json", *manifestBytes, &error)) return fileError(error);

    // 5.
    const FlightSnapshot snapshot = recorder.snapshot("export");
    const auto ringsBytes = redaction.redactSnapshot(snapshot).encodeJSON(&error);
    if (!ringsBytes) return fileError("Could not encode the flight recorder's rings: " + error);
    if (!writeNewFile(bundle / "rings.json", *ringsBytes, &error)) return fileError(error);

    // 6. The flight folder is opened following no link, so a folder swapped for a link to
    // somewhere else adds nothing.
    {
        const auto flightFolder = files::OwnFolder::open(recorder.folder());
        std::vector<FlightFileInfo> infos;
        if (flightFolder) {
            // A file on disk with the export's own name is left out, because that entry is added
            // below from memory and would otherwise be there twice.
            infos = diagnostics::listFiles(*flightFolder, [&](std::string_view name) {
                        return FlightFileNaming::isFlightFile(name) && (!exportFlush || name != exportFlush->name);
                    }).value_or(std::vector<FlightFileInfo>{});
        }
        // Counted as a file dated now, so the policy makes room for it as if it were already
        // stored. The files this pushes out are left out of the bundle but stay on disk for the
        // moment.
        if (exportFlush) infos.push_back(FlightFileInfo{exportFlush->name, exportFlush->bytes.size(), wallTimeSec()});
        // The bundle holds what the folder will hold once the export's file has joined it and
        // the rotation has run.
        const auto rotatedOut = FlightRotationPolicy::defaultPolicy().filesToDelete(
            infos, wallTimeSec(), exportFlush ? std::string_view(exportFlush->name) : std::string_view());
        std::vector<std::string> names;
        for (const auto& info : infos)
            if (std::find(rotatedOut.begin(), rotatedOut.end(), info.name) == rotatedOut.end())
                names.push_back(info.name);
        // The folder is made only when there is something to put in it, so a bundle without flight
        // files has no flightrecorder entry.
        if (!names.empty()) {
            const fs::path folder = bundle / "flightrecorder";
            if (!fs::create_directory(folder, ec)) return fsError(ec, "Could not create " + folder.string());
            for (const auto& name : names) {
                // The export's own file is not on disk yet and comes from memory. Any other name
                // came from the listing, which needed an open folder, so flightFolder is set when
                // it is used here.
                const auto bytes = exportFlush && name == exportFlush->name
                                       ? std::optional<std::string>(exportFlush->bytes)
                                       : flightFolder->read(name, kMaxFlightFileBytes);
                // A file that cannot be read, for instance because a rotation has just removed it,
                // is passed over. So is one that cannot be redacted; its raw bytes are never
                // written instead.
                if (!bytes) continue;
                const auto redacted = redaction.redactFlightFile(*bytes);
                if (!redacted) continue;
                if (!writeNewFile(folder / name, *redacted, &error)) diagnosticsExportLog().warning(error);
            }
        }
    }

    // 7.
    if (!writeNewFile(bundle / "oslog.txt", redaction.redactText(collectUnifiedLogTail(kLogTailMinutes)), &error))
        diagnosticsExportLog().warning(error);

    // 8.
    const auto crashReports = collectCrashReports(kCrashReportDays, CrashReportWriter::defaultFolder(), now);
    // Counts reports that could not be read as well as those that could not be redacted; the
    // README shows both under one number.
    size_t withheld = 0;
    if (!crashReports.empty()) {
        const fs::path folder = bundle / "crashreports";
        if (!fs::create_directory(folder, ec)) return fsError(ec, "Could not create " + folder.string());
        for (const auto& report : crashReports) {
            const auto bytes = files::readOwnFile(report, kMaxCrashReportBytes);
            const auto redacted = bytes ? redaction.redactCrashReport(*bytes) : std::nullopt;
            if (!redacted) {
                ++withheld;
                continue;
            }
            if (!writeNewFile(folder / report.filename(), *redacted, &error)) diagnosticsExportLog().warning(error);
        }
    }

    // 9.
    std::optional<std::string> traceName;
    std::optional<uint64_t> traceSize;
    // Name and size are set only when the trace is a regular file in a folder opened without
    // following links; otherwise the note reads "not present".
    if (const auto trace = LoopTelemetryRecorder::latestTracePath()) {
        const auto traceFolder = files::OwnFolder::open(trace->parent_path());
        const std::string name = trace->filename().string();
        if (const auto entry = traceFolder ? traceFolder->regularFile(name) : std::nullopt) {
            traceName = name;
            traceSize = entry->sizeBytes;
            // A trace above the limit is not copied, but its name and size stay set so that the
            // README can say it was too large. The limit goes to the copy as well, since the file
            // may have grown after its size was read.
            if (*traceSize <= kMaxTraceBytes &&
                !traceFolder->copy(name, bundle / "operator-trace.csv", kMaxTraceBytes, &error))
                diagnosticsExportLog().warning("Could not copy the loop trace: " + error);
        }
    }
    const std::string note = traceNote(traceName, traceSize);

    // 10.
    const std::string readme = diagnosticsReadme(manifest, snapshot, crashReports.size(), withheld, note);
    if (!writeNewFile(bundle / "README.txt", readme, &error)) return fileError(error);

    // 11.
    if (auto zipError = zipDiagnosticsBundle(bundle, partial, destination)) return zipError;

    // The zip is complete: now the export's flight file joins the folder and the folder is
    // rotated, as every flush does.
    if (exportFlush) onWriterQueue(recorder, [&] { recorder.store(*exportFlush); });
    return std::nullopt;
}

// Names are collected and the listing closed before anything is deleted, so the removals do not
// disturb the reading of the folder. A folder that cannot be opened ends the clean-up quietly.
void removeLeftoverExportStaging(const fs::path& tempRoot)
{
    const fs::path root = tempRoot.empty() ? exportTempRoot() : tempRoot;
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (const dirent* item = ::readdir(dir))
        if (isStagingName(item->d_name)) names.push_back(item->d_name);
    ::closedir(dir);
    for (const auto& name : names) {
        const fs::path path = root / name;
        // Only our own folders, and only those no running export holds.
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // The system drops a lock when its process ends, so a killed export's folder can be locked
        // at once, while a running export makes the call fail without waiting. The lock is held
        // during the removal: an export caught between its mkdir and flock waits for it, then
        // finds its folder gone in StagingFolder::create and takes a new name.
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code ec;
            fs::remove_all(path, ec);
            if (ec)
                diagnosticsExportLog().warning("Could not remove the leftover export folder " + path.string() + ": " + ec.message());
            else diagnosticsExportLog().info("Removed the leftover export folder " + path.string());
        }
        ::close(fd);
    }
}

}  // namespace varn

// The persistent user defaults store: one JSON object in
// $XDG_CONFIG_HOME/Kelvo/settings.json, rewritten atomically after every change, so a
// crash keeps either the old or the new file, never a torn one. The rewrite runs on the
// store's own writer thread ("defaults.writer"), which keeps its own copy of the store up to
// date from the changes: the thread that changes a setting hands over that one value and never
// waits on the disk or on a copy of the whole store; changes made while a write is under way
// are written together after it.
//
// A settings file that is a link (to a dotfiles folder, say) stays one: the file it points at
// is rewritten, atomically in its own folder. Write failures are logged and reported to
// WriteFailures, so the operator window shows them.
#pragma once

#include "core/base/LockedCell.hpp"
#include "core/base/SerialQueue.hpp"
#include "core/base/UserDefaults.hpp"
#include "core/base/WriteFailures.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace varn {

class FileUserDefaults final : public UserDefaults {
public:
    // The largest settings file read or written. A file the store would refuse to read is
    // never written: the old file stays and the write failure is reported instead.
    static constexpr std::size_t maxFileBytes = 16 * 1024 * 1024;
    // What the members kept at start may take together as compact JSON, so that the rewrite
    // of a store that was near the file limit still fits within it.
    static constexpr std::size_t maxLoadedBytes = maxFileBytes / 2;

    static std::filesystem::path defaultPath();

    // Removes what a killed write left beside the file, then loads `path`, synchronously (the
    // settings are needed before anything else starts).
    // A value that cannot be read back (too deep, too large, a number beyond the range of a
    // double, text that is not UTF-8) is dropped and logged, the rest kept. A file that is not
    // a JSON object is moved aside to "<name>.corrupt" (or "<name>.corrupt.1", ... when that
    // exists) and the store starts empty. A file that cannot be read for other reasons than
    // its content (permissions, a link whose target is missing) stays where it is and is not
    // overwritten: nothing is saved until the next start.
    explicit FileUserDefaults(std::filesystem::path path = defaultPath(),
                              WriteFailures& failures = WriteFailures::shared());
    // Writes what is pending.
    ~FileUserDefaults() override;

    const std::filesystem::path& path() const { return path_; }
    // Waits until every change made so far is written (or its write has failed).
    void flush();
    // The last write or load failure, empty when the store is healthy; waits for pending writes.
    std::string lastError();

private:
    void load();
    void keepAsIs(const std::string& why);
    void moveAside(const std::string& why);
    void persistChange(const std::string& key, const std::optional<nlohmann::json>& value) override;
    // Run on the writer thread.
    void writePending();
    std::optional<std::string> encode(std::string& error) const;
    void noteWrite(const std::string& error);

    std::filesystem::path path_;
    WriteFailures& failures_;
    LockedCell<std::string> lastError_;
    bool saving_ = true;  // set once, at load
    std::mutex pendingMutex_;
    // The changes not yet handed to the writer: the newest value per key, none when removed.
    std::map<std::string, std::optional<nlohmann::json>> pending_;
    bool writePosted_ = false;
    // Writer thread only (after load): the store as the file is to hold it.
    std::map<std::string, nlohmann::json> written_;
    std::unique_ptr<SerialQueue> writer_;
};

}  // namespace varn

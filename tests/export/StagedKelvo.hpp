// A copy of the kelvo binary, with what it reads from the checkout, for the tests that run it as
// the unprivileged user (tests/support/Unprivileged.hpp). The build tree may lie below a folder
// only its owner may search (a clone under /root), where that user could not even start the
// binary. The copy lives in a temporary folder of its own, laid out as an installed copy
// (bin/kelvo, the models where an installed kelvo finds them), every part readable by everybody;
// the leak checker's suppressions file, when the environment names one, is copied beside it.
#pragma once

#include "Varn/vision/ModelSearchPath.hpp"
#include "tests/support/Unprivileged.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace varn::exporttest {

class StagedKelvo {
public:
    StagedKelvo()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-staged-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            problem_ = "no temporary folder to stage kelvo in: " + std::string(std::strerror(errno));
            return;
        }
        root_ = pattern;
        std::error_code ec;
        stage(ec);
        problem_ = ec ? "could not stage kelvo in " + root_.string() + ": " + ec.message()
                      : test::asUnprivilegedUser([this] { return whyUnreachable(); });
    }
    ~StagedKelvo()
    {
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }
    StagedKelvo(const StagedKelvo&) = delete;
    StagedKelvo& operator=(const StagedKelvo&) = delete;

    // Empty once the unprivileged user can run the copy; otherwise why not.
    const std::string& problem() const { return problem_; }
    std::filesystem::path program() const { return root_ / "bin" / "kelvo"; }
    // The variables the copy's environment must change: LSAN_OPTIONS naming the staged suppressions.
    std::map<std::string, std::string> environment() const
    {
        if (lsanOptions_.empty()) return {};
        return {{"LSAN_OPTIONS", lsanOptions_}};
    }

private:
    std::filesystem::path models() const { return ModelSearchPath::installedFolder(program()); }

    void stage(std::error_code& ec)
    {
        namespace fs = std::filesystem;
        fs::create_directories(program().parent_path(), ec);
        if (!ec) fs::copy_file(VARN_KELVO_PATH, program(), ec);
        if (!ec) fs::create_directories(models(), ec);
        if (!ec) {
            fs::copy(fs::path(VARN_SOURCE_DIR) / "App" / "Resources" / "Models", models(), fs::copy_options::recursive,
                     ec);
        }
        if (!ec) stageSuppressions(ec);
        if (ec) return;
        // The copies keep the modes of a clone made under any umask: open them to everybody.
        ::chmod(root_.c_str(), 0755);
        for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            ::chmod(it->path().c_str(), it->is_directory() || it->path() == program() ? 0755 : 0644);
        }
    }

    // LSAN_OPTIONS is colon-separated; its "suppressions=" entry is replaced by the staged copy.
    void stageSuppressions(std::error_code& ec)
    {
        const char* options = std::getenv("LSAN_OPTIONS");
        const std::string key = "suppressions=";
        const std::string all = options ? options : "";
        const size_t at = all.rfind(key, 0) == 0 ? 0 : all.find(":" + key);
        if (at == std::string::npos) return;
        const size_t start = all.find(key, at) + key.size();
        const size_t end = std::min(all.find(':', start), all.size());
        const std::filesystem::path staged = root_ / "lsan.supp";
        std::filesystem::copy_file(all.substr(start, end - start), staged, ec);
        lsanOptions_ = all.substr(0, start) + staged.string() + all.substr(end);
    }

    // Run as the unprivileged user.
    std::string whyUnreachable() const
    {
        for (const auto& [path, mode] : {std::pair{program(), X_OK}, std::pair{models(), R_OK | X_OK}}) {
            if (::access(path.c_str(), mode) != 0)
                return "the unprivileged user cannot reach " + path.string() + ": " + std::strerror(errno);
        }
        return {};
    }

    std::filesystem::path root_;
    std::string problem_;
    std::string lsanOptions_;
};

}  // namespace varn::exporttest

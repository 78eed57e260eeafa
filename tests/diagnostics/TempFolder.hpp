// A private temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

namespace varn::testing {

// The folder lives exactly as long as the object, so hand it on by reference: a copy would hold
// the same path and delete the folder when it goes.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "varn-diag-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
        // Taken only after mkdtemp, which writes the final name over the X characters in place.
        path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

    // Writes `size` bytes to `name` and dates it `mtimeSec` seconds after 1970.
    std::filesystem::path makeFile(const std::string& name, size_t size, double mtimeSec) const
    {
        const auto file = path_ / name;
        // The temporary stream closes at the end of this statement, so no late write can renew the
        // time set below.
        std::ofstream(file, std::ios::binary) << std::string(size, 'x');
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = time_t(mtimeSec);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
        return file;
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        // Directory order is unspecified, hence the sort before comparing.
        for (const auto& entry : std::filesystem::directory_iterator(path_)) out.push_back(entry.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace varn::testing

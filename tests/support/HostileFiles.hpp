// Content and files of the kind a hostile or broken disk holds, for the tests of the stores
// and readers: text nested far beyond any parser's patience, and files that claim a size
// far beyond what a reader should take in.
#pragma once

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace varn::test {

// `depth` arrays, one inside the other, around `inner`.
inline std::string nestedArrays(size_t depth, const std::string& inner = "1")
{
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// A file of `size` bytes that takes no room on the disk.
inline void makeSparseFile(const std::filesystem::path& path, off_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::ftruncate(fd, size), 0) << path;
    ::close(fd);
}

}  // namespace varn::test

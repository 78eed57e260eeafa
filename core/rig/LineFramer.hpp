// Cuts a received byte stream into text lines at line feeds, at most
// maxLineBytes a line. One framer belongs to one link client or one firmware
// emulation and is driven by its owner's thread.
//
// A line feed ends a line; one carriage return before it is dropped; the line is
// decoded as UTF-8 with each invalid sequence replaced by U+FFFD; empty lines are
// never handed out. A line that grows past maxLineBytes is thrown away at its next
// byte, and what follows is collected as a fresh line.
#pragma once

#include "core/rig/Bytes.hpp"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

class LineFramer {
public:
    static constexpr std::size_t defaultMaxLineBytes = 1024;

    explicit LineFramer(std::size_t maxLineBytes = defaultMaxLineBytes);

    // Calls onLine(std::string_view) for every complete, non-empty line the bytes
    // finish, in order. The view is valid only during the call. Keeps a partial line
    // for the next call. Steady-state framing does not allocate.
    template <typename OnLine>
    void feed(ByteView bytes, OnLine&& onLine);

    // The same, collecting the lines.
    std::vector<std::string> feed(ByteView bytes);
    std::vector<std::string> feed(std::string_view text);

    // Empties the buffer (its storage is kept).
    void reset() { buffer_.clear(); }

    const Bytes& buffer() const { return buffer_; }
    std::size_t maxLineBytes() const { return maxLineBytes_; }

private:
    // The finished buffer as text: the bytes themselves when they are valid UTF-8,
    // else a decoded copy in scratch_.
    std::string_view decodedLine();
    void appendSegment(const std::uint8_t* p, std::size_t n);

    Bytes buffer_;
    std::string scratch_;
    std::size_t maxLineBytes_;
};

template <typename OnLine>
void LineFramer::feed(ByteView bytes, OnLine&& onLine)
{
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
        const auto* lf = static_cast<const std::uint8_t*>(std::memchr(p, '\n', n));
        const std::size_t segment = lf ? static_cast<std::size_t>(lf - p) : n;
        appendSegment(p, segment);
        if (!lf) break;
        if (!buffer_.empty() && buffer_.back() == '\r') buffer_.pop_back();
        if (!buffer_.empty()) {
            const std::string_view line = decodedLine();
            onLine(line);
        }
        buffer_.clear();
        p = lf + 1;
        n -= segment + 1;
    }
}

}  // namespace varn

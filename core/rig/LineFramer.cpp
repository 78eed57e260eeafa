/*
 * Gathers the bytes between line feeds in one bounded buffer and turns the finished buffer into
 * text for the feed template, which clears it after each line.
 */
#include "core/rig/LineFramer.hpp"

#include "core/rig/Utf8.hpp"

#include <algorithm>

namespace varn {

LineFramer::LineFramer(std::size_t maxLineBytes) : maxLineBytes_(maxLineBytes)
{
    buffer_.reserve(std::min<std::size_t>(maxLineBytes, 4096));
}

void LineFramer::appendSegment(const std::uint8_t* p, std::size_t n)
{
    while (n > 0) {
        // A line of exactly maxLineBytes_ passes, since only a further byte drops it. With a limit
        // of 4, "abcdef" leaves "f".
        if (buffer_.size() >= maxLineBytes_) {
            // The line outgrew the limit: drop what was collected and this byte too.
            buffer_.clear();
            ++p;
            --n;
            continue;
        }
        const std::size_t take = std::min(n, maxLineBytes_ - buffer_.size());
        buffer_.insert(buffer_.end(), p, p + take);
        p += take;
        n -= take;
    }
}

std::string_view LineFramer::decodedLine()
{
    const std::string_view raw(reinterpret_cast<const char*>(buffer_.data()), buffer_.size());
    // Valid text is handed on as a view into buffer_, so it must be used before the buffer
    // changes.
    if (utf8::isValid(raw)) return raw;
    scratch_.clear();
    utf8::appendDecodedWithReplacement(scratch_, raw);
    return scratch_;
}

std::vector<std::string> LineFramer::feed(ByteView bytes)
{
    std::vector<std::string> lines;
    feed(bytes, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

std::vector<std::string> LineFramer::feed(std::string_view text)
{
    return feed(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace varn

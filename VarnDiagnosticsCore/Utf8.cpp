#include "VarnDiagnosticsCore/Utf8.hpp"

namespace varn::utf8 {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

size_t sequenceLength(std::string_view bytes, size_t pos)
{
    const size_t left = bytes.size() - pos;
    const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[pos + i]); };
    const unsigned char c = at(0);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && isContinuation(at(1)) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !isContinuation(at(1)) || !isContinuation(at(2))) return 0;
        if (c == 0xE0 && at(1) < 0xA0) return 0;  // overlong
        if (c == 0xED && at(1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !isContinuation(at(1)) || !isContinuation(at(2)) || !isContinuation(at(3))) return 0;
        if (c == 0xF0 && at(1) < 0x90) return 0;  // overlong
        if (c == 0xF4 && at(1) >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

char32_t decode(std::string_view bytes, size_t pos, size_t length)
{
    const auto at = [&](size_t i) { return char32_t(static_cast<unsigned char>(bytes[pos + i])); };
    switch (length) {
    case 1: return at(0);
    case 2: return ((at(0) & 0x1F) << 6) | (at(1) & 0x3F);
    case 3: return ((at(0) & 0x0F) << 12) | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F);
    case 4: return ((at(0) & 0x07) << 18) | ((at(1) & 0x3F) << 12) | ((at(2) & 0x3F) << 6) | (at(3) & 0x3F);
    default: return U'\uFFFD';
    }
}


void appendRepaired(std::string& out, std::string_view text)
{
    size_t pos = 0;
    size_t runStart = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const size_t n = sequenceLength(text, pos);
        if (n > 0) {
            pos += n;
            continue;
        }
        out.append(text.substr(runStart, pos - runStart));
        out.append(kReplacement);
        ++pos;
        runStart = pos;
    }
    out.append(text.substr(runStart));
}

std::string repaired(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    appendRepaired(out, text);
    return out;
}

}  // namespace varn::utf8

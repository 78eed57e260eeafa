/*
 * Decodes single UTF-8 sequences and repairs text by copying well-formed runs whole and putting a
 * replacement character where a byte fits no sequence.
 */
#include "VarnDiagnosticsCore/Utf8.hpp"

namespace varn::utf8 {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

// Does not check the bytes: pos and length must describe a sequence already found well-formed. For
// E2 82 AC the parts 0x2000, 0x80 and 0x2C join to U+20AC.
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
        // Steps over one byte only, so a valid character right after a bad byte survives.
        ++pos;
        runStart = pos;
    }
    out.append(text.substr(runStart));
}

std::string repaired(std::string_view text)
{
    std::string out;
    // A starting size only: a replaced byte grows to three.
    out.reserve(text.size());
    appendRepaired(out, text);
    return out;
}

}  // namespace varn::utf8

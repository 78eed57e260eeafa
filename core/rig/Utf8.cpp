/*
 * Walks byte strings one UTF-8 sequence at a time. The pointer form of sequenceLength holds the
 * well-formedness rules, and validation, replacement decoding and the public length query all rest
 * on it. Trimming works separately, by comparing the ends of the text with ASCII blanks and a
 * table of multi-byte spaces.
 */
#include "core/rig/Utf8.hpp"

#include <cstdint>

namespace varn::utf8 {
namespace {

// Length of the well-formed sequence at p, or 0 with *badLength set to the length of
// its maximal ill-formed subpart (at least 1).
std::size_t sequenceLength(const std::uint8_t* p, std::size_t n, std::size_t* badLength)
{
    // Read without a length check, so n must be at least 1.
    const std::uint8_t b0 = p[0];
    if (b0 < 0x80) return 1;
    std::size_t length = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    // Lead bytes C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        // Only the second byte has narrowed bounds: after E0 a lower one would be overlong, after
        // ED a higher one would encode a surrogate.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        // Likewise, F0 with a second byte below 90 is overlong, and F4 with one above 8F exceeds
        // U+10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        *badLength = 1;
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t low = i == 1 ? lo : 0x80;
        const std::uint8_t high = i == 1 ? hi : 0xBF;
        // The offending byte is not counted: E2 82 41 fails at index 2, so the bad length is 2 and
        // 41 is read afresh as "A".
        if (i >= n || p[i] < low || p[i] > high) {
            *badLength = i;
            return 0;
        }
    }
    return length;
}

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Multi-byte space separators, as UTF-8.
constexpr std::string_view wideSpaces[] = {
    "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

}  // namespace

std::size_t sequenceLength(std::string_view bytes, std::size_t pos)
{
    std::size_t bad = 0;
    return sequenceLength(reinterpret_cast<const std::uint8_t*>(bytes.data()) + pos, bytes.size() - pos, &bad);
}

bool isValid(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t n = bytes.size();
    while (n > 0) {
        if (p[0] < 0x80) {
            ++p;
            --n;
            continue;
        }
        std::size_t bad = 0;
        const std::size_t len = sequenceLength(p, n, &bad);
        if (len == 0) return false;
        p += len;
        n -= len;
    }
    return true;
}

void appendDecodedWithReplacement(std::string& out, std::string_view bytes)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t n = bytes.size();
    while (n > 0) {
        std::size_t bad = 0;
        const std::size_t len = sequenceLength(p, n, &bad);
        if (len > 0) {
            out.append(reinterpret_cast<const char*>(p), len);
            p += len;
            n -= len;
        } else {
            out.append("\xEF\xBF\xBD");
            // The bad length is at least 1, so the loop always moves on.
            p += bad;
            n -= bad;
        }
    }
}

std::size_t leadingSpaceLength(std::string_view text)
{
    if (text.empty()) return 0;
    if (isAsciiSpace(text.front())) return 1;
    if (static_cast<unsigned char>(text.front()) < 0x80) return 0;
    for (std::string_view s : wideSpaces) {
        if (text.starts_with(s)) return s.size();
    }
    return 0;
}

std::size_t trailingSpaceLength(std::string_view text)
{
    if (text.empty()) return 0;
    if (isAsciiSpace(text.back())) return 1;
    if (static_cast<unsigned char>(text.back()) < 0x80) return 0;
    // Each entry begins with a lead byte, so in well-formed text a match cannot start in the
    // middle of another character.
    for (std::string_view s : wideSpaces) {
        if (text.ends_with(s)) return s.size();
    }
    return 0;
}

// Strips one separator per pass, so mixed runs of ASCII and wide spaces go too. Text made only of
// spaces is emptied by the first loop, and the zero length reported for empty text ends both. The
// result is a view into the caller's bytes and must not outlive them.
std::string_view trimSpaces(std::string_view text)
{
    while (const std::size_t k = leadingSpaceLength(text)) text.remove_prefix(k);
    while (const std::size_t k = trailingSpaceLength(text)) text.remove_suffix(k);
    return text;
}

}  // namespace varn::utf8

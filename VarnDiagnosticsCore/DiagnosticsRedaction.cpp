#include "VarnDiagnosticsCore/DiagnosticsRedaction.hpp"

#include "VarnDiagnosticsCore/PathRedactor.hpp"
#include "VarnDiagnosticsCore/Utf8.hpp"

#include <algorithm>

namespace varn {

namespace {

// Escaped rule: backslash, double quote, slash, space, apostrophe, closing and opening
// parenthesis, line feed, tab, comma, colon. The backslash ends a name because the next
// separator is written "\/".
constexpr std::string_view kEscapedStops{"\\\"/ ')(\n\t,:", 11};

// A code point that matches no folded pattern character: stands for a byte that is not UTF-8.
constexpr char32_t kNoCharacter = 0xFFFFFFFF;

bool isAsciiAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Simple one-to-one case folding for the scripts names are commonly written in: Latin
// (ASCII, Latin-1, Latin Extended-A), Greek and Cyrillic. Other characters compare as they are.
char32_t fold(char32_t c)
{
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x178) return 0xFF;  // Ÿ
        if (c == 0x17F) return U's';  // long s
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149) return c;
        const bool evenUpper = c < 0x138 || (c >= 0x14A && c <= 0x177);
        if (evenUpper) return (c % 2 == 0) ? c + 1 : c;
        return (c % 2 == 1) ? c + 1 : c;  // Ĺ…ň and Ź…ž pair odd uppercase with even lowercase
    }
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c == 0x3C2) return 0x3C3;  // final sigma
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 63;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

// Reads the character at `pos`: its folded code point and byte length (an ill-formed byte
// reads as one byte that matches nothing).
char32_t foldedAt(std::string_view text, size_t pos, size_t& length)
{
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
        length = 1;
        return fold(c);
    }
    length = utf8::sequenceLength(text, pos);
    if (length == 0) {
        length = 1;
        return kNoCharacter;
    }
    return fold(utf8::decode(text, pos, length));
}

bool isCombiningMark(char32_t c)
{
    return (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0xFE00 && c <= 0xFE0F) ||
           c == 0x200D;
}

bool isWhiteSpace(char32_t c)
{
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::u32string decodeAll(std::string_view text)
{
    std::u32string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t n = utf8::sequenceLength(text, pos);
        if (n == 0) {
            out.push_back(kNoCharacter);
            ++pos;
            continue;
        }
        out.push_back(utf8::decode(text, pos, n));
        pos += n;
    }
    return out;
}

// Trims white space and line breaks from both ends, by whole characters.
std::string_view trimmed(std::string_view text)
{
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t n = utf8::sequenceLength(text, begin);
        if (n == 0 || !isWhiteSpace(utf8::decode(text, begin, n))) break;
        begin += n;
    }
    size_t end = text.size();
    while (end > begin) {
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const size_t n = utf8::sequenceLength(text, start);
        if (n != end - start || !isWhiteSpace(utf8::decode(text, start, n))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// Characters as a reader counts them: a base letter with its combining marks is one.
size_t perceivedLength(const std::u32string& codePoints)
{
    return size_t(std::count_if(codePoints.begin(), codePoints.end(), [](char32_t c) { return !isCombiningMark(c); }));
}

}  // namespace

DiagnosticsRedaction::DiagnosticsRedaction(const std::vector<std::string>& sensitiveWords)
{
    struct Kept {
        std::string word;
        std::u32string codePoints;
        size_t length;
    };
    std::vector<Kept> kept;
    for (const auto& raw : sensitiveWords) {
        const std::string_view word = trimmed(raw);
        std::u32string codePoints = decodeAll(word);
        const size_t length = perceivedLength(codePoints);
        if (length <= 2) continue;
        kept.push_back({std::string(word), std::move(codePoints), length});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.length > b.length; });
    for (auto& k : kept) {
        sensitiveTokens_.push_back(k.word);
        TokenPattern pattern;
        for (char32_t c : k.codePoints) pattern.folded.push_back(c == kNoCharacter ? c : fold(c));
        tokenPatterns_.push_back(std::move(pattern));
    }
}

std::string DiagnosticsRedaction::applyToken(std::string_view text, const TokenPattern& pattern)
{
    std::string out;
    bool changed = false;
    size_t copiedUpTo = 0;
    size_t pos = 0;
    const char32_t first = pattern.folded.front();
    while (pos < text.size()) {
        size_t length = 1;
        const char32_t c = foldedAt(text, pos, length);
        if (c == first && first != kNoCharacter && (pos == 0 || !isAsciiAlnum(text[pos - 1]))) {
            // Try the rest of the word from here.
            size_t end = pos + length;
            bool matched = true;
            for (size_t k = 1; k < pattern.folded.size(); ++k) {
                if (end >= text.size()) {
                    matched = false;
                    break;
                }
                size_t n = 1;
                const char32_t d = foldedAt(text, end, n);
                if (d != pattern.folded[k] || d == kNoCharacter) {
                    matched = false;
                    break;
                }
                end += n;
            }
            if (matched) {
                // An optional plural "s" belongs to the match; whatever follows must not be
                // an ASCII letter or digit (with the "s" taken, the character after it).
                if (end < text.size() && (text[end] == 's' || text[end] == 'S')) {
                    matched = end + 1 == text.size() || !isAsciiAlnum(text[end + 1]);
                    if (matched) ++end;
                } else {
                    matched = end == text.size() || !isAsciiAlnum(text[end]);
                }
            }
            if (matched) {
                if (!changed) {
                    out.reserve(text.size());
                    changed = true;
                }
                out.append(text.substr(copiedUpTo, pos - copiedUpTo));
                out.append(replacement);
                pos = copiedUpTo = end;
                continue;
            }
        }
        pos += length;
    }
    if (!changed) return std::string(text);
    out.append(text.substr(copiedUpTo));
    return out;
}

std::string DiagnosticsRedaction::applyTokens(std::string text) const
{
    for (const auto& pattern : tokenPatterns_) text = applyToken(text, pattern);
    return text;
}

std::string DiagnosticsRedaction::redactEscapedHomePaths(std::string_view text)
{
    return PathRedactor::redactAfterMarkers(text, PathRedactor::kEscapedHomeMarkers, kEscapedStops);
}

std::string DiagnosticsRedaction::redactText(std::string_view text) const
{
    return applyTokens(redactEscapedHomePaths(PathRedactor::redact(text)));
}

std::optional<std::string> DiagnosticsRedaction::redactCrashReport(std::string_view bytes) const
{
    if (!utf8::isValid(bytes)) return std::nullopt;
    return redactText(bytes);
}

FlightSnapshot DiagnosticsRedaction::redactSnapshot(const FlightSnapshot& snapshot) const
{
    FlightSnapshot copy = snapshot;
    for (auto& event : copy.events) event.message = redactText(event.message);
    return copy;
}

std::optional<std::string> DiagnosticsRedaction::redactFlightFile(std::string_view bytes) const
{
    if (auto snapshot = FlightSnapshot::decodeJSON(bytes)) {
        if (auto encoded = redactSnapshot(*snapshot).encodeJSON()) return encoded;
    }
    if (!utf8::isValid(bytes)) return std::nullopt;
    return redactText(bytes);
}

}  // namespace varn

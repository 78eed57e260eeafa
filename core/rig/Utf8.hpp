// The few UTF-8 helpers the line protocol needs: validation, decoding with
// replacement characters, and the space separators trimmed from received lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varn::utf8 {

// True when every byte sequence is well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF).
bool isValid(std::string_view bytes);

// Length in bytes of the well-formed sequence starting at `pos`, or 0 when the byte
// there does not start one (a stray continuation byte, an overlong form, a surrogate,
// a truncated sequence or a value above U+10FFFF).
std::size_t sequenceLength(std::string_view bytes, std::size_t pos);

// Appends bytes to out with each maximal ill-formed subpart replaced by U+FFFD.
void appendDecodedWithReplacement(std::string& out, std::string_view bytes);

// Length of the space separator, tab, carriage return or line feed that starts
// (or ends) text, 0 when there is none. Space separators are the Unicode category
// Zs: U+0020, U+00A0, U+1680, U+2000...U+200A, U+202F, U+205F, U+3000.
std::size_t leadingSpaceLength(std::string_view text);
std::size_t trailingSpaceLength(std::string_view text);

// text without the characters above at both ends.
std::string_view trimSpaces(std::string_view text);

}  // namespace varn::utf8

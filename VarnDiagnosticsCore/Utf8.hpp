// UTF-8 checks shared by the flight-record encoder and the text redaction: texts that
// leave the process as JSON or as redacted text must be valid UTF-8.
#pragma once

#include "core/rig/Utf8.hpp"  // isValid and sequenceLength: one definition for the whole program

#include <cstddef>
#include <string>
#include <string_view>

namespace varn::utf8 {

// Decodes the well-formed sequence of `length` bytes at `pos`.
char32_t decode(std::string_view bytes, size_t pos, size_t length);

// Appends `text` with every ill-formed byte replaced by U+FFFD.
void appendRepaired(std::string& out, std::string_view text);
std::string repaired(std::string_view text);

}  // namespace varn::utf8

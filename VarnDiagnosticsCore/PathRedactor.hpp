// Replaces the account-name segment of home-folder paths with "REDACTED": the name after
// "/Users/" or "/home/" up to the next stop character. Stateless. Used on its own by the
// diagnostics manifest (settings values) and the crash-report service, and inside
// DiagnosticsRedaction for everything the export writes.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace varn::PathRedactor {

// Home-folder markers of the plain rule, matched literally and case-sensitively.
inline constexpr std::array<std::string_view, 2> kHomeMarkers = {"/Users/", "/home/"};
// The same markers as they read inside JSON strings, where "/" is written "\/".
inline constexpr std::array<std::string_view, 2> kEscapedHomeMarkers = {"\\/Users\\/", "\\/home\\/"};

// The plain-path rule: the name runs from after a marker to the first of
//   / space " ' ) ( line-feed tab , :
// or the end of the text; an empty name is left alone.
std::string redact(std::string_view text);

// The rule behind both path forms: after every occurrence of any marker, the name up to the
// first stop character becomes "REDACTED". Markers are searched left to right, the earliest
// first; a stop character is copied and searched again, so a marker right after a name is found.
std::string redactAfterMarkers(std::string_view text, std::span<const std::string_view> markers,
                               std::string_view stopCharacters);

}  // namespace varn::PathRedactor

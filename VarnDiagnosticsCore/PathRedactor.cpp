/*
 * Copies a text while swapping the name behind a marker for a fixed word, in one left-to-right
 * pass. redactAfterMarkers asks findEarliest for the next marker, copies through its end, skips
 * the name and searches again from the stop character; redact runs that pass with the plain
 * markers and stops.
 */
#include "VarnDiagnosticsCore/PathRedactor.hpp"

namespace varn::PathRedactor {

namespace {

constexpr std::string_view kReplacement = "REDACTED";

// Plain rule: slash, space, double quote, apostrophe, closing and opening parenthesis,
// line feed, tab, comma, colon. A carriage return or semicolon does not end a name.
constexpr std::string_view kPlainStops{"/ \"')(\n\t,:", 10};

// A pos of npos means no marker was found.
struct Hit {
    size_t pos = std::string_view::npos;
    size_t length = 0;
};

Hit findEarliest(std::string_view text, size_t from, std::span<const std::string_view> markers)
{
    Hit best;
    for (const auto marker : markers) {
        const size_t pos = text.find(marker, from);
        // npos is the largest size_t, so a marker that is absent never wins this comparison.
        if (pos < best.pos) best = {pos, marker.size()};
    }
    return best;
}

}  // namespace

std::string redactAfterMarkers(std::string_view text, std::span<const std::string_view> markers,
                               std::string_view stopCharacters)
{
    Hit hit = findEarliest(text, 0, markers);
    if (hit.pos == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t rest = 0;
    while (hit.pos != std::string_view::npos) {
        const size_t nameStart = hit.pos + hit.length;
        out.append(text.substr(rest, nameStart - rest));
        size_t nameEnd = text.find_first_of(stopCharacters, nameStart);
        // Without a stop character the name runs to the end: "/home/ann" becomes "/home/REDACTED".
        if (nameEnd == std::string_view::npos) nameEnd = text.size();
        if (nameEnd > nameStart) out.append(kReplacement);
        // In "/Users/ann/x" rest becomes 10, the slash after the name, which the next append
        // copies.
        rest = nameEnd;
        hit = findEarliest(text, rest, markers);
    }
    out.append(text.substr(rest));
    return out;
}

std::string redact(std::string_view text) { return redactAfterMarkers(text, kHomeMarkers, kPlainStops); }

}  // namespace varn::PathRedactor

// The text redaction the diagnostics export applies to everything it writes as text:
// home-folder paths (plain and JSON-escaped) and the account's names become "REDACTED".
// Built once per export from the sensitive words (the account's login name and full
// name); immutable and safe to use from any thread afterwards.
//
// A word matches in any letter case, optionally followed by one "s", when neither the
// character before nor the one after it is an ASCII letter or digit.
#pragma once

#include "VarnDiagnosticsCore/FlightSnapshot.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

class DiagnosticsRedaction {
public:
    static constexpr std::string_view replacement = "REDACTED";

    // Words are trimmed; those of fewer than three characters are dropped; the rest are
    // tried longest first (a full name goes before a shorter word inside it).
    explicit DiagnosticsRedaction(const std::vector<std::string>& sensitiveWords);

    // Path rule, escaped-path rule, then every word.
    std::string redactText(std::string_view text) const;

    // None when the bytes are not UTF-8: the caller withholds the report.
    std::optional<std::string> redactCrashReport(std::string_view bytes) const;

    // A copy with every event message redacted; everything else unchanged.
    FlightSnapshot redactSnapshot(const FlightSnapshot& snapshot) const;

    // A stored flight file: decoded, redacted and re-encoded (sorted keys) when it is a
    // snapshot; otherwise redacted as text when it is UTF-8; otherwise none (left out).
    std::optional<std::string> redactFlightFile(std::string_view bytes) const;

    // The escaped-path rule alone: the name after "\/Users\/" or "\/home\/" up to the first
    // of  \ " / space ' ) ( line-feed tab , :  becomes "REDACTED".
    static std::string redactEscapedHomePaths(std::string_view text);

    const std::vector<std::string>& sensitiveTokens() const { return sensitiveTokens_; }

private:
    // One word, case-folded code point by code point, matched literally.
    struct TokenPattern {
        std::u32string folded;
    };

    std::string applyTokens(std::string text) const;
    static std::string applyToken(std::string_view text, const TokenPattern& pattern);

    std::vector<std::string> sensitiveTokens_;
    std::vector<TokenPattern> tokenPatterns_;
};

}  // namespace varn

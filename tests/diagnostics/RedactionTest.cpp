/*
 * Checks how home-directory names and given account words are replaced in text, mostly through
 * tables of input and exact expected output. The plain-path rule and the escaped-path rule are
 * first tested alone. Then a DiagnosticsRedaction is built from a word list, and its redactText
 * applies both path forms and the words in one call. The last test takes the same object through
 * crash reports, flight snapshots and stored flight files, where input that is not readable text
 * gives an empty optional instead of output.
 */
#include "VarnDiagnosticsCore/DiagnosticsRedaction.hpp"
#include "VarnDiagnosticsCore/PathRedactor.hpp"

#include <gtest/gtest.h>

namespace varn {
namespace {

struct Case {
    std::string in;
    std::string out;
};

TEST(RedactionTest, PlainPathRule)
{
    // A name ends at a slash, space, tab, newline, quote, comma, colon or closing parenthesis. A
    // semicolon or carriage return does not end it, so "/Users/someone;x" loses ";x" as well. An
    // empty name leaves the text alone, markers are case-sensitive, and in "/home/Users/x" the
    // word Users is itself the name that is replaced.
    const std::vector<Case> cases = {
        {"/Users/someone/Library", "/Users/REDACTED/Library"},
        {"/Users/Shared/x", "/Users/REDACTED/x"},
        {"ends with /Users/", "ends with /Users/"},
        {"/Users//x", "/Users//x"},
        {"/users/someone", "/users/someone"},
        {"/Users/someone/Users/other", "/Users/REDACTED/Users/REDACTED"},
        {"(/Users/someone)", "(/Users/REDACTED)"},
        {"/Users/someone;x", "/Users/REDACTED"},
        {"'/Users/a b' \"/Users/c\"\t/Users/d,/Users/e:/Users/f\n", "'/Users/REDACTED b' \"/Users/REDACTED\"\t/Users/REDACTED,/Users/REDACTED:/Users/REDACTED\n"},
        {"/Users/x\r/y", "/Users/REDACTED/y"},
        {"/home/alice/.local/share/Varn", "/home/REDACTED/.local/share/Varn"},
        {"cd /home/bob && ls /home/", "cd /home/REDACTED && ls /home/"},
        {"/home/Users/x", "/home/REDACTED/x"},
        {"/Home/alice", "/Home/alice"},
        {"/root/.config", "/root/.config"},
        {"/home/jörg/x", "/home/REDACTED/x"},
        {"\\/Users\\/someone", "\\/Users\\/someone"},  // escaped form is the other rule's
        {"no marker here", "no marker here"},
    };
    for (const auto& c : cases) EXPECT_EQ(PathRedactor::redact(c.in), c.out) << c.in;
}

TEST(RedactionTest, EscapedPathRule)
{
    // Raw strings keep the backslashes, so the marker here is the form in which JSON may write a
    // slash. The name stops at the next backslash or quote, which stays in the output. A plain
    // path is left alone, so text holding both forms needs both rules.
    const std::vector<Case> cases = {
        {R"(\/Users\/someone\/Library)", R"(\/Users\/REDACTED\/Library)"},
        {R"("\/home\/alice\/x")", R"("\/home\/REDACTED\/x")"},
        {R"(\/home\/alice")", R"(\/home\/REDACTED")"},
        {R"(\/Users\/)", R"(\/Users\/)"},
        {R"(\/Users\/a\/Users\/b)", R"(\/Users\/REDACTED\/Users\/REDACTED)"},
        {"/Users/plain", "/Users/plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(DiagnosticsRedaction::redactEscapedHomePaths(c.in), c.out) << c.in;
}

TEST(RedactionTest, SensitiveWords)
{
    const DiagnosticsRedaction redaction({"tester", "Test Account"});
    // The words do not come back in constructor order: the longer "Test Account" now stands ahead
    // of "tester".
    EXPECT_EQ(redaction.sensitiveTokens(), (std::vector<std::string>{"Test Account", "tester"}));
    // Matching ignores case and takes one trailing "s" along, so "testers" goes as a whole. In
    // "testerss" another letter still follows that "s", so nothing is replaced. A letter before
    // the word or a digit after it also blocks the match, while an underscore counts as a
    // boundary.
    const std::vector<Case> cases = {
        {"Test Account and tester", "REDACTED and REDACTED"},
        {"testers notes", "REDACTED notes"},
        {"TESTER's file", "REDACTED's file"},
        {"tester2 xtester atester", "tester2 xtester atester"},
        {"tester_x", "REDACTED_x"},
        {"testerss", "testerss"},
        {"TesterS.", "REDACTED."},
        {"(tester)", "(REDACTED)"},
        {"tester", "REDACTED"},
        {"tester\xC3\xA9", "REDACTED\xC3\xA9"},  // an accented letter is a boundary
        {"/Users/tester/x by tester", "/Users/REDACTED/x by REDACTED"},
        {R"({"m":"\/home\/tester\/a"})", R"({"m":"\/home\/REDACTED\/a"})"},
        {"nothing to hide", "nothing to hide"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(redaction.redactText(c.in), c.out) << c.in;
}

TEST(RedactionTest, WordsAreTrimmedFilteredAndLiteral)
{
    // Words are trimmed before they are measured, so blank ones vanish. Length is counted in
    // letters, not bytes: "ab" with its accent takes four bytes and is still dropped, while the
    // three-letter "Sam" below is kept.
    const DiagnosticsRedaction redaction({"  al ", "", "\n", "j.doe", " \tJörg Müller\n", "ab\xCC\x81"});
    // "al" and the two-letter "ab" with a combining accent are too short.
    EXPECT_EQ(redaction.sensitiveTokens(), (std::vector<std::string>{"Jörg Müller", "j.doe"}));
    // The dot in "j.doe" matches only a dot, so "jxdoe" stays. Case is also ignored for letters
    // outside ASCII, as "JÖRG MÜLLER" shows.
    const std::vector<Case> cases = {
        {"al and ab\xCC\x81", "al and ab\xCC\x81"},
        {"j.doe jxdoe J.DOE", "REDACTED jxdoe REDACTED"},
        {"JÖRG MÜLLER", "REDACTED"},
        {"jörg müllers", "REDACTED"},
    };
    for (const auto& c : cases) EXPECT_EQ(redaction.redactText(c.in), c.out) << c.in;

    const DiagnosticsRedaction same({"Sam", "Sam"});  // duplicates stay and do no harm
    EXPECT_EQ(same.redactText("Sam sam"), "REDACTED REDACTED");
}

TEST(RedactionTest, CrashReportsSnapshotsAndFlightFiles)
{
    const DiagnosticsRedaction redaction({"tester"});
    EXPECT_EQ(redaction.redactCrashReport("crash in /home/tester/app by tester"),
              "crash in /home/REDACTED/app by REDACTED");
    // The byte FF cannot occur in UTF-8, so the report is withheld rather than passed on
    // unredacted.
    EXPECT_FALSE(redaction.redactCrashReport("bad \xFF bytes").has_value());

    FlightSnapshot snapshot;
    // The word is also planted in the version and the category, so the checks below can show that
    // these fields pass through unchanged.
    snapshot.appVersion = "tester 1";
    snapshot.flushReason = "periodic";
    snapshot.events = {{1, "tester", "opened /Users/tester/clip by tester"}};
    FlightControlSample sample;
    sample.t = 3;
    snapshot.samples = {sample};
    const FlightSnapshot redacted = redaction.redactSnapshot(snapshot);
    EXPECT_EQ(redacted.events[0].message, "opened /Users/REDACTED/clip by REDACTED");
    EXPECT_EQ(redacted.events[0].category, "tester");  // only messages are redacted
    EXPECT_EQ(redacted.appVersion, "tester 1");
    EXPECT_EQ(redacted.samples, snapshot.samples);

    // A stored file decodes, is redacted and comes back re-encoded with sorted keys.
    const std::string stored =
        R"({"sessionStart":0,"serial":[],"schemaVersion":1,"samples":[],"flushReason":"quit",)"
        R"("events":[{"t":1,"m":"\/home\/tester\/x tester","c":"info"}],"capturedAt":2,"appVersion":"v"})";
    // Compared as text, so key order and slash escaping are part of the contract. The keys of the
    // nested event are sorted too: t, m, c becomes c, m, t.
    EXPECT_EQ(redaction.redactFlightFile(stored),
              R"({"appVersion":"v","capturedAt":2,"events":[{"c":"info","m":"\/home\/REDACTED\/x REDACTED","t":1}],)"
              R"("flushReason":"quit","samples":[],"schemaVersion":1,"serial":[],"sessionStart":0})");

    // Not a snapshot but text: redacted as text, escaped paths included.
    EXPECT_EQ(redaction.redactFlightFile(R"({"broken": "\/Users\/tester\/a", )"),
              R"({"broken": "\/Users\/REDACTED\/a", )");
    // Neither: withheld.
    EXPECT_FALSE(redaction.redactFlightFile("\xFF\xFE").has_value());
}

}  // namespace
}  // namespace varn

/*
 * Cuts the text of a JSON object into key and value spans without parsing the values. splitMembers
 * drives a Scanner, whose single position only moves forward, and checks the outer braces, colons
 * and commas itself. The Scanner finds where each string or value ends. Broken structure ends the
 * scan with an error, while content that is no valid text is only noted in the member, so the
 * members after it are still found. The spans point into the caller's text, which must outlive
 * them.
 */
#include "core/base/JsonMemberText.hpp"

#include "core/rig/Utf8.hpp"

#include <cstddef>

namespace varn::json {

namespace {

constexpr const char* kNotUtf8 = "text that is not UTF-8";
constexpr const char* kLoneSurrogate = "a \\u escape of a lone surrogate, which is no character";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the \u escape at `pos` (the backslash), or -1 when it is not one.
long escapedUnit(std::string_view text, std::size_t pos)
{
    // The length test comes first, so the reads below stay inside the text, and a cut-off escape
    // gives -1.
    if (pos + 6 > text.size() || text[pos + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
        const int digit = hexValue(text[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// A cursor over the text, counted in bytes. Positions may step past the end after a cut-off
// escape, which is why the end tests compare with >= and not ==.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    void skipSpace()
    {
        while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
    }
    bool atEnd() const { return pos_ >= text_.size(); }
    // Gives '\0' at the end, so callers can compare the next character without a bounds check of
    // their own.
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    std::size_t pos() const { return pos_; }
    void advance() { ++pos_; }

    // The string literal at the position (an opening quote); false when it never closes.
    // `problem` gets the first reason its content is no text.
    bool string(std::string& problem)
    {
        ++pos_;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            // Escapes are passed as a unit, so an escaped quote does not end the literal.
            if (c == '\\') {
                escape(problem);
                continue;
            }
            const std::size_t length = utf8::sequenceLength(text_, pos_);
            // Only the first problem is kept. Stepping a single byte past a bad one lets the scan
            // go on to the closing quote, so the end of the literal is still found.
            if (length == 0 && problem.empty()) problem = kNotUtf8;
            pos_ += length == 0 ? 1 : length;
        }
        return false;
    }

    // The value at the position: a string, a container with everything in it, or a bare
    // token (number, true, false, null, or anything else the parser will refuse).
    bool value(std::string& problem)
    {
        // Holds the closing bracket expected for each open container, innermost last, so deep
        // nesting uses heap memory and not the call stack. For [1,{"a":2}] it grows to ] and },
        // then empties again, which ends the loop. A plain string or number leaves it empty and
        // ends after one pass.
        std::vector<char> open;
        do {
            skipSpace();
            const char c = peek();
            if (c == '"') {
                if (!string(problem)) return false;
            } else if (c == '[' || c == '{') {
                open.push_back(c == '[' ? ']' : '}');
                ++pos_;
            } else if (c == ']' || c == '}') {
                // Also catches a missing value: in {"a":} the brace arrives with nothing open.
                if (open.empty() || open.back() != c) return false;
                open.pop_back();
                ++pos_;
            } else if (c == ',' || c == ':') {
                // Inside a container separators are passed wherever they stand, so [1,,2] gets
                // through here and is left to the parser.
                if (open.empty()) return false;
                // Every delimiter has been handled above, so this fails only at the end of the
                // text, with a value missing or a container still open.
                ++pos_;
            } else if (!token()) {
                return false;
            }
        } while (!open.empty());
        return true;
    }

private:
    void escape(std::string& problem)
    {
        const long unit = escapedUnit(text_, pos_);
        if (unit < 0xD800 || unit > 0xDFFF) {
            pos_ += unit < 0 ? 2 : 6;  // a malformed escape is the parser's to refuse
            return;
        }
        const long next = unit <= 0xDBFF ? escapedUnit(text_, pos_ + 6) : -1;
        if (next >= 0xDC00 && next <= 0xDFFF) {
            pos_ += 12;
            return;
        }
        if (problem.empty()) problem = kLoneSurrogate;
        pos_ += 6;
    }

    // Takes everything up to white space or a delimiter without judging it; false when that is
    // nothing.
    bool token()
    {
        const std::size_t start = pos_;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (isSpace(c) || c == ',' || c == ':' || c == '"' || c == '[' || c == ']' || c == '{' || c == '}') break;
            ++pos_;
        }
        return pos_ > start;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

// Expects a name, a colon and a value in each round, then a comma to go on or a brace to stop.
// Duplicate names are all returned, in text order.
std::optional<std::vector<MemberText>> splitMembers(std::string_view text, std::string* error)
{
    const auto fail = [&](const std::string& why) -> std::optional<std::vector<MemberText>> {
        if (error) *error = why;
        return std::nullopt;
    };
    Scanner scan(text);
    scan.skipSpace();
    if (scan.atEnd()) return fail("the text is empty");
    if (scan.peek() != '{') return fail("not a JSON object");
    scan.advance();
    std::vector<MemberText> members;
    scan.skipSpace();
    // An empty object skips the loop. A lone opening brace does not: it goes in and fails on the
    // missing name.
    bool more = scan.peek() != '}';
    if (!more) scan.advance();
    while (more) {
        MemberText member;
        scan.skipSpace();
        const std::size_t keyStart = scan.pos();
        if (scan.peek() != '"' || !scan.string(member.keyProblem))
            return fail("a member name is missing or not closed at byte " + std::to_string(keyStart));
        member.key = text.substr(keyStart, scan.pos() - keyStart);
        scan.skipSpace();
        if (scan.peek() != ':') return fail("a colon is missing at byte " + std::to_string(scan.pos()));
        scan.advance();
        scan.skipSpace();
        const std::size_t valueStart = scan.pos();
        if (!scan.value(member.valueProblem))
            return fail("a value is malformed or not closed at byte " + std::to_string(valueStart));
        member.value = text.substr(valueStart, scan.pos() - valueStart);
        members.push_back(std::move(member));
        scan.skipSpace();
        // A comma always leads back to the search for a name, so {"a":1,} fails at byte 7, where
        // the brace stands.
        if (scan.peek() == ',') {
            scan.advance();
        } else if (scan.peek() == '}') {
            scan.advance();
            more = false;
        } else {
            return fail("a comma or a closing brace is missing at byte " + std::to_string(scan.pos()));
        }
    }
    scan.skipSpace();
    if (!scan.atEnd()) return fail("text follows the object at byte " + std::to_string(scan.pos()));
    return members;
}

}  // namespace varn::json

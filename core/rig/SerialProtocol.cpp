/*
 * Translates between typed messages and single text lines, in both directions. Encoding appends a
 * letter code and decimal fields to a caller's string, then finishLine closes the line with the
 * optional checksum and the terminator. Decoding runs each line through splitViews, which verifies
 * and splits it, and then matches the first field together with the field count before reading
 * numbers. Nothing is kept between calls, and a line that fails a check yields an empty optional
 * instead of a partly filled message.
 */
#include "core/rig/SerialProtocol.hpp"

#include "core/rig/Utf8.hpp"

#include <array>
#include <charconv>
#include <utility>

namespace varn::SerialProtocol {
namespace {

void appendInteger(std::string& out, std::int64_t value)
{
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
    // cannot run out of room. to_chars writes no terminating null, hence the append up to
    // result.ptr.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void appendHexByte(std::string& out, std::uint8_t value)
{
    // Two digits are written even for small values (5 becomes "05"), because parseChecksumDigits
    // accepts exactly two characters.
    static constexpr char hex[] = "0123456789ABCDEF";
    out.push_back(hex[value >> 4]);
    out.push_back(hex[value & 0x0F]);
}

// Adds the optional checksum and the terminator to the body that starts at bodyStart.
void finishLine(std::string& out, std::size_t bodyStart, bool useChecksum)
{
    if (useChecksum) {
        // Summed before the star is added, and only from bodyStart on, so that lines already in
        // the string do not count.
        const std::uint8_t sum = checksum(std::string_view(out).substr(bodyStart));
        out.push_back('*');
        appendHexByte(out, sum);
    }
    out.push_back(lineTerminator);
}

Bytes toBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

bool isSeparator(char c)
{
    return c == ' ' || c == '\t';
}

// The next field of rest (runs of separators count as one), or an empty view when
// none is left.
std::string_view nextField(std::string_view& rest)
{
    std::size_t i = 0;
    while (i < rest.size() && isSeparator(rest[i])) ++i;
    // When only separators remain, both indices reach the end: the field is empty and rest is used
    // up, which is what ends the callers' loops. Otherwise "  12 7" yields "12" and leaves " 7".
    std::size_t j = i;
    while (j < rest.size() && !isSeparator(rest[j])) ++j;
    const std::string_view field = rest.substr(i, j - i);
    rest.remove_prefix(j);
    return field;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The two characters after "*", read as an unsigned 8-bit number in base 16 with the
// integer field's rules: an optional sign, then hex digits only.
std::optional<std::uint8_t> parseChecksumDigits(std::string_view text)
{
    if (text.size() != 2) return std::nullopt;
    // A sign takes one of the two characters, leaving a single digit: "+A" reads as 10 and "-0" as
    // 0, while "-5" is refused.
    if (text[0] == '+' || text[0] == '-') {
        const int d = hexDigit(text[1]);
        if (d < 0) return std::nullopt;
        if (text[0] == '-' && d != 0) return std::nullopt;  // below 0
        return static_cast<std::uint8_t>(d);
    }
    const int hi = hexDigit(text[0]);
    const int lo = hexDigit(text[1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    return static_cast<std::uint8_t>(hi * 16 + lo);
}

// The fields of one line without copying. Up to `capacity` views are kept; count is
// the full number of fields.
struct FieldViews {
    // More than the longest fixed shape needs, a status line with six fields. Event text can run
    // past it, which is why body is kept for splitting again. The views point into the caller's
    // line and are valid only as long as its storage.
    static constexpr std::size_t capacity = 8;
    std::array<std::string_view, capacity> views;
    std::size_t count = 0;
    std::string_view body;
};

// Trims, checks the optional checksum and splits; false drops the line.
bool splitViews(std::string_view line, FieldViews& fields)
{
    line = utf8::trimSpaces(line);
    if (line.empty()) return false;
    std::string_view body = line;
    // The last star is the one that counts, so an event text containing a star still parses when a
    // checksum follows it.
    const std::size_t star = line.rfind('*');
    if (star != std::string_view::npos) {
        body = line.substr(0, star);
        const auto expected = parseChecksumDigits(line.substr(star + 1));
        // The sum covers the body exactly as received, inner and trailing spaces included, so it
        // has to be compared before splitting. A line without a star skips this check.
        if (!expected || *expected != checksum(body)) return false;
    }
    fields.body = body;
    fields.count = 0;
    std::string_view rest = body;
    for (std::string_view f = nextField(rest); !f.empty(); f = nextField(rest)) {
        if (fields.count < FieldViews::capacity) fields.views[fields.count] = f;
        // Counts past capacity too, so an overlong line fails the callers' exact count tests
        // instead of passing as a truncated one.
        ++fields.count;
    }
    // Guarantees callers that views[0] exists. The line "*00" gets this far, since an empty body
    // sums to 0, and is dropped here.
    return fields.count > 0;
}

// The third and later fields joined by single spaces, into text (its storage reused).
void assignEventText(std::string& text, std::string_view body)
{
    text.clear();
    std::string_view rest = body;
    // These two calls skip the "!" and the code. Runs of separators in the text shrink to one
    // space: "! 3 low  volt" gives "low volt".
    nextField(rest);
    nextField(rest);
    for (std::string_view f = nextField(rest); !f.empty(); f = nextField(rest)) {
        if (!text.empty()) text.push_back(' ');
        text.append(f);
    }
}

}  // namespace

std::uint8_t checksum(std::string_view text)
{
    // XOR of all bytes, starting from 0. For "EN 1" the bytes 45, 4E, 20 and 31 (hex) run through
    // 0B and 2B to 1A, so the framed line reads "EN 1*1A".
    std::uint8_t sum = 0;
    for (char c : text) sum ^= static_cast<std::uint8_t>(c);
    return sum;
}

std::string frameLine(std::string_view body, bool useChecksum)
{
    std::string line(body);
    finishLine(line, 0, useChecksum);
    return line;
}

void appendCommand(std::string& out, const HostCommand& command, bool useChecksum)
{
    // The string may already hold earlier lines; start marks where this one begins for the
    // checksum.
    const std::size_t start = out.size();
    switch (command.kind()) {
    case HostCommand::Kind::velocity: {
        const auto& v = *command.get<HostCommand::Velocity>();
        out.append("V ");
        appendInteger(out, v.panStepsPerSec);
        out.push_back(' ');
        appendInteger(out, v.tiltStepsPerSec);
        out.push_back(' ');
        appendInteger(out, v.seq);
        break;
    }
    case HostCommand::Kind::enable:
        out.append(command.get<HostCommand::Enable>()->on ? "EN 1" : "EN 0");
        break;
    case HostCommand::Kind::setPosition: {
        const auto& z = *command.get<HostCommand::SetPosition>();
        out.append("Z ");
        appendInteger(out, z.panSteps);
        out.push_back(' ');
        appendInteger(out, z.tiltSteps);
        break;
    }
    case HostCommand::Kind::eStop: out.push_back('E'); break;
    case HostCommand::Kind::home: out.push_back('H'); break;
    case HostCommand::Kind::clearEStop: out.push_back('C'); break;
    case HostCommand::Kind::ping: out.push_back('P'); break;
    }
    finishLine(out, start, useChecksum);
}

void appendMessage(std::string& out, const DeviceMessage& message, bool useChecksum)
{
    const std::size_t start = out.size();
    switch (message.kind()) {
    case DeviceMessage::Kind::status: {
        const auto& s = *message.get<DeviceMessage::Status>();
        out.append("S ");
        appendInteger(out, s.panSteps);
        out.push_back(' ');
        appendInteger(out, s.tiltSteps);
        out.push_back(' ');
        appendInteger(out, rawValue(s.state));
        out.push_back(' ');
        appendInteger(out, s.flags.rawValue);
        out.push_back(' ');
        appendInteger(out, s.seq);
        break;
    }
    case DeviceMessage::Kind::ack:
        out.append("A ");
        appendInteger(out, message.get<DeviceMessage::Ack>()->seq);
        break;
    case DeviceMessage::Kind::event: {
        const auto& e = *message.get<DeviceMessage::Event>();
        // appendEvent closes the line itself, so this case returns rather than breaks; falling
        // through to finishLine would add a second ending.
        appendEvent(out, e.code, e.message, useChecksum);
        return;
    }
    }
    finishLine(out, start, useChecksum);
}

std::string encodeCommand(const HostCommand& command, bool useChecksum)
{
    std::string line;
    appendCommand(line, command, useChecksum);
    return line;
}

Bytes encodeCommandBytes(const HostCommand& command, bool useChecksum)
{
    return toBytes(encodeCommand(command, useChecksum));
}

std::string encodeMessage(const DeviceMessage& message, bool useChecksum)
{
    std::string line;
    appendMessage(line, message, useChecksum);
    return line;
}

Bytes encodeMessageBytes(const DeviceMessage& message, bool useChecksum)
{
    return toBytes(encodeMessage(message, useChecksum));
}

std::optional<std::int64_t> parseInteger(std::string_view field)
{
    const bool plus = !field.empty() && field.front() == '+';
    // from_chars accepts a minus but not a plus, so the plus is removed by hand.
    if (plus) field.remove_prefix(1);
    // One sign at most: "+-5" and "--5" fail here.
    const std::size_t firstDigit = !plus && !field.empty() && field.front() == '-' ? 1 : 0;
    // The size test comes first and covers an empty field and a lone sign, so the index stays in
    // range.
    if (field.size() <= firstDigit || field[firstDigit] < '0' || field[firstDigit] > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto result = std::from_chars(field.data(), field.data() + field.size(), value);
    // Both tests are needed: 9223372036854775808 overflows and sets ec, while "12x" converts
    // without error but stops before the end.
    if (result.ec != std::errc() || result.ptr != field.data() + field.size()) return std::nullopt;
    return value;
}

std::optional<std::vector<std::string>> splitFields(std::string_view line)
{
    FieldViews views;
    if (!splitViews(line, views)) return std::nullopt;
    std::vector<std::string> fields;
    fields.reserve(views.count);
    // Splits the body a second time because the views hold only the first eight fields; a line of
    // ten returns all ten.
    std::string_view rest = views.body;
    for (std::string_view f = nextField(rest); !f.empty(); f = nextField(rest)) fields.emplace_back(f);
    return fields;
}

std::optional<HostCommand> parseCommand(std::string_view line)
{
    FieldViews f;
    if (!splitViews(line, f)) return std::nullopt;
    const std::string_view name = f.views[0];
    if (name == "V" && f.count == 4) {
        const auto pan = parseInteger(f.views[1]);
        const auto tilt = parseInteger(f.views[2]);
        const auto seq = parseInteger(f.views[3]);
        if (!pan || !tilt || !seq) return std::nullopt;
        return HostCommand::velocity(*pan, *tilt, *seq);
    }
    if (name == "EN" && f.count == 2) {
        const auto on = parseInteger(f.views[1]);
        // Any number but 0 or 1 rejects the line, so "EN 2" is not taken as on.
        if (!on || (*on != 0 && *on != 1)) return std::nullopt;
        return HostCommand::enable(*on == 1);
    }
    if (name == "Z" && f.count == 3) {
        const auto pan = parseInteger(f.views[1]);
        const auto tilt = parseInteger(f.views[2]);
        if (!pan || !tilt) return std::nullopt;
        return HostCommand::setPosition(*pan, *tilt);
    }
    if (f.count == 1) {
        if (name == "E") return HostCommand::eStop();
        if (name == "H") return HostCommand::home();
        if (name == "C") return HostCommand::clearEStop();
        if (name == "P") return HostCommand::ping();
    }
    return std::nullopt;
}

std::optional<DeviceMessage::Kind> parseMessageInto(std::string_view line, ParsedMessage& out)
{
    FieldViews f;
    if (!splitViews(line, f)) return std::nullopt;
    const std::string_view name = f.views[0];
    if (name == "S" && f.count == 6) {
        // Gathered locally first, so a status line with a bad later field leaves out untouched. On
        // success only the member named by the returned kind is fresh; the others keep values from
        // earlier lines.
        std::int64_t v[5];
        for (std::size_t i = 0; i < 5; ++i) {
            const auto n = parseInteger(f.views[i + 1]);
            if (!n) return std::nullopt;
            v[i] = *n;
        }
        const auto state = rigStateFromRaw(v[2]);
        // A state number that maps to no RigState drops the whole line, pose included.
        if (!state) return std::nullopt;
        out.status = DeviceMessage::Status{v[0], v[1], *state, RigFlags(v[3]), v[4]};
        return DeviceMessage::Kind::status;
    }
    if (name == "A" && f.count == 2) {
        const auto seq = parseInteger(f.views[1]);
        if (!seq) return std::nullopt;
        out.ack.seq = *seq;
        return DeviceMessage::Kind::ack;
    }
    // Text is optional: "! 12" is an event with an empty message.
    if (name == "!" && f.count >= 2) {
        const auto code = parseInteger(f.views[1]);
        if (!code) return std::nullopt;
        out.event.code = *code;
        assignEventText(out.event.message, f.body);
        return DeviceMessage::Kind::event;
    }
    return std::nullopt;
}

std::optional<DeviceMessage> parseMessage(std::string_view line)
{
    ParsedMessage parsed;
    const auto kind = parseMessageInto(line, parsed);
    if (!kind) return std::nullopt;
    switch (*kind) {
    case DeviceMessage::Kind::status: return DeviceMessage{parsed.status};
    case DeviceMessage::Kind::ack: return DeviceMessage{parsed.ack};
    case DeviceMessage::Kind::event: return DeviceMessage{std::move(parsed.event)};
    }
    return std::nullopt;
}

void appendEvent(std::string& out, std::int64_t code, std::string_view text, bool useChecksum)
{
    const std::size_t start = out.size();
    out.append("! ");
    appendInteger(out, code);
    out.push_back(' ');
    // A newline in the text would split the event in two, so it becomes a space. With empty text
    // the body keeps its trailing space, as in "! 5 ", and the checksum includes it.
    for (char c : text) out.push_back(c == '\n' ? ' ' : c);
    finishLine(out, start, useChecksum);
}

}  // namespace varn::SerialProtocol

/*
 * Pins down the text line format between host and rig, in both directions. Tables of cases feed
 * the encoders and parsers, where an empty optional stands for a refused line, and further tests
 * send encoded lines back through the parser with and without a checksum. One test adds the line
 * framer to show how a broken line is closed off before the next one. Some checksums are produced
 * by the protocol's own functions, so the literal ones, such as "P*50", are what fix the algorithm
 * independently.
 */
#include "core/rig/SerialProtocol.hpp"

#include "core/rig/LineFramer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace varn {
namespace {

using namespace SerialProtocol;

// Frames the body with its checksum and strips the newline, so that cases can add their own line
// ending or none.
std::string withChecksum(const std::string& body, bool lowerCase = false)
{
    std::string line = frameLine(body, true);
    line.pop_back();  // terminator
    if (lowerCase) {
        // Only the two checksum digits are lowered. Lowering the whole line would also change the
        // command letter, which is case-sensitive, and the bytes that the checksum covers.
        for (std::size_t i = line.size() - 2; i < line.size(); ++i) line[i] = static_cast<char>(std::tolower(line[i]));
    }
    return line;
}

TEST(SerialProtocolTest, EncodesCommandsAndMessages)
{
    struct Case {
        std::string encoded;
        std::string expected;
    };
    const Case cases[] = {
        {encodeCommand(HostCommand::velocity(-120, 35, 7), false), "V -120 35 7\n"},
        {encodeCommand(HostCommand::enable(false), false), "EN 0\n"},
        {encodeCommand(HostCommand::enable(true), false), "EN 1\n"},
        {encodeCommand(HostCommand::setPosition(-5, 9), false), "Z -5 9\n"},
        {encodeCommand(HostCommand::eStop(), false), "E\n"},
        {encodeCommand(HostCommand::home(), false), "H\n"},
        {encodeCommand(HostCommand::clearEStop(), false), "C\n"},
        {encodeCommand(HostCommand::ping(), false), "P\n"},
        {encodeCommand(HostCommand::ping(), true), "P*50\n"},
        {encodeMessage(DeviceMessage::ack(0), true), "A 0*51\n"},
        {encodeMessage(DeviceMessage::status(-3, 4, RigState::homing, RigFlags(9), 12), false), "S -3 4 3 9 12\n"},
        {encodeMessage(DeviceMessage::event(1, "two\nlines"), false), "! 1 two lines\n"},
        {encodeCommand(HostCommand::velocity(INT64_MIN, INT64_MAX, 1), false),
         "V -9223372036854775808 9223372036854775807 1\n"},
    };
    // The checksum is the XOR of the body's bytes in two hex digits: "A 0" gives 0x41 ^ 0x20 ^
    // 0x30 = 0x51. The event case shows a newline in the text turned into a blank, since a raw one
    // would split the message into two lines.
    for (const Case& c : cases) EXPECT_EQ(c.encoded, c.expected);

    const Bytes bytes = encodeCommandBytes(HostCommand::ping(), false);
    EXPECT_EQ(bytes, (Bytes{'P', '\n'}));
    EXPECT_EQ(checksum(""), 0);
    EXPECT_EQ(checksum("P"), 0x50);
}

TEST(SerialProtocolTest, IntegerFieldRules)
{
    struct Case {
        const char* field;
        std::optional<std::int64_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"-17", -17},
        {"+1", 1},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"--5", std::nullopt},
        {"8.5", std::nullopt},
        {"1e3", std::nullopt},
        {"12a", std::nullopt},
        {"0x10", std::nullopt},
        {" 1", std::nullopt},
    };
    // A field must be an integer from end to end, with at most one sign. The two values just
    // beyond the 64-bit limits are refused, not clamped or wrapped.
    for (const Case& c : cases) EXPECT_EQ(parseInteger(c.field), c.value) << '"' << c.field << '"';
}

TEST(SerialProtocolTest, ParsesMessages)
{
    const std::string status = "S 100 -200 1 9 42";
    struct Case {
        std::string line;
        std::optional<DeviceMessage> message;
    };
    const Case cases[] = {
        {status, DeviceMessage::status(100, -200, RigState::enabled, RigFlags(9), 42)},
        {status + "\r", DeviceMessage::status(100, -200, RigState::enabled, RigFlags(9), 42)},
        {"S 1 2 4 0 0", std::nullopt},
        {"S 1 2 -1 0 0", std::nullopt},
        {"S 1 2 3 0", std::nullopt},
        {"S 1 2 3 0 0 0", std::nullopt},
        {"S 1 2 3 0 9223372036854775808", std::nullopt},
        {"  A \t 5  ", DeviceMessage::ack(5)},
        {"\xC2\xA0" "A 5\xE3\x80\x80", DeviceMessage::ack(5)},
        {"A 5 6", std::nullopt},
        {"a 5", std::nullopt},
        {"AA 5", std::nullopt},
        {"! 4 HOME complete", DeviceMessage::event(4, "HOME complete")},
        {"! 2 slip-risk:\tover-demand  now", DeviceMessage::event(2, "slip-risk: over-demand now")},
        {"! 7", DeviceMessage::event(7, "")},
        {"!", std::nullopt},
        {"! x text", std::nullopt},
        {"", std::nullopt},
        {" \t\r", std::nullopt},
        {"X 1", std::nullopt},
        {"A \xEF\xBF\xBD", std::nullopt},
        // Checksums: verified when present, upper or lower case, with the field rules.
        {withChecksum(status), DeviceMessage::status(100, -200, RigState::enabled, RigFlags(9), 42)},
        {withChecksum(status, true), DeviceMessage::status(100, -200, RigState::enabled, RigFlags(9), 42)},
        {status + "*00", std::nullopt},
        {status + "*", std::nullopt},
        {status + "*5", std::nullopt},
        {status + "*050", std::nullopt},
        {status + "*G1", std::nullopt},
        {"A 0*51", DeviceMessage::ack(0)},
        {"A 0*51\r", DeviceMessage::ack(0)},
        {withChecksum("A 0 "), DeviceMessage::ack(0)},  // the blank before "*" belongs to the body
        {"A 0*+51", std::nullopt},
    };
    // Comparing optionals covers both outcomes: a refused line must give no value, and an accepted
    // one must give this exact message. Field counts are exact except for events, whose words are
    // joined again with single blanks, so a tab or a double blank in the text does not survive.
    for (const Case& c : cases) EXPECT_EQ(parseMessage(c.line), c.message) << '"' << c.line << '"';
}

// An event body whose checksum is `sum`: "! 1 x" and one letter that sets it.
std::string eventBodyWithChecksum(std::uint8_t sum)
{
    const std::string stem = "! 1 x";
    // XOR undoes itself, so the added letter brings the total to the wanted sum. The stem's own
    // checksum is 0x68: for a sum of 0x0B the letter is 0x68 ^ 0x0B = 0x63, "c", and for 0 it is
    // 0x68, "h".
    return stem + static_cast<char>(checksum(stem) ^ sum);
}

TEST(SerialProtocolTest, ChecksumDigitsMayCarryASign)
{
    const std::string small = eventBodyWithChecksum(0x0B);
    // Exactly two characters follow the "*", so a sign leaves room for one digit and only sums
    // below 0x10 can be written this way.
    EXPECT_TRUE(parseMessage(small + "*+B").has_value());
    EXPECT_TRUE(parseMessage(small + "*0b").has_value());
    EXPECT_FALSE(parseMessage(small + "*-B").has_value());  // below 0

    const std::string zero = eventBodyWithChecksum(0);
    // Minus zero is still 0 and so within range, unlike "-B" above.
    EXPECT_TRUE(parseMessage(zero + "*-0").has_value());
    EXPECT_TRUE(parseMessage(zero + "*+0").has_value());
    EXPECT_TRUE(parseMessage(zero + "*00").has_value());
    // The second character must be a digit too; a blank there is not trimmed away.
    EXPECT_FALSE(parseMessage(zero + "*0 ").has_value());
}

TEST(SerialProtocolTest, ParsesCommands)
{
    struct Case {
        std::string line;
        std::optional<HostCommand> command;
    };
    const Case cases[] = {
        {"V -120 35 7", HostCommand::velocity(-120, 35, 7)},
        {"V 1 2", std::nullopt},
        {"V 1 2 3 4", std::nullopt},
        {"EN 1", HostCommand::enable(true)},
        {"EN +1", HostCommand::enable(true)},
        {"EN 0", HostCommand::enable(false)},
        {"EN 2", std::nullopt},
        {"EN -1", std::nullopt},
        {"EN", std::nullopt},
        {"Z 100 200", HostCommand::setPosition(100, 200)},
        {"Z 100", std::nullopt},
        {"E", HostCommand::eStop()},
        {"E 1", std::nullopt},
        {"H", HostCommand::home()},
        {"C", HostCommand::clearEStop()},
        {"P", HostCommand::ping()},
        {"P*50", HostCommand::ping()},
        {"P*51", std::nullopt},
        {"p", std::nullopt},
        {"S 1 2 0 0 0", std::nullopt},
    };
    // The enable value goes through the integer rules first and must then be 0 or 1, which is why
    // "+1" passes and "2" does not. Commands without operands refuse extra fields, and a device's
    // status line is no command.
    for (const Case& c : cases) EXPECT_EQ(parseCommand(c.line), c.command) << '"' << c.line << '"';
}

TEST(SerialProtocolTest, SplitFieldsKeepsFieldsAndDropsBadLines)
{
    EXPECT_EQ(splitFields("  ! 3\t tilt  soft limit "),
              (std::vector<std::string>{"!", "3", "tilt", "soft", "limit"}));
    // A line with nothing but its ending gives no value, not an empty list, so a caller that gets
    // a list has at least one field.
    EXPECT_EQ(splitFields("\r\n"), std::nullopt);
    EXPECT_EQ(splitFields("*00"), std::nullopt);  // empty body with a valid checksum: no fields
    // The checksum of a single byte is the byte itself, and "X" is 0x58.
    EXPECT_EQ(splitFields("X*58"), (std::vector<std::string>{"X"}));
}

TEST(SerialProtocolTest, EveryEncodedLineParsesBack)
{
    const HostCommand commands[] = {HostCommand::velocity(-1, 2, 3), HostCommand::enable(true),
                                    HostCommand::enable(false),       HostCommand::setPosition(INT64_MIN, 0),
                                    HostCommand::eStop(),             HostCommand::home(),
                                    HostCommand::clearEStop(),        HostCommand::ping()};
    const DeviceMessage messages[] = {DeviceMessage::status(1, -2, RigState::estopped, RigFlags(7), 3),
                                      DeviceMessage::ack(INT64_MAX), DeviceMessage::event(1, "E-STOP latched")};
    for (bool sum : {false, true}) {
        // The encoded line goes in with its newline still attached, so the parser has to accept
        // the terminator as well.
        for (const HostCommand& c : commands) EXPECT_EQ(parseCommand(encodeCommand(c, sum)), c);
        // The event text uses single blanks only; runs of blanks would be merged in parsing and
        // the message would not compare equal.
        for (const DeviceMessage& m : messages) EXPECT_EQ(parseMessage(encodeMessage(m, sum)), m);
    }
}

// A send that stalls part-way leaves a prefix of its line on the wire. Whatever the cut,
// the bytes that close that stub must make the rig refuse it, never turn it into another
// valid command ("E" of "EN 1" is an emergency stop), and the next line must arrive whole.
TEST(SerialProtocolTest, EveryStubOfEveryCommandIsRefusedAndTheNextLineAccepted)
{
    // The operands include cases where a cut leaves a well-formed but different command: "Z -7 35"
    // cut by one digit reads "Z -7 3", a valid position that nobody asked for.
    const HostCommand commands[] = {HostCommand::velocity(-1234, 567, 8), HostCommand::velocity(0, 0, 1),
                                    HostCommand::enable(true),            HostCommand::enable(false),
                                    HostCommand::setPosition(1000, -2),   HostCommand::setPosition(-7, 35),
                                    HostCommand::eStop(),                 HostCommand::home(),
                                    HostCommand::clearEStop(),            HostCommand::ping()};
    const HostCommand next = HostCommand::velocity(12, -3, 9);
    for (bool sum : {false, true}) {
        const std::string nextLine = encodeCommand(next, sum);
        for (const HostCommand& command : commands) {
            const std::string line = encodeCommand(command, sum);
            // Every cut that leaves at least one byte and not the whole line.
            for (size_t cut = 1; cut < line.size(); ++cut) {
                const std::string stub = line.substr(0, cut);
                // A new framer for each cut keeps bytes of one case from reaching the next.
                LineFramer framer;
                const auto lines = framer.feed(stub + std::string(stubTerminator) + nextLine);
                // This has to stop the test on failure, because both lines are indexed below.
                ASSERT_EQ(lines.size(), 2u) << '"' << stub << '"';
                EXPECT_EQ(parseCommand(lines[0]), std::nullopt) << "stub \"" << stub << "\" read as a command";
                EXPECT_EQ(parseCommand(lines[1]), next) << "after stub \"" << stub << '"';
            }
        }
    }
}

TEST(SerialProtocolTest, ParseIntoReusedStorageMatchesParse)
{
    ParsedMessage parsed;
    // The order matters: the bare "! 4" comes after a longer event, so text left in the reused
    // storage would show up as a mismatch. The last line has state 9, which both parsers must
    // refuse.
    const char* lines[] = {"! 2 slip-risk: over-demand", "S 1 2 3 4 5", "! 4", "A 9", "! 1 x", "S 1 2 9 0 0"};
    for (const char* line : lines) {
        const auto kind = parseMessageInto(line, parsed);
        const auto message = parseMessage(line);
        ASSERT_EQ(kind.has_value(), message.has_value()) << line;
        // Both parsers refused the line, so there is no message to compare.
        if (!kind) continue;
        EXPECT_EQ(*kind, message->kind());
        // The returned kind tells which member the line filled, so only that one is compared; the
        // others do not belong to this line.
        switch (*kind) {
        case DeviceMessage::Kind::status: EXPECT_EQ(parsed.status, *message->get<DeviceMessage::Status>()); break;
        case DeviceMessage::Kind::ack: EXPECT_EQ(parsed.ack, *message->get<DeviceMessage::Ack>()); break;
        case DeviceMessage::Kind::event: EXPECT_EQ(parsed.event, *message->get<DeviceMessage::Event>()); break;
        }
    }
}

}  // namespace
}  // namespace varn

// The rig line protocol, both directions: line format and XOR checksum, field
// splitting and integer rules, encoders and parsers of HostCommand and
// DeviceMessage. Pure functions; used by SerialLinkClient on the host side and by
// MockArduinoFirmware on the rig side.
//
// A line is a body of fields joined by single spaces, optionally followed by "*"
// and two hexadecimal digits of the XOR of the body's bytes, and ends in "\n".
// Received lines are accepted with or without a checksum; a checksum that is
// present must match.
#pragma once

#include "core/rig/Bytes.hpp"
#include "core/rig/DeviceMessage.hpp"
#include "core/rig/HostCommand.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::SerialProtocol {

inline constexpr char lineTerminator = '\n';

// Closes a line stub left on the wire by a send that stalled part-way, ahead of the next
// line. A bare line feed could complete the stub into a different valid command ("E" of
// "EN 1", "Z 1000 -2" of "Z 1000 -23"); no valid line ends in "#" (it is neither a digit,
// a command letter, a blank nor a checksum digit), so the rig refuses every stub it ends.
inline constexpr std::string_view stubTerminator = "#\n";

// The complete line, terminator included.
std::string encodeCommand(const HostCommand& command, bool useChecksum);
Bytes encodeCommandBytes(const HostCommand& command, bool useChecksum);
std::string encodeMessage(const DeviceMessage& message, bool useChecksum);
Bytes encodeMessageBytes(const DeviceMessage& message, bool useChecksum);

// Appending forms for callers that reuse one buffer.
void appendCommand(std::string& out, const HostCommand& command, bool useChecksum);
void appendMessage(std::string& out, const DeviceMessage& message, bool useChecksum);

// body, then "*" and the checksum as two uppercase hex digits when asked, then "\n".
std::string frameLine(std::string_view body, bool useChecksum);

// XOR of the bytes of text; 0 for an empty text.
std::uint8_t checksum(std::string_view text);

// A decimal integer field: optional "+" or "-", one or more digits, nothing else,
// within the signed 64-bit range.
std::optional<std::int64_t> parseInteger(std::string_view field);

// The checked fields of one received line, or no value when it is to be dropped.
std::optional<std::vector<std::string>> splitFields(std::string_view line);

// The rig side's reader.
std::optional<HostCommand> parseCommand(std::string_view line);
// The host side's reader.
std::optional<DeviceMessage> parseMessage(std::string_view line);

// The host side's reader for a steady stream: fills the member of out that matches
// the kind it returns and reuses the event text's storage, so that reading lines
// does not allocate once warm.
struct ParsedMessage {
    DeviceMessage::Status status;
    DeviceMessage::Ack ack;
    DeviceMessage::Event event;
};
std::optional<DeviceMessage::Kind> parseMessageInto(std::string_view line, ParsedMessage& out);

// Appends an event line ("!", the code, the text with each line feed made a space)
// without building a DeviceMessage.
void appendEvent(std::string& out, std::int64_t code, std::string_view text, bool useChecksum);

}  // namespace varn::SerialProtocol

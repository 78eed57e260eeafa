// libFuzzer target over the rig line splitter and parsers, and the firmware
// emulation that reads what they accept. Checks, beyond "no crash, no hang, no
// sanitizer report":
//  - framing does not depend on how the bytes are cut into chunks;
//  - every accepted line re-encodes (with a checksum) to a line that parses back to
//    the same command or message;
//  - parsing a line agrees with splitting it into fields.
#include "core/rig/LineFramer.hpp"
#include "core/rig/MockArduinoFirmware.hpp"
#include "core/rig/SerialProtocol.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "rig protocol fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace varn;
    if (size == 0) return 0;
    // The first byte picks the chunk size, the rest is the stream.
    const std::size_t chunk = 1 + data[0] % 64;
    const ByteView stream(data + 1, size - 1);

    LineFramer whole;
    const std::vector<std::string> lines = whole.feed(stream);

    LineFramer chunkedFramer;
    std::vector<std::string> chunked;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        const std::size_t n = std::min(chunk, stream.size() - at);
        chunkedFramer.feed(stream.subspan(at, n), [&](std::string_view line) { chunked.emplace_back(line); });
    }
    check(lines == chunked, "framing depends on chunking");
    check(whole.buffer() == chunkedFramer.buffer(), "partial line depends on chunking");

    for (const std::string& line : lines) {
        check(!line.empty(), "empty line handed out");
        check(line.size() <= 3 * LineFramer::defaultMaxLineBytes, "line longer than the limit allows");
        const auto fields = SerialProtocol::splitFields(line);
        if (fields) check(!fields->empty(), "accepted line without fields");

        if (const auto message = SerialProtocol::parseMessage(line)) {
            check(fields.has_value(), "message parsed from a dropped line");
            const std::string again = SerialProtocol::encodeMessage(*message, true);
            const auto reparsed = SerialProtocol::parseMessage(std::string_view(again).substr(0, again.size() - 1));
            check(reparsed == message, "message does not survive a round trip");
        }
        if (const auto command = SerialProtocol::parseCommand(line)) {
            check(fields.has_value(), "command parsed from a dropped line");
            const std::string again = SerialProtocol::encodeCommand(*command, false);
            check(SerialProtocol::parseCommand(again) == command, "command does not survive a round trip");
        }
    }

    // The firmware reads the same stream and runs on it: extreme rates, positions
    // and sequence numbers must not overflow anything.
    MockArduinoFirmware firmware(100, 100, 0.2, 50, false, 5, 100, 30, 0, 0);
    firmware.receive(stream);
    for (int i = 0; i < 4; ++i) firmware.tick(1.0 / 60);
    firmware.sendStatus();
    const Bytes out = firmware.drainOutbox();
    LineFramer replies;
    replies.feed(ByteView(out), [&](std::string_view line) {
        check(SerialProtocol::parseMessage(line).has_value(), "firmware wrote a line the host cannot parse");
    });
    return 0;
}

#include "Varn/serial/PosixSerialTransport.hpp"

#include "Varn/serial/SerialLineConfig.hpp"
#include "core/base/Log.hpp"
#include "core/rig/SerialProtocol.hpp"
#include "tests/serial/PtyPair.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace varn {
namespace {

using testing::PtyPair;
using testing::waitUntil;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

class PosixSerialTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal available";
    }

    // Collects what drainInbound hands on, waiting until `count` bytes arrived.
    std::string receive(PosixSerialTransport& t, size_t count)
    {
        std::string got;
        t.onReceive = [&](ByteView bytes) { got.append(bytes.begin(), bytes.end()); };
        waitUntil([&] {
            t.drainInbound();
            return got.size() >= count;
        });
        t.onReceive = nullptr;
        return got;
    }

    PtyPair pty;
};

TEST_F(PosixSerialTransportTest, OpensRawAtTheRigRateAndCarriesBytesBothWays)
{
    PosixSerialTransport t(pty.slavePath(), 250000);
    t.openPort();
    ASSERT_TRUE(t.isOpen()) << t.lastOpenError().value_or("");
    EXPECT_FALSE(t.lastOpenError());
    EXPECT_EQ(t.lineBaud(), 250000u);
    EXPECT_FALSE(t.speedFallbackNote());

    // Raw: no CR/LF translation either way, no echo.
    t.sendBytes(bytesOf("EN 1\nV 10 -5 1\n"));
    EXPECT_EQ(pty.readAvailable(), "EN 1\nV 10 -5 1\n");
    pty.write("S 100 -20 1 0 7\r\nA 3\n");
    EXPECT_EQ(receive(t, 20), "S 100 -20 1 0 7\r\nA 3\n");

    // A second open changes nothing and keeps the one reader.
    t.openPort();
    EXPECT_TRUE(t.isOpen());
    pty.write("x");
    EXPECT_EQ(receive(t, 1), "x");
}

TEST_F(PosixSerialTransportTest, OpenFailuresLeaveTheTransportClosed)
{
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {"/nonexistent/ttyACM9", std::strerror(ENOENT)},
        {"/dev/null", std::string("termios/ioctl configuration failed: ") + std::strerror(ENOTTY)},
    };
    for (const auto& c : cases) {
        PosixSerialTransport t(c.path, 250000);
        t.openPort();
        EXPECT_FALSE(t.isOpen()) << c.path;
        EXPECT_EQ(t.lastOpenError().value_or(""), c.error);
        EXPECT_FALSE(t.lastError());
        t.sendBytes(bytesOf("EN 1\n"));  // dropped without a report
        t.closePort();
        t.closePort();
    }
}

TEST_F(PosixSerialTransportTest, PortIsOpenedExclusively)
{
    PosixSerialTransport first(pty.slavePath(), 250000);
    first.openPort();
    ASSERT_TRUE(first.isOpen());

    PosixSerialTransport second(pty.slavePath(), 250000);
    second.openPort();
    EXPECT_FALSE(second.isOpen());
    EXPECT_NE(second.lastOpenError().value_or("").find(std::strerror(EBUSY)), std::string::npos)
        << second.lastOpenError().value_or("");

    first.closePort();
    second.openPort();
    EXPECT_TRUE(second.isOpen()) << second.lastOpenError().value_or("");
}

TEST_F(PosixSerialTransportTest, RefusedRateFallsBackAndSaysSo)
{
    PosixSerialTransport::Options options;
    options.setLineSpeed = [](int, uint32_t) {
        errno = EINVAL;
        return false;
    };
    PosixSerialTransport t(pty.slavePath(), 250000, options);
    t.openPort();
    ASSERT_TRUE(t.isOpen());
    EXPECT_EQ(t.lineBaud(), 230400u);
    ASSERT_TRUE(t.speedFallbackNote());
    EXPECT_NE(t.speedFallbackNote()->find("250000 baud refused"), std::string::npos);
    EXPECT_NE(t.speedFallbackNote()->find("running at 230400 baud"), std::string::npos);
}

TEST(SerialLineSpeedTest, ReportedRateWithinTheUartToleranceIsUsed)
{
    struct Case {
        uint32_t requested;
        std::optional<uint32_t> reported;  // none: the request failed or could not be read back
        bool usable;
    };
    const Case cases[] = {
        {250000, 250000, true},
        {250000, 249600, true},   // a driver rounding to its clock
        {250000, 252525, true},   // 1 % fast
        {250000, 245000, true},   // exactly 2 % slow
        {250000, 255000, true},   // exactly 2 % fast
        {250000, 244999, false},  // just beyond
        {250000, 255001, false},
        {250000, 230400, false},  // the driver went to a standard rate instead
        {250000, 0, false},
        {250000, std::nullopt, false},
        {0, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SerialLineConfig::reportedSpeedUsable(c.requested, c.reported), c.usable)
            << c.requested << " reported as " << (c.reported ? std::to_string(*c.reported) : "nothing");
    }
}

TEST_F(PosixSerialTransportTest, FailedDiscardAtOpenIsLoggedNotAFailedOpen)
{
    std::vector<log::Entry> logged;
    log::setSink([&](const log::Entry& entry) { logged.push_back(entry); });
    PosixSerialTransport::Options options;
    options.discardPending = [](int) {
        errno = EIO;
        return false;
    };
    PosixSerialTransport t(pty.slavePath(), 250000, options);
    t.openPort();
    log::setSink(nullptr);

    EXPECT_TRUE(t.isOpen()) << t.lastOpenError().value_or("");
    EXPECT_FALSE(t.lastOpenError());
    const bool warned = std::any_of(logged.begin(), logged.end(), [](const log::Entry& e) {
        return e.level == log::Level::Warning && e.message.find(strerror(EIO)) != std::string::npos;
    });
    EXPECT_TRUE(warned);
}

TEST_F(PosixSerialTransportTest, HangUpIsAReadFailure)
{
    PosixSerialTransport t(pty.slavePath(), 250000);
    t.openPort();
    ASSERT_TRUE(t.isOpen());
    pty.write("S 1 2 1 0 0\n");
    ASSERT_TRUE(waitUntil([&] { return t.totalBytesReceived() == 12; }));

    pty.closeMaster();
    ASSERT_TRUE(waitUntil([&] { return !t.isOpen(); }));
    ASSERT_TRUE(t.lastError());
    EXPECT_EQ(t.lastError()->rfind("read failed: ", 0), 0u) << *t.lastError();

    // Bytes buffered before the failure can still be drained; sends are dropped.
    std::string got;
    t.onReceive = [&](ByteView b) { got.append(b.begin(), b.end()); };
    t.drainInbound();
    EXPECT_EQ(got, "S 1 2 1 0 0\n");
    t.sendBytes(bytesOf("V 0 0 1\n"));
    t.closePort();
    EXPECT_FALSE(t.isOpen());
}

TEST_F(PosixSerialTransportTest, StalledTransmitFailsAfterFiveTimeoutsAndRestartsTheLine)
{
    PosixSerialTransport t(pty.slavePath(), 250000);
    t.openPort();
    ASSERT_TRUE(t.isOpen());

    // Nobody reads the master: fill the pty until a send times out part-way.
    const Bytes big(1 << 20, 'a');
    t.sendBytes(big);
    EXPECT_EQ(t.consecutiveSendTimeouts(), 1);
    EXPECT_TRUE(t.isOpen());

    // An empty send counts as written and resets the count.
    t.sendBytes({});
    EXPECT_EQ(t.consecutiveSendTimeouts(), 0);

    // The next line must not be glued onto the stub left on the wire, and the stub must
    // end so that the rig refuses it.
    std::string wire;
    while (true) {
        const std::string chunk = pty.readAvailable(200);
        if (chunk.empty()) break;
        wire += chunk;
    }
    ASSERT_FALSE(wire.empty());
    EXPECT_NE(wire.back(), '\n');
    t.sendBytes(bytesOf("V 1 2 3\n"));
    EXPECT_EQ(pty.readAvailable(), std::string(SerialProtocol::stubTerminator) + "V 1 2 3\n");
    t.sendBytes(bytesOf("V 1 2 4\n"));
    EXPECT_EQ(pty.readAvailable(), "V 1 2 4\n");

    for (int i = 1; i <= 4; ++i) {
        t.sendBytes(big);
        EXPECT_EQ(t.consecutiveSendTimeouts(), i);
        EXPECT_TRUE(t.isOpen());
    }
    t.sendBytes(big);
    EXPECT_FALSE(t.isOpen());
    EXPECT_EQ(t.lastError().value_or(""), "write stalled: POLLOUT timed out on 5 consecutive sends (TX wedged)");

    // The first failure text stays; nothing more is written.
    pty.readAvailable(200);
    t.sendBytes(bytesOf("V 0 0 9\n"));
    EXPECT_EQ(pty.readAvailable(100), "");
    EXPECT_EQ(t.lastError().value_or(""), "write stalled: POLLOUT timed out on 5 consecutive sends (TX wedged)");

    // A fresh open clears the failure.
    t.closePort();
    t.openPort();
    EXPECT_TRUE(t.isOpen());
    EXPECT_FALSE(t.lastError());
    EXPECT_EQ(t.consecutiveSendTimeouts(), 0);
}

TEST_F(PosixSerialTransportTest, InboundKeepsTheNewest65536Bytes)
{
    PosixSerialTransport t(pty.slavePath(), 250000);
    t.openPort();
    ASSERT_TRUE(t.isOpen());

    std::string sent;
    for (int i = 0; sent.size() < 70000; ++i) sent += std::to_string(i) + ',';
    sent.resize(70000);
    std::thread writer([&] { pty.write(sent); });
    ASSERT_TRUE(waitUntil([&] { return t.totalBytesReceived() == sent.size(); }));
    writer.join();

    size_t calls = 0;
    std::string got;
    t.onReceive = [&](ByteView b) {
        ++calls;
        got.append(b.begin(), b.end());
    };
    t.drainInbound();
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(got, sent.substr(sent.size() - PosixSerialTransport::kInboundLimit));

    // Nothing buffered: the handler is not called. No handler: the bytes are discarded.
    t.drainInbound();
    EXPECT_EQ(calls, 1u);
    pty.write("abc");
    ASSERT_TRUE(waitUntil([&] { return t.totalBytesReceived() == sent.size() + 3; }));
    t.onReceive = nullptr;
    t.drainInbound();
}

TEST_F(PosixSerialTransportTest, CloseDiscardsUndrainedBytesAndIsIdempotent)
{
    PosixSerialTransport never("/nonexistent", 250000);
    never.closePort();

    PosixSerialTransport t(pty.slavePath(), 250000);
    t.openPort();
    ASSERT_TRUE(t.isOpen());
    pty.write("S 1 1 1 0 0\n");
    ASSERT_TRUE(waitUntil([&] { return t.totalBytesReceived() == 12; }));
    t.closePort();
    t.closePort();
    EXPECT_FALSE(t.isOpen());
    EXPECT_EQ(t.lineBaud(), 0u);

    bool called = false;
    t.onReceive = [&](ByteView) { called = true; };
    t.drainInbound();
    EXPECT_FALSE(called);
    t.sendBytes(bytesOf("V 0 0 1\n"));
    EXPECT_EQ(pty.readAvailable(100), "");
}

// A far end that has not read what a port wrote before it closed (more than a
// pseudo-terminal's line discipline holds, as a busy rig or an adapter's own buffer would
// leave it) still gets all of it when the port is opened again at once: the open discards
// only what was received, never what waits to be sent.
TEST_F(PosixSerialTransportTest, AReopenKeepsWhatTheClosedPortWroteAndTheFarEndHasNotRead)
{
    std::vector<std::string> lines;
    for (int seq = 1; lines.size() * 12 < 6000; ++seq) lines.push_back("V 120 -35 " + std::to_string(seq) + "\n");
    lines.push_back("V 0 0 999\n");
    std::string written;
    {
        PosixSerialTransport first(pty.slavePath(), 250000);
        first.openPort();
        ASSERT_TRUE(first.isOpen());
        for (const std::string& line : lines) {
            first.sendBytes(bytesOf(line));
            written += line;
        }
        ASSERT_EQ(first.consecutiveSendTimeouts(), 0);
        first.closeDrained(nullptr);
    }
    PosixSerialTransport second(pty.slavePath(), 250000);
    second.openPort();
    ASSERT_TRUE(second.isOpen());
    EXPECT_EQ(pty.readAvailable(), written);
}

// The close waits for the far end to confirm the last line, and no longer than its limit for
// one that never does, which it logs.
TEST_F(PosixSerialTransportTest, AConfirmedCloseWaitsForTheFarEndsAnswer)
{
    for (const bool answering : {true, false}) {
        SCOPED_TRACE(answering ? "answering" : "silent");
        std::vector<log::Entry> logged;
        log::setSink([&](const log::Entry& entry) { logged.push_back(entry); });
        PosixSerialTransport t(pty.slavePath(), 250000);
        t.openPort();
        ASSERT_TRUE(t.isOpen());
        std::atomic<bool> answered{false};
        std::thread farEnd([&] {
            std::string heard;
            while (heard.find("V 0 0 7\n") == std::string::npos) {
                const std::string more = pty.readAvailable(1000);
                if (more.empty()) return;
                heard += more;
            }
            if (!answering) return;
            answered = true;
            pty.write("S 0 0 1 0 6\nS 0 0 1 0 7\n");
        });
        t.sendBytes(bytesOf("V 0 0 7\n"));
        bool closed = false;
        t.closeConfirmed({"V 0 0 7", [](ByteView bytes) {
                              const std::string text(bytes.begin(), bytes.end());
                              return text.find("S 0 0 1 0 7\n") != std::string::npos;
                          }},
                         [&] { closed = true; });
        // Only the far end's answer lets an answering far end's port go.
        EXPECT_EQ(answered.load(), answering);
        farEnd.join();
        log::setSink(nullptr);
        EXPECT_TRUE(closed);
        EXPECT_FALSE(t.isOpen());
        const bool warned = std::any_of(logged.begin(), logged.end(), [](const log::Entry& e) {
            return e.level == log::Level::Warning && e.message.find("did not confirm 'V 0 0 7'") != std::string::npos;
        });
        EXPECT_EQ(warned, !answering);
    }
}

TEST_F(PosixSerialTransportTest, DestroyingAnOpenTransportStopsItsReader)
{
    auto t = std::make_shared<PosixSerialTransport>(pty.slavePath(), 250000);
    t->openPort();
    ASSERT_TRUE(t->isOpen());
    t.reset();
    // The node is free again.
    PosixSerialTransport again(pty.slavePath(), 250000);
    again.openPort();
    EXPECT_TRUE(again.isOpen());
}

}  // namespace
}  // namespace varn

// Rig link benchmarks: framing and parsing received bytes, and one step of the
// emulated chain (link client, emulated transport, firmware emulation, stepper
// model). Heap allocations are counted through the global operator new and
// reported per item.
#include "core/rig/LineFramer.hpp"
#include "core/rig/SerialMotorBackend.hpp"
#include "core/rig/SerialProtocol.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {

// Each receive benchmark builds its text once, runs it through the code under test before timing,
// then takes the allocation count before and after the timed loop, so buffers that grow on first
// use stay out of the figure. The chain step follows the same warm, snapshot, time, divide order
// with simulated ticks instead of text. The velocity encoder reports speed only. The counter is
// shared by the whole process, so allocations made on another thread during a timed loop would be
// counted too.
std::atomic<long> allocationCount{0};

}  // namespace

// The default array form of new forwards here, so arrays are counted as well. The counter is
// constant-initialised, which makes calls from static initialisers before main valid.
void* operator new(std::size_t size)
{
    // Relaxed order is enough because the count guards no other data.
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, so a zero size asks for one byte and null can only mean failure.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
// Sized deallocation must also end in free, because the memory came from malloc.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace varn {
namespace {

// What the host receives from a rig: mostly status frames, an acknowledgement for
// every velocity line, now and then an event; cut into arbitrary chunks.
std::string receivedTraffic(int lines)
{
    std::string text;
    for (int i = 0; i < lines; ++i) {
        switch (i % 10) {
        case 3:
        case 7: text += "A " + std::to_string(1000 + i) + "\n"; break;
        case 9: text += i % 20 == 9 ? "! 2 slip-risk: over-demand\n" : "A 0\n"; break;
        default: text += "S " + std::to_string(123456 + i) + " -" + std::to_string(4321 + i) + " 1 0 " +
                         std::to_string(1000 + i) + "\r\n";
        }
    }
    return text;
}

void BM_FrameAndParseReceivedLines(benchmark::State& state)
{
    constexpr int lines = 1000;
    const std::string text = receivedTraffic(lines);
    // The view borrows the string's memory, so text must stay alive and unchanged while it is in
    // use.
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const std::size_t chunk = static_cast<std::size_t>(state.range(0));
    LineFramer framer;
    // One message object is reused for all lines, so the parser can write into it instead of
    // returning a new one.
    SerialProtocol::ParsedMessage message;
    std::int64_t parsed = 0;
    auto feedAll = [&] {
        // The chunk must be above zero or the loop would not advance. The last piece is cut to
        // what remains. Since the text ends in a newline, each pass starts at a line boundary.
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            framer.feed(bytes.subspan(at, std::min(chunk, bytes.size() - at)), [&](std::string_view line) {
                // Adding 1 lets a kind whose value is 0 change the sum too.
                if (auto kind = SerialProtocol::parseMessageInto(line, message))
                    parsed += static_cast<std::int64_t>(*kind) + 1;
            });
        }
    };
    feedAll();  // warm
    const long before = allocationCount.load();
    for (auto _ : state) {
        feedAll();
        benchmark::DoNotOptimize(parsed);
    }
    // Read before the counters are filled in, so that reporting adds nothing to the figure.
    const long allocations = allocationCount.load() - before;
    state.SetItemsProcessed(state.iterations() * lines);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    // For example, 2000 allocations in 10 iterations of 1000 lines give 0.2.
    state.counters["allocs/line"] =
        benchmark::Counter(static_cast<double>(allocations) / (static_cast<double>(state.iterations()) * lines));
}
BENCHMARK(BM_FrameAndParseReceivedLines)->Arg(64)->Arg(4096);

// The by-value reader, for comparison.
void BM_FrameAndParseStatusOnly(benchmark::State& state)
{
    std::string text;
    constexpr int lines = 1000;
    for (int i = 0; i < lines; ++i) text += "S " + std::to_string(123456 + i) + " -4321 1 0 " + std::to_string(i) + "\n";
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    LineFramer framer;
    std::int64_t sum = 0;
    auto feedAll = [&] {
        for (std::size_t at = 0; at < bytes.size(); at += 64) {
            framer.feed(bytes.subspan(at, std::min<std::size_t>(64, bytes.size() - at)), [&](std::string_view line) {
                // The status pointer is used without a check, which relies on the text holding
                // status lines only.
                if (auto m = SerialProtocol::parseMessage(line)) sum += m->get<DeviceMessage::Status>()->seq;
            });
        }
    };
    feedAll();
    const long before = allocationCount.load();
    for (auto _ : state) {
        feedAll();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * lines);
    state.counters["allocs/line"] = benchmark::Counter(static_cast<double>(allocationCount.load() - before) /
                                                       (static_cast<double>(state.iterations()) * lines));
}
BENCHMARK(BM_FrameAndParseStatusOnly);

void BM_LinkClientReceive(benchmark::State& state)
{
    // The whole receive path of the client: framing, parsing, applying the lines.
    auto rig = SerialMotorBackend::makeMockRig(1, 100, 100, 0, 0.2, 200, 30, 50);
    SerialLinkClient& client = *rig->client();
    constexpr int lines = 1000;
    const std::string text = receivedTraffic(lines);
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    double t = 0;
    client.receive(bytes, t);
    const long before = allocationCount.load();
    for (auto _ : state) {
        for (std::size_t at = 0; at < bytes.size(); at += 64) {
            // Time moves on 1 ms per chunk and carries over between iterations, so the client does
            // not see it jump back.
            t += 0.001;
            client.receive(bytes.subspan(at, std::min<std::size_t>(64, bytes.size() - at)), t);
        }
    }
    state.SetItemsProcessed(state.iterations() * lines);
    state.counters["allocs/line"] = benchmark::Counter(static_cast<double>(allocationCount.load() - before) /
                                                       (static_cast<double>(state.iterations()) * lines));
}
BENCHMARK(BM_LinkClientReceive);

void BM_EmulatedChainStep(benchmark::State& state)
{
    auto rig = SerialMotorBackend::makeMockRig(1, 100, 100, 0, 0.2, 200, 30, 50);
    const double dt = 1.0 / 60;
    long tick = 0;
    auto stepOnce = [&] {
        // A slow sweep that keeps both axes moving and the watchdog fed.
        const double phase = static_cast<double>(tick++ % 600) / 600.0;
        // Ticks 0 to 299 drive one way and 300 to 599 the other, 5 simulated seconds each, so the
        // commanded travel cancels out over a cycle. The 1200 warm-up steps are two full cycles,
        // and timing starts at phase 0.
        rig->setVelocity(phase < 0.5 ? 20 : -20, phase < 0.5 ? 5 : -5);
        rig->step(dt);
    };
    for (int i = 0; i < 1200; ++i) stepOnce();  // warm
    const long before = allocationCount.load();
    for (auto _ : state) stepOnce();
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs/step"] = benchmark::Counter(static_cast<double>(allocationCount.load() - before) /
                                                       static_cast<double>(state.iterations()));
    benchmark::DoNotOptimize(rig->panAngleDeg());
}
BENCHMARK(BM_EmulatedChainStep);

void BM_EncodeVelocityLine(benchmark::State& state)
{
    std::string line;
    // clear() keeps the capacity, so the buffer is reused from one iteration to the next.
    line.reserve(64);
    std::int64_t seq = 0;
    for (auto _ : state) {
        line.clear();
        // The rising sequence number makes each encoded line differ from the one before.
        SerialProtocol::appendCommand(line, HostCommand::velocity(-12345, 6789, ++seq), false);
        benchmark::DoNotOptimize(line.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeVelocityLine);

}  // namespace
}  // namespace varn

BENCHMARK_MAIN();

// The MIDI read path's core work per delivery: parsing a burst of encoder bytes and
// running each message through a controller-sized map. A fast-spun encoder sends
// several hundred control changes a second; this must stay far below a millisecond.
#include "core/midi/MidiMap.hpp"
#include "core/midi/MidiParser.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using varn::MidiAction;
using varn::MidiMap;
using varn::MidiSourceID;

MidiMap controllerMap()
{
    MidiMap map;
    map.bindings.emplace_back(MidiAction::Kind::panRigJog, MidiSourceID::cc(16), varn::JogMode::automatic);
    map.bindings.emplace_back(MidiAction::Kind::tiltRigJog, MidiSourceID::cc(17), varn::JogMode::automatic);
    map.bindings.emplace_back(MidiAction::Kind::panTrimJog, MidiSourceID::cc(18), varn::JogMode::automatic);
    map.bindings.emplace_back(MidiAction::Kind::tiltTrimJog, MidiSourceID::cc(19), varn::JogMode::automatic);
    for (int i = 0; i < 4; ++i) {
        map.bindings.emplace_back(MidiAction::storeSlot(i), MidiSourceID::note(uint8_t(36 + i)), varn::JogMode::automatic);
        map.bindings.emplace_back(MidiAction::recallSlot(i), MidiSourceID::note(uint8_t(40 + i)), varn::JogMode::automatic);
    }
    map.bindings.emplace_back(MidiAction::Kind::eStop, MidiSourceID::note(48), varn::JogMode::automatic);
    map.bindings.emplace_back(MidiAction::Kind::trackToggle, MidiSourceID::note(49), varn::JogMode::automatic);
    return map;
}

// One delivery of 32 encoder detents with running status, clock bytes mixed in.
std::vector<uint8_t> encoderBurst()
{
    std::vector<uint8_t> bytes = {0xB0};
    for (int i = 0; i < 32; ++i) {
        bytes.push_back(16);
        bytes.push_back(i % 2 ? 1 : 127);
        if (i % 8 == 0) bytes.push_back(0xF8);
    }
    return bytes;
}

void BM_ParseAndDispatchDelivery(benchmark::State& state)
{
    MidiMap map = controllerMap();
    varn::MidiParser parser;
    const auto bytes = encoderBurst();
    size_t events = 0;
    for (auto _ : state) {
        for (const auto& message : parser.parse(bytes)) events += map.dispatch(message).size();
        benchmark::DoNotOptimize(events);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 32);
}
BENCHMARK(BM_ParseAndDispatchDelivery);

void BM_FeedByte(benchmark::State& state)
{
    varn::MidiParser parser;
    const auto bytes = encoderBurst();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(parser.feed(bytes[i]));
        if (++i == bytes.size()) i = 1;  // keep running status
    }
}
BENCHMARK(BM_FeedByte);

}  // namespace

BENCHMARK_MAIN();

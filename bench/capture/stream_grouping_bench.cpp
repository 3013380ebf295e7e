// Choosing among the directions of a capture as the number of address pairs grows: the streams
// of each direction are grouped by a hash of its two endpoints, so the time per stream stays the
// same from a thousand directions to a hundred thousand (a capture of 40,000 pairs once took
// 2 s, and 120,000 took 20 s). Each run also times the refusal that lists the streams when no
// direction is chosen.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "capture/capture_contents.h"
#include "capture/stream_choice.h"
#include "formats/format_error.h"

namespace {

using namespace kt46va::capture;

// count streams of 3 packets each, every one from an address and port of its own to one
// receiver, as a capture of count address pairs gives them.
CaptureContents Directions(std::int64_t count) {
    CaptureContents contents;
    for (std::int64_t n = 0; n < count; ++n) {
        RtpStream& stream = contents.streams.emplace_back();
        stream.key.ssrc = static_cast<std::uint32_t>(n);
        stream.key.source.address = {198, 51, static_cast<std::uint8_t>(n >> 8),
                                     static_cast<std::uint8_t>(n)};
        stream.key.source.port = static_cast<std::uint16_t>(1024 + n % 60000);
        stream.key.destination.address = {192, 0, 2, 20};
        stream.key.destination.port = 16386;
        for (std::uint16_t sequence = 0; sequence < 3; ++sequence) {
            StreamPacket& packet = stream.packets.emplace_back();
            packet.sequence = sequence;
            packet.payloadType = kG729PayloadType;
        }
    }
    return contents;
}

void GroupEveryDirection(benchmark::State& state) {
    CaptureContents contents = Directions(state.range(0));
    StreamChoice all;
    all.all = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ChooseDirections(contents, all, "call.pcap"));
    }
    state.SetComplexityN(state.range(0));
    state.counters["directions"] = static_cast<double>(state.range(0));
}

void RefuseWithoutAChoice(benchmark::State& state) {
    CaptureContents contents = Directions(state.range(0));
    for (auto _ : state) {
        try {
            ChooseDirections(contents, {}, "call.pcap");
        } catch (const kt46va::formats::FormatError& error) {
            benchmark::DoNotOptimize(error.what());
        }
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(GroupEveryDirection)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(RefuseWithoutAChoice)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();

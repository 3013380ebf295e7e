// Cost of coding real speech, side by side with the speech codecs a user would pick instead.
// Every time is CPU time per 10 ms of audio (codecs with 20 ms frames count half a frame).
// After the runs a summary prints each codec's times, our ratios against each, channels per
// core (one full-duplex channel: one encode and one decode per 10 ms) and how throughput
// grows with one instance per thread. The other codecs are compiled in when CMake found them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "interface/codec_instance.h"
#include "kt46va32.h"
#include "kt46va32ext.h"
#include "test_support.h"

#if KT46VA_BENCH_OPUS
#include <opus/opus.h>
#endif
#if KT46VA_BENCH_SPEEX
#include <speex/speex.h>
#endif
#if KT46VA_BENCH_GSM
#include <gsm.h>
#endif

namespace {

using Samples = std::vector<int16_t>;

const Samples& Speech() {
    static const Samples speech = kt46va_test::SpeechClip();
    return speech;
}

const std::vector<uint8_t>& OurStream() {
    static const std::vector<uint8_t> stream = [] {
        kt46va_test::OpenCodec codec;
        return kt46va_test::EncodeAll(codec.get(), Speech());
    }();
    return stream;
}

// Counters every codec's benchmark reports: the audio one iteration codes, in ms.
void CountAudio(benchmark::State& state, int frameMs) {
    state.SetItemsProcessed(state.iterations());
    state.counters["audio_ms"] = frameMs;
}

// --- kt46va32 ---

void OurEncode(benchmark::State& state) {
    const Samples& speech = Speech();
    const size_t frames = speech.size() / KT46VA_FRAME_SAMPLES;
    kt46va_test::OpenCodec codec;
    uint8_t frame[KT46VA_FRAME_BYTES];
    int32_t count = 0;
    size_t next = 0;
    for (auto _ : state) {
        KT46VA_SpeechEncode(codec.get(), &speech[next * KT46VA_FRAME_SAMPLES], frame, &count);
        benchmark::DoNotOptimize(frame);
        next = (next + 1) % frames;
    }
    CountAudio(state, 10);
    state.counters["instance_bytes"] = sizeof(kt46va::CodecInstance);
}

// The encoder at a higher level, through the companion library.
void OurEncodeAtLevel(benchmark::State& state, int32_t level) {
    const Samples& speech = Speech();
    const size_t frames = speech.size() / KT46VA_FRAME_SAMPLES;
    KT46VAX_Handle codec = nullptr;
    if (KT46VAX_CodecOpen(&codec, level, nullptr, nullptr) != CODEC_OK) {
        state.SkipWithError("open failed");
        return;
    }
    uint8_t frame[KT46VA_FRAME_BYTES];
    int32_t count = 0;
    size_t next = 0;
    for (auto _ : state) {
        KT46VAX_SpeechEncode(codec, &speech[next * KT46VA_FRAME_SAMPLES], frame, &count);
        benchmark::DoNotOptimize(frame);
        next = (next + 1) % frames;
    }
    KT46VAX_CodecClose(codec);
    CountAudio(state, 10);
}

void OurDecode(benchmark::State& state) {
    const std::vector<uint8_t>& stream = OurStream();
    const size_t frames = stream.size() / KT46VA_FRAME_BYTES;
    kt46va_test::OpenCodec codec;
    int16_t samples[KT46VA_FRAME_SAMPLES];
    int32_t count = 0;
    size_t next = 0;
    for (auto _ : state) {
        KT46VA_SpeechDecode(codec.get(), &stream[next * KT46VA_FRAME_BYTES], samples, &count);
        benchmark::DoNotOptimize(samples);
        next = (next + 1) % frames;
    }
    CountAudio(state, 10);
}

// A frame lost after decoded speech: the decoder state after each of a spread of frames of
// the clip is kept, and each iteration puts one back and conceals the next frame. Putting the
// state back (a copy of a few kB) is counted with the concealment, so the time is an upper
// bound.
void OurConceal(benchmark::State& state) {
    const std::vector<uint8_t>& stream = OurStream();
    const size_t frames = stream.size() / KT46VA_FRAME_BYTES;
    constexpr size_t kStates = 64;
    kt46va_test::OpenCodec codec;
    KT46VA_Codec* instance = codec.get();
    std::vector<kt46va::DecoderState> decoded;
    int16_t samples[KT46VA_FRAME_SAMPLES];
    int32_t count = 0;
    for (size_t i = 0; i < frames && decoded.size() < kStates; ++i) {
        KT46VA_SpeechDecode(codec.get(), &stream[i * KT46VA_FRAME_BYTES], samples, &count);
        if (i % (frames / kStates) == frames / kStates - 1) decoded.push_back(instance->decoder);
    }
    size_t next = 0;
    for (auto _ : state) {
        instance->decoder = decoded[next];
        KT46VA_SpeechDecode(codec.get(), nullptr, samples, &count);
        benchmark::DoNotOptimize(samples);
        next = (next + 1) % decoded.size();
    }
    CountAudio(state, 10);
}

// The companion library's receiver on the clip with every 20th frame lost: the standard
// concealment is one decoder, the enhanced one a second decoding of every frame besides.
void OurReceive(benchmark::State& state, int32_t concealment) {
    const std::vector<uint8_t>& stream = OurStream();
    const size_t frames = stream.size() / KT46VA_FRAME_BYTES;
    KT46VAX_ReceiverHandle receiver = nullptr;
    KT46VAX_ReceiverOpen(&receiver, concealment, nullptr, nullptr);
    int16_t samples[KT46VA_FRAME_SAMPLES];
    int32_t count = 0;
    size_t next = 0;
    for (auto _ : state) {
        const uint8_t* frame = next % 20 == 19 ? nullptr : &stream[next * KT46VA_FRAME_BYTES];
        KT46VAX_ReceiverPush(receiver, frame, samples, &count);
        benchmark::DoNotOptimize(samples);
        next = (next + 1) % frames;
    }
    KT46VAX_ReceiverClose(receiver);
    CountAudio(state, 10);
}

// One full-duplex channel per thread, each with its own instance: only the read-only tables
// and the input are shared.
void OurChannelPerThread(benchmark::State& state) {
    const Samples& speech = Speech();
    const std::vector<uint8_t>& stream = OurStream();
    const size_t frames = speech.size() / KT46VA_FRAME_SAMPLES;
    kt46va_test::OpenCodec codec;
    uint8_t frame[KT46VA_FRAME_BYTES];
    int16_t samples[KT46VA_FRAME_SAMPLES];
    int32_t count = 0;
    size_t next = (size_t)state.thread_index() * 97 % frames;
    for (auto _ : state) {
        KT46VA_SpeechEncode(codec.get(), &speech[next * KT46VA_FRAME_SAMPLES], frame, &count);
        KT46VA_SpeechDecode(codec.get(), &stream[next * KT46VA_FRAME_BYTES], samples, &count);
        benchmark::DoNotOptimize(frame);
        benchmark::DoNotOptimize(samples);
        next = (next + 1) % frames;
    }
    state.SetItemsProcessed(state.iterations());
}

// --- libopus: 8 kbit/s, narrowband, VoIP, 20 ms frames ---

#if KT46VA_BENCH_OPUS
constexpr int kOpusFrame = 160;

OpusEncoder* OpenOpusEncoder(int complexity) {
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(8000));
    opus_encoder_ctl(encoder, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_NARROWBAND));
    opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(complexity));
    return encoder;
}

// The clip in Opus packets, each with its length.
std::vector<std::vector<uint8_t>> OpusPackets(int complexity) {
    const Samples& speech = Speech();
    OpusEncoder* encoder = OpenOpusEncoder(complexity);
    std::vector<std::vector<uint8_t>> packets;
    for (size_t at = 0; at + kOpusFrame <= speech.size(); at += kOpusFrame) {
        uint8_t packet[256];
        const int size = opus_encode(encoder, &speech[at], kOpusFrame, packet, sizeof packet);
        packets.emplace_back(packet, packet + std::max(size, 0));
    }
    opus_encoder_destroy(encoder);
    return packets;
}

void OpusEncode(benchmark::State& state, int complexity) {
    const Samples& speech = Speech();
    const size_t frames = speech.size() / kOpusFrame;
    OpusEncoder* encoder = OpenOpusEncoder(complexity);
    uint8_t packet[256];
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            opus_encode(encoder, &speech[next * kOpusFrame], kOpusFrame, packet, sizeof packet));
        next = (next + 1) % frames;
    }
    opus_encoder_destroy(encoder);
    CountAudio(state, 20);
}

void OpusDecode(benchmark::State& state, int complexity) {
    const std::vector<std::vector<uint8_t>> packets = OpusPackets(complexity);
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(8000, 1, &error);
    int16_t samples[kOpusFrame];
    size_t next = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& packet = packets[next];
        benchmark::DoNotOptimize(
            opus_decode(decoder, packet.data(), (int)packet.size(), samples, kOpusFrame, 0));
        next = (next + 1) % packets.size();
    }
    opus_decoder_destroy(decoder);
    CountAudio(state, 20);
}
#endif

// --- libspeex: narrowband, quality 3 (8 kbit/s), 20 ms frames ---

#if KT46VA_BENCH_SPEEX
constexpr int kSpeexFrame = 160;

void* OpenSpeexEncoder() {
    void* encoder = speex_encoder_init(&speex_nb_mode);
    int quality = 3;
    speex_encoder_ctl(encoder, SPEEX_SET_QUALITY, &quality);
    return encoder;
}

std::vector<std::vector<char>> SpeexPackets() {
    Samples speech = Speech();
    void* encoder = OpenSpeexEncoder();
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<std::vector<char>> packets;
    for (size_t at = 0; at + kSpeexFrame <= speech.size(); at += kSpeexFrame) {
        char packet[200];
        speex_bits_reset(&bits);
        speex_encode_int(encoder, &speech[at], &bits);
        const int size = speex_bits_write(&bits, packet, sizeof packet);
        packets.emplace_back(packet, packet + size);
    }
    speex_bits_destroy(&bits);
    speex_encoder_destroy(encoder);
    return packets;
}

void SpeexEncode(benchmark::State& state) {
    Samples speech = Speech();  // speex_encode_int takes a non-const pointer
    const size_t frames = speech.size() / kSpeexFrame;
    void* encoder = OpenSpeexEncoder();
    SpeexBits bits;
    speex_bits_init(&bits);
    char packet[200];
    size_t next = 0;
    for (auto _ : state) {
        speex_bits_reset(&bits);
        speex_encode_int(encoder, &speech[next * kSpeexFrame], &bits);
        benchmark::DoNotOptimize(speex_bits_write(&bits, packet, sizeof packet));
        next = (next + 1) % frames;
    }
    speex_bits_destroy(&bits);
    speex_encoder_destroy(encoder);
    CountAudio(state, 20);
}

void SpeexDecode(benchmark::State& state) {
    std::vector<std::vector<char>> packets = SpeexPackets();
    void* decoder = speex_decoder_init(&speex_nb_mode);
    SpeexBits bits;
    speex_bits_init(&bits);
    int16_t samples[kSpeexFrame];
    size_t next = 0;
    for (auto _ : state) {
        std::vector<char>& packet = packets[next];
        speex_bits_read_from(&bits, packet.data(), (int)packet.size());
        speex_decode_int(decoder, &bits, samples);
        benchmark::DoNotOptimize(samples);
        next = (next + 1) % packets.size();
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(decoder);
    CountAudio(state, 20);
}
#endif

// --- libgsm: full rate (13 kbit/s), 20 ms frames ---

#if KT46VA_BENCH_GSM
constexpr int kGsmFrame = 160;

void GsmEncode(benchmark::State& state) {
    Samples speech = Speech();  // gsm_encode takes a non-const pointer
    const size_t frames = speech.size() / kGsmFrame;
    gsm encoder = gsm_create();
    gsm_frame packet;
    size_t next = 0;
    for (auto _ : state) {
        gsm_encode(encoder, &speech[next * kGsmFrame], packet);
        benchmark::DoNotOptimize(packet);
        next = (next + 1) % frames;
    }
    gsm_destroy(encoder);
    CountAudio(state, 20);
}

void GsmDecode(benchmark::State& state) {
    Samples speech = Speech();
    const size_t frames = speech.size() / kGsmFrame;
    std::vector<gsm_frame> packets(frames);
    gsm encoder = gsm_create();
    for (size_t i = 0; i < frames; ++i) gsm_encode(encoder, &speech[i * kGsmFrame], packets[i]);
    gsm_destroy(encoder);
    gsm decoder = gsm_create();
    gsm_signal samples[kGsmFrame];
    size_t next = 0;
    for (auto _ : state) {
        gsm_decode(decoder, packets[next], samples);
        benchmark::DoNotOptimize(samples);
        next = (next + 1) % frames;
    }
    gsm_destroy(decoder);
    CountAudio(state, 20);
}
#endif

// --- summary ---

// Collects CPU time per 10 ms of every codec and the throughput of the threaded runs, and
// prints the comparison once all benchmarks have run.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.run_name.function_name;
            if (name == "channels_per_thread") {
                threaded_[(int)run.threads] = run.counters.at("items_per_second").value;
                continue;
            }
            const double seconds =
                run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const double audioMs =
                run.counters.count("audio_ms") ? run.counters.at("audio_ms").value : 10.0;
            microsPer10Ms_[name] = seconds * 1e6 * 10.0 / audioMs;
        }
    }

    void PrintSummary() const {
        std::printf("\nCPU time per 10 ms of speech, one core\n");
        std::printf("%-26s %10s %10s %14s\n", "codec", "encode us", "decode us", "channels/core");
        const char* codecs[][2] = {{"kt46va32", "kt46va32 (G.729A 8 kbit/s)"},
                                   {"opus_c0", "Opus 8 kbit/s NB, c0"},
                                   {"opus_c10", "Opus 8 kbit/s NB, c10"},
                                   {"speex_q3", "Speex NB q3 (8 kbit/s)"},
                                   {"gsm", "GSM full rate (13 kbit/s)"}};
        for (const auto& codec : codecs) {
            const double encode = Time("encode/", codec[0]);
            const double decode = Time("decode/", codec[0]);
            if (encode <= 0 || decode <= 0) {
                std::printf("%-26s %10s %10s %14s\n", codec[1], "-", "-", "not built");
                continue;
            }
            std::printf("%-26s %10.2f %10.2f %14.0f\n", codec[1], encode, decode,
                        10000.0 / (encode + decode));
        }
        const double ourEncode = Time("encode/", "kt46va32");
        const double ourDecode = Time("decode/", "kt46va32");
        const double ourConceal = Time("conceal/", "kt46va32");
        if (ourConceal > 0) {
            std::printf("%-26s %10s %10.2f   (decode / conceal = %.2f)\n", "kt46va32 lost frame",
                        "", ourConceal, ourDecode / ourConceal);
        }
        const double standardReceive = Time("receive/", "standard");
        const double enhancedReceive = Time("receive/", "enhanced");
        if (standardReceive > 0 && enhancedReceive > 0) {
            std::printf("%-26s %10s %10.2f   (standard concealment %.2f, 5 %% lost)\n",
                        "receiver, enhanced", "", enhancedReceive, standardReceive);
        }
        for (int32_t level = KT46VAX_LEVEL_HIGH; level < KT46VAX_LEVEL_COUNT; ++level) {
            const std::string name = std::string("kt46va32_") + KT46VAX_LevelName(level);
            const double encode = Time("encode/", name.c_str());
            if (encode > 0 && ourEncode > 0) {
                std::printf("%-26s %10.2f %10s   (%.2f times the standard level's encoder)\n",
                            (std::string("kt46va32 level ") + KT46VAX_LevelName(level)).c_str(),
                            encode, "", encode / ourEncode);
            }
        }
        std::printf("\nHow many times as fast kt46va32 is (their time / ours)\n");
        std::printf("%-26s %10s %10s\n", "against", "encode", "decode");
        for (const auto& codec : codecs) {
            const double encode = Time("encode/", codec[0]);
            const double decode = Time("decode/", codec[0]);
            if (&codec == &codecs[0] || encode <= 0 || decode <= 0) continue;
            std::printf("%-26s %10.2f %10.2f\n", codec[1], encode / ourEncode, decode / ourDecode);
        }
        std::printf("\nState of one channel: kt46va32 instance %zu bytes (encoder and decoder)\n",
                    sizeof(kt46va::CodecInstance));
#if KT46VA_BENCH_OPUS
        std::printf("libopus, mono: encoder %d bytes + decoder %d bytes = %d bytes\n",
                    opus_encoder_get_size(1), opus_decoder_get_size(1),
                    opus_encoder_get_size(1) + opus_decoder_get_size(1));
#endif
        if (!threaded_.empty()) {
            std::printf("\nOne kt46va32 full-duplex channel per thread (%u hardware threads)\n",
                        std::thread::hardware_concurrency());
            std::printf("%8s %16s %12s\n", "threads", "frames/s total", "efficiency");
            const double single = threaded_.begin()->second;
            for (const auto& [threads, perSecond] : threaded_) {
                std::printf("%8d %16.0f %11.0f%%\n", threads, perSecond,
                            100.0 * perSecond / (threads * single));
            }
        }
    }

private:
    double Time(const std::string& kind, const std::string& codec) const {
        const auto found = microsPer10Ms_.find(kind + codec);
        return found == microsPer10Ms_.end() ? 0.0 : found->second;
    }

    std::map<std::string, double> microsPer10Ms_;
    std::map<int, double> threaded_;
};

void RegisterAll() {
    benchmark::RegisterBenchmark("encode/kt46va32", OurEncode);
    for (int32_t level = KT46VAX_LEVEL_HIGH; level < KT46VAX_LEVEL_COUNT; ++level) {
        const std::string name = std::string("encode/kt46va32_") + KT46VAX_LevelName(level);
        benchmark::RegisterBenchmark(name.c_str(), OurEncodeAtLevel, level);
    }
    benchmark::RegisterBenchmark("decode/kt46va32", OurDecode);
    benchmark::RegisterBenchmark("conceal/kt46va32", OurConceal);
    for (int32_t concealment = 0; concealment < KT46VAX_CONCEALMENT_COUNT; ++concealment) {
        const std::string name = std::string("receive/") + KT46VAX_ConcealmentName(concealment);
        benchmark::RegisterBenchmark(name.c_str(), OurReceive, concealment);
    }
#if KT46VA_BENCH_OPUS
    for (int complexity : {0, 10}) {
        const std::string tag = "opus_c" + std::to_string(complexity);
        benchmark::RegisterBenchmark(("encode/" + tag).c_str(), OpusEncode, complexity);
        benchmark::RegisterBenchmark(("decode/" + tag).c_str(), OpusDecode, complexity);
    }
#else
    std::printf("libopus not found at build time: its comparison is skipped\n");
#endif
#if KT46VA_BENCH_SPEEX
    benchmark::RegisterBenchmark("encode/speex_q3", SpeexEncode);
    benchmark::RegisterBenchmark("decode/speex_q3", SpeexDecode);
#else
    std::printf("libspeex not found at build time: its comparison is skipped\n");
#endif
#if KT46VA_BENCH_GSM
    benchmark::RegisterBenchmark("encode/gsm", GsmEncode);
    benchmark::RegisterBenchmark("decode/gsm", GsmDecode);
#else
    std::printf("libgsm not found at build time: its comparison is skipped\n");
#endif
    const int cores = (int)std::max(1u, std::thread::hardware_concurrency());
    benchmark::RegisterBenchmark("channels_per_thread", OurChannelPerThread)
        ->ThreadRange(1, cores)
        ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
    if (Speech().empty()) {
        std::fprintf(stderr, "codec_bench: the speech clip could not be read\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RegisterAll();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}

// Sound quality of each encoder level, beside Opus and Speex at 8 kbit/s: PESQ (narrowband,
// MOS-LQO) of every recording decoded by the unchanged decoder, with the encoder time of each
// level, and the same under loss of 20 ms packets with each codec's own concealment (ours
// through the companion library's receiver, with each of its concealments).
//
// Usage: quality_bench [--pesq PROGRAM] [--quick] [WAV...]
//   WAV: 16-bit mono recordings at 8000 Hz (default: the speech folder given when building).
//   --quick: the first two seconds of the first recording, clean and at 5 % loss, as a smoke
//   run; PESQ is still measured when the program is there.
// Where the PESQ program is missing the table shows only the encoder times, with a message.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/frame_loss.h"
#include "kt46va32ext.h"
#include "test_support.h"

#if KT46VA_BENCH_OPUS
#include <opus/opus.h>
#endif
#if KT46VA_BENCH_SPEEX
#include <speex/speex.h>
#endif

namespace {

using Samples = std::vector<int16_t>;
namespace fs = std::filesystem;

constexpr int kRate = 8000;
constexpr int kFrame = KT46VA_FRAME_SAMPLES;
constexpr int kPacketFrames = 2;  // 20 ms packets
constexpr int kPacketSamples = kPacketFrames * kFrame;
constexpr int kCodecDelay = 40;  // our decoded speech trails the input by the look-ahead
constexpr int kOpusBitRate = 8000;
constexpr int kSpeexQuality = 3;  // the 8 kbit/s mode of the narrowband codec
constexpr int kTimingRuns = 3;    // the encoder time is the least of these

// One packet-loss condition; every method of a recording loses the same packets.
struct LossCondition {
    const char* name;
    double percent;
    bool bursty;
};

const LossCondition kClean = {"clean", 0.0, false};
const LossCondition kLossConditions[] = {
    {"2 %", 2.0, false},   {"5 %", 5.0, false},  {"10 %", 10.0, false},
    {"20 %", 20.0, false}, {"5 % bursts", 5.0, true},
};

std::vector<bool> LossPattern(const LossCondition& condition, size_t packets, uint64_t seed) {
    std::vector<bool> lost(packets, false);
    if (condition.percent <= 0.0) return lost;
    kt46va::audio::FrameLoss loss(condition.percent, condition.bursty, seed);
    for (size_t p = 0; p < packets; ++p) lost[p] = loss.nextFrameLost();
    return lost;
}

// The input padded with silence to whole packets and one packet more, which brings out what
// each codec still holds at the end.
Samples PaddedInput(const Samples& speech) {
    Samples padded = speech;
    padded.resize((speech.size() / kPacketSamples + 2) * kPacketSamples, 0);
    return padded;
}

// The decoded signal from `delay` on, as long as the reference.
Samples Aligned(const Samples& decoded, size_t delay, size_t length) {
    Samples out(length, 0);
    for (size_t n = 0; n < length && n + delay < decoded.size(); ++n) out[n] = decoded[n + delay];
    return out;
}

// The delay of decoded against reference, up to 50 ms: the lag of the largest correlation.
size_t BestLag(const Samples& reference, const Samples& decoded) {
    constexpr size_t kMaxLag = 400;
    size_t best = 0;
    double bestCorrelation = -INFINITY;
    for (size_t lag = 0; lag <= kMaxLag; ++lag) {
        double sum = 0.0;
        for (size_t n = 0; n < reference.size() && n + lag < decoded.size(); ++n) {
            sum += (double)reference[n] * decoded[n + lag];
        }
        if (sum > bestCorrelation) {
            bestCorrelation = sum;
            best = lag;
        }
    }
    return best;
}

// --- kt46va32 through the companion library ---

std::vector<uint8_t> EncodeAtLevel(const Samples& input, int32_t level) {
    KT46VAX_Handle codec = nullptr;
    if (KT46VAX_CodecOpen(&codec, level, nullptr, nullptr) != CODEC_OK) std::abort();
    std::vector<uint8_t> stream(input.size() / kFrame * KT46VA_FRAME_BYTES);
    for (size_t f = 0; f < input.size() / kFrame; ++f) {
        int32_t count = 0;
        KT46VAX_SpeechEncode(codec, &input[f * kFrame], &stream[f * KT46VA_FRAME_BYTES], &count);
    }
    KT46VAX_CodecClose(codec);
    return stream;
}

// The speech that the receiver with the given concealment makes of the stream, packets
// marked in lost missing.
Samples Receive(const std::vector<uint8_t>& stream, const std::vector<bool>& lost,
                int32_t concealment) {
    KT46VAX_ReceiverHandle receiver = nullptr;
    if (KT46VAX_ReceiverOpen(&receiver, concealment, nullptr, nullptr) != CODEC_OK) std::abort();
    Samples out;
    int16_t samples[kFrame];
    int32_t count = 0;
    const size_t frames = stream.size() / KT46VA_FRAME_BYTES;
    for (size_t f = 0; f < frames; ++f) {
        const bool missing = lost[f / kPacketFrames];
        KT46VAX_ReceiverPush(receiver, missing ? nullptr : &stream[f * KT46VA_FRAME_BYTES], samples,
                             &count);
        out.insert(out.end(), samples, samples + count);
    }
    while (KT46VAX_ReceiverFlush(receiver, samples, &count) == CODEC_OK && count > 0) {
        out.insert(out.end(), samples, samples + count);
    }
    KT46VAX_ReceiverClose(receiver);
    return out;
}

// --- the codecs we compare with, 20 ms a packet ---

#if KT46VA_BENCH_OPUS
// Opus at 8 kbit/s, VoIP mode, its default complexity; the decoder's own concealment for a
// lost packet. Gives the
// decoded signal and the encoder's look-ahead, by which it trails the input.
Samples OpusRoundTrip(const Samples& input, const std::vector<bool>& lost, size_t* delay) {
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
    OpusDecoder* decoder = opus_decoder_create(kRate, 1, &error);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(kOpusBitRate));
    opus_int32 lookahead = 0;
    opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&lookahead));
    *delay = (size_t)lookahead;
    Samples out(input.size());
    unsigned char packet[1500];
    for (size_t p = 0; p < input.size() / kPacketSamples; ++p) {
        const int bytes = opus_encode(encoder, &input[p * kPacketSamples], kPacketSamples, packet,
                                      (opus_int32)sizeof packet);
        const bool missing = lost[p];
        const int decoded = opus_decode(decoder, missing ? nullptr : packet, missing ? 0 : bytes,
                                        &out[p * kPacketSamples], kPacketSamples, 0);
        if (decoded != kPacketSamples) std::abort();
    }
    opus_encoder_destroy(encoder);
    opus_decoder_destroy(decoder);
    return out;
}
#endif

#if KT46VA_BENCH_SPEEX
// Speex narrowband in its 8 kbit/s mode, 20 ms frames; its concealment for a lost frame.
Samples SpeexRoundTrip(const Samples& input, const std::vector<bool>& lost, size_t* delay) {
    void* encoder = speex_encoder_init(&speex_nb_mode);
    void* decoder = speex_decoder_init(&speex_nb_mode);
    int quality = kSpeexQuality;
    speex_encoder_ctl(encoder, SPEEX_SET_QUALITY, &quality);
    int lookahead = 0;
    speex_encoder_ctl(encoder, SPEEX_GET_LOOKAHEAD, &lookahead);
    int decoderDelay = 0;
    speex_decoder_ctl(decoder, SPEEX_GET_LOOKAHEAD, &decoderDelay);
    *delay = (size_t)(lookahead + decoderDelay);
    SpeexBits bits;
    speex_bits_init(&bits);
    Samples out(input.size());
    char packet[200];
    for (size_t p = 0; p < input.size() / kPacketSamples; ++p) {
        speex_bits_reset(&bits);
        speex_encode_int(encoder, const_cast<int16_t*>(&input[p * kPacketSamples]), &bits);
        const int bytes = speex_bits_write(&bits, packet, (int)sizeof packet);
        if (lost[p]) {
            speex_decode_int(decoder, nullptr, &out[p * kPacketSamples]);
        } else {
            speex_bits_read_from(&bits, packet, bytes);
            speex_decode_int(decoder, &bits, &out[p * kPacketSamples]);
        }
    }
    speex_bits_destroy(&bits);
    speex_encoder_destroy(encoder);
    speex_decoder_destroy(decoder);
    return out;
}
#endif

// --- PESQ ---

// MOS-LQO of the degraded signal against the reference, or NaN when the program fails.
double Pesq(const std::string& program, const Samples& reference, const Samples& degraded,
            const std::string& work, int job) {
    const std::string ref = work + "/ref-" + std::to_string(job) + ".raw";
    const std::string deg = work + "/deg-" + std::to_string(job) + ".raw";
    for (const auto& [path, signal] : {std::pair{ref, &reference}, std::pair{deg, &degraded}}) {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) return NAN;
        std::fwrite(signal->data(), sizeof(int16_t), signal->size(), file);
        std::fclose(file);
    }
    const std::string command = "'" + program + "' '" + ref + "' '" + deg + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return NAN;
    double mos = NAN;
    if (std::fscanf(pipe, "%lf", &mos) != 1) mos = NAN;
    pclose(pipe);
    return mos;
}

// One row of a table: a method and its scores, one per recording and condition.
struct Row {
    std::string method;
    std::vector<std::vector<double>> scores;  // [condition][recording]
};

struct Stats {
    double mean;
    double worst;
};

Stats Summarize(const std::vector<double>& values) {
    double sum = 0.0;
    double worst = INFINITY;
    for (double v : values) {
        if (std::isnan(v)) return {NAN, NAN};  // not measured
        sum += v;
        worst = std::min(worst, v);
    }
    return {sum / (double)values.size(), worst};
}

// A score to three decimals, or "-" where it was not measured.
std::string Score(double value) {
    if (std::isnan(value)) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// Runs the jobs on a few threads: each PESQ run is a process of its own.
void RunJobs(std::vector<std::function<void(int)>>& jobs) {
    const unsigned threads = std::max(1u, std::min(6u, std::thread::hardware_concurrency()));
    std::mutex lock;
    size_t next = 0;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (;;) {
                size_t job;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    if (next == jobs.size()) return;
                    job = next++;
                }
                jobs[job]((int)job);
            }
        });
    }
    for (std::thread& thread : pool) thread.join();
}

// CPU time of the calling thread, which waits on no other work of the machine.
double ThreadSeconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return (double)now.tv_sec + 1e-9 * (double)now.tv_nsec;
}

// The least CPU time of several runs of the work.
double SecondsOf(int runs, const std::function<void()>& work) {
    double least = INFINITY;
    for (int run = 0; run < runs; ++run) {
        const double start = ThreadSeconds();
        work();
        least = std::min(least, ThreadSeconds() - start);
    }
    return least;
}

// Each level's enhanced concealment against its standard one (the row before it): the
// difference of the means, and on how many recordings the enhanced one scored higher.
void PrintConcealmentGains(const std::vector<Row>& rows,
                           const std::vector<LossCondition>& conditions) {
    std::printf("\nEnhanced against standard concealment: difference of the means (recordings "
                "improved):\n\n| Encoder |");
    for (size_t c = 1; c < conditions.size(); ++c) std::printf(" %s |", conditions[c].name);
    std::printf("\n|---|");
    for (size_t c = 1; c < conditions.size(); ++c) std::printf("---|");
    std::printf("\n");
    for (size_t row = 1; row < rows.size(); ++row) {
        const std::string& method = rows[row].method;
        if (method.find(", enhanced") == std::string::npos) continue;
        std::printf("| %s |", method.substr(0, method.find(", ")).c_str());
        for (size_t c = 1; c < conditions.size(); ++c) {
            const std::vector<double>& enhanced = rows[row].scores[c];
            const std::vector<double>& standard = rows[row - 1].scores[c];
            size_t improved = 0;
            for (size_t r = 0; r < enhanced.size(); ++r) improved += enhanced[r] > standard[r];
            std::printf(" %+.3f (%zu of %zu) |",
                        Summarize(enhanced).mean - Summarize(standard).mean, improved,
                        enhanced.size());
        }
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string pesq = KT46VA_PESQ_PROGRAM;
    bool quick = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--pesq" && i + 1 < argc) {
            pesq = argv[++i];
        } else if (arg == "--quick") {
            quick = true;
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.empty()) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(KT46VA_SPEECH_DIR, error)) {
            if (entry.path().extension() == ".wav") paths.push_back(entry.path().string());
        }
        std::sort(paths.begin(), paths.end());
    }
    if (paths.empty()) paths.push_back(kt46va_test::DataPath("speech/dev-en-000.wav"));
    if (quick) paths.resize(1);
    const bool havePesq = access(pesq.c_str(), X_OK) == 0;
    if (!havePesq) {
        std::printf("PESQ not measured: %s is missing (see the README's sound quality section)\n",
                    pesq.c_str());
    }

    std::vector<Samples> references;
    for (const std::string& path : paths) {
        Samples speech = kt46va_test::ReadWav(path);
        if (quick) speech.resize(std::min(speech.size(), (size_t)(2 * kRate)));
        references.push_back(speech);
    }
    std::vector<LossCondition> conditions = {kClean};
    for (const LossCondition& condition : kLossConditions) {
        if (!quick || condition.percent == 5.0) conditions.push_back(condition);
    }

    // Encoding, timed per level over all recordings.
    const size_t recordings = references.size();
    std::vector<std::vector<std::vector<uint8_t>>> streams(KT46VAX_LEVEL_COUNT);
    double encodeSeconds[KT46VAX_LEVEL_COUNT] = {};
    double audioSeconds = 0.0;
    for (const Samples& speech : references) audioSeconds += (double)speech.size() / kRate;
    for (int32_t level = 0; level < KT46VAX_LEVEL_COUNT; ++level) {
        encodeSeconds[level] = SecondsOf(quick ? 1 : kTimingRuns, [&] {
            streams[level].clear();
            for (const Samples& speech : references) {
                streams[level].push_back(EncodeAtLevel(PaddedInput(speech), level));
            }
        });
    }

    // The decoded signals of every method, condition and recording, aligned with the input.
    std::vector<Row> rows;
    std::vector<std::vector<std::vector<Samples>>> outputs;  // [row][condition][recording]
    auto addRow = [&](const std::string& method) {
        rows.push_back({method, std::vector<std::vector<double>>(
                                    conditions.size(), std::vector<double>(recordings, NAN))});
        outputs.push_back(std::vector<std::vector<Samples>>(conditions.size(),
                                                            std::vector<Samples>(recordings)));
        return rows.size() - 1;
    };
    for (int32_t level = 0; level < KT46VAX_LEVEL_COUNT; ++level) {
        for (int32_t concealment = 0; concealment < KT46VAX_CONCEALMENT_COUNT; ++concealment) {
            const size_t row =
                addRow(std::string("kt46va32 ") + KT46VAX_LevelName(level) + ", " +
                       KT46VAX_ConcealmentName(concealment) + " concealment");
            for (size_t c = 0; c < conditions.size(); ++c) {
                for (size_t r = 0; r < recordings; ++r) {
                    const size_t packets = streams[level][r].size() / (10 * kPacketFrames);
                    const std::vector<bool> lost = LossPattern(conditions[c], packets, 1000 + r);
                    outputs[row][c][r] = Aligned(Receive(streams[level][r], lost, concealment),
                                                 kCodecDelay, references[r].size());
                }
            }
        }
    }
    // The other codecs' delays are found on their clean output: the lag of the best match.
    auto addOther = [&](const std::string& method, auto roundTrip) {
        const size_t row = addRow(method);
        std::vector<size_t> delays(recordings, 0);
        for (size_t c = 0; c < conditions.size(); ++c) {
            for (size_t r = 0; r < recordings; ++r) {
                const Samples input = PaddedInput(references[r]);
                const std::vector<bool> lost =
                    LossPattern(conditions[c], input.size() / kPacketSamples, 1000 + r);
                size_t unused = 0;
                const Samples decoded = roundTrip(input, lost, &unused);
                if (c == 0) delays[r] = BestLag(references[r], decoded);
                outputs[row][c][r] = Aligned(decoded, delays[r], references[r].size());
            }
        }
    };
#if KT46VA_BENCH_OPUS
    addOther("Opus 8 kbit/s", OpusRoundTrip);
#endif
#if KT46VA_BENCH_SPEEX
    addOther("Speex 8 kbit/s", SpeexRoundTrip);
#endif

    if (havePesq) {
        char pattern[] = "/tmp/kt46va-quality-XXXXXX";
        const char* work = mkdtemp(pattern);
        if (work == nullptr) return 1;
        std::vector<std::function<void(int)>> jobs;
        for (size_t row = 0; row < rows.size(); ++row) {
            for (size_t c = 0; c < conditions.size(); ++c) {
                for (size_t r = 0; r < recordings; ++r) {
                    jobs.push_back([&, row, c, r](int job) {
                        rows[row].scores[c][r] =
                            Pesq(pesq, references[r], outputs[row][c][r], work, job);
                    });
                }
            }
        }
        RunJobs(jobs);
        fs::remove_all(work);
    }

    std::printf("\n%zu recordings, %.1f s of speech; PESQ MOS-LQO (narrowband), mean and worst "
                "recording\n\n",
                recordings, audioSeconds);
    std::printf("| Encoder | Clean: mean | worst | Encoder speed (CPU) | Encoder time vs standard |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const Row& row : rows) {
        // The clean rows of the receiver's second concealment repeat the first.
        if (row.method.find(", enhanced") != std::string::npos) continue;
        const Stats clean = Summarize(row.scores[0]);
        std::string method = row.method.substr(0, row.method.find(", "));
        std::printf("| %s | %s | %s |", method.c_str(), Score(clean.mean).c_str(),
                    Score(clean.worst).c_str());
        for (int32_t level = 0; level < KT46VAX_LEVEL_COUNT; ++level) {
            if (method == std::string("kt46va32 ") + KT46VAX_LevelName(level)) {
                std::printf(" %.1f x real time | %.2fx |", audioSeconds / encodeSeconds[level],
                            encodeSeconds[level] / encodeSeconds[0]);
            }
        }
        if (method.rfind("kt46va32", 0) != 0) std::printf(" | |");
        std::printf("\n");
    }
    if (conditions.size() > 1) {
        std::printf("\nLoss of 20 ms packets, PESQ mean (worst recording):\n\n| Method |");
        for (size_t c = 1; c < conditions.size(); ++c) std::printf(" %s |", conditions[c].name);
        std::printf("\n|---|");
        for (size_t c = 1; c < conditions.size(); ++c) std::printf("---|");
        std::printf("\n");
        for (const Row& row : rows) {
            std::printf("| %s |", row.method.c_str());
            for (size_t c = 1; c < conditions.size(); ++c) {
                const Stats stats = Summarize(row.scores[c]);
                std::printf(" %s (%s) |", Score(stats.mean).c_str(), Score(stats.worst).c_str());
            }
            std::printf("\n");
        }
        PrintConcealmentGains(rows, conditions);
    }
    return 0;
}

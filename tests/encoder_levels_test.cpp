// The higher encoder levels: their frames are valid for the unchanged decoder, the encoder's
// copy of the decoder's state stays equal to the decoder's own in every frame, and each wider
// search ends at least as well as the reference search under its own criterion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decoder/decoder_frame.h"
#include "dsp/filters.h"
#include "encoder/algebraic_codebook.h"
#include "encoder/closed_loop_pitch.h"
#include "encoder/gain_quantizer.h"
#include "encoder/lsp_quantizer.h"
#include "interface/codec_instance.h"
#include "interface/frame_bitstream.h"
#include "kt46va32.h"
#include "steady_signals.h"
#include "test_support.h"

namespace {

using kt46va::CodecInstance;
using kt46va::EncoderLevel;
using Samples = std::vector<int16_t>;

constexpr int kSeconds = 8000;

const kt46va::MessageSink kQuiet = {[](void*, const char*) {}, nullptr};

// --- signals ---

Samples Noise(int count, int amplitude, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(-amplitude, amplitude < 32767 ? amplitude : 32767);
    Samples samples(count);
    for (int16_t& sample : samples) sample = (int16_t)value(random);
    return samples;
}

Samples Sweep(int count, double from, double to, double peak) {
    Samples samples(count);
    double phase = 0.0;
    for (int n = 0; n < count; ++n) {
        const double hertz = from + (to - from) * n / count;
        phase += 2.0 * M_PI * hertz / 8000.0;
        samples[n] = (int16_t)std::lround(peak * std::sin(phase));
    }
    return samples;
}

Samples Impulses(int count, int period) {
    Samples samples(count, 0);
    for (int n = 0; n < count; n += period) samples[n] = (n / period) % 2 ? -32768 : 32767;
    return samples;
}

Samples DcSteps(int count) {
    Samples samples(count);
    const int16_t levels[] = {0, 20000, -20000, 32767, 0, -32768, 1000};
    for (int n = 0; n < count; ++n) samples[n] = levels[(n / 1700) % 7];
    return samples;
}

struct Signal {
    const char* name;
    Samples samples;
};

const std::vector<Signal>& Signals() {
    static const std::vector<Signal> signals = {
        {"speech", kt46va_test::SpeechClip()},
        {"silence", Samples(kSeconds, 0)},
        {"noise full scale", Noise(2 * kSeconds, 32768, 7)},
        {"square wave full scale", kt46va_test::SquareWave(2 * kSeconds, 57.0)},
        {"sweep", Sweep(2 * kSeconds, 50.0, 3950.0, 30000.0)},
        {"impulses", Impulses(2 * kSeconds, 97)},
        {"dc steps", DcSteps(2 * kSeconds)},
        {"tone 3.9 kHz", kt46va_test::Tone(2 * kSeconds, 3900.0, 32000.0)},
    };
    return signals;
}

// --- the encoder's copy of the decoder's state ---

// What the decoder reconstructs and the encoder must hold alike: the past excitation, the
// two prediction histories, the quantised LSPs, the pitch sharpening and the stability
// warnings of the frame.
::testing::AssertionResult SameDecoderState(const kt46va::EncoderState& encoder,
                                            const kt46va::DecoderState& decoder) {
    auto same = [](const void* a, const void* b, size_t bytes) {
        return std::memcmp(a, b, bytes) == 0;
    };
    if (!same(encoder.excitationBuffer, decoder.excitationBuffer,
              sizeof(float) * kt46va::kExcitationHistory))
        return ::testing::AssertionFailure() << "past excitation differs";
    if (!same(&encoder.lspPredictionHistory, &decoder.lspDecoderState.history,
              sizeof encoder.lspPredictionHistory))
        return ::testing::AssertionFailure() << "LSP prediction history differs";
    if (!same(&encoder.gainPredictionHistory, &decoder.gainPredictionHistory,
              sizeof encoder.gainPredictionHistory))
        return ::testing::AssertionFailure() << "gain prediction history differs";
    if (!same(encoder.previousQuantizedLsp, decoder.previousQuantizedLsp,
              sizeof encoder.previousQuantizedLsp))
        return ::testing::AssertionFailure() << "quantised LSPs differ";
    if (encoder.pitchSharpening != decoder.pitchSharpening)
        return ::testing::AssertionFailure() << "pitch sharpening differs";
    // The frame's stability warnings are those of the LSPs it sends, reported once.
    if (encoder.lsfWarnings != decoder.lspDecoderState.lsfWarnings)
        return ::testing::AssertionFailure() << "stability warnings differ";
    return ::testing::AssertionSuccess();
}

// Checks what the decoder will make of the frame: its parity, and delays it accepts.
::testing::AssertionResult ValidFrame(const uint8_t* bytes) {
    kt46va::FrameParameters parameters;
    kt46va::UnpackFrame(bytes, &parameters);
    const int32_t* value = parameters.value;
    if (kt46va::PitchParityError(value[kt46va::kParamPitch1], value[kt46va::kParamParity]) != 0)
        return ::testing::AssertionFailure() << "parity of P1 wrong";
    int delay = 0;
    int fraction = 0;
    kt46va::DecodePitchDelay(value[kt46va::kParamPitch1], kt46va::kMinPitchDelay,
                             kt46va::kMaxPitchDelay, 0, &delay, &fraction);
    const int thirds1 = 3 * delay + fraction;
    if (thirds1 < 3 * 19 + 1 || thirds1 > 3 * 143 + 2)
        return ::testing::AssertionFailure() << "P1 " << value[kt46va::kParamPitch1];
    if (value[kt46va::kParamPitch2] < 0 || value[kt46va::kParamPitch2] > 31)
        return ::testing::AssertionFailure() << "P2 " << value[kt46va::kParamPitch2];
    return ::testing::AssertionSuccess();
}

// Level of each frame: one level throughout, or every level in turn.
struct LevelPlan {
    const char* name;
    EncoderLevel (*at)(size_t frame);
};

const LevelPlan kPlans[] = {
    {"high", [](size_t) { return EncoderLevel::kHigh; }},
    {"best", [](size_t) { return EncoderLevel::kBest; }},
    {"each level in turn", [](size_t f) { return (EncoderLevel)(f / 3 % 3); }},
};

void PrintTo(const LevelPlan& plan, std::ostream* out) { *out << plan.name; }

class EncoderLevels : public ::testing::TestWithParam<LevelPlan> {};

// Every frame decodes with the unchanged decoder into the state the encoder holds, on every
// signal and after a reset halfway.
TEST_P(EncoderLevels, EncoderHoldsTheDecoderStateInEveryFrame) {
    const LevelPlan& plan = GetParam();
    for (const Signal& signal : Signals()) {
        KT46VA_Handle encoder = nullptr;
        KT46VA_Handle decoder = nullptr;
        ASSERT_EQ(KT46VA_CodecOpen(&encoder), CODEC_OK);
        ASSERT_EQ(KT46VA_CodecOpen(&decoder), CODEC_OK);
        const size_t frames = signal.samples.size() / KT46VA_FRAME_SAMPLES;
        for (size_t f = 0; f < frames; ++f) {
            if (f == frames / 2) {
                KT46VA_EncodeInit(encoder);
                KT46VA_DecodeInit(decoder);
            }
            uint8_t frame[KT46VA_FRAME_BYTES];
            int16_t speech[KT46VA_FRAME_SAMPLES];
            kt46va::EncodeSpeech(encoder, plan.at(f), &signal.samples[f * KT46VA_FRAME_SAMPLES],
                                 frame, &kQuiet);
            ASSERT_TRUE(ValidFrame(frame)) << signal.name << ", frame " << f;
            kt46va::DecodeSpeech(decoder, frame, speech, &kQuiet);
            ASSERT_TRUE(SameDecoderState(encoder->encoder, decoder->decoder))
                << signal.name << ", frame " << f;
        }
        KT46VA_CodecClose(encoder);
        KT46VA_CodecClose(decoder);
    }
}

INSTANTIATE_TEST_SUITE_P(Plans, EncoderLevels, ::testing::ValuesIn(kPlans),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name) c = std::isalnum((unsigned char)c) ? c : '_';
                             return name;
                         });

// --- each wider search against the reference search on the same target ---

// Targets and impulse responses of real subframes: a weighted filter of the speech clip's
// spectrum, and a target of speech or noise.
struct SearchCase {
    float target[kt46va::kSubframeLength];
    float h[kt46va::kSubframeLength];
    int t0;
    float beta;
};

std::vector<SearchCase> SearchCases() {
    std::mt19937 random(23);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    std::vector<SearchCase> cases;
    for (int i = 0; i < 300; ++i) {
        SearchCase c;
        // A stable tenth-order all-pole response: the product of five resonators.
        float a[kt46va::kLpSize] = {1.0f};
        double poly[kt46va::kLpSize] = {1.0};
        for (int r = 0; r < 5; ++r) {
            const double radius = 0.5 + 0.45 * uniform(random);
            const double angle = M_PI * uniform(random);
            const double b1 = -2.0 * radius * std::cos(angle), b2 = radius * radius;
            for (int j = 2 * r + 2; j >= 1; --j) {
                poly[j] += b1 * poly[j - 1] + (j >= 2 ? b2 * poly[j - 2] : 0.0);
            }
        }
        for (int j = 1; j < kt46va::kLpSize; ++j) a[j] = (float)poly[j];
        float memory[kt46va::kLpOrder] = {};
        std::memset(c.h, 0, sizeof c.h);
        c.h[0] = 1.0f;
        kt46va::SynthesisFilter(a, c.h, c.h, kt46va::kSubframeLength, memory, 0);
        const float scale = i % 3 == 0 ? 1.0f : 1000.0f;
        for (float& x : c.target) x = scale * normal(random);
        if (i % 5 == 0) std::memset(c.target, 0, sizeof c.target);  // silence: every score ties
        c.t0 = 20 + i % 124;
        c.beta = 0.2f + 0.59f * uniform(random);
        cases.push_back(c);
    }
    return cases;
}

int PositionOf(int positionIndex, int pulse) {
    switch (pulse) {
        case 0: return 5 * (positionIndex & 7);
        case 1: return 5 * ((positionIndex >> 3) & 7) + 1;
        case 2: return 5 * ((positionIndex >> 6) & 7) + 2;
        default: return 5 * ((positionIndex >> 10) & 7) + 3 + ((positionIndex >> 9) & 1);
    }
}

TEST(WiderSearches, AllPulseSetsRankAtLeastTheFocusedSearchsChoiceAndEqualAPlainScan) {
    for (const SearchCase& c : SearchCases()) {
        float h[kt46va::kSubframeLength];
        std::memcpy(h, c.h, sizeof h);
        float code[kt46va::kSubframeLength], filtered[kt46va::kSubframeLength];
        int signIndex = 0;
        const int focused =
            kt46va::AlgebraicCodebookSearch(c.target, h, c.t0, c.beta, code, filtered, &signIndex);

        std::memcpy(h, c.h, sizeof h);
        kt46va::PulseSearchTerms terms;
        kt46va::PreparePulseSearch(c.target, h, c.t0, c.beta, &terms);
        kt46va::PulseSet best[4];
        ASSERT_EQ(kt46va::SearchAllPulseSets(terms, 4, best), 4);

        int positions[4];
        for (int k = 0; k < 4; ++k) positions[k] = PositionOf(focused, k);
        const kt46va::PulseSet reference = kt46va::ScorePulseSet(terms, positions);
        EXPECT_FALSE(kt46va::RanksAbove(reference, best[0]));
        for (int i = 1; i < 4; ++i) EXPECT_FALSE(kt46va::RanksAbove(best[i], best[i - 1]));

        // The plain scan of every set with the scoring of one set finds the same best.
        kt46va::PulseSet plain = {{0, 1, 2, 3}, -1.0, 1.0};
        for (int e0 = 0; e0 < 8; ++e0)
            for (int e1 = 0; e1 < 8; ++e1)
                for (int e2 = 0; e2 < 8; ++e2)
                    for (int q = 0; q < 16; ++q) {
                        const int set[4] = {5 * e0, 5 * e1 + 1, 5 * e2 + 2,
                                            5 * (q % 8) + 3 + q / 8};
                        const kt46va::PulseSet scored = kt46va::ScorePulseSet(terms, set);
                        if (kt46va::RanksAbove(scored, plain)) plain = scored;
                    }
        EXPECT_EQ(std::memcmp(plain.position, best[0].position, sizeof plain.position), 0);
        EXPECT_EQ(plain.squared, best[0].squared);
        EXPECT_EQ(plain.energy, best[0].energy);
    }
}

// Gain coefficients of real vectors: y and z filtered from random excitations.
TEST(WiderSearches, AllGainPairsLeaveNoMoreErrorThanThePreselectedOnes) {
    std::mt19937 random(5);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    int strictlyBetter = 0;
    for (const SearchCase& c : SearchCases()) {
        float y[kt46va::kSubframeLength], z[kt46va::kSubframeLength];
        float v[kt46va::kSubframeLength], code[kt46va::kSubframeLength] = {};
        for (float& value : v) value = 3000.0f * normal(random);
        std::uniform_int_distribution<int> position(0, kt46va::kSubframeLength - 1);
        for (int k = 0; k < 4; ++k) code[position(random)] = k % 2 ? -1.0f : 1.0f;
        kt46va::ZeroStateResponse(c.h, v, y, kt46va::kSubframeLength);
        kt46va::ZeroStateResponse(c.h, code, z, kt46va::kSubframeLength);
        kt46va::GainCoefficients coefficients;
        kt46va::ComputePitchGain(c.target, y, &coefficients, kt46va::kSubframeLength);
        kt46va::ComputeGainCorrelations(c.target, y, z, &coefficients);
        kt46va::GainPredictionHistory history = {{-14.0f, -2.0f, 10.0f, 20.0f * normal(random)}};
        for (int taming = 0; taming <= 1; ++taming) {
            const kt46va::GainChoice preselected = kt46va::SearchGainPairs(
                &history, code, &coefficients, taming, kt46va::GainPairs::kPreselected);
            const kt46va::GainChoice all = kt46va::SearchGainPairs(
                &history, code, &coefficients, taming, kt46va::GainPairs::kAll);
            EXPECT_LE(all.error, preselected.error);
            strictlyBetter += all.error < preselected.error;
            if (taming == 1) {
                EXPECT_LT(all.pitchGain, 0.9999f);
            }

            // The preselected search is the reference quantizer's, history aside.
            kt46va::GainPredictionHistory copy = history;
            float gp = 0.0f, gc = 0.0f;
            EXPECT_EQ(kt46va::QuantizeGains(&copy, code, &coefficients, kt46va::kSubframeLength,
                                            &gp, &gc, taming),
                      preselected.index);
            EXPECT_EQ(gp, preselected.pitchGain);
            EXPECT_EQ(gc, preselected.codeGain);
        }
    }
    EXPECT_GT(strictlyBetter, 0);
}

TEST(WiderSearches, RankedDelaysLeaveNoMoreErrorThanTheReferenceDelay) {
    // Random past excitation; the reference and the ranked search read the same.
    std::mt19937 random(11);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    kt46va::ExcitationErrorHistory calm;
    kt46va::TamingReset(&calm);
    for (const SearchCase& c : SearchCases()) {
        float buffer[kt46va::kExcitationHistory + kt46va::kSubframeLength];
        for (float& value : buffer) value = 100.0f * normal(random);
        float* excitation = buffer + kt46va::kExcitationHistory;
        for (int subframe = 0; subframe <= 40; subframe += 40) {
            const int tmin = 20 + (c.t0 * 7) % 115;  // windows the encoder forms: up to 134..143
            const int tmax = subframe == 0 ? tmin + 6 : tmin + 9;
            kt46va::PitchCandidate best;
            ASSERT_EQ(kt46va::RankPitchCandidates(excitation, c.target, c.h, tmin, tmax,
                                                  subframe, &calm, 1, &best),
                      1);
            // The reference search leaves its vector in the subframe; score it alike.
            int fraction = 0;
            const int delay = kt46va::ClosedLoopPitchSearch(
                excitation, c.target, c.h, kt46va::kSubframeLength, tmin, tmax, subframe,
                &fraction);
            float y[kt46va::kSubframeLength];
            kt46va::ZeroStateResponse(c.h, excitation, y, kt46va::kSubframeLength);
            const float reference = kt46va::PitchErrorReduction(c.target, y, 1.2f);
            EXPECT_GE(best.score, reference) << "reference delay " << delay << " " << fraction;
        }
    }
}

TEST(WiderSearches, LspCandidatesIncludeTheReferenceChoiceAndRankByTheRebuiltLsfs) {
    // Real LSP vectors and histories: the speech clip's previous frame's LSPs, quantised
    // against the history as the reference encoder left it.
    KT46VA_Handle codec = nullptr;
    ASSERT_EQ(KT46VA_CodecOpen(&codec), CODEC_OK);
    const Samples& speech = Signals()[0].samples;
    int betterThanReference = 0;
    for (size_t at = 0; at + KT46VA_FRAME_SAMPLES <= speech.size(); at += 80) {
        uint8_t frame[KT46VA_FRAME_BYTES];
        const kt46va::LspPredictionHistory history = codec->encoder.lspPredictionHistory;
        const std::vector<float> lsp(codec->encoder.previousLsp,
                                     codec->encoder.previousLsp + kt46va::kLpOrder);
        kt46va::EncodeSpeech(codec, EncoderLevel::kStandard, &speech[at], frame, &kQuiet);
        if (at == 0) continue;
        kt46va::LspPredictionHistory copy = history;
        float qHat[kt46va::kLpOrder];
        int32_t reference[2];
        kt46va::QuantizeLsp(&copy, lsp.data(), qHat, reference);
        kt46va::LspCandidate all[kt46va::kMaxLspCandidates];
        ASSERT_EQ(kt46va::SearchLspCandidates(&history, lsp.data(), kt46va::kMaxLspCandidates,
                                              all),
                  kt46va::kMaxLspCandidates);
        int found = -1;
        for (int i = 0; i < kt46va::kMaxLspCandidates; ++i) {
            if (i > 0) {
                EXPECT_LE(all[i - 1].distance, all[i].distance);
            }
            const kt46va::LspCandidate& c = all[i];
            if (c.set * 128 + c.first == reference[0] && c.lower * 32 + c.upper == reference[1]) {
                found = i;
            }
        }
        ASSERT_GE(found, 0) << "frame " << at / 80;
        betterThanReference += found > 0 && all[0].distance < all[found].distance;

        // Committing a candidate is the reference's own commit of the same indices.
        kt46va::LspPredictionHistory committed = history;
        float committedLsp[kt46va::kLpOrder];
        int32_t parameters[2];
        kt46va::CommitLspCandidate(&committed, all[found], committedLsp, parameters);
        EXPECT_EQ(parameters[0], reference[0]);
        EXPECT_EQ(parameters[1], reference[1]);
        EXPECT_EQ(std::memcmp(committedLsp, qHat, sizeof qHat), 0);
        EXPECT_EQ(std::memcmp(&committed, &copy, sizeof copy), 0);
    }
    EXPECT_GT(betterThanReference, 0);
    KT46VA_CodecClose(codec);
}

TEST(WiderSearches, CandidateDelaysAreThoseTheLagIndicesCode) {
    kt46va::PitchCandidate candidates[kt46va::kMaxPitchCandidates];
    // Subframe 1 around 85: thirds up to 85 - 1/3 and 85, whole samples above.
    ASSERT_EQ(kt46va::ListPitchCandidates(83, 89, 0, candidates), 3 + 3 + 2 + 4);
    EXPECT_EQ(candidates[7].delay, 85);
    EXPECT_EQ(candidates[7].fraction, 0);
    EXPECT_EQ(candidates[8].delay, 86);
    // Subframe 2: every one of the 32 codes, each coded back to itself.
    for (int tmin : {20, 60, 134}) {
        ASSERT_EQ(kt46va::ListPitchCandidates(tmin, tmin + 9, 40, candidates), 32);
        for (int code = 0; code < 32; ++code) {
            int t = tmin, tmax = tmin + 9;
            EXPECT_EQ(kt46va::EncodePitchLag(candidates[code].delay, candidates[code].fraction, &t,
                                             &tmax, 20, 143, 40),
                      code);
            int delay = tmin + 5, fraction = 0;  // the subframe-1 delay that gives this tmin
            if (tmin == 134) delay = 143;
            if (tmin == 20) delay = 20;
            kt46va::DecodePitchDelay(code, 20, 143, 1, &delay, &fraction);
            EXPECT_EQ(delay, candidates[code].delay);
            EXPECT_EQ(fraction, candidates[code].fraction);
        }
    }
}

}  // namespace

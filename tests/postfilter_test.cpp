#include "decoder/postfilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "decoder/decoder_frame.h"
#include "interface/frame_bitstream.h"
#include "test_support.h"

using namespace kt46va;

namespace {

constexpr int kL = kSubframeLength;

// A residual buffer with history, as LongTermPostfilter reads it.
struct Residual {
    std::vector<float> buffer = std::vector<float>(kMaxPitchDelay + kL, 0.0f);
    float* now() { return buffer.data() + kMaxPitchDelay; }
};

TEST(LongTermPostfilter, CopiesAnUnvoicedResidual) {
    Residual r;
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 100.0f);
    for (float& v : r.buffer) v = noise(random);
    float out[kL];
    LongTermPostfilter(r.now(), 50, 56, kL, out);
    for (int j = 0; j < kL; ++j) EXPECT_EQ(out[j], r.now()[j]);
}

TEST(LongTermPostfilter, PastAsStrongAsThePresentGivesAThirdByTheFormula) {
    // Period 20: delays 40 and 60 correlate exactly as well as 20 inside 17..23, and
    // the past is as strong as the present, so e_past < best fails only by the guard.
    Residual r;
    for (int n = -kMaxPitchDelay; n < kL; ++n)
        r.now()[n] = (float)((n % 20 + 20) % 20 == 0 ? 1000 : 0);
    float out[kL];
    LongTermPostfilter(r.now(), 17, 23, kL, out);
    // best = 2e6 (two pulses), e_past = e_cur = 2e6 + 0.5 > best: formula weights.
    const float best = 2e6f;
    const float pastWeight = (float)(0.5 * best / (2e6 + 0.5 + 0.5 * best));
    for (int j = 0; j < kL; ++j) {
        const float expected = (1.0f - pastWeight) * r.now()[j] + pastWeight * r.now()[j - 20];
        EXPECT_NEAR(out[j], expected, 1e-3f) << j;
    }
    EXPECT_NEAR(pastWeight, 1.0f / 3.0f, 1e-6f);
}

TEST(LongTermPostfilter, EqualCorrelationsChooseTheSmallestDelay) {
    // Delays 21 and 22 correlate equally with the present pulse, and the louder past makes
    // the residual count as voiced; their past vectors differ at sample 1, which shows the
    // delay that was taken.
    Residual r;
    r.now()[0] = 1000.0f;
    r.now()[-21] = 2000.0f;
    r.now()[-22] = 2000.0f;
    float out[kL];
    LongTermPostfilter(r.now(), 19, 25, kL, out);
    EXPECT_GT(out[0], 1000.0f);  // filtered: the past pulse was added
    EXPECT_EQ(out[1], 0.0f);     // delay 22 would have added a share of r[-21] here
}

TEST(LongTermPostfilter, PresentLouderThanThePastTakesTheFixedWeights) {
    // Pulses every 45 samples, twice as loud in the present as in the past: the
    // correlation at 45 is twice the past energy, so the weights are 2/3 and 1/3.
    Residual r;
    for (int n = -135; n < kL; n += 45) r.now()[n] = n >= 0 ? 2000.0f : 1000.0f;
    float out[kL];
    LongTermPostfilter(r.now(), 42, 48, kL, out);
    for (int j = 0; j < kL; ++j) {
        const float expected = 0.6666667f * r.now()[j] + 0.33333334f * r.now()[j - 45];
        EXPECT_NEAR(out[j], expected, 1e-2f) << j;
    }
}

TEST(CompensateTilt, UsesInputValuesAndKeepsTheLastInput) {
    PostfilterState state{};
    state.tiltMemory = 10.0f;
    float x[kL];
    for (int i = 0; i < kL; ++i) x[i] = (float)(i + 1);
    CompensateTilt(&state, x, 0.5f, kL);
    EXPECT_FLOAT_EQ(x[0], 1.0f - 0.5f * 10.0f);
    for (int i = 1; i < kL; ++i) EXPECT_FLOAT_EQ(x[i], (float)(i + 1) - 0.5f * (float)i) << i;
    EXPECT_EQ(state.tiltMemory, 40.0f);

    float y[kL];
    for (int i = 0; i < kL; ++i) y[i] = (float)(3 * i);
    CompensateTilt(&state, y, 0.0f, kL);
    for (int i = 0; i < kL; ++i) EXPECT_EQ(y[i], (float)(3 * i));
    EXPECT_EQ(state.tiltMemory, 117.0f);
}

// The output high-pass of samples, from a fresh memory.
std::vector<float> HighPassed(std::vector<float> samples) {
    OutputFilterMemory memory;
    ResetOutputHighPass(&memory);
    OutputHighPassFilter(&memory, samples.data(), (int)samples.size());
    return samples;
}

TEST(GainControlThenHighPass, EqualEnergiesKeepAUnitGain) {
    PostfilterState state{};
    state.gainControlGain = 1.0f;
    OutputFilterMemory highPass;
    ResetOutputHighPass(&highPass);
    float u[kL];
    float y[kL];
    for (int i = 0; i < kL; ++i) u[i] = y[i] = (float)std::cos(0.3 * i) * 500.0f;
    const std::vector<float> expected = HighPassed(std::vector<float>(y, y + kL));
    ApplyGainControlThenHighPass(&state, u, y, kL, &highPass);
    for (int i = 0; i < kL; ++i) EXPECT_NEAR(y[i], expected[i], 1e-3f);
    EXPECT_NEAR(state.gainControlGain, 1.0f, 1e-6f);
}

TEST(GainControlThenHighPass, GainApproachesTheEnergyRatio) {
    PostfilterState state{};
    state.gainControlGain = 0.0f;
    OutputFilterMemory highPass;
    ResetOutputHighPass(&highPass);
    float u[kL];
    float y[kL];
    for (int i = 0; i < kL; ++i) {
        u[i] = 4.0f * (float)(i % 7 - 3);
        y[i] = (float)(i % 7 - 3);
    }
    ApplyGainControlThenHighPass(&state, u, y, kL, &highPass);
    // From 0, G after n samples is 4*(1 - 0.9^n); the first sample is already scaled.
    EXPECT_NEAR(y[0], HighPassed({0.4f * -3.0f})[0], 1e-5f);
    EXPECT_NEAR(state.gainControlGain, 4.0 * (1.0 - std::pow(0.9, kL)), 1e-4);
}

TEST(GainControlThenHighPass, SilentOutputClearsTheGainAndOnlyTheHighPassRuns) {
    PostfilterState state{};
    state.gainControlGain = 0.7f;
    OutputFilterMemory highPass;
    ResetOutputHighPass(&highPass);
    OutputHighPassStep(&highPass, 300.0f);  // a memory that rings on into the silence
    OutputFilterMemory expectedMemory = highPass;
    std::vector<float> expected(kL, 0.0f);
    OutputHighPassFilter(&expectedMemory, expected.data(), kL);
    float u[kL];
    float y[kL] = {};
    for (int i = 0; i < kL; ++i) u[i] = 100.0f;
    ApplyGainControlThenHighPass(&state, u, y, kL, &highPass);
    EXPECT_EQ(state.gainControlGain, 0.0f);
    EXPECT_EQ(std::vector<float>(y, y + kL), expected);
    EXPECT_EQ(std::memcmp(&highPass, &expectedMemory, sizeof highPass), 0);
}

// A frame buffer with the ten samples before it, as the decoder keeps it.
struct SpeechFrame {
    float buffer[kLpOrder + kFrameLength];
    float* now() { return buffer + kLpOrder; }
};

SubframeLpPair FlatFilters() {
    SubframeLpPair filters{};
    filters.subframe[0][0] = filters.subframe[1][0] = 1.0f;
    return filters;
}

// The postfilter and output high-pass of a frame through their steps, one after the other.
void PostfilterAndHighPass(PostfilterState* state, float* speech, const SubframeLpPair* filters,
                           const int32_t delays[kSubframesPerFrame], OutputFilterMemory* highPass) {
    PostfilterWork work;
    StartPostfilter(filters, &work);
    for (int k = 0; k < kSubframesPerFrame; ++k) {
        const SynthesisJob tilt = TiltImpulse(&work, k);
        SynthesisFilter(tilt.a, tilt.x, tilt.y, kTiltImpulseLength, tilt.memory, tilt.update);
    }
    SetTiltFactors(&work);
    for (int k = 0; k < kSubframesPerFrame; ++k) {
        ShapePostfilterSubframe(state, speech, delays, k, &work);
        const SynthesisJob synthesis = PostfilterSynthesis(state, &work, k);
        SynthesisFilter(synthesis.a, synthesis.x, synthesis.y, kSubframeLength, synthesis.memory,
                        synthesis.update);
        ControlGainThenHighPass(state, speech, k, &work, highPass);
    }
    FinishPostfilter(speech, &work);
}

TEST(Postfilter, SilenceStaysSilentAndClearsTheGain) {
    PostfilterState state{};
    ResetPostfilter(&state);
    state.gainControlGain = 1.0f;
    SpeechFrame s{};
    const SubframeLpPair filters = FlatFilters();
    const int32_t delays[2] = {60, 60};
    OutputFilterMemory highPass;
    ResetOutputHighPass(&highPass);
    PostfilterAndHighPass(&state, s.now(), &filters, delays, &highPass);
    for (float v : s.buffer) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(state.gainControlGain, 0.0f);
}

TEST(Postfilter, KeepsTheUnfilteredTailForTheNextFrame) {
    PostfilterState state{};
    ResetPostfilter(&state);
    state.gainControlGain = 1.0f;
    SpeechFrame s{};
    for (int i = 0; i < kFrameLength; ++i) s.now()[i] = 1000.0f * (float)std::sin(0.21 * i);
    std::vector<float> tail(s.now() + kFrameLength - kLpOrder, s.now() + kFrameLength);
    SubframeLpPair filters = FlatFilters();
    filters.subframe[0][1] = filters.subframe[1][1] = -0.9f;
    const int32_t delays[2] = {30, 143};
    OutputFilterMemory highPass;
    ResetOutputHighPass(&highPass);
    PostfilterAndHighPass(&state, s.now(), &filters, delays, &highPass);
    for (int i = 0; i < kLpOrder; ++i) EXPECT_EQ(s.buffer[i], tail[i]);
    bool changed = false;
    for (int i = 0; i < kFrameLength; ++i)
        changed |= s.now()[i] != 1000.0f * (float)std::sin(0.21 * i);
    EXPECT_TRUE(changed);
}

// A decoder's state as a reset leaves it, with the ten samples before its frame.
struct Decoder {
    DecoderState state{};
    Decoder() {
        ResetDecoderState(&state);
        ResetPostfilter(&state.postfilter);
        ResetOutputHighPass(&state.outputFilterMemory);
    }
    float* speech() { return &state.synthesisBuffer[kSynthesisHistory]; }
};

// The decoder frame interleaves the recursions of its steps; it must give, bit for bit, what the
// steps give one after the other: over speech, and over frames whose postfiltered subframes are
// silent (the lost frames at the start), where the gain control is cleared.
TEST(Postfilter, TheDecoderFrameEqualsItsStepsOneAfterTheOther) {
    kt46va_test::OpenCodec encoder;
    const std::vector<uint8_t> stream = kt46va_test::EncodeAll(encoder.get(), kt46va_test::SpeechClip());
    Decoder interleaved;
    Decoder stepwise;
    int silentSubframes = 0;
    for (size_t n = 0; n < 3 + stream.size() / kFrameByteCount; ++n) {
        const bool lost = n < 3 || n % 9 == 0;
        ReceivedFrame frame;
        ReceiveFrame(lost ? nullptr : &stream[(n - 3) * kFrameByteCount], &frame);
        ReceivedFrame copy = frame;
        DecodeFrame(&interleaved.state, &frame, interleaved.speech());
        SynthesizeFrame(&stepwise.state, &copy, stepwise.speech(), &stepwise.state.frameLpFilters,
                        stepwise.state.frameDelays);
        PostfilterAndHighPass(&stepwise.state.postfilter, stepwise.speech(),
                              &stepwise.state.frameLpFilters, stepwise.state.frameDelays,
                              &stepwise.state.outputFilterMemory);
        ASSERT_EQ(std::memcmp(interleaved.state.synthesisBuffer, stepwise.state.synthesisBuffer,
                              sizeof interleaved.state.synthesisBuffer),
                  0)
            << "frame " << n;
        ASSERT_EQ(interleaved.state.postfilter.gainControlGain,
                  stepwise.state.postfilter.gainControlGain)
            << "frame " << n;
        silentSubframes += interleaved.state.postfilter.gainControlGain == 0.0f;
    }
    EXPECT_GT(silentSubframes, 0) << "no silent subframe: the gain reset is not exercised";
}

}  // namespace

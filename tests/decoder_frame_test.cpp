#include "decoder/decoder_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/gain_codebook.h"

using namespace kt46va;

namespace {

struct DelayCase {
    int index;
    int subframe;
    int firstDelay;  // carried in for the second subframe
    int delay;
    int fraction;
};

TEST(DecodePitchDelay, MapsIndicesAtTheirEnds) {
    const DelayCase cases[] = {
        {0, 0, 0, 19, +1},   {1, 0, 0, 20, -1},     {2, 0, 0, 20, 0},     {196, 0, 0, 85, -1},
        {197, 0, 0, 85, 0},  {198, 0, 0, 86, 0},    {255, 0, 0, 143, 0},  {0, 1, 20, 19, +1},
        {31, 1, 20, 30, -1}, {31, 1, 143, 144, -1}, {0, 1, 143, 133, +1}, {17, 1, 60, 60, 0},
        {2, 1, 24, 20, 0},   {2, 1, 30, 25, 0},
    };
    for (const DelayCase& c : cases) {
        int delay = c.firstDelay;
        int fraction = 99;
        DecodePitchDelay(c.index, kMinPitchDelay, kMaxPitchDelay, c.subframe, &delay, &fraction);
        EXPECT_EQ(delay, c.delay) << "index " << c.index << " subframe " << c.subframe;
        EXPECT_EQ(fraction, c.fraction) << "index " << c.index << " subframe " << c.subframe;
    }
}

TEST(DecodePitchDelay, FirstSubframeDelaysIncreaseWithTheIndex) {
    int previousThirds = 0;
    for (int index = 0; index < 256; ++index) {
        int delay = 0;
        int fraction = 0;
        DecodePitchDelay(index, kMinPitchDelay, kMaxPitchDelay, 0, &delay, &fraction);
        const int thirds = 3 * delay + fraction;
        EXPECT_GT(thirds, previousThirds) << index;
        EXPECT_GE(fraction, -1);
        EXPECT_LE(fraction, 1);
        previousThirds = thirds;
    }
    EXPECT_EQ(previousThirds, 3 * 143);
}

TEST(BuildFixedCodevector, PlacesFourSignedPulses) {
    float code[kSubframeLength];
    BuildFixedCodevector(0xF, 0x1FFF, code);
    for (int n = 0; n < kSubframeLength; ++n) {
        const bool pulse = n == 35 || n == 36 || n == 37 || n == 39;
        EXPECT_EQ(code[n], pulse ? 1.0f : 0.0f) << n;
    }
    BuildFixedCodevector(0, 0, code);
    for (int n = 0; n < kSubframeLength; ++n) EXPECT_EQ(code[n], n < 4 ? -1.0f : 0.0f) << n;
}

TEST(BuildFixedCodevector, EveryIndexGivesExactlyFourPulsesOnDistinctTracks) {
    for (int position = 0; position < 8192; position += 37) {
        float code[kSubframeLength];
        BuildFixedCodevector(position & 15, position, code);
        int tracksUsed = 0;
        int pulses = 0;
        for (int n = 0; n < kSubframeLength; ++n) {
            if (code[n] == 0.0f) continue;
            EXPECT_EQ(std::fabs(code[n]), 1.0f);
            ++pulses;
            tracksUsed |= 1 << (n % 5);
        }
        EXPECT_EQ(pulses, 4) << position;
        EXPECT_EQ(tracksUsed & 7, 7) << position;  // pulses 0..2 on tracks 0..2
    }
}

// A decoder state with a frame record, driven one frame at a time.
class DecoderFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = DecoderState{};
        ResetDecoderState(&state_);
    }

    // Synthesizes one frame; a null parameter set means the frame was lost.
    void Decode(const FrameParameters* parameters, int parityError = 0) {
        frame_ = ReceivedFrame{};
        if (parameters == nullptr) {
            frame_.badFrame = 1;
        } else {
            frame_.parameters = *parameters;
            frame_.parameters.value[kParamParity] = parityError;
        }
        SynthesizeFrame(&state_, &frame_, speech_, &filters_, delays_);
        decodedDelays_.push_back(delays_[0]);
        decodedDelays_.push_back(delays_[1]);
    }

    DecoderState state_;
    ReceivedFrame frame_;
    float speech_[kFrameLength];
    SubframeLpPair filters_;
    int32_t delays_[kSubframesPerFrame];
    std::vector<int> decodedDelays_;
};

// A voiced frame: subframe 1 at delay 143, subframe 2 at 142, strong gains.
FrameParameters VoicedFrame() {
    FrameParameters p = {{0, 0, 255, 0, 1234, 5, 5, 26, 4321, 10, 5}};
    return p;
}

TEST_F(DecoderFrameTest, FirstLostFrameAfterResetIsSilent) {
    Decode(nullptr);
    for (float sample : speech_) EXPECT_EQ(sample, 0.0f);
    // The random pulses are still drawn, and replace the record's entries.
    EXPECT_EQ(frame_.parameters.value[kParamPulses1], 3242);
    EXPECT_EQ(frame_.parameters.value[kParamSigns1], 11);
    EXPECT_EQ(decodedDelays_, (std::vector<int>{60, 61}));
    EXPECT_EQ(state_.previousPitchDelay, 62);
}

TEST_F(DecoderFrameTest, LostFramesContinueTheDelayUpToTheLargest) {
    const FrameParameters voiced = VoicedFrame();
    Decode(&voiced);
    ASSERT_EQ(decodedDelays_, (std::vector<int>{143, 142}));
    for (int i = 0; i < 3; ++i) Decode(nullptr);
    EXPECT_EQ(decodedDelays_, (std::vector<int>{143, 142, 142, 143, 143, 143, 143, 143}));
}

TEST_F(DecoderFrameTest, ALostFrameAfterTheLongestDelayFallsBackToTheLargest) {
    FrameParameters p = VoicedFrame();
    p.value[kParamPitch2] = 31;  // 143 2/3 after a first delay of 143
    Decode(&p);
    ASSERT_EQ(decodedDelays_, (std::vector<int>{143, 144}));
    Decode(nullptr);
    EXPECT_EQ(decodedDelays_, (std::vector<int>{143, 144, 144, 143}));
    EXPECT_EQ(state_.previousPitchDelay, 143);
}

TEST_F(DecoderFrameTest, LostFramesAttenuateTheGains) {
    const FrameParameters voiced = VoicedFrame();
    Decode(&voiced);
    const float pitchGain = state_.pitchGain;
    const float codeGain = state_.codeGain;
    ASSERT_GT(pitchGain, 1.0f);  // rows A5 + B15
    Decode(nullptr);
    EXPECT_FLOAT_EQ(state_.pitchGain, 0.9f * 0.9f);  // capped at 0.9, then decayed
    EXPECT_FLOAT_EQ(state_.codeGain, codeGain * 0.98f * 0.98f);
    Decode(nullptr);
    EXPECT_FLOAT_EQ(state_.pitchGain, 0.9f * 0.9f * 0.9f * 0.9f);
    EXPECT_NEAR(state_.codeGain, codeGain * std::pow(0.98, 4), 1e-5 * codeGain);
}

TEST_F(DecoderFrameTest, ParityErrorConcealsOnlyTheFirstSubframeDelay) {
    FrameParameters p = VoicedFrame();
    p.value[kParamPitch2] = 23;  // 7 steps above the range start of subframe 2
    Decode(&p, 1);
    // Subframe 1 takes the stored delay (60); subframe 2 is decoded around it.
    EXPECT_EQ(decodedDelays_, (std::vector<int>{60, 62}));
    EXPECT_EQ(state_.previousPitchDelay, 62);
}

TEST_F(DecoderFrameTest, PitchSharpeningFollowsTheBoundedPitchGain) {
    FrameParameters p = VoicedFrame();
    Decode(&p);
    EXPECT_EQ(state_.pitchSharpening, 0.7945f);  // pitch gain about 1.36
    p.value[kParamGains1] = p.value[kParamGains2] = 16 * GainMapA[0] + GainMapB[0];
    Decode(&p);
    EXPECT_EQ(state_.pitchSharpening, 0.2f);  // pitch gain about 0.05
}

TEST_F(DecoderFrameTest, LostFrameRepeatsTheLastGoodLsf) {
    const FrameParameters voiced = VoicedFrame();
    Decode(&voiced);
    float lsf[kLpOrder];
    for (int i = 0; i < kLpOrder; ++i) lsf[i] = state_.lspDecoderState.previousLsf[i];
    const SubframeLpPair good = filters_;
    Decode(nullptr);
    for (int i = 0; i < kLpOrder; ++i) {
        EXPECT_EQ(state_.lspDecoderState.previousLsf[i], lsf[i]);
        EXPECT_FLOAT_EQ(state_.previousQuantizedLsp[i], (float)std::cos((double)lsf[i]));
    }
    // Both subframes of the lost frame use the repeated LSPs, like subframe 2 before.
    for (int i = 0; i < kLpSize; ++i) {
        EXPECT_FLOAT_EQ(filters_.subframe[0][i], good.subframe[1][i]);
        EXPECT_FLOAT_EQ(filters_.subframe[1][i], good.subframe[1][i]);
    }
}

TEST_F(DecoderFrameTest, ExcitationHistoryShiftsByOneFrame) {
    const FrameParameters voiced = VoicedFrame();
    Decode(&voiced);
    std::vector<float> current(state_.excitationBuffer + kExcitationHistory,
                               state_.excitationBuffer + kExcitationHistory + kFrameLength);
    // After the shift the frame's excitation is the newest part of the history.
    for (int i = 0; i < kFrameLength; ++i) {
        EXPECT_EQ(state_.excitationBuffer[kExcitationHistory - kFrameLength + i], current[i]);
    }
}

}  // namespace

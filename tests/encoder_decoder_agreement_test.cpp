// On an error-free channel the decoder must rebuild exactly the excitation and the
// quantised LSPs that the encoder used: any mismatch in index packing, delay coding,
// pulse and gain indices, histories or sharpening shows up here first.
#include <gtest/gtest.h>

#include <vector>

#include "decoder/decoder_frame.h"
#include "encoder/encoder_frame.h"
#include "encoder/input_high_pass.h"
#include "interface/frame_bitstream.h"
#include "test_support.h"

using namespace kt46va;

namespace {

TEST(EncoderDecoderAgreement, DecoderRebuildsTheEncodersExcitationAndLsps) {
    const std::vector<int16_t> speech = kt46va_test::SpeechClip();
    ASSERT_GT(speech.size(), 40u * kFrameLength);

    EncoderState encoder{};
    ResetInputHighPass(&encoder.inputFilterMemory);
    ResetEncoder(&encoder);
    DecoderState decoder{};
    ResetDecoderState(&decoder);

    const size_t frames = speech.size() / kFrameLength;
    for (size_t frame = 0; frame < frames; ++frame) {
        float* input = &encoder.speechBuffer[kSpeechNewInput];
        for (int i = 0; i < kFrameLength; ++i) input[i] = speech[frame * kFrameLength + i];
        InputHighPassFilter(&encoder.inputFilterMemory, input, kFrameLength);
        FrameParameters parameters;
        EncodeFrame(&encoder, &parameters);

        // Through the bytes, as a peer would receive them.
        uint8_t bytes[kFrameByteCount];
        PackFrame(&parameters, bytes);
        ReceivedFrame received;
        ReceiveFrame(bytes, &received);
        ASSERT_EQ(received.parameters.value[kParamParity], 0) << "frame " << frame;

        float synthesis[kFrameLength];
        SubframeLpPair filters;
        int32_t delays[kSubframesPerFrame];
        SynthesizeFrame(&decoder, &received, synthesis, &filters, delays);

        for (int i = 0; i < kLpOrder; ++i) {
            ASSERT_EQ(decoder.previousQuantizedLsp[i], encoder.previousQuantizedLsp[i])
                << "frame " << frame << " LSP " << i;
        }
        // After the frame both keep its excitation as the newest part of their history.
        for (int i = 0; i < kExcitationHistory; ++i) {
            ASSERT_EQ(decoder.excitationBuffer[i], encoder.excitationBuffer[i])
                << "frame " << frame << " excitation history sample " << i;
        }
        ASSERT_EQ(decoder.pitchSharpening, encoder.pitchSharpening) << "frame " << frame;
        for (int k = 0; k < kGainPredictorOrder; ++k) {
            ASSERT_EQ(decoder.gainPredictionHistory.energy[k],
                      encoder.gainPredictionHistory.energy[k])
                << "frame " << frame;
        }
    }
}

}  // namespace

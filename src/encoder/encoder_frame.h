#pragma once

#include "dsp/codec_constants.h"
#include "dsp/frame_parameters.h"
#include "dsp/gain_codebook.h"
#include "dsp/lsp_codebook.h"
#include "encoder/excitation_error.h"
#include "encoder/input_high_pass.h"

// The encoder's state and its frame driver: analysis by synthesis of one 10 ms frame.
namespace kt46va {

// Fixed positions inside the encoder's buffers. They are constants, not members, so an
// EncoderState stays valid when copied byte for byte.
constexpr int kSpeechBufferLength = 240;
constexpr int kSpeechWindowStart = 0;
constexpr int kSpeechCurrentFrame = 120;  // the frame being coded
constexpr int kSpeechNewInput = 160;      // where each call's 80 samples land
constexpr int kWeightedSpeechHistory = kMaxPitchDelay;
constexpr int kWeightedSpeechLength = kWeightedSpeechHistory + kFrameLength;

struct EncoderState {
    InputFilterMemory inputFilterMemory;
    float speechBuffer[kSpeechBufferLength];
    float weightedSpeechBuffer[kWeightedSpeechLength];
    float excitationBuffer[kExcitationHistory + kFrameLength];
    float previousLsp[kLpOrder];
    float previousQuantizedLsp[kLpOrder];
    float targetFilterMemory[kLpOrder];
    float weightingFilterMemory[kLpOrder];
    float zeroFilterMemory[kLpOrder];
    float pitchSharpening;
    LspPredictionHistory lspPredictionHistory;
    ExcitationErrorHistory excitationErrorHistory;
    GainPredictionHistory gainPredictionHistory;
    uint32_t lsfWarnings;  // LsfWarning bits of the last frame coded
    // The weighting memories of the higher levels: the error of the synthesised speech, and
    // that error weighted. Only the higher levels keep them; the standard level leaves them
    // behind and marks them so (searchingMemoriesCurrent 0).
    float speechErrorMemory[kLpOrder];
    float weightedErrorMemory[kLpOrder];
    int32_t searchingMemoriesCurrent;
};

// Resets everything but the input filter memory.
void ResetEncoder(EncoderState* state);

// How hard the encoder searches. Every level writes valid frames for the unchanged decoder;
// kStandard is the reference encoder.
enum class EncoderLevel : int32_t { kStandard = 0, kHigh = 1, kBest = 2 };
constexpr int kEncoderLevelCount = 3;

// Codes the frame whose 80 new, filtered samples lie at SpeechBuffer[160..239].
void EncodeFrame(EncoderState* state, FrameParameters* parameters);

// The same at the given level; kStandard is EncodeFrame.
void EncodeFrameAtLevel(EncoderState* state, EncoderLevel level, FrameParameters* parameters);

}  // namespace kt46va

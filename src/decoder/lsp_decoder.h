#pragma once

#include <cstdint>

#include "dsp/codec_constants.h"
#include "dsp/lsp_codebook.h"

// Decoding of the two LSP parameters, with repetition of the last good LSFs for a lost
// frame.
namespace kt46va {

struct LspDecoderState {
    LspPredictionHistory history;
    int32_t previousSet;
    float previousLsf[kLpOrder];
    uint32_t lsfWarnings;  // LsfWarning bits of the last frame decoded (none when lost)
};

void ResetLspDecoder(LspDecoderState* state);

// Quantised LSFs (radians) of the frame; parameters[0..1] are read only when not erased.
void DecodeFrameLsf(LspDecoderState* state, const int32_t parameters[2], float lsf[kLpOrder],
                    int erased);

// The same in the cosine domain.
void DecodeFrameLsp(LspDecoderState* state, const int32_t parameters[2], float lsp[kLpOrder],
                    int erased);

}  // namespace kt46va

#include "decoder/lsp_decoder.h"

#include "dsp/lsf_cosine.h"

namespace kt46va {

void ResetLspDecoder(LspDecoderState* state) {
    ResetLspHistory(&state->history);
    state->previousSet = 0;
    state->lsfWarnings = 0;
    for (int i = 0; i < kLpOrder; ++i) state->previousLsf[i] = LspHistoryReset[i];
}

void DecodeFrameLsf(LspDecoderState* state, const int32_t parameters[2], float lsf[kLpOrder],
                    int erased) {
    state->lsfWarnings = 0;
    if (erased) {
        // Repeat the last good LSFs and advance the history with the residual that would
        // have produced them, so the prediction stays consistent with what was used.
        float residual[kLpOrder];
        for (int i = 0; i < kLpOrder; ++i) lsf[i] = state->previousLsf[i];
        ExtractLsfResidual(state->previousLsf, state->previousSet, &state->history, residual);
        UpdateLspHistory(&state->history, residual);
        return;
    }
    const int set = (parameters[0] >> 7) & 1;
    const int first = parameters[0] & 0x7F;
    const int lower = (parameters[1] >> 5) & 0x1F;
    const int upper = parameters[1] & 0x1F;
    state->lsfWarnings = ReconstructQuantizedLsf(first, lower, upper, set, &state->history, lsf);
    for (int i = 0; i < kLpOrder; ++i) state->previousLsf[i] = lsf[i];
    state->previousSet = set;
}

void DecodeFrameLsp(LspDecoderState* state, const int32_t parameters[2], float lsp[kLpOrder],
                    int erased) {
    DecodeFrameLsf(state, parameters, lsp, erased);
    LsfCosines(lsp, lsp);
}

}  // namespace kt46va

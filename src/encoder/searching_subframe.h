#pragma once

#include "encoder/encoder_frame.h"
#include "encoder/gain_quantizer.h"

// One subframe coded by the wider searches of the higher encoder levels: the delays ranked by
// the error they leave, the code vector chosen together with its quantised gains, and the
// weighting filter A(z/0.94)/A(z/0.6) of the unquantised LP filter. The frames stay those the
// unchanged decoder reads, and the state the decoder's copy.
namespace kt46va {

// How widely one level searches.
struct SearchSettings {
    int lspCandidates;   // LSP choices each tried by coding the whole frame (1: the reference's)
    int pulseSurvivors;  // position sets carried into the gain quantisation
    GainPairs gainPairs;
};

// The filters of one subframe: the quantised LP filter Aq, the reference weighted filter
// (whose target memory is kept in step, so that the standard level can follow), and the
// unquantised LP filter A of the weighting.
struct SubframeFilters {
    const float* quantized;
    const float* referenceWeighted;
    const float* unquantized;
};

// The subframe-1 delay window, which subframe 1's delay moves for subframe 2.
struct PitchWindow {
    int tmin;
    int tmax;
};

// Codes subframe k (0 or 1) into its parameter entries, leaves its excitation in the
// excitation buffer and advances the histories and memories. Returns the weighted error
// energy that the subframe leaves.
float EncodeSearchingSubframe(EncoderState* state, const SearchSettings& settings,
                              const SubframeFilters& filters, int k, PitchWindow* window,
                              FrameParameters* parameters);

// Sets the weighting memories of the higher levels to rest (after a reset, or when a frame at
// the standard level has left them behind).
void ResetSearchingMemories(EncoderState* state);

}  // namespace kt46va

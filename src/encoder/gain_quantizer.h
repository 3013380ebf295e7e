#pragma once

#include "dsp/gain_codebook.h"
#include "encoder/gain_coefficients.h"

// Joint quantisation of the pitch and code gains of one subframe.
namespace kt46va {

// Fills entries 2, 3 and 4 of coefficients from target x, filtered adaptive vector y and
// filtered code vector z (40 samples each).
void ComputeGainCorrelations(const float* x, const float* y, const float* z,
                             GainCoefficients* coefficients);

// Returns the 7-bit gain index; writes the quantised gains; advances the history.
// taming == 1 excludes pitch gains of 0.9999 and above.
int QuantizeGains(GainPredictionHistory* history, const float* code,
                  const GainCoefficients* coefficients, int length, float* pitchGain,
                  float* codeGain, int taming);

// First rows of the 4-row window of GainCodebookA and the 8-row window of GainCodebookB.
void PreselectGainCandidates(const float optimalGains[2], int* startA, int* startB,
                             float predictedGain);

// --- The search of the higher encoder levels ---

// A pair of gain codebook rows and what it gives: the 7-bit index, the quantised gains, the
// correction factor that enters the history, and the error k0*gp^2 + k1*gp + k2*gc^2 + k3*gc +
// k4*gp*gc it leaves.
struct GainChoice {
    int index;
    float pitchGain;
    float codeGain;
    float gamma;
    float error;
};

// Which pairs a search tries: the preselected 4 x 8 windows, or all 8 x 16 pairs.
enum class GainPairs { kPreselected, kAll };

// The best pair for the coefficients and code vector, as QuantizeGains chooses among the pairs
// it tries, without changing the history: commit the choice with UpdateGainHistory.
GainChoice SearchGainPairs(const GainPredictionHistory* history, const float* code,
                           const GainCoefficients* coefficients, int taming, GainPairs pairs);

}  // namespace kt46va

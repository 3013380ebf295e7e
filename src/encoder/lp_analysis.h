#pragma once

#include "dsp/codec_constants.h"

// LP analysis of one frame: asymmetric window, autocorrelation with its floor, lag
// window and Levinson-Durbin recursion.
namespace kt46va {

constexpr int kLpWindowLength = 240;
extern const float LpAnalysisWindow[kLpWindowLength];
extern const float LagWindow[kLpSize];

// r[0..10] of the 240 windowed samples x[0..239]; r[0] is raised to 1.0 if below.
void WindowedAutocorrelation(const float* x, int order, float r[kLpSize]);

// r[k] *= LagWindow[k] for k = 0..order; nothing for a negative order.
void ApplyLagWindow(int order, float* r);

// LP coefficients a[0..10] and reflection coefficients k[0..9] of r; returns the final
// prediction error.
float LevinsonDurbin(const float r[kLpSize], float a[kLpSize], float k[kLpOrder]);

}  // namespace kt46va

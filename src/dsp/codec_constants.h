#pragma once

// Sizes that every stage of the codec shares.
namespace kt46va {

constexpr int kLpOrder = 10;           // order of the LP filter A(z)
constexpr int kLpSize = kLpOrder + 1;  // coefficients a[0..10], a[0] = 1
constexpr int kFrameLength = 80;       // samples per 10 ms frame
constexpr int kSubframeLength = 40;    // samples per subframe
constexpr int kSubframesPerFrame = 2;
constexpr int kMinPitchDelay = 20;      // smallest integer delay the encoder chooses
constexpr int kMaxPitchDelay = 143;     // largest integer delay
constexpr int kInterpolationTaps = 10;  // taps on each side of the adaptive-codebook interpolation
// Past excitation kept by both directions: the largest delay with its fraction, plus the taps.
constexpr int kExcitationHistory = kMaxPitchDelay + 1 + kInterpolationTaps;

}  // namespace kt46va

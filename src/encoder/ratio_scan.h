#pragma once

// The scan that keeps the best of a list of candidates by the ratio squared / alpha, as the
// codebook searches compare them: a candidate replaces the best so far when
// squared * bestAlpha > bestSquared * alpha, strictly, each product rounded to single
// precision, starting from bestSquared = -1 and bestAlpha = 1.
namespace kt46va {

// The candidate the scan in index order keeps, or -1 when it takes none. count is a multiple
// of 4.
int ScanForBestRatio(const float* squared, const float* alpha, int count);

// The scan itself, candidate after candidate: what ScanForBestRatio returns, always.
int ScanForBestRatioInOrder(const float* squared, const float* alpha, int count);

}  // namespace kt46va

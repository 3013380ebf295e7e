#include "encoder/lsp_quantizer.h"

#include <cmath>

#include "dsp/lsf_cosine.h"

namespace kt46va {

namespace {

// The outer neighbours of the first and last LSF in the weighting: 0.04*pi and 0.92*pi,
// written as offsets of the neighbour distance from 1 radian.
constexpr float kLowerNeighbourOffset = 1.1256638f;  // 1 + 0.04*pi
constexpr float kUpperNeighbourOffset = 1.8902652f;  // 0.92*pi - 1
constexpr float kCrowdingThreshold = 1.0f;
constexpr float kCrowdingWeight = 10.0f;
constexpr float kMiddleEmphasis = 1.2f;
constexpr float kLargeDistance = 1.0e38f;

// Four single-precision lanes of the compiler's generic vectors (one baseline register).
typedef float Floats4 __attribute__((vector_size(16)));
constexpr int kRowsPerVector = 4;
static_assert(kLspCodebook1Size % kRowsPerVector == 0);
static_assert(kLspCodebook2Size % kRowsPerVector == 0);

typedef int32_t Ints4 __attribute__((vector_size(16)));

// The first row of smallest distance, as the scan of the rows in order with a strict
// comparison finds it (0 when no distance is below kLargeDistance): each lane keeps the first
// of its smallest, and of the lanes' smallest the lowest row wins a tie.
struct FirstSmallestRow {
    Floats4 best = {kLargeDistance, kLargeDistance, kLargeDistance, kLargeDistance};
    Ints4 row = {};

    void Offer(Floats4 distance, int firstRow) {
        const Ints4 smaller = distance < best;
        best = smaller ? distance : best;
        row = smaller ? Ints4{firstRow, firstRow + 1, firstRow + 2, firstRow + 3} : row;
    }

    int Result() const {
        float smallest = kLargeDistance;
        int chosen = 0;
        for (int lane = 0; lane < kRowsPerVector; ++lane) {
            if (best[lane] < smallest || (best[lane] == smallest && row[lane] < chosen)) {
                smallest = best[lane];
                chosen = row[lane];
            }
        }
        return chosen;
    }
};

// A codebook by coefficient, so that four rows' coefficients load at once.
template <int Rows>
struct ByCoefficient {
    float value[kLpOrder][Rows];
};

template <int Rows>
ByCoefficient<Rows> Transpose(const float (*codebook)[kLpOrder]) {
    ByCoefficient<Rows> made;
    for (int i = 0; i < Rows; ++i) {
        for (int j = 0; j < kLpOrder; ++j) made.value[j][i] = codebook[i][j];
    }
    return made;
}

// Made once, read-only afterwards.
const ByCoefficient<kLspCodebook1Size>& FirstStageColumns() {
    static const ByCoefficient<kLspCodebook1Size> columns =
        Transpose<kLspCodebook1Size>(LspCodebook1);
    return columns;
}

const ByCoefficient<kLspCodebook2Size>& SecondStageColumns() {
    static const ByCoefficient<kLspCodebook2Size> columns =
        Transpose<kLspCodebook2Size>(LspCodebook2);
    return columns;
}

// Index of the second-stage entry whose half (coefficients first .. first+4) best matches
// the target left after the first stage: the weighted distances of four rows side by side,
// each summed over j = first .. first+4 in single precision, then compared in order.
int SelectSecondStage(const float target[kLpOrder], const float firstStage[kLpOrder],
                      const float weights[kLpOrder], int first) {
    const ByCoefficient<kLspCodebook2Size>& columns = SecondStageColumns();
    float remainder[kLpOrder];
    for (int j = first; j < first + kLspHalf; ++j) remainder[j] = target[j] - firstStage[j];
    FirstSmallestRow smallest;
    for (int i = 0; i < kLspCodebook2Size; i += kRowsPerVector) {
        Floats4 distance = {};
        for (int j = first; j < first + kLspHalf; ++j) {
            Floats4 entries;
            __builtin_memcpy(&entries, &columns.value[j][i], sizeof entries);
            const Floats4 difference = remainder[j] - entries;
            distance = distance + weights[j] * (difference * difference);
        }
        smallest.Offer(distance, i);
    }
    return smallest.Result();
}

}  // namespace

uint32_t QuantizeLsp(LspPredictionHistory* history, const float q[kLpOrder],
                     float qHat[kLpOrder], int32_t parameters[2]) {
    float lsf[kLpOrder];
    for (int i = 0; i < kLpOrder; ++i) lsf[i] = (float)std::acos((double)q[i]);
    float weights[kLpOrder];
    LsfWeights(lsf, weights);
    float quantized[kLpOrder];
    const uint32_t warnings = SearchLspCodebooks(lsf, weights, history, quantized, parameters);
    LsfCosines(quantized, qHat);
    return warnings;
}

void LsfWeights(const float lsf[kLpOrder], float weights[kLpOrder]) {
    // d: distance between a value's two neighbours, less 1 radian.
    float d[kLpOrder];
    d[0] = lsf[1] - kLowerNeighbourOffset;
    for (int i = 1; i < kLpOrder - 1; ++i) d[i] = lsf[i + 1] - lsf[i - 1] - kCrowdingThreshold;
    d[kLpOrder - 1] = kUpperNeighbourOffset - lsf[kLpOrder - 2];
    for (int i = 0; i < kLpOrder; ++i) {
        weights[i] = (d[i] > 0.0f) ? 1.0f : kCrowdingWeight * (d[i] * d[i]) + 1.0f;
    }
    weights[4] = weights[4] * kMiddleEmphasis;
    weights[5] = weights[5] * kMiddleEmphasis;
}

uint32_t SearchLspCodebooks(const float lsf[kLpOrder], const float weights[kLpOrder],
                            LspPredictionHistory* history, float quantized[kLpOrder],
                            int32_t parameters[2]) {
    int l1[kLspPredictorSets];
    int l2[kLspPredictorSets];
    int l3[kLspPredictorSets];
    float distance[kLspPredictorSets];
    for (int m = 0; m < kLspPredictorSets; ++m) {
        float target[kLpOrder];
        ExtractLsfResidual(lsf, m, history, target);
        l1[m] = PreselectFirstStage(target);
        const float* firstStage = LspCodebook1[l1[m]];

        float candidate[kLpOrder];
        l2[m] = SelectSecondStageLower(target, firstStage, weights);
        for (int i = 0; i < kLspHalf; ++i) candidate[i] = firstStage[i] + LspCodebook2[l2[m]][i];
        RearrangeLsf(candidate, kRearrangeGapFirst, LsfPairs::kLower);

        l3[m] = SelectSecondStageUpper(target, firstStage, weights);
        for (int i = kLspHalf; i < kLpOrder; ++i) {
            candidate[i] = firstStage[i] + LspCodebook2[l3[m]][i];
        }
        RearrangeLsf(candidate, kRearrangeGapFirst, LsfPairs::kUpper);
        RearrangeLsf(candidate, kRearrangeGapSecond, LsfPairs::kAll);

        distance[m] = WeightedLsfDistance(weights, candidate, target, LspMaPredictorSum[m]);
    }

    const int m = SelectMaPredictor(distance[0], distance[1]);
    parameters[0] = m * kLspCodebook1Size + l1[m];
    parameters[1] = l2[m] * kLspCodebook2Size + l3[m];
    // Rebuilding the chosen candidate also advances the history and applies the stability rule.
    return ReconstructQuantizedLsf(l1[m], l2[m], l3[m], m, history, quantized);
}

int PreselectFirstStage(const float target[kLpOrder]) {
    // Four rows at a time, one per lane, each lane forming its row's distance in the order
    // of the plain loop.
    const ByCoefficient<kLspCodebook1Size>& columns = FirstStageColumns();
    FirstSmallestRow smallest;
    for (int i = 0; i < kLspCodebook1Size; i += kRowsPerVector) {
        Floats4 distance = {};
        for (int j = 0; j < kLpOrder; ++j) {
            Floats4 entries;
            __builtin_memcpy(&entries, &columns.value[j][i], sizeof entries);
            const Floats4 difference = target[j] - entries;
            distance = distance + difference * difference;
        }
        smallest.Offer(distance, i);
    }
    return smallest.Result();
}

int SelectSecondStageLower(const float target[kLpOrder], const float firstStage[kLpOrder],
                           const float weights[kLpOrder]) {
    return SelectSecondStage(target, firstStage, weights, 0);
}

int SelectSecondStageUpper(const float target[kLpOrder], const float firstStage[kLpOrder],
                           const float weights[kLpOrder]) {
    return SelectSecondStage(target, firstStage, weights, kLspHalf);
}

float WeightedLsfDistance(const float weights[kLpOrder], const float candidate[kLpOrder],
                          const float target[kLpOrder], const float predictorSum[kLpOrder]) {
    // Scaling by the predictor sum turns the residual-domain difference into the error
    // of the composed LSF vector.
    float distance = 0.0f;
    for (int i = 0; i < kLpOrder; ++i) {
        const float x = (candidate[i] - target[i]) * predictorSum[i];
        distance = distance + weights[i] * (x * x);
    }
    return distance;
}

int SelectMaPredictor(float distance0, float distance1) {
    return (distance1 < distance0) ? 1 : 0;
}

namespace {

// The rows of the first stage nearest the target by the unweighted distance of
// PreselectFirstStage, nearest first, the lower row on ties.
void NearestFirstStageRows(const float target[kLpOrder], int rows[kLspFirstStageCandidates]) {
    float distance[kLspFirstStageCandidates];
    int kept = 0;
    for (int i = 0; i < kLspCodebook1Size; ++i) {
        float d = 0.0f;
        for (int j = 0; j < kLpOrder; ++j) {
            const float difference = target[j] - LspCodebook1[i][j];
            d = d + difference * difference;
        }
        if (kept == kLspFirstStageCandidates && !(d < distance[kept - 1])) continue;
        int at = kept < kLspFirstStageCandidates ? kept++ : kept - 1;
        while (at > 0 && d < distance[at - 1]) {
            distance[at] = distance[at - 1];
            rows[at] = rows[at - 1];
            --at;
        }
        distance[at] = d;
        rows[at] = i;
    }
}

}  // namespace

int SearchLspCandidates(const LspPredictionHistory* history, const float q[kLpOrder], int keep,
                        LspCandidate* best) {
    float lsf[kLpOrder];
    for (int i = 0; i < kLpOrder; ++i) lsf[i] = (float)std::acos((double)q[i]);
    float weights[kLpOrder];
    LsfWeights(lsf, weights);
    int kept = 0;
    for (int m = 0; m < kLspPredictorSets; ++m) {
        float target[kLpOrder];
        ExtractLsfResidual(lsf, m, history, target);
        int rows[kLspFirstStageCandidates];
        NearestFirstStageRows(target, rows);
        for (int r = 0; r < kLspFirstStageCandidates; ++r) {
            const float* firstStage = LspCodebook1[rows[r]];
            LspCandidate candidate = {m, rows[r], SelectSecondStageLower(target, firstStage, weights),
                                      SelectSecondStageUpper(target, firstStage, weights), 0.0f};
            LspPredictionHistory copy = *history;
            float rebuilt[kLpOrder];
            ReconstructQuantizedLsf(candidate.first, candidate.lower, candidate.upper, m, &copy,
                                    rebuilt);
            float distance = 0.0f;
            for (int i = 0; i < kLpOrder; ++i) {
                const float difference = rebuilt[i] - lsf[i];
                distance += weights[i] * (difference * difference);
            }
            candidate.distance = distance;
            if (kept == keep && !(distance < best[kept - 1].distance)) continue;
            int at = kept < keep ? kept++ : kept - 1;
            while (at > 0 && distance < best[at - 1].distance) {
                best[at] = best[at - 1];
                --at;
            }
            best[at] = candidate;
        }
    }
    return kept;
}

uint32_t CommitLspCandidate(LspPredictionHistory* history, const LspCandidate& candidate,
                            float qHat[kLpOrder], int32_t parameters[2]) {
    parameters[0] = candidate.set * kLspCodebook1Size + candidate.first;
    parameters[1] = candidate.lower * kLspCodebook2Size + candidate.upper;
    float quantized[kLpOrder];
    const uint32_t warnings = ReconstructQuantizedLsf(candidate.first, candidate.lower,
                                                      candidate.upper, candidate.set, history,
                                                      quantized);
    LsfCosines(quantized, qHat);
    return warnings;
}

}  // namespace kt46va

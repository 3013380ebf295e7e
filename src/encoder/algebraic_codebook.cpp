#include "encoder/algebraic_codebook.h"

#include <algorithm>
#include <utility>

#include "dsp/codec_constants.h"
#include "dsp/filters.h"
#include "dsp/pitch_sharpening.h"
#include "encoder/closed_loop_pitch.h"

namespace kt46va {

namespace {

// Position n lies on track n mod 5 as entry n div 5 of that track.
constexpr int kTracks = 5;
constexpr int kTrackPositions = 8;
constexpr int kPulses = 4;

// The matrix holds the five track diagonals first, then the cross blocks of the track pairs
// (0,1), (0,2), (0,3), (0,4), (1,2), (1,3), (1,4), (2,3), (2,4). Pulse 3 takes track 3 or
// track 4, never both, so the pair (3,4) has no block.
constexpr int kCrossStart = kTracks * kTrackPositions;
constexpr int kBlockSize = kTrackPositions * kTrackPositions;
constexpr int kNoBlock = -1;
constexpr int kCrossBlockOffset[kTracks][kTracks] = {
    {kNoBlock, kCrossStart, kCrossStart + kBlockSize, kCrossStart + 2 * kBlockSize,
     kCrossStart + 3 * kBlockSize},
    {kNoBlock, kNoBlock, kCrossStart + 4 * kBlockSize, kCrossStart + 5 * kBlockSize,
     kCrossStart + 6 * kBlockSize},
    {kNoBlock, kNoBlock, kNoBlock, kCrossStart + 7 * kBlockSize, kCrossStart + 8 * kBlockSize},
    {kNoBlock, kNoBlock, kNoBlock, kNoBlock, kNoBlock},
    {kNoBlock, kNoBlock, kNoBlock, kNoBlock, kNoBlock},
};
static_assert(kCrossStart + 9 * kBlockSize == kPulseCorrelationMatrixSize);

// The tracks of one depth-first search: two starting positions on the start track are paired
// with every position of the partner track, then the best pair is completed by every
// combination of the outer and inner tracks.
struct SearchTracks {
    int start;
    int partner;
    int outer;
    int inner;
};

constexpr SearchTracks kSearches[] = {
    {2, 3, 0, 1},
    {3, 0, 1, 2},
    {2, 4, 0, 1},
    {4, 0, 1, 2},
};

// Four pulse positions, indexed by pulse (pulse 3 on track 3 or 4), with their criterion
// terms: the squared correlation sum and half the energy of the filtered pulses.
struct PulseChoice {
    int position[kPulses];
    float squared;
    float alpha;
};

int Track(int position) {
    return position % kTracks;
}
int TrackEntry(int position) {
    return position / kTracks;
}
int PulseOfTrack(int track) {
    return track < kPulses ? track : kPulses - 1;
}

int DiagonalIndex(int position) {
    return kTrackPositions * Track(position) + TrackEntry(position);
}

// Index of Phi(p, q) for p and q on different tracks that have a block.
int CrossIndex(int p, int q) {
    if (Track(p) > Track(q)) {
        std::swap(p, q);
    }
    return kCrossBlockOffset[Track(p)][Track(q)] + kTrackPositions * TrackEntry(p) + TrackEntry(q);
}

bool HasCrossEntry(int p, int q) {
    return kCrossBlockOffset[std::min(Track(p), Track(q))][std::max(Track(p), Track(q))] !=
           kNoBlock;
}

double HalfDiagonal(const float* matrix, int p) {
    return 0.5 * matrix[DiagonalIndex(p)];
}

double Cross(const float* matrix, int p, int q) {
    return matrix[CrossIndex(p, q)];
}

// The running best of one phase: a candidate replaces it only when strictly better, with
// both products rounded to single precision.
struct PhaseBest {
    float squared = -1.0f;
    float alpha = 1.0f;

    bool Accept(float correlation, float candidateAlpha) {
        float candidateSquared = correlation * correlation;
        float gainedBy = candidateSquared * alpha;
        float lostBy = squared * candidateAlpha;
        if (gainedBy > lostBy) {
            squared = candidateSquared;
            alpha = candidateAlpha;
            return true;
        }
        return false;
    }
};

// Position of the track with the largest |d| + 2 (rounded), skipping excluded; the lowest
// position wins ties.
int BestOfTrack(const float* absD, int track, int excluded) {
    float best = 1.0f;
    int chosen = track;
    for (int p = track; p < kSubframeLength; p += kTracks) {
        if (p == excluded) {
            continue;
        }
        float value = absD[p] + 2.0f;
        if (value > best) {
            best = value;
            chosen = p;
        }
    }
    return chosen;
}

// Makes d = |d| and returns the signs it had (+1 for zero).
void ExtractSigns(float* d, float* sign) {
    for (int n = 0; n < kSubframeLength; ++n) {
        sign[n] = 1.0f;
        if (d[n] < 0.0f) {
            sign[n] = -1.0f;
            d[n] = -d[n];
        }
    }
}

void FoldSigns(const float* sign, float* matrix) {
    for (int a = 0; a < kTracks; ++a) {
        for (int b = a + 1; b < kTracks; ++b) {
            if (kCrossBlockOffset[a][b] == kNoBlock) {
                continue;
            }
            float* block = matrix + kCrossBlockOffset[a][b];
            for (int ka = 0; ka < kTrackPositions; ++ka) {
                for (int kb = 0; kb < kTrackPositions; ++kb) {
                    block[kTrackPositions * ka + kb] *=
                        sign[kTracks * ka + a] * sign[kTracks * kb + b];
                }
            }
        }
    }
}

// One depth-first search over 16 + 64 combinations; returns the winner of its second phase.
PulseChoice SearchPulses(const float* absD, const float* matrix, const SearchTracks& tracks) {
    int starts[2];
    starts[0] = BestOfTrack(absD, tracks.start, -1);
    starts[1] = BestOfTrack(absD, tracks.start, starts[0]);

    PhaseBest pair;
    int fixedStart = starts[0];
    int fixedPartner = tracks.partner;
    float pairCorrelation = 0.0f;
    float pairAlpha = 0.0f;
    for (int s : starts) {
        for (int p = tracks.partner; p < kSubframeLength; p += kTracks) {
            float correlation = absD[s] + absD[p];
            float alpha =
                (float)(HalfDiagonal(matrix, s) + Cross(matrix, s, p) + HalfDiagonal(matrix, p));
            if (pair.Accept(correlation, alpha)) {
                fixedStart = s;
                fixedPartner = p;
                pairCorrelation = correlation;
                pairAlpha = alpha;
            }
        }
    }

    // The energy terms of each inner position with the fixed pair, once per search.
    float work[kTrackPositions];
    for (int k = 0; k < kTrackPositions; ++k) {
        int i = tracks.inner + kTracks * k;
        work[k] = (float)(HalfDiagonal(matrix, i) + Cross(matrix, i, fixedPartner) +
                          Cross(matrix, i, fixedStart));
    }

    PhaseBest full;
    PulseChoice choice = {};
    for (int o = tracks.outer; o < kSubframeLength; o += kTracks) {
        float outerCorrelation = pairCorrelation + absD[o];
        float outerAlpha = (float)(pairAlpha + HalfDiagonal(matrix, o) +
                                   Cross(matrix, o, fixedPartner) + Cross(matrix, o, fixedStart));
        for (int k = 0; k < kTrackPositions; ++k) {
            int i = tracks.inner + kTracks * k;
            float correlation = outerCorrelation + absD[i];
            float alpha = (float)((double)outerAlpha + Cross(matrix, o, i) + work[k]);
            if (full.Accept(correlation, alpha)) {
                choice.position[PulseOfTrack(tracks.start)] = fixedStart;
                choice.position[PulseOfTrack(tracks.partner)] = fixedPartner;
                choice.position[PulseOfTrack(tracks.outer)] = o;
                choice.position[PulseOfTrack(tracks.inner)] = i;
            }
        }
    }
    choice.squared = full.squared;
    choice.alpha = full.alpha;
    return choice;
}

// Strictly better than the overall best, the cross products formed without rounding.
bool BeatsOverall(const PulseChoice& candidate, const PulseChoice& best) {
    return (double)candidate.squared * best.alpha - (double)candidate.alpha * best.squared > 0.0;
}

void BuildCodeVectors(const PulseChoice& choice, const float* sign, const float* h, float* c,
                      float* z) {
    ZeroFloats(c, kSubframeLength);
    for (int k = 0; k < kPulses; ++k) {
        c[choice.position[k]] = sign[choice.position[k]];
    }
    for (int n = 0; n < kSubframeLength; ++n) {
        double sum = 0.0;
        for (int k = 0; k < kPulses; ++k) {
            int p = choice.position[k];
            if (p <= n) {
                sum += (double)sign[p] * h[n - p];
            }
        }
        z[n] = (float)sum;
    }
}

int SignIndex(const PulseChoice& choice, const float* sign) {
    int index = 0;
    for (int k = 0; k < kPulses; ++k) {
        if (sign[choice.position[k]] > 0.0f) {
            index |= 1 << k;
        }
    }
    return index;
}

int PositionIndex(const PulseChoice& choice) {
    int onTrack4 = Track(choice.position[3]) == 4 ? 1 : 0;
    return TrackEntry(choice.position[0]) + 8 * TrackEntry(choice.position[1]) +
           64 * TrackEntry(choice.position[2]) +
           512 * (2 * TrackEntry(choice.position[3]) + onTrack4);
}

}  // namespace

void ComputePulseCorrelationMatrix(const float* h, float matrix[kPulseCorrelationMatrixSize]) {
    // Along each diagonal j - i = k the entries are the partial sums of one series, from
    // Phi(39 - k, 39) = h(k)h(0) backwards; the running sum is kept in single precision.
    float sum = 0.0f;
    for (int m = 0; m < kSubframeLength; ++m) {
        sum += h[m] * h[m];
        matrix[DiagonalIndex(kSubframeLength - 1 - m)] = sum;
    }
    for (int k = 1; k < kSubframeLength; ++k) {
        if (k % kTracks == 0) {
            continue;  // both positions on one track: never needed
        }
        sum = 0.0f;
        for (int m = 0; m + k < kSubframeLength; ++m) {
            int i = kSubframeLength - 1 - k - m;
            int j = kSubframeLength - 1 - m;
            sum += h[k + m] * h[m];
            if (HasCrossEntry(i, j)) {
                matrix[CrossIndex(i, j)] = sum;
            }
        }
    }
}

int DepthFirstPulseSearch(float* d, float matrix[kPulseCorrelationMatrixSize], const float* h,
                          float* c, float* z, int* signIndex) {
    float sign[kSubframeLength];
    ExtractSigns(d, sign);
    FoldSigns(sign, matrix);

    PulseChoice best = {};
    best.squared = -1.0f;
    best.alpha = 1.0f;
    for (const SearchTracks& tracks : kSearches) {
        PulseChoice candidate = SearchPulses(d, matrix, tracks);
        if (BeatsOverall(candidate, best)) {
            best = candidate;
        }
    }

    BuildCodeVectors(best, sign, h, c, z);
    *signIndex = SignIndex(best, sign);
    return PositionIndex(best);
}

int AlgebraicCodebookSearch(const float* target, float* h, int t0, float beta, float* c, float* z,
                            int* signIndex) {
    SharpenWithPitch(h, t0, beta, kSubframeLength);
    float matrix[kPulseCorrelationMatrixSize];
    ComputePulseCorrelationMatrix(h, matrix);
    float d[kSubframeLength];
    BackwardFilterTarget(h, target, d);
    int positionIndex = DepthFirstPulseSearch(d, matrix, h, c, z, signIndex);
    SharpenWithPitch(c, t0, beta, kSubframeLength);
    return positionIndex;
}

}  // namespace kt46va

#include "encoder/algebraic_codebook.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#pragma GCC diagnostic ignored "-Wpsabi"

#include "dsp/codec_constants.h"
#include "dsp/filters.h"
#include "dsp/pitch_sharpening.h"
#include "dsp/vector_kernels.h"
#include "encoder/closed_loop_pitch.h"
#include "encoder/ratio_scan.h"

namespace kt46va {

namespace {

// Lanes of the compiler's generic vectors, one baseline register each.
typedef float Floats4 __attribute__((vector_size(16)));
typedef float Floats2 __attribute__((vector_size(8)));
typedef double Doubles2 __attribute__((vector_size(16)));
typedef int32_t Ints4 __attribute__((vector_size(16)));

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

struct TrackFlags {
    bool flag[kTracks];
};

constexpr TrackFlags StartTracks() {
    TrackFlags starts = {};
    for (const SearchTracks& tracks : kSearches) starts.flag[tracks.start] = true;
    return starts;
}

constexpr TrackFlags kStartTracks = StartTracks();

// Four pulse positions, indexed by pulse (pulse 3 on track 3 or 4), with their criterion
// terms: the squared correlation sum and half the energy of the filtered pulses.
struct PulseChoice {
    int position[kPulses];
    float squared;
    float alpha;
};

// True when some lane of a comparison's mask is set.
bool AnyLane(Ints4 mask) {
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
}

constexpr int Track(int position) {
    return position % kTracks;
}
constexpr int TrackEntry(int position) {
    return position / kTracks;
}
constexpr int PulseOfTrack(int track) {
    return track < kPulses ? track : kPulses - 1;
}
constexpr int Position(int track, int entry) {
    return track + kTracks * entry;
}

constexpr int DiagonalIndex(int position) {
    return kTrackPositions * Track(position) + TrackEntry(position);
}

// Index of Phi(p, q) for p and q on different tracks that have a block.
constexpr int CrossIndex(int p, int q) {
    if (Track(p) > Track(q)) {
        std::swap(p, q);
    }
    return kCrossBlockOffset[Track(p)][Track(q)] + kTrackPositions * TrackEntry(p) + TrackEntry(q);
}

constexpr bool HasCrossEntry(int p, int q) {
    return kCrossBlockOffset[std::min(Track(p), Track(q))][std::max(Track(p), Track(q))] !=
           kNoBlock;
}

// Where the running sum of diagonal k = j - i goes after step m: the entry of
// Phi(39 - k - m, 39 - m), or kNoSlot when that entry is never needed.
constexpr int16_t kNoSlot = -1;
struct DiagonalSlots {
    int16_t slot[kSubframeLength][kSubframeLength];
};

constexpr DiagonalSlots MakeDiagonalSlots() {
    DiagonalSlots slots = {};
    for (int k = 0; k < kSubframeLength; ++k) {
        for (int m = 0; m < kSubframeLength; ++m) {
            const int i = kSubframeLength - 1 - k - m;
            const int j = kSubframeLength - 1 - m;
            int16_t slot = kNoSlot;
            if (i >= 0 && k == 0) slot = (int16_t)DiagonalIndex(j);
            if (i >= 0 && k % kTracks != 0 && HasCrossEntry(i, j)) slot = (int16_t)CrossIndex(i, j);
            slots.slot[k][m] = slot;
        }
    }
    return slots;
}

constexpr DiagonalSlots kDiagonalSlots = MakeDiagonalSlots();

// The entries in the order of the running sums: the step m and the diagonal k of each.
struct DiagonalStores {
    int8_t step[kPulseCorrelationMatrixSize];
    int8_t diagonal[kPulseCorrelationMatrixSize];
    int16_t slot[kPulseCorrelationMatrixSize];
    int count;
};

constexpr DiagonalStores MakeDiagonalStores() {
    DiagonalStores stores = {};
    int count = 0;
    for (int m = 0; m < kSubframeLength; ++m) {
        for (int k = 0; k < kSubframeLength; ++k) {
            if (kDiagonalSlots.slot[k][m] == kNoSlot) continue;
            stores.step[count] = (int8_t)m;
            stores.diagonal[count] = (int8_t)k;
            stores.slot[count] = kDiagonalSlots.slot[k][m];
            ++count;
        }
    }
    stores.count = count;
    return stores;
}

constexpr DiagonalStores kDiagonalStores = MakeDiagonalStores();
static_assert(kDiagonalStores.count == kPulseCorrelationMatrixSize);

template <size_t E>
inline void CopyDiagonalEntry(const float partial[kSubframeLength][kSubframeLength],
                              float* matrix) {
    constexpr int kSlot = kDiagonalStores.slot[E];
    constexpr int kStep = kDiagonalStores.step[E];
    constexpr int kDiagonal = kDiagonalStores.diagonal[E];
    matrix[kSlot] = partial[kStep][kDiagonal];
}

// Compilers bound the length of one fold expression, so the entries go in chunks.
constexpr size_t kDiagonalChunk = 77;
static_assert(kPulseCorrelationMatrixSize % kDiagonalChunk == 0);

template <size_t Base, size_t... E>
inline void CopyDiagonalChunk(const float partial[kSubframeLength][kSubframeLength], float* matrix,
                              std::index_sequence<E...>) {
    (CopyDiagonalEntry<Base + E>(partial, matrix), ...);
}

// The correlations between the positions of two tracks a and b, read by track entry:
// Phi(Position(a, ea), Position(b, eb)) = base[ea * strideA + eb * strideB].
struct CrossBlock {
    const float* base;
    int strideA;
    int strideB;

    const float* Row(int entryA) const { return base + entryA * strideA; }
    double At(int entryA, int entryB) const { return Row(entryA)[entryB * strideB]; }
};

CrossBlock BlockOf(const float* matrix, int a, int b) {
    if (a < b) return {matrix + kCrossBlockOffset[a][b], kTrackPositions, 1};
    return {matrix + kCrossBlockOffset[b][a], 1, kTrackPositions};
}

// Half the diagonal entry of a position given by track and entry.
double HalfDiagonal(const float* matrix, int track, int entry) {
    return 0.5 * matrix[kTrackPositions * track + entry];
}

// The two starting entries of a track: the entry with the largest |d| + 2 (rounded), then
// the largest of the other seven, the lowest entry winning ties (0 where no value exceeds
// 1). One pass keeps both: an entry that beats the first pushes it to second place, which
// is the largest of what came before.
struct StartingEntries {
    int entry[2];
};

StartingEntries BestTwoOfTrack(const float* absOfTrack) {
    float best = 1.0f;
    float runnerUp = 1.0f;
    StartingEntries chosen = {{0, 0}};
    for (int e = 0; e < kTrackPositions; ++e) {
        const float value = absOfTrack[e] + 2.0f;
        if (value > best) {
            runnerUp = best;
            chosen.entry[1] = chosen.entry[0];
            best = value;
            chosen.entry[0] = e;
        } else if (value > runnerUp) {
            runnerUp = value;
            chosen.entry[1] = e;
        }
    }
    return chosen;
}

// byTrack[t][e] = values[Position(t, e)].
void SortByTrack(const float* values, float byTrack[kTracks][kTrackPositions]) {
    for (int t = 0; t < kTracks; ++t) {
        for (int e = 0; e < kTrackPositions; ++e) byTrack[t][e] = values[Position(t, e)];
    }
}

// Makes d = |d| and returns the signs it had (+1 for zero). The signs of speech are not
// predictable, so the choice is made by selection, not by branches.
void ExtractSigns(float* d, float* sign) {
    for (int n = 0; n < kSubframeLength; ++n) {
        const bool negative = d[n] < 0.0f;
        sign[n] = negative ? -1.0f : 1.0f;
        d[n] = negative ? -d[n] : d[n];
    }
}

// Multiplies each cross entry by the signs of its two positions. Every factor is +1 or -1,
// so the products are exact whatever their grouping.
void FoldSigns(const float* sign, float* matrix) {
    float signByTrack[kTracks][kTrackPositions];
    SortByTrack(sign, signByTrack);
    for (int a = 0; a < kTracks; ++a) {
        for (int b = a + 1; b < kTracks; ++b) {
            if (kCrossBlockOffset[a][b] == kNoBlock) {
                continue;
            }
            float* block = matrix + kCrossBlockOffset[a][b];
            Floats4 signB[2];
            __builtin_memcpy(signB, signByTrack[b], sizeof signB);
            for (int ka = 0; ka < kTrackPositions; ++ka) {
                const float signA = signByTrack[a][ka];
                const Floats4 signAB[2] = {signA * signB[0], signA * signB[1]};
                Floats4 row[2];
                float* at = block + kTrackPositions * ka;
                __builtin_memcpy(row, at, sizeof row);
                row[0] *= signAB[0];
                row[1] *= signAB[1];
                __builtin_memcpy(at, row, sizeof row);
            }
        }
    }
}

// One depth-first search over 16 + 64 combinations; returns the winner of its second phase.
// absByTrack holds |d| by track and entry.
// startsOf holds each track's starting entries.
PulseChoice SearchPulses(const float absByTrack[kTracks][kTrackPositions],
                         const StartingEntries startsOf[kTracks], const float* matrix,
                         const SearchTracks& tracks) {
    const float* absStart = absByTrack[tracks.start];
    const float* absPartner = absByTrack[tracks.partner];
    const float* absOuter = absByTrack[tracks.outer];
    const float* absInner = absByTrack[tracks.inner];
    const int* starts = startsOf[tracks.start].entry;

    // The 16 pairs' terms first, then the scan in the order of the search.
    const CrossBlock startPartner = BlockOf(matrix, tracks.start, tracks.partner);
    constexpr int kPairs = 2 * kTrackPositions;
    float pairCorrelations[kPairs];
    float pairSquared[kPairs];
    float pairAlphas[kPairs];
    for (int n = 0; n < 2; ++n) {
        const int s = starts[n];
        const double halfStart = HalfDiagonal(matrix, tracks.start, s);
        for (int p = 0; p < kTrackPositions; ++p) {
            const float correlation = absStart[s] + absPartner[p];
            pairCorrelations[kTrackPositions * n + p] = correlation;
            pairSquared[kTrackPositions * n + p] = correlation * correlation;
            pairAlphas[kTrackPositions * n + p] =
                (float)(halfStart + startPartner.At(s, p) + HalfDiagonal(matrix, tracks.partner, p));
        }
    }
    // When no pair is taken, the first start and the first partner go on with zero terms.
    const int pair = ScanForBestRatio(pairSquared, pairAlphas, kPairs);
    const int fixedStart = pair < 0 ? starts[0] : starts[pair / kTrackPositions];
    const int fixedPartner = pair < 0 ? 0 : pair % kTrackPositions;
    const float pairCorrelation = pair < 0 ? 0.0f : pairCorrelations[pair];
    const float pairAlpha = pair < 0 ? 0.0f : pairAlphas[pair];

    // The energy terms of each inner position with the fixed pair, once per search.
    const CrossBlock innerPartner = BlockOf(matrix, tracks.inner, tracks.partner);
    const CrossBlock innerStart = BlockOf(matrix, tracks.inner, tracks.start);
    float work[kTrackPositions];
    for (int k = 0; k < kTrackPositions; ++k) {
        work[k] = (float)(HalfDiagonal(matrix, tracks.inner, k) + innerPartner.At(k, fixedPartner) +
                          innerStart.At(k, fixedStart));
    }

    // The 64 candidates' terms first, then the scan in the order of the search, so that the
    // sums run without waiting on the comparisons. Each term is the sum it was, in its order.
    const CrossBlock outerPartner = BlockOf(matrix, tracks.outer, tracks.partner);
    const CrossBlock outerStart = BlockOf(matrix, tracks.outer, tracks.start);
    const CrossBlock outerInner = BlockOf(matrix, tracks.outer, tracks.inner);
    float outerCorrelation[kTrackPositions];
    float outerAlpha[kTrackPositions];
    for (int o = 0; o < kTrackPositions; ++o) {
        outerCorrelation[o] = pairCorrelation + absOuter[o];
        outerAlpha[o] = (float)(pairAlpha + HalfDiagonal(matrix, tracks.outer, o) +
                                outerPartner.At(o, fixedPartner) + outerStart.At(o, fixedStart));
    }
    float squared[kTrackPositions][kTrackPositions];
    float alpha[kTrackPositions][kTrackPositions];
    for (int o = 0; o < kTrackPositions; ++o) {
        for (int k = 0; k < kTrackPositions; ++k) {
            const float correlation = outerCorrelation[o] + absInner[k];
            squared[o][k] = correlation * correlation;
        }
    }
    // Both orientations of the block are read along their rows, two sums per vector.
    Doubles2 workPairs[kTrackPositions / 2];
    for (int i = 0; i < kTrackPositions / 2; ++i) {
        workPairs[i] = Doubles2{work[2 * i], work[2 * i + 1]};
    }
    if (outerInner.strideB == 1) {
        for (int o = 0; o < kTrackPositions; ++o) {
            const float* row = outerInner.Row(o);
            const Doubles2 outer = {outerAlpha[o], outerAlpha[o]};
            for (int i = 0; i < kTrackPositions / 2; ++i) {
                Floats2 entries;
                __builtin_memcpy(&entries, row + 2 * i, sizeof entries);
                const Doubles2 sum =
                    outer + __builtin_convertvector(entries, Doubles2) + workPairs[i];
                const Floats2 rounded = __builtin_convertvector(sum, Floats2);
                __builtin_memcpy(&alpha[o][2 * i], &rounded, sizeof rounded);
            }
        }
    } else {
        float alphaByInner[kTrackPositions][kTrackPositions];
        Doubles2 outerPairs[kTrackPositions / 2];
        for (int i = 0; i < kTrackPositions / 2; ++i) {
            outerPairs[i] = Doubles2{outerAlpha[2 * i], outerAlpha[2 * i + 1]};
        }
        for (int k = 0; k < kTrackPositions; ++k) {
            const float* column = outerInner.base + k * outerInner.strideB;
            const Doubles2 inner = {work[k], work[k]};
            for (int i = 0; i < kTrackPositions / 2; ++i) {
                Floats2 entries;
                __builtin_memcpy(&entries, column + 2 * i, sizeof entries);
                const Doubles2 sum =
                    outerPairs[i] + __builtin_convertvector(entries, Doubles2) + inner;
                const Floats2 rounded = __builtin_convertvector(sum, Floats2);
                __builtin_memcpy(&alphaByInner[k][2 * i], &rounded, sizeof rounded);
            }
        }
        for (int o = 0; o < kTrackPositions; ++o) {
            for (int k = 0; k < kTrackPositions; ++k) alpha[o][k] = alphaByInner[k][o];
        }
    }
    const int best = ScanForBestRatio(&squared[0][0], &alpha[0][0], kTrackPositions * kTrackPositions);
    PulseChoice choice = {};
    if (best < 0) {
        choice.squared = -1.0f;  // no combination accepted: every position stays 0
        choice.alpha = 1.0f;
        return choice;
    }
    const int bestOuter = best / kTrackPositions;
    const int bestInner = best % kTrackPositions;
    choice.squared = squared[bestOuter][bestInner];
    choice.alpha = alpha[bestOuter][bestInner];
    choice.position[PulseOfTrack(tracks.start)] = Position(tracks.start, fixedStart);
    choice.position[PulseOfTrack(tracks.partner)] = Position(tracks.partner, fixedPartner);
    choice.position[PulseOfTrack(tracks.outer)] = Position(tracks.outer, bestOuter);
    choice.position[PulseOfTrack(tracks.inner)] = Position(tracks.inner, bestInner);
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
    // z[n] sums the filtered pulses that start at or before n, in the order of the pulses.
    double sum[kSubframeLength] = {};
    for (int k = 0; k < kPulses; ++k) {
        const int p = choice.position[k];
        const double pulseSign = sign[p];
        for (int n = p; n < kSubframeLength; ++n) sum[n] += pulseSign * h[n - p];
    }
    for (int n = 0; n < kSubframeLength; ++n) z[n] = (float)sum[n];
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
    static_assert(kPulseDiagonals == kSubframeLength);
    float partial[kSubframeLength][kSubframeLength];  // [step m][diagonal k]
    Kernels().pulseDiagonals(h, partial);
    // The 616 entries, each copied with both places known when compiling.
    [&]<size_t... Chunk>(std::index_sequence<Chunk...>) {
        (CopyDiagonalChunk<Chunk * kDiagonalChunk>(partial, matrix,
                                                   std::make_index_sequence<kDiagonalChunk>()),
         ...);
    }
    (std::make_index_sequence<kPulseCorrelationMatrixSize / kDiagonalChunk>());
}

int DepthFirstPulseSearch(float* d, float matrix[kPulseCorrelationMatrixSize], const float* h,
                          float* c, float* z, int* signIndex) {
    float sign[kSubframeLength];
    ExtractSigns(d, sign);
    FoldSigns(sign, matrix);
    float absByTrack[kTracks][kTrackPositions];
    SortByTrack(d, absByTrack);

    // Once for each track that starts a search (track 2 starts two).
    StartingEntries startsOf[kTracks] = {};
    for (int t = 0; t < kTracks; ++t) {
        if (kStartTracks.flag[t]) startsOf[t] = BestTwoOfTrack(absByTrack[t]);
    }

    PulseChoice best = {};
    best.squared = -1.0f;
    best.alpha = 1.0f;
    for (const SearchTracks& tracks : kSearches) {
        PulseChoice candidate = SearchPulses(absByTrack, startsOf, matrix, tracks);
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

void PreparePulseSearch(const float* target, float* h, int t0, float beta,
                        PulseSearchTerms* terms) {
    SharpenWithPitch(h, t0, beta, kSubframeLength);
    ComputePulseCorrelationMatrix(h, terms->matrix);
    BackwardFilterTarget(h, target, terms->absolute);
    ExtractSigns(terms->absolute, terms->sign);
    FoldSigns(terms->sign, terms->matrix);
}

// The terms of a set are summed in float, in the order the search of all sets sums them:
// the pulses of tracks 0, 1 and 2 as they are placed, then pulse 3 with its cross terms.
PulseSet ScorePulseSet(const PulseSearchTerms& terms, const int position[kCodePulses]) {
    const float* matrix = terms.matrix;
    float energy012 = 0.0f;
    float sum012 = 0.0f;
    for (int k = 0; k < 3; ++k) {
        float placed = energy012 + (float)HalfDiagonal(matrix, k, TrackEntry(position[k]));
        for (int j = 0; j < k; ++j) placed += matrix[CrossIndex(position[j], position[k])];
        energy012 = placed;
        sum012 += terms.absolute[position[k]];
    }
    const int p3 = position[3];
    float withLast = (float)HalfDiagonal(matrix, Track(p3), TrackEntry(p3));
    for (int j = 0; j < 3; ++j) withLast += matrix[CrossIndex(position[j], p3)];
    const float sum = sum012 + terms.absolute[p3];
    PulseSet set = {{position[0], position[1], position[2], p3}, sum * sum, withLast + energy012};
    return set;
}

bool RanksAbove(const PulseSet& a, const PulseSet& b) {
    // The terms are floats: each product is exact in double, so the comparison is exact.
    return a.squared * b.energy > b.squared * a.energy;
}

int SearchAllPulseSets(const PulseSearchTerms& terms, int keep, PulseSet* best) {
    // Pulse 3 takes one of 16 positions: the entries of track 3, then those of track 4, four
    // to a vector. Its energy terms with the pulses already placed are summed as they are
    // placed, the cross terms read along the rows of the blocks of tracks (t, 3) and (t, 4).
    constexpr int kLastChoices = 2 * kTrackPositions;
    constexpr int kLastVectors = kLastChoices / 4;
    const float* matrix = terms.matrix;
    const float* absolute = terms.absolute;
    int last[kLastChoices];
    float lastAbsolute[kLastChoices];
    float lastEnergy[kLastChoices];
    for (int q = 0; q < kLastChoices; ++q) {
        const int track = 3 + q / kTrackPositions;
        const int entry = q % kTrackPositions;
        last[q] = Position(track, entry);
        lastAbsolute[q] = absolute[last[q]];
        lastEnergy[q] = (float)HalfDiagonal(matrix, track, entry);
    }
    auto load = [](const float* values, int v) {
        Floats4 lanes;
        __builtin_memcpy(&lanes, values + 4 * v, sizeof lanes);
        return lanes;
    };
    // add plus the 16 cross terms of entry e of track t (0, 1 or 2) with pulse 3.
    auto crossWithLast = [&](int t, int e, const Floats4* add, Floats4* out) {
        const float* onTrack3 = matrix + kCrossBlockOffset[t][3] + kTrackPositions * e;
        const float* onTrack4 = matrix + kCrossBlockOffset[t][4] + kTrackPositions * e;
        out[0] = add[0] + load(onTrack3, 0);
        out[1] = add[1] + load(onTrack3, 1);
        out[2] = add[2] + load(onTrack4, 0);
        out[3] = add[3] + load(onTrack4, 1);
    };
    Floats4 lastEnergyLanes[kLastVectors];
    Floats4 lastAbsoluteLanes[kLastVectors];
    for (int v = 0; v < kLastVectors; ++v) {
        lastEnergyLanes[v] = load(lastEnergy, v);
        lastAbsoluteLanes[v] = load(lastAbsolute, v);
    }
    // Half the diagonal of each entry of track 2, the same for every pair before it.
    float halfDiagonal2[kTrackPositions];
    for (int e2 = 0; e2 < kTrackPositions; ++e2) {
        halfDiagonal2[e2] = (float)HalfDiagonal(matrix, 2, e2);
    }
    for (int i = 0; i < keep; ++i) best[i] = PulseSet{{0, 1, 2, 3}, -1.0, 1.0};
    Floats4 with0[kLastVectors];
    Floats4 with01[kLastVectors];
    for (int e0 = 0; e0 < kTrackPositions; ++e0) {
        const int p0 = Position(0, e0);
        const float energy0 = 0.0f + (float)HalfDiagonal(matrix, 0, e0);
        crossWithLast(0, e0, lastEnergyLanes, with0);
        const float* cross02 = matrix + kCrossBlockOffset[0][2] + kTrackPositions * e0;
        for (int e1 = 0; e1 < kTrackPositions; ++e1) {
            const int p1 = Position(1, e1);
            const float energy01 =
                (energy0 + (float)HalfDiagonal(matrix, 1, e1)) + matrix[CrossIndex(p0, p1)];
            crossWithLast(1, e1, with0, with01);
            // The terms of pulses 0 to 2 for every entry of track 2, in the order of a set.
            const float* cross12 = matrix + kCrossBlockOffset[1][2] + kTrackPositions * e1;
            const float sum01 = (0.0f + absolute[p0]) + absolute[p1];
            float energy012[kTrackPositions];
            float sum012[kTrackPositions];
            for (int e2 = 0; e2 < kTrackPositions; ++e2) {
                energy012[e2] = ((energy01 + halfDiagonal2[e2]) + cross02[e2]) + cross12[e2];
                sum012[e2] = sum01 + absolute[Position(2, e2)];
            }
            // The 16 completions of pulses 0 to 2 with entry e2 by pulse 3.
            auto completeRow = [&](int e2, Floats4* energy, Floats4* squared) {
                Floats4 with012[kLastVectors];
                crossWithLast(2, e2, with01, with012);
                for (int v = 0; v < kLastVectors; ++v) {
                    const Floats4 sum = sum012[e2] + lastAbsoluteLanes[v];
                    energy[v] = with012[v] + energy012[e2];
                    squared[v] = sum * sum;
                }
            };
            // The 8 x 16 completions of the pair first, side by side, each checked against the
            // last survivor as it was before them (it only rises); then those that may rank
            // above it one by one, their terms formed again as they were. The cross products in
            // float are within 2^-24 of the exact ones, so a row whose every set falls short by
            // more than 2^-20 cannot rank; the rows left (and any doubt: a survivor of no
            // positive weight, a product that is no number) go to the exact comparison.
            const float worstSquared = (float)best[keep - 1].squared;
            const float worstEnergy = (float)best[keep - 1].energy;
            const bool worstPositive = worstSquared > 0.0f && worstEnergy > 0.0f;
            constexpr float kShortBy = 1.0f - 0x1p-20f;
            Ints4 rowMayRank[kTrackPositions];
            Ints4 anyMayRank = {};
            for (int e2 = 0; e2 < kTrackPositions; ++e2) {
                Floats4 energy[kLastVectors];
                Floats4 squared[kLastVectors];
                completeRow(e2, energy, squared);
                Ints4 mayRank = {};
                for (int v = 0; v < kLastVectors; ++v) {
                    const Floats4 gained = squared[v] * worstEnergy;
                    const Floats4 needed = (worstSquared * energy[v]) * kShortBy;
                    mayRank |= !(gained < needed);
                }
                rowMayRank[e2] = mayRank;
                anyMayRank |= mayRank;
            }
            if (worstPositive && !AnyLane(anyMayRank)) continue;
            for (int e2 = 0; e2 < kTrackPositions; ++e2) {
                if (worstPositive && !AnyLane(rowMayRank[e2])) continue;
                const int p2 = Position(2, e2);
                Floats4 energyLanes[kLastVectors];
                Floats4 squaredLanes[kLastVectors];
                completeRow(e2, energyLanes, squaredLanes);
                float energy[kLastChoices];
                float squared[kLastChoices];
                __builtin_memcpy(energy, energyLanes, sizeof energy);
                __builtin_memcpy(squared, squaredLanes, sizeof squared);
                for (int q = 0; q < kLastChoices; ++q) {
                    const PulseSet candidate = {{p0, p1, p2, last[q]}, squared[q], energy[q]};
                    if (!RanksAbove(candidate, best[keep - 1])) continue;
                    int at = keep - 1;
                    while (at > 0 && RanksAbove(candidate, best[at - 1])) {
                        best[at] = best[at - 1];
                        --at;
                    }
                    best[at] = candidate;
                }
            }
        }
    }
    return keep;
}

int BuildPulseSetVectors(const PulseSet& set, const float sign[kCodePulses], const float* h,
                         int t0, float beta, float* c, float* z, int* signIndex) {
    PulseChoice choice = {};
    float signAt[kSubframeLength] = {};
    for (int k = 0; k < kCodePulses; ++k) {
        choice.position[k] = set.position[k];
        signAt[set.position[k]] = sign[k];
    }
    BuildCodeVectors(choice, signAt, h, c, z);
    *signIndex = SignIndex(choice, signAt);
    SharpenWithPitch(c, t0, beta, kSubframeLength);
    return PositionIndex(choice);
}

}  // namespace kt46va

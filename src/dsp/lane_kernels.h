#pragma once

// The vector kernels written once with the compiler's generic vector types, compiled once
// for each instruction set into a namespace of its own (KT46VA_LANE_NAMESPACE). The including
// file first defines, in kt46va::KT46VA_LANE_NAMESPACE, over the types of dsp/lane_types.h,
// the loads and stores LoadWidened (four floats to doubles), LoadDoubles4, Load8, Store8 and
// StoreNarrowed (four doubles rounded to floats), each as exact as a plain cast, and
// kDoubleLagGroups, the most groups of four double sums its registers hold side by side. Each lane
// performs the operations of the plain loop for one output in the plain loop's order, so
// every lane's result equals the plain loop's. Everything here has internal linkage, so no
// function compiled for a wider instruction set can stand in for one of another file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "dsp/adaptive_codebook.h"
#include "dsp/codec_constants.h"
#include "dsp/lane_types.h"
#include "dsp/vector_kernels.h"

#ifndef KT46VA_LANE_NAMESPACE
#error "define KT46VA_LANE_NAMESPACE before including lane_kernels.h"
#endif

// The helpers below pass vectors by value; they are inlined and never cross a file, so the
// calling convention of wide vectors does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace kt46va {
namespace KT46VA_LANE_NAMESPACE {
namespace {

static_assert(kCorrelationLagBlock == 8);

// Lags k .. k + 4 * G - 1 of CorrelateInDouble, G groups of four side by side; a and b are
// widened.
template <int G>
void DoubleLagBlock(const double* a, const double* b, int length, double init, float* out) {
    Doubles4 sum[G];
    for (int g = 0; g < G; ++g) sum[g] = Doubles4{init, init, init, init};
    for (int i = 0; i < length; ++i) {
        const double ai = a[i];
        for (int g = 0; g < G; ++g) sum[g] += LoadDoubles4(b + i + 4 * g) * ai;
    }
    for (int g = 0; g < G; ++g) StoreNarrowed(out + 4 * g, sum[g]);
}

// DoubleLagBlock<1> .. DoubleLagBlock<kDoubleLagGroups>, by group count less one.
template <size_t... G>
constexpr std::array<void (*)(const double*, const double*, int, double, float*), sizeof...(G)>
MakeDoubleLagBlocks(std::index_sequence<G...>) {
    return {DoubleLagBlock<(int)G + 1>...};
}
constexpr auto kDoubleLagBlocks = MakeDoubleLagBlocks(std::make_index_sequence<kDoubleLagGroups>());

// b[0 .. count - 1] widened, once for all the lags of a block that read it.
inline void Widen(const float* b, int count, double* wide) {
    for (int j = 0; j < count; ++j) wide[j] = b[j];
}

void CorrelateInDouble(const float* narrow, const float* b, int length, int lags, double init,
                       float* out) {
    constexpr int kWidest = kDoubleLagGroups * 4;
    double a[kMaxCorrelationLength];
    double wide[kMaxCorrelationLength + kWidest];
    for (int i = 0; i < length; ++i) a[i] = narrow[i];
    int k = 0;
    for (; k + kWidest <= lags; k += kWidest) {
        Widen(b + k, length + kWidest - 1, wide);
        DoubleLagBlock<kDoubleLagGroups>(a, wide, length, init, out + k);
    }
    // The last lags in as few groups of four as cover them (within the padding rule).
    const int rest = lags - k;
    if (rest > 0) {
        const int groups = (rest + 3) / 4;
        float padded[kWidest];
        Widen(b + k, length + 4 * groups - 1, wide);
        kDoubleLagBlocks[groups - 1](a, wide, length, init, padded);
        for (int j = 0; j < rest; ++j) out[k + j] = padded[j];
    }
}

// Lags k .. k + 8 * G - 1 of CorrelateInFloat.
template <int G>
void FloatLagBlock(const float* a, const float* b, int length, float init, float* out) {
    Floats8 sum[G];
    for (int g = 0; g < G; ++g) sum[g] = Floats8{init, init, init, init, init, init, init, init};
    for (int i = 0; i < length; ++i) {
        const float ai = a[i];
        for (int g = 0; g < G; ++g) sum[g] += Load8(b + i + 8 * g) * ai;
    }
    __builtin_memcpy(out, sum, sizeof sum);
}

void CorrelateInFloat(const float* a, const float* b, int length, int lags, float init,
                      float* out) {
    float padded[kCorrelationLagBlock];
    int k = 0;
    for (; k + 2 * kCorrelationLagBlock <= lags; k += 2 * kCorrelationLagBlock) {
        FloatLagBlock<2>(a, b + k, length, init, out + k);
    }
    for (; k + kCorrelationLagBlock <= lags; k += kCorrelationLagBlock) {
        FloatLagBlock<1>(a, b + k, length, init, out + k);
    }
    if (k < lags) {
        FloatLagBlock<1>(a, b + k, length, init, padded);
        for (int j = 0; k + j < lags; ++j) out[k + j] = padded[j];
    }
}

// Eight outputs at a time, in two groups of four. The outputs of one block read only samples
// before the block (the delay exceeds the block and the right-hand taps), so they are
// independent of each other and equal to the ones the sequential loop forms.
void AdaptiveCodebookVector(float* excitation, int delay, int fraction, int length) {
    constexpr int kBlock = 8;
    int base = -delay;
    int phase = -fraction;
    if (phase < 0) {
        phase += 3;
        base -= 1;
    }
    if (base + kBlock + kInterpolationTaps - 1 >= 0) {
        PlainAdaptiveCodebookVector(excitation, delay, fraction, length);
        return;
    }
    const float* left = &InterpolationFilterB30[phase];
    const float* right = &InterpolationFilterB30[3 - phase];
    int n = 0;
    for (; n + kBlock <= length; n += kBlock) {
        const float* past = &excitation[base + n];
        Doubles4 low = {0.0, 0.0, 0.0, 0.0};
        Doubles4 high = low;
        for (int i = 0; i < kInterpolationTaps; ++i) {
            const double leftTap = left[3 * i];
            const double rightTap = right[3 * i];
            low += LoadWidened(past - i) * leftTap;
            high += LoadWidened(past + 4 - i) * leftTap;
            low += LoadWidened(past + 1 + i) * rightTap;
            high += LoadWidened(past + 5 + i) * rightTap;
        }
        StoreNarrowed(excitation + n, low);
        StoreNarrowed(excitation + n + 4, high);
    }
    if (n < length) PlainAdaptiveCodebookVector(excitation + n, delay, fraction, length - n);
}

// The 40 diagonals side by side, eight to a vector; a lane past the end of its diagonal
// only adds products with the zeros after h.
void PulseDiagonals(const float* h, float partial[kPulseDiagonals][kPulseDiagonals]) {
    constexpr int kGroups = kPulseDiagonals / 8;
    static_assert(kPulseDiagonals % 8 == 0);
    float padded[2 * kPulseDiagonals] = {};
    for (int i = 0; i < kPulseDiagonals; ++i) padded[i] = h[i];
    Floats8 sum[kGroups] = {};
    for (int m = 0; m < kPulseDiagonals; ++m) {
        const float hm = h[m];
        for (int g = 0; g < kGroups; ++g) {
            sum[g] += Load8(padded + 8 * g + m) * hm;
            Store8(&partial[m][8 * g], sum[g]);
        }
    }
}

// Four outputs side by side, each lane the sum of its output in the plain order.
void AnalysisFilter(const float* a, const float* x, float* y, int length) {
    Doubles4 taps[kLpSize];
    for (int i = 1; i <= kLpOrder; ++i) taps[i] = Doubles4{a[i], a[i], a[i], a[i]};
    int n = 0;
    for (; n + 4 <= length; n += 4) {
        Doubles4 s = LoadWidened(x + n);
        for (int i = 1; i <= kLpOrder; ++i) s += taps[i] * LoadWidened(x + n - i);
        StoreNarrowed(y + n, s);
    }
    for (; n < length; ++n) {
        double s = x[n];
        for (int i = 1; i <= kLpOrder; ++i) s += (double)a[i] * x[n - i];
        y[n] = (float)s;
    }
}

typedef uint32_t Bits4 __attribute__((vector_size(16)));

// The fixed-order check of output n alone.
inline bool SynthesisOutputDiffers(const float* a, const float* x, const double* wide,
                                   const float* narrow, int n) {
    double s = x[n];
    for (int i = 1; i <= kLpOrder; ++i) s -= (double)a[i] * wide[n - i];
    const float out = (float)s;
    return __builtin_memcmp(&out, &narrow[n], sizeof out) != 0;
}

// Four outputs side by side, each lane the fixed-order sum of its output. Differences are
// rare, so the lanes' differences are gathered over the whole block and only a block with
// one is searched again, output by output. Checking an output twice changes nothing, so a
// block whose length is not a multiple of four ends with the last four outputs together.
int FirstSynthesisMismatch(const float* a, const float* x, const double* wide, const float* narrow,
                           int length) {
    Doubles4 taps[kLpSize];
    for (int i = 1; i <= kLpOrder; ++i) taps[i] = Doubles4{a[i], a[i], a[i], a[i]};
    Bits4 differ = {};
    const auto checkFour = [&](int from) {
        Doubles4 s = LoadWidened(x + from);
        for (int i = 1; i <= kLpOrder; ++i) s -= taps[i] * LoadDoubles4(wide + from - i);
        Floats4 kept;
        __builtin_memcpy(&kept, narrow + from, sizeof kept);
        differ |= (Bits4) __builtin_convertvector(s, Floats4) ^ (Bits4)kept;
    };
    int n = 0;
    for (; n + 4 <= length; n += 4) checkFour(n);
    if (n < length && length >= 4) {
        checkFour(length - 4);
        n = length;
    }
    bool differs = (differ[0] | differ[1] | differ[2] | differ[3]) != 0;
    for (; n < length; ++n) differs |= SynthesisOutputDiffers(a, x, wide, narrow, n);
    if (!differs) return length;
    for (n = 0; n < length; ++n) {
        if (SynthesisOutputDiffers(a, x, wide, narrow, n)) return n;
    }
    return 0;  // the lanes saw a difference the plain check does not: redo the whole block
}

// Eight rows side by side, each lane its row's sum in coefficient order.
void SquaredDistances(const float* target, const float* columns, int rows, float* distance) {
    static_assert(kDistanceRowBlock == 8);
    for (int i = 0; i < rows; i += kDistanceRowBlock) {
        Floats8 sum = {};
        for (int j = 0; j < kLpOrder; ++j) {
            const Floats8 difference = target[j] - Load8(columns + j * rows + i);
            sum = sum + difference * difference;
        }
        Store8(distance + i, sum);
    }
}

inline Ints8 LargerMagnitudeBits(const float* values, Ints8 most) {
    const Ints8 magnitude = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF,
                             0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
    Ints8 bits;
    __builtin_memcpy(&bits, values, sizeof bits);
    bits &= magnitude;
    return bits > most ? bits : most;
}

// Two running maxima of eight lanes, so that no comparison waits on the one before. The
// largest is the same in any order and however often a value is looked at, so the last eight
// values are looked at together, some of them again.
int32_t LargestMagnitudeBits(const float* values, int count, int32_t start) {
    constexpr int kLanes = 8;
    if (count < kLanes) return kPortableKernels.largestMagnitudeBits(values, count, start);
    const Ints8 first = {start, start, start, start, start, start, start, start};
    Ints8 most[2] = {first, first};
    int i = 0;
    for (; i + 2 * kLanes <= count; i += 2 * kLanes) {
        most[0] = LargerMagnitudeBits(values + i, most[0]);
        most[1] = LargerMagnitudeBits(values + i + kLanes, most[1]);
    }
    if (i + kLanes <= count) most[0] = LargerMagnitudeBits(values + i, most[0]);
    most[1] = LargerMagnitudeBits(values + count - kLanes, most[1]);
    const Ints8 both = most[0] > most[1] ? most[0] : most[1];
    int32_t largest = start;
    for (int lane = 0; lane < kLanes; ++lane) {
        if (both[lane] > largest) largest = both[lane];
    }
    return largest;
}

}  // namespace

constexpr VectorKernels kKernels = {CorrelateInDouble, CorrelateInFloat, AdaptiveCodebookVector,
                                    PulseDiagonals,    AnalysisFilter,   FirstSynthesisMismatch,
                                    SquaredDistances,  LargestMagnitudeBits};

}  // namespace KT46VA_LANE_NAMESPACE
}  // namespace kt46va

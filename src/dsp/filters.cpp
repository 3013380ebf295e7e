#include "dsp/filters.h"

#include <cstdint>

namespace kt46va {

void SynthesisFilter(const float a[kLpSize], const float* x, float* y, int length,
                     float memory[kLpOrder], int update) {
    SynthesisFilterBeside({a, x, y, memory, update}, length, [](int) {});
}

namespace {

// Two doubles side by side, portable through the compiler's generic vectors (two lanes of
// the baseline vector unit, or two scalars).
typedef double Doubles2 __attribute__((vector_size(16)));
typedef float Floats2 __attribute__((vector_size(8)));
typedef uint32_t Bits2 __attribute__((vector_size(8)));

constexpr int kHistoryLength = kLpOrder + kMaxSynthesisLength;

inline Doubles2 LoadDoubles2(const double* p) {
    Doubles2 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

// The fixed-order sum of output n: x(n) - a1 y(n-1) - a2 y(n-2) - ... - a10 y(n-10), where
// past[-i] = y(n - i).
inline double FixedOrderSum(const float* a, double x, const double* past) {
    double s = x;
    for (int i = 1; i <= kLpOrder; ++i) s -= (double)a[i] * past[-i];
    return s;
}

// The first output of the block whose fixed-order sum, formed from the outputs before it,
// does not round to it; length when there is none. Two outputs are checked side by side.
int FirstMismatch(const float* a, const float* x, const SynthesisHistory& history, int length) {
    const double* wide = history.wide + kLpOrder;
    const float* narrow = history.narrow + kLpOrder;
    Doubles2 taps[kLpSize];
    for (int i = 1; i <= kLpOrder; ++i) taps[i] = Doubles2{a[i], a[i]};
    int n = 0;
    for (; n + 2 <= length; n += 2) {
        Doubles2 s = {x[n], x[n + 1]};
        for (int i = 1; i <= kLpOrder; ++i) s -= taps[i] * LoadDoubles2(wide + n - i);
        Floats2 kept;
        __builtin_memcpy(&kept, narrow + n, sizeof kept);
        const Bits2 differ = (Bits2)__builtin_convertvector(s, Floats2) ^ (Bits2)kept;
        if (differ[0] | differ[1]) return differ[0] ? n : n + 1;
    }
    if (n < length && FloatBits((float)FixedOrderSum(a, x[n], wide + n)) != FloatBits(narrow[n])) {
        return n;
    }
    return length;
}

}  // namespace

void StartSynthesisHistory(const float memory[kLpOrder], SynthesisHistory* history) {
    for (int k = 0; k < kLpOrder; ++k) {
        history->narrow[k] = memory[k];
        history->wide[k] = memory[k];
    }
}

void FinishSynthesis(const SynthesisJob& job, int length, SynthesisHistory* history) {
    for (int n = FirstMismatch(job.a, job.x, *history, length); n < length; ++n) {
        const float out = (float)FixedOrderSum(job.a, job.x[n], history->wide + kLpOrder + n);
        history->narrow[kLpOrder + n] = out;
        history->wide[kLpOrder + n] = out;
    }
    CopyFloats(history->narrow + kLpOrder, job.y, length);
    if (job.update) CopyFloats(history->narrow + length, job.memory, kLpOrder);
}

namespace {

// The working arrays of Pairs pairs of filters, the two of a pair in the two lanes.
template <int Pairs>
struct LaneHistory {
    Doubles2 wide[Pairs][kHistoryLength];
    Floats2 narrow[Pairs][kHistoryLength];
};

// Output n of pair p in the fixed order, each lane the operations of SynthesisFilter.
template <int Pairs>
inline Doubles2 FixedOrderLanes(const Doubles2 a[kLpSize], Doubles2 x,
                                const LaneHistory<Pairs>& history, int p, int n) {
    Doubles2 s = x;
    for (int i = 1; i <= kLpOrder; ++i) s -= a[i] * history.wide[p][kLpOrder + n - i];
    return s;
}

// Jobs 2p and 2p + 1 run in the two lanes of vector p; every pair is speculated in one loop,
// so that the pairs' chains overlap, and then checked and repaired on its own.
template <int Pairs>
void SynthesisLanes(const SynthesisJob* jobs, int length) {
    LaneHistory<Pairs> history;
    Doubles2 a[Pairs][kLpSize];
    Doubles2 y1[Pairs], y2[Pairs];
    int plant[Pairs][2] = {};
    for (int p = 0; p < Pairs; ++p) {
        for (int lane = 0; lane < 2; ++lane) {
            const SynthesisJob& job = jobs[2 * p + lane];
            for (int i = 1; i <= kLpOrder; ++i) a[p][i][lane] = job.a[i];
            for (int k = 0; k < kLpOrder; ++k) {
                history.narrow[p][k][lane] = job.memory[k];
                history.wide[p][k][lane] = job.memory[k];
            }
            if constexpr (kPlantSpeculationErrors) {
                const uint32_t mix = FloatBits(job.a[1]) ^ FloatBits(job.x[0]) ^ lane;
                if (length > 0) plant[p][lane] = PlantedErrorPosition(mix, length);
            }
        }
        y1[p] = history.wide[p][kLpOrder - 1];
        y2[p] = history.wide[p][kLpOrder - 2];
    }
    for (int n = 0; n < length; ++n) {
        for (int p = 0; p < Pairs; ++p) {
            const Doubles2* past = history.wide[p] + n;  // past[k] = y(n - 10 + k)
            Doubles2 s = {jobs[2 * p].x[n], jobs[2 * p + 1].x[n]};
            for (int i = kLpOrder; i > 2; --i) s -= a[p][i] * past[kLpOrder - i];
            s -= a[p][2] * y2[p];
            s -= a[p][1] * y1[p];
            Floats2 out = __builtin_convertvector(s, Floats2);
            if constexpr (kPlantSpeculationErrors) {
                for (int lane = 0; lane < 2; ++lane) {
                    if (n == plant[p][lane]) out[lane] = PlantedError(out[lane]);
                }
            }
            history.narrow[p][kLpOrder + n] = out;
            y2[p] = y1[p];
            y1[p] = __builtin_convertvector(out, Doubles2);
            history.wide[p][kLpOrder + n] = y1[p];
        }
    }
    for (int p = 0; p < Pairs; ++p) {
        const SynthesisJob& first = jobs[2 * p];
        const SynthesisJob& second = jobs[2 * p + 1];
        int n = 0;
        for (; n < length; ++n) {
            const Doubles2 s = FixedOrderLanes(a[p], Doubles2{first.x[n], second.x[n]}, history, p, n);
            const Bits2 differ = (Bits2)__builtin_convertvector(s, Floats2) ^
                                 (Bits2)history.narrow[p][kLpOrder + n];
            if (differ[0] | differ[1]) break;
        }
        for (; n < length; ++n) {
            const Doubles2 s = FixedOrderLanes(a[p], Doubles2{first.x[n], second.x[n]}, history, p, n);
            const Floats2 out = __builtin_convertvector(s, Floats2);
            history.narrow[p][kLpOrder + n] = out;
            history.wide[p][kLpOrder + n] = __builtin_convertvector(out, Doubles2);
        }
        for (int lane = 0; lane < 2; ++lane) {
            const SynthesisJob& job = jobs[2 * p + lane];
            for (int k = 0; k < length; ++k) job.y[k] = history.narrow[p][kLpOrder + k][lane];
            if (!job.update) continue;
            for (int k = 0; k < kLpOrder; ++k) job.memory[k] = history.narrow[p][length + k][lane];
        }
    }
}

}  // namespace

void SynthesisFilterPair(const SynthesisJob& first, const SynthesisJob& second, int length) {
    const SynthesisJob jobs[2] = {first, second};
    SynthesisLanes<1>(jobs, length);
}

void SynthesisFilterQuad(const SynthesisJob jobs[4], int length) {
    SynthesisLanes<2>(jobs, length);
}

void AnalysisFilter(const float a[kLpSize], const float* x, float* y, int length) {
    for (int n = 0; n < length; ++n) {
        double s = x[n];
        s += (double)a[1] * x[n - 1];
        s += (double)a[2] * x[n - 2];
        s += (double)a[3] * x[n - 3];
        s += (double)a[4] * x[n - 4];
        s += (double)a[5] * x[n - 5];
        s += (double)a[6] * x[n - 6];
        s += (double)a[7] * x[n - 7];
        s += (double)a[8] * x[n - 8];
        s += (double)a[9] * x[n - 9];
        s += (double)a[10] * x[n - 10];
        y[n] = (float)s;
    }
}

void ExpandBandwidth(const float* a, float gamma, int order, float* b) {
    b[0] = a[0];
    float power = gamma;
    for (int i = 1; i <= order; ++i) {
        b[i] = a[i] * power;
        power *= gamma;
    }
}

void ZeroFloats(float* values, int count) {
    for (int i = 0; i < count; ++i) values[i] = 0.0f;
}

void CopyFloats(const float* source, float* destination, int count) {
    for (int i = 0; i < count; ++i) destination[i] = source[i];
}

}  // namespace kt46va

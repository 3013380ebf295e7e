#pragma once

// Steady periodic signals, on which the pitch gains an encoder sends stay near or above 1
// for seconds: what a lost frame can make grow. Shared by the loss tests and the
// loss_loudness program.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kt46va_test {

// A square wave at full scale, the sign of a sine of that period in samples.
inline std::vector<int16_t> SquareWave(int count, double period) {
    std::vector<int16_t> samples(count);
    for (int n = 0; n < count; ++n)
        samples[n] = std::sin(2.0 * M_PI * n / period) >= 0.0 ? 32767 : -32768;
    return samples;
}

inline std::vector<int16_t> Tone(int count, double hertz, double peak) {
    std::vector<int16_t> samples(count);
    for (int n = 0; n < count; ++n)
        samples[n] = (int16_t)std::lround(peak * std::sin(2.0 * M_PI * hertz * n / 8000.0));
    return samples;
}

// A sustained vowel [i]: a pulse every 8000/f0 samples (on the nearest sample) through
// resonators at 270, 2290 and 3010 Hz, scaled to the peak.
inline std::vector<int16_t> SustainedVowel(int count, double f0, double peak) {
    std::vector<double> signal(count, 0.0);
    double nextPulse = 0.0;
    for (int n = 0; n < count; ++n) {
        if (n >= nextPulse) {
            signal[n] = 1.0;
            nextPulse += 8000.0 / f0;
        }
    }
    const double formants[3] = {270.0, 2290.0, 3010.0};
    const double bandwidths[3] = {130.0, 70.0, 160.0};
    for (int k = 0; k < 3; ++k) {
        const double radius = std::exp(-M_PI * bandwidths[k] / 8000.0);
        const double a1 = 2.0 * radius * std::cos(2.0 * M_PI * formants[k] / 8000.0);
        const double a2 = -radius * radius;
        double y1 = 0.0, y2 = 0.0;
        for (double& value : signal) {
            const double y = value + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            value = y;
        }
    }
    double largest = 0.0;
    for (double value : signal) largest = std::fmax(largest, std::fabs(value));
    std::vector<int16_t> samples(count);
    for (int n = 0; n < count; ++n) samples[n] = (int16_t)std::lround(signal[n] * peak / largest);
    return samples;
}

struct SteadySignal {
    const char* name;
    std::vector<int16_t> samples;
};

// Twenty seconds of each: a tone of 1000 Hz at peak 24000, the full-scale square wave of
// period 95 and the vowel at f0 87.5 Hz and peak 24000.
inline std::vector<SteadySignal> SteadySignals() {
    constexpr int kCount = 20 * 8000;
    return {{"tone 1000 Hz", Tone(kCount, 1000.0, 24000.0)},
            {"square wave period 95", SquareWave(kCount, 95.0)},
            {"vowel f0 87.5 Hz", SustainedVowel(kCount, 87.5, 24000.0)}};
}

// The frame that the loss test and loss_loudness lose in each steady signal: early, once the
// encoder has settled on the signal.
constexpr int kSteadyLostFrame = 26;

// Root mean square of each whole second.
inline std::vector<double> RmsPerSecond(const std::vector<int16_t>& samples) {
    std::vector<double> rms;
    for (size_t start = 0; start + 8000 <= samples.size(); start += 8000) {
        double energy = 0.0;
        for (size_t n = start; n < start + 8000; ++n) energy += (double)samples[n] * samples[n];
        rms.push_back(std::sqrt(energy / 8000.0));
    }
    return rms;
}

}  // namespace kt46va_test

#pragma once

// What both fuzz targets check after every call: the status and byte count the interface
// promises, and an instance whose state is finite and within the limits that keep it
// recoverable. Any failure aborts, which libFuzzer reports as a finding.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "dsp/pitch_sharpening.h"
#include "interface/codec_instance.h"
#include "interface/frame_bitstream.h"
#include "kt46va32.h"
#include "state_bounds.h"

namespace kt46va_fuzz {

inline void Check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
}

inline void CheckFinite(const float* values, int count, const char* what) {
    for (int i = 0; i < count; ++i) Check(std::isfinite(values[i]), what);
}

inline void CheckCall(int32_t status, int32_t byteCount) {
    Check(status == CODEC_OK, "status CODEC_OK");
    Check(byteCount == KT46VA_FRAME_BYTES, "byte count 10");
}

inline void CheckDecoder(KT46VA_Handle codec) {
    const kt46va::DecoderState& state = codec->decoder;
    Check(kt46va_test::LargestDecoderSignal(codec) <= kt46va::kDecoderSignalLimit,
          "decoder signals finite and within the limit");
    CheckFinite(state.previousQuantizedLsp, kt46va::kLpOrder, "decoder LSPs");
    CheckFinite(&state.lspDecoderState.history.residual[0][0],
                kt46va::kLspPredictorOrder * kt46va::kLpOrder, "decoder LSP history");
    CheckFinite(state.gainPredictionHistory.energy, kt46va::kGainPredictorOrder,
                "decoder gain history");
    CheckFinite(&state.frameLpFilters.subframe[0][0], 2 * kt46va::kLpSize, "decoder LP filters");
    Check(std::isfinite(state.pitchGain) && std::isfinite(state.codeGain), "decoder gains");
    Check(state.pitchSharpening >= kt46va::kPitchSharpeningMin &&
              state.pitchSharpening <= kt46va::kPitchSharpeningMax,
          "pitch sharpening in range");
    Check(state.previousPitchDelay >= 19 && state.previousPitchDelay <= kt46va::kMaxPitchDelay + 1,
          "concealment delay in range");
    const kt46va::SignalLimitState& limit = codec->signalLimit;
    CheckFinite(limit.differenceGrowth, 4, "signal limit growth record");
    Check(std::isfinite(limit.recentLevel) && std::isfinite(limit.levelBeforeLoss),
          "signal limit levels");
    Check(limit.growthFrames >= 0 && limit.growthFrames <= kt46va::kSustainedGrowthFrames,
          "signal limit run of growth in range");
}

inline void CheckEncoder(KT46VA_Handle codec, const uint8_t frame[KT46VA_FRAME_BYTES]) {
    Check(kt46va_test::LargestEncoderValue(codec) <= kt46va::kDecoderSignalLimit,
          "encoder state finite and within the limit");
    kt46va::FrameParameters parameters;
    kt46va::UnpackFrame(frame, &parameters);
    Check(kt46va::PitchParityError(parameters.value[kt46va::kParamPitch1],
                                   parameters.value[kt46va::kParamParity]) == 0,
          "encoder sets the parity bit");
    Check(
        parameters.value[kt46va::kParamPitch2] >= 1 && parameters.value[kt46va::kParamPitch2] <= 30,
        "encoder's second delay within its window");
}

// Frames coded by this process, printed when it ends, for the figures of a campaign.
inline uint64_t& FrameCount() {
    static uint64_t count = 0;
    return count;
}

inline void ReportFrameCountAtExit(const char* what) {
    static const char* name = what;
    std::atexit(
        [] { std::fprintf(stderr, "%s: %llu frames\n", name, (unsigned long long)FrameCount()); });
}

}  // namespace kt46va_fuzz

// The coding work of the Python module in plain C++: whole frames through one codec instance, and
// whole signals at any rate through a fresh instance, resampled as the command-line tool does.
// Nothing here touches Python, so the module runs all of it with the interpreter lock released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/frame_loss.h"
#include "kt46va32.h"

namespace kt46va::python {

constexpr std::size_t kFrameSamples = KT46VA_FRAME_SAMPLES;
constexpr std::size_t kFrameBytes = KT46VA_FRAME_BYTES;
// Sample values on the 16-bit scale are float values in [-1, 1) times this.
constexpr double kFullScale = 32768.0;
// The decoded speech lags the input by the encoder's look-ahead.
constexpr std::size_t kCodecDelaySamples = 40;

// An open codec instance, closed when it goes out of scope.
class CodecInstance {
public:
    CodecInstance();
    ~CodecInstance() { KT46VA_CodecClose(handle_); }
    CodecInstance(const CodecInstance&) = delete;
    CodecInstance& operator=(const CodecInstance&) = delete;

    KT46VA_Handle handle() const { return handle_; }

private:
    KT46VA_Handle handle_ = nullptr;
};

// speech holds whole frames of 80 samples; frames receives 10 bytes for each.
void EncodeFrames(KT46VA_Handle codec, std::span<const std::int16_t> speech,
                  std::span<std::uint8_t> frames);

// frames holds whole frames of 10 bytes; speech receives 80 samples for each. lost is empty, or
// holds one flag per frame: a flagged frame is concealed and its bytes are not read.
void DecodeFrames(KT46VA_Handle codec, std::span<const std::uint8_t> frames,
                  std::span<const bool> lost, std::span<std::int16_t> speech);

// Conceals count lost frames into speech (80 samples each).
void ConcealFrames(KT46VA_Handle codec, std::size_t count, std::span<std::int16_t> speech);

// A signal on the 16-bit scale at sampleRate, resampled to 8000 Hz when it is at another rate
// and rounded to 16 bits, then coded in frames; a short last frame is completed with silence.
std::vector<std::uint8_t> EncodeSignal(std::span<const double> signal, double sampleRate);

// Frames decoded (lost is as for DecodeFrames) and resampled from 8000 Hz to sampleRate; the
// result is on the 16-bit scale.
std::vector<double> DecodeSignal(std::span<const std::uint8_t> frames, std::span<const bool> lost,
                                 double sampleRate);

// The signal as the far end of a call hears it, on the 16-bit scale at sampleRate: coded, with
// frames lost as loss decides, decoded, with the codec delay removed and as many samples as the
// input. At 8000 Hz the samples equal those of 'kt46va roundtrip' with the same channel.
std::vector<double> RoundtripSignal(std::span<const double> signal, double sampleRate,
                                    audio::FrameLoss& loss);

}  // namespace kt46va::python

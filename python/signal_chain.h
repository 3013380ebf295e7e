// The coding work of the Python module in plain C++: whole frames through one codec instance, and
// whole signals at any rate through a fresh instance, resampled as the command-line tool does.
// Signals stream through in blocks, read from and written to the caller's arrays, so a call needs
// little memory beyond its result. Nothing here touches Python, so the module runs all of it with
// the interpreter lock released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// Fills values with the samples [first, first + values.size()) of one channel of a signal, on the
// 16-bit scale.
using SampleReader = std::function<void(std::size_t first, std::span<double> values)>;
// Takes the next samples of a result, on the 16-bit scale, in order.
using SampleWriter = std::function<void(std::span<const double> values)>;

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

// The count samples of a signal at sampleRate, resampled to 8000 Hz when it is at another rate
// and rounded to 16 bits, then coded in frames; a short last frame is completed with silence.
std::vector<std::uint8_t> EncodeSignal(const SampleReader& read, std::size_t count,
                                       double sampleRate);

// Frames decoded (lost is as for DecodeFrames) and resampled from 8000 Hz to sampleRate; write
// gets the result.
void DecodeSignal(std::span<const std::uint8_t> frames, std::span<const bool> lost,
                  double sampleRate, const SampleWriter& write);

// The count samples of a signal as the far end of a call hears them, at sampleRate: coded, with
// frames lost as loss decides, decoded, with the codec delay removed; write gets exactly count
// samples. At 8000 Hz they equal those of 'kt46va roundtrip' with the same channel.
void RoundtripSignal(const SampleReader& read, std::size_t count, double sampleRate,
                     audio::FrameLoss& loss, const SampleWriter& write);

}  // namespace kt46va::python

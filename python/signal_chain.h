// The coding work of the Python module in plain C++: whole frames through one codec instance, and
// whole signals at any rate through a fresh instance, resampled as the command-line tool does.
// Signals stream through in blocks, read from and written to the caller's arrays, so a call needs
// little memory beyond its result. Nothing here touches Python, so the module runs all of it with
// the interpreter lock released.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/frame_loss.h"
#include "audio/resampler.h"
#include "kt46va32ext.h"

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

// Speech on its way to the encoder: the signal resampled to 8000 Hz when it is at another rate,
// rounded to 16 bits and cut into frames. take(frame) gets each complete frame.
class FrameCollector {
public:
    FrameCollector(double sampleRate, std::function<void(std::span<const std::int16_t>)> take);

    void add(std::span<const double> signal);
    // Ends the signal; a short last frame is completed with silence. Returns the samples taken.
    std::size_t finish();
    // Samples at 8000 Hz taken so far.
    std::size_t received() const { return received_; }

private:
    void addAtCodecRate(std::span<const double> speech);

    std::function<void(std::span<const std::int16_t>)> take_;
    std::optional<audio::Resampler> resampler_;
    std::vector<double> resampled_;
    std::array<std::int16_t, kFrameSamples> frame_{};
    std::size_t filled_ = 0;
    std::size_t received_ = 0;
};

// Decoded speech on its way out: resampled from 8000 Hz when the result is at another rate.
class SpeechOutput {
public:
    SpeechOutput(double sampleRate, const SampleWriter& write);

    void add(std::span<const std::int16_t> speech);
    void finish();

private:
    const SampleWriter& write_;
    std::optional<audio::Resampler> resampler_;
    std::vector<double> values_;
    std::vector<double> resampled_;
};

// The codec's own message lines ("warning LSP Low \n"), counted while a call codes with the
// interpreter lock released, so that the module can pass them on as Python warnings once it
// holds the lock again. Never standard output, which may carry a program's audio.
class CodecMessages {
public:
    // A message handler of the companion library; context is the CodecMessages.
    static void Receive(void* context, const char* message);

    // Each line received since the last take, without its newline, with how often it came.
    std::map<std::string, std::size_t> take();

private:
    std::map<std::string, std::size_t> counts_;
};

// An open codec instance at an encoder level, closed when it goes out of scope.
class CodecInstance {
public:
    CodecInstance(std::int32_t level, CodecMessages& messages);
    ~CodecInstance() { KT46VAX_CodecClose(handle_); }
    CodecInstance(const CodecInstance&) = delete;
    CodecInstance& operator=(const CodecInstance&) = delete;

    KT46VAX_Handle handle() const { return handle_; }

private:
    KT46VAX_Handle handle_ = nullptr;
};

// The decoding side of a stream with a choice of concealment. Its output trails its input by
// the concealment's delay, so a frame pushed may give no speech yet, and finish() gives what is
// held at the end.
class FrameReceiver {
public:
    FrameReceiver(std::int32_t concealment, CodecMessages& messages);
    ~FrameReceiver() { KT46VAX_ReceiverClose(handle_); }
    FrameReceiver(const FrameReceiver&) = delete;
    FrameReceiver& operator=(const FrameReceiver&) = delete;

    // Takes the next frame (null when lost); true when speech received 80 samples.
    bool push(const std::uint8_t* frame, std::span<std::int16_t> speech);
    // At the end of the stream: true while speech receives a held slot.
    bool finish(std::span<std::int16_t> speech);

private:
    KT46VAX_ReceiverHandle handle_ = nullptr;
};

// speech holds whole frames of 80 samples; frames receives 10 bytes for each.
void EncodeFrames(KT46VAX_Handle codec, std::span<const std::int16_t> speech,
                  std::span<std::uint8_t> frames);

// frames holds whole frames of 10 bytes; speech receives 80 samples for each. lost is empty, or
// holds one flag per frame: a flagged frame is concealed and its bytes are not read.
void DecodeFrames(KT46VAX_Handle codec, std::span<const std::uint8_t> frames,
                  std::span<const bool> lost, std::span<std::int16_t> speech);

// As DecodeFrames, through a fresh receiver with the given concealment: speech receives 80
// samples for each frame, in line with the frames whatever the concealment's delay.
void ReceiveFrames(std::int32_t concealment, CodecMessages& messages,
                   std::span<const std::uint8_t> frames, std::span<const bool> lost,
                   std::span<std::int16_t> speech);

// Conceals count lost frames into speech (80 samples each).
void ConcealFrames(KT46VAX_Handle codec, std::size_t count, std::span<std::int16_t> speech);

// The count samples of a signal at sampleRate, resampled to 8000 Hz when it is at another rate
// and rounded to 16 bits, then coded in frames at the encoder level; a short last frame is
// completed with silence.
std::vector<std::uint8_t> EncodeSignal(const SampleReader& read, std::size_t count,
                                       double sampleRate, std::int32_t level,
                                       CodecMessages& messages);

// A signal coded as it arrives, block by block, as EncodeSignal codes it whole: for signals that
// are read in pieces, such as a long file.
class EncodeStream {
public:
    EncodeStream(double sampleRate, std::int32_t level, CodecMessages& messages);
    EncodeStream(const EncodeStream&) = delete;
    EncodeStream& operator=(const EncodeStream&) = delete;

    // Takes the next samples, on the 16-bit scale.
    void add(std::span<const double> values);
    // Ends the signal (a short last frame is completed with silence).
    void finish();
    // Hands over the frames coded so far, 10 bytes each, and keeps none.
    std::vector<std::uint8_t> takeFrames();

private:
    CodecInstance codec_;
    std::vector<std::uint8_t> frames_;
    FrameCollector collector_;
};

// Frames decoded (lost is as for DecodeFrames, concealed with the given concealment) and
// resampled from 8000 Hz to sampleRate; write gets the result.
void DecodeSignal(std::span<const std::uint8_t> frames, std::span<const bool> lost,
                  double sampleRate, std::int32_t concealment, CodecMessages& messages,
                  const SampleWriter& write);

// How a round trip codes: the encoder level and the receiver's concealment.
struct RoundtripCoding {
    std::int32_t level = KT46VAX_LEVEL_STANDARD;
    std::int32_t concealment = KT46VAX_CONCEALMENT_STANDARD;
};

// The count samples of a signal as the far end of a call hears them, at sampleRate: coded, with
// frames lost as loss decides, decoded, with the codec delay removed; write gets exactly count
// samples. At 8000 Hz they equal those of 'kt46va roundtrip' with the same channel.
void RoundtripSignal(const SampleReader& read, std::size_t count, double sampleRate,
                     RoundtripCoding coding, audio::FrameLoss& loss, CodecMessages& messages,
                     const SampleWriter& write);

// A signal as the far end hears it, coded as it arrives, block by block, as RoundtripSignal codes
// it whole: after finish(), write has had exactly as many samples as add() was given, the same
// samples RoundtripSignal gives for the whole signal.
class RoundtripStream {
public:
    RoundtripStream(double sampleRate, RoundtripCoding coding, const audio::FrameLoss& loss,
                    CodecMessages& messages);
    RoundtripStream(const RoundtripStream&) = delete;
    RoundtripStream& operator=(const RoundtripStream&) = delete;

    // Takes the next samples, on the 16-bit scale, and passes on to write those heard so far.
    void add(std::span<const double> values, const SampleWriter& write);
    // Ends the signal and passes on the rest.
    void finish(const SampleWriter& write);
    // Frames sent through the channel so far, and those of them it lost.
    std::size_t frames() const { return frames_; }
    std::size_t lostFrames() const { return lost_; }

private:
    void code(std::span<const std::int16_t> speech);
    void passOn(const SampleWriter& write);

    CodecInstance codec_;
    FrameReceiver receiver_;
    audio::FrameLoss loss_;
    std::vector<double> heard_;  // decoded (and resampled) samples not yet passed on
    SampleWriter keep_;
    SpeechOutput output_;
    FrameCollector collector_;
    std::size_t added_ = 0;     // samples given to add()
    std::size_t passedOn_ = 0;  // samples given to a writer
    std::size_t received_ = 0;  // samples at 8000 Hz that have reached the encoder
    std::size_t written_ = 0;   // decoded samples passed to the output
    std::size_t slots_ = 0;     // frames of speech the receiver has given out
    std::size_t frames_ = 0;    // frames sent through the channel
    std::size_t lost_ = 0;      // frames lost in the channel
};

}  // namespace kt46va::python

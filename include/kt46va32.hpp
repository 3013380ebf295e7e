// kt46va32: C++20 wrapper over the C interface of the G.729 Annex A speech codec.
//
//     kt46va::Codec codec;                      // opens an instance, throws kt46va::CodecError
//     kt46va::Frame frame = codec.encode(pcm);  // 80 samples in, 10 bytes out
//     kt46va::Speech out = codec.decode(frame); // 10 bytes in, 80 samples out
//     kt46va::Speech gap = codec.decodeLost();  // conceals a frame that never arrived
//
// One Codec holds an encoder and a decoder with separate state, like the C instance it owns;
// it closes the instance when destroyed. It can be moved but not copied.
#ifndef KT46VA32_HPP
#define KT46VA32_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "kt46va32.h"

namespace kt46va {

constexpr std::size_t frameSamples = KT46VA_FRAME_SAMPLES;
constexpr std::size_t frameBytes = KT46VA_FRAME_BYTES;

using Frame = std::array<std::uint8_t, frameBytes>;
using Speech = std::array<std::int16_t, frameSamples>;

// A C call that did not return CODEC_OK; status() is its status code.
class CodecError : public std::runtime_error {
public:
    CodecError(const char* call, std::int32_t status)
        : std::runtime_error(std::string(call) + " failed with status " + std::to_string(status)),
          status_(status) {}

    std::int32_t status() const noexcept { return status_; }

private:
    std::int32_t status_;
};

class Codec {
public:
    Codec() { check("KT46VA_CodecOpen", KT46VA_CodecOpen(&handle_)); }

    ~Codec() { KT46VA_CodecClose(handle_); }

    Codec(Codec&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

    Codec& operator=(Codec&& other) noexcept {
        if (this != &other) {
            KT46VA_CodecClose(handle_);
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }

    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    // Codes the next 80 samples of the input into one frame.
    Frame encode(std::span<const std::int16_t, frameSamples> speech) {
        Frame frame{};
        std::int32_t byteCount = 0;
        check("KT46VA_SpeechEncode",
              KT46VA_SpeechEncode(open(), speech.data(), frame.data(), &byteCount));
        return frame;
    }

    // Decodes the next received frame into 80 samples.
    Speech decode(std::span<const std::uint8_t, frameBytes> frame) {
        return decodeFrame(frame.data());
    }

    // Produces the 80 samples of a frame that was lost, concealing the gap.
    Speech decodeLost() { return decodeFrame(nullptr); }

    // Return one direction to the state of a newly opened instance; the other is untouched.
    void resetEncoder() { check("KT46VA_EncodeInit", KT46VA_EncodeInit(open())); }
    void resetDecoder() { check("KT46VA_DecodeInit", KT46VA_DecodeInit(open())); }

    // The C handle, for calls the wrapper does not cover; null after the Codec was moved from.
    KT46VA_Handle handle() const noexcept { return handle_; }

private:
    static void check(const char* call, std::int32_t status) {
        if (status != CODEC_OK) {
            throw CodecError(call, status);
        }
    }

    // A moved-from Codec has no instance: refuse before the C call sees a null handle.
    KT46VA_Handle open() const {
        if (handle_ == nullptr) {
            throw CodecError("kt46va::Codec used after move", CODEC_ERR_NOT_OPEN);
        }
        return handle_;
    }

    Speech decodeFrame(const std::uint8_t* frame) {
        Speech speech{};
        std::int32_t byteCount = 0;
        check("KT46VA_SpeechDecode", KT46VA_SpeechDecode(open(), frame, speech.data(), &byteCount));
        return speech;
    }

    KT46VA_Handle handle_ = nullptr;
};

}  // namespace kt46va

#endif  // KT46VA32_HPP

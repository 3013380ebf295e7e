// The bitstream formats for the npm package: a small C interface of this WebAssembly build's own
// over formats/, which JavaScript reaches through the module's exports. Nothing here is part of
// the native library. Every call catches what the formats library throws and hands it over as
// a failed result with its message, so that no exception crosses into JavaScript.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "formats/audio_signature.h"
#include "formats/bitstream.h"
#include "formats/capture_signature.h"
#include "formats/format_error.h"

namespace {

using kt46va::formats::BitstreamFormat;

// What one call gives: the read frames and lost marks, or the written bytes; a message for a
// failure, or the warning about a cut.
struct GlueResult {
    bool failed = false;
    int format = 0;
    bool bigEndian = false;
    std::string message;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> lost;
};

// -1 recognises the format; 0 is g729, 1 g192.
std::optional<BitstreamFormat> FormatOf(int code) {
    switch (code) {
        case 0:
            return BitstreamFormat::g729;
        case 1:
            return BitstreamFormat::g192;
        default:
            return std::nullopt;
    }
}

int CodeOf(BitstreamFormat format) {
    return format == BitstreamFormat::g192 ? 1 : 0;
}

// Runs work on a new result; a refusal becomes a failed result, running out of memory a null.
template <typename Work>
GlueResult* Attempt(Work work) {
    GlueResult* result = new (std::nothrow) GlueResult;
    if (result == nullptr) {
        return nullptr;
    }
    try {
        work(*result);
    } catch (const std::bad_alloc&) {
        delete result;
        return nullptr;
    } catch (const std::exception& error) {
        *result = GlueResult{};
        result->failed = true;
        result->message = error.what();
    }
    return result;
}

}  // namespace

extern "C" {

// Reads size bytes as a bitstream (format: -1 recognise, 0 g729, 1 g192), named name in messages.
GlueResult* kt46va_bitstream_read(const std::uint8_t* bytes, std::size_t size, int format,
                                  const char* name) {
    return Attempt([&](GlueResult& result) {
        kt46va::formats::BitstreamContents contents =
            kt46va::formats::ReadBitstream(std::span(bytes, size), FormatOf(format), name);
        result.format = CodeOf(contents.format);
        result.bigEndian = contents.bigEndian;
        result.bytes = std::move(contents.frames);
        result.lost = std::move(contents.lost);
        result.message = std::move(contents.warning);
    });
}

// Writes size bytes of frames (format: 0 g729, 1 g192); lost is null or holds one byte a frame.
GlueResult* kt46va_bitstream_write(const std::uint8_t* frames, std::size_t size,
                                   const std::uint8_t* lost, int format) {
    return Attempt([&](GlueResult& result) {
        std::optional<BitstreamFormat> chosen = FormatOf(format);
        if (!chosen) {
            throw std::invalid_argument("a bitstream is written as g729 or g192");
        }
        std::size_t count = lost == nullptr ? 0 : size / kt46va::frameBytes;
        result.format = format;
        result.bytes = kt46va::formats::WriteBitstream(std::span(frames, size),
                                                       std::span(lost, count), *chosen);
    });
}

int kt46va_bitstream_failed(const GlueResult* result) {
    return result->failed ? 1 : 0;
}

int kt46va_bitstream_format(const GlueResult* result) {
    return result->format;
}

// 1 when the G.192 words read were big-endian.
int kt46va_bitstream_big_endian(const GlueResult* result) {
    return result->bigEndian ? 1 : 0;
}

// The failure's message, or the warning about a cut, or "".
const char* kt46va_bitstream_message(const GlueResult* result) {
    return result->message.c_str();
}

// The frames read (10 bytes each) or the bytes written.
const std::uint8_t* kt46va_bitstream_bytes(const GlueResult* result) {
    return result->bytes.data();
}

std::size_t kt46va_bitstream_size(const GlueResult* result) {
    return result->bytes.size();
}

// One byte a frame read, nonzero where it is lost.
const std::uint8_t* kt46va_bitstream_lost(const GlueResult* result) {
    return result->lost.data();
}

void kt46va_bitstream_free(GlueResult* result) {
    delete result;
}

// The name of the audio format that size bytes begin as ("WAV", "MP3", ...), or null, so that
// each interface can refuse an audio file in its own words.
const char* kt46va_bitstream_audio_signature(const std::uint8_t* bytes, std::size_t size) {
    const kt46va::formats::AudioSignature* audio =
        kt46va::formats::AudioFormatStarting(std::span(bytes, size));
    return audio == nullptr ? nullptr : audio->name;
}

// 0 when size bytes do not begin as a packet capture, 1 for pcap, 2 for pcapng.
int kt46va_bitstream_capture_signature(const std::uint8_t* bytes, std::size_t size) {
    using kt46va::formats::CaptureSignature;
    switch (kt46va::formats::CaptureStarting(std::span(bytes, size))) {
        case CaptureSignature::pcap:
            return 1;
        case CaptureSignature::pcapng:
            return 2;
        default:
            return 0;
    }
}

}  // extern "C"

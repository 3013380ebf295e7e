#include "formats/audio_signature.h"

#include <algorithm>
#include <string_view>

namespace kt46va::formats {

namespace {

struct KnownStart {
    AudioSignature format;
    std::string_view first;   // at offset 0
    std::string_view second;  // at offset 8, or empty
};

using namespace std::string_view_literals;

constexpr KnownStart kKnownStarts[] = {
    {{"WAV", false}, "RIFF", "WAVE"},  {{"WAV", false}, "RIFX", "WAVE"},
    {{"RF64", false}, "RF64", "WAVE"}, {{"Wave64", false}, "riff\x2E\x91\xCF\x11"sv, ""},
    {{"AIFF", false}, "FORM", "AIFF"}, {{"AIFF", false}, "FORM", "AIFC"},
    {{"FLAC", true}, "fLaC", ""},      {{"Ogg", false}, "OggS", ""},
    {{"AU", false}, ".snd", ""},       {{"CAF", true}, "caff", ""},
    {{"MP3", false}, "ID3", ""},
};

constexpr AudioSignature kMpegLayers[] = {{"MP1", false}, {"MP2", false}, {"MP3", false}};

}  // namespace

std::size_t SignatureBytesFor(std::span<const std::uint8_t> start) {
    return std::max(kSignatureBytes, MpegAudioBytesToRecognise(start));
}

const AudioSignature* AudioFormatStarting(std::span<const std::uint8_t> start) {
    std::string_view text(reinterpret_cast<const char*>(start.data()), start.size());
    for (const KnownStart& known : kKnownStarts) {
        if (text.starts_with(known.first) &&
            (known.second.empty() ||
             (text.size() >= 8 && text.substr(8).starts_with(known.second)))) {
            return &known.format;
        }
    }
    if (int layer = MpegAudioLayerStarting(start)) {
        return &kMpegLayers[layer - 1];
    }
    return nullptr;
}

}  // namespace kt46va::formats

#include "tool_codec.h"

#include <cstdio>
#include <string_view>

namespace kt46va::tool {

namespace {

// A line of the codec ("warning LSP Low \n"), shown as the tool's other messages are.
void ShowCodecMessage(void*, const char* message) {
    std::string_view text(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    std::fprintf(stderr, "kt46va: %.*s\n", static_cast<int>(text.size()), text.data());
}

void Check(const char* call, std::int32_t status) {
    if (status != CODEC_OK) {
        throw CodecError(call, status);
    }
}

}  // namespace

Encoder::Encoder(std::int32_t level) {
    Check("KT46VAX_CodecOpen", KT46VAX_CodecOpen(&handle_, level, ShowCodecMessage, nullptr));
}

Encoder::~Encoder() {
    KT46VAX_CodecClose(handle_);
}

Frame Encoder::encode(std::span<const std::int16_t, frameSamples> speech) {
    Frame frame{};
    std::int32_t byteCount = 0;
    Check("KT46VAX_SpeechEncode",
          KT46VAX_SpeechEncode(handle_, speech.data(), frame.data(), &byteCount));
    return frame;
}

Receiver::Receiver(std::int32_t concealment) {
    Check("KT46VAX_ReceiverOpen",
          KT46VAX_ReceiverOpen(&handle_, concealment, ShowCodecMessage, nullptr));
}

Receiver::~Receiver() {
    KT46VAX_ReceiverClose(handle_);
}

bool Receiver::push(const Frame* frame, Speech& speech) {
    std::int32_t count = 0;
    Check("KT46VAX_ReceiverPush", KT46VAX_ReceiverPush(handle_, frame ? frame->data() : nullptr,
                                                       speech.data(), &count));
    return count > 0;
}

bool Receiver::flush(Speech& speech) {
    std::int32_t count = 0;
    Check("KT46VAX_ReceiverFlush", KT46VAX_ReceiverFlush(handle_, speech.data(), &count));
    return count > 0;
}

std::string CodingNote(std::int32_t level, std::int32_t concealment) {
    std::string note;
    if (level != KT46VAX_LEVEL_STANDARD) {
        note = std::string("quality ") + KT46VAX_LevelName(level);
    }
    if (concealment != KT46VAX_CONCEALMENT_STANDARD) {
        note += (note.empty() ? "" : ", ") + std::string(KT46VAX_ConcealmentName(concealment)) +
                " concealment";
    }
    return note;
}

}  // namespace kt46va::tool

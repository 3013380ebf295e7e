// The companion interface and the simulated lossy channel for the npm package, as a small C
// interface of this WebAssembly build's own. The codec's message lines reach JavaScript through
// the module object (its onCodecMessage, with the context number the instance was opened with
// and the address of the text), never through standard output; the loss pattern is the one the
// command-line tool draws.
#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>

#include "audio/frame_loss.h"
#include "kt46va32ext.h"

EM_JS(void, kt46va_forward_message, (int context, const char* text), {
    if (Module.onCodecMessage) Module.onCodecMessage(context, text);
});

namespace {

void ForwardMessage(void* context, const char* message) {
    kt46va_forward_message(static_cast<int>(reinterpret_cast<std::intptr_t>(context)), message);
}

void* ContextOf(int context) {
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(context));
}

}  // namespace

extern "C" {

// KT46VAX_CodecOpen with the message lines going to onCodecMessage(context, line).
int32_t kt46va_codec_open(KT46VAX_Handle* handle, int32_t level, int context) {
    return KT46VAX_CodecOpen(handle, level, ForwardMessage, ContextOf(context));
}

// KT46VAX_ReceiverOpen with the message lines going to onCodecMessage(context, line).
int32_t kt46va_receiver_open(KT46VAX_ReceiverHandle* handle, int32_t concealment, int context) {
    return KT46VAX_ReceiverOpen(handle, concealment, ForwardMessage, ContextOf(context));
}

// Writes one byte a frame for count frames, 1 where the channel loses it: the frames that
// kt46va roundtrip --loss percent --seed seed [--burst] loses. The 64-bit seed comes in halves.
void kt46va_frame_loss(double percent, int bursty, uint32_t seedHigh, uint32_t seedLow,
                       std::size_t count, uint8_t* lost) {
    kt46va::audio::FrameLoss loss(percent, bursty != 0,
                                  std::uint64_t{seedHigh} << 32 | std::uint64_t{seedLow});
    for (std::size_t n = 0; n < count; ++n) {
        lost[n] = loss.nextFrameLost() ? 1 : 0;
    }
}

}  // extern "C"

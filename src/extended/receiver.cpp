#include "extended/receiver.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kReceiverOpen = 0x52435652;
const char* const kConcealmentNames[KT46VAX_CONCEALMENT_COUNT] = {"standard", "enhanced"};

bool IsOpen(const KT46VAX_Receiver* receiver) {
    return receiver != nullptr && receiver->open == kReceiverOpen;
}

bool IsConcealment(int32_t concealment) {
    return concealment >= 0 && concealment < KT46VAX_CONCEALMENT_COUNT;
}

}  // namespace

extern "C" {

int32_t KT46VAX_ReceiverOpen(KT46VAX_ReceiverHandle* handle, int32_t concealment,
                             KT46VAX_MessageHandler messageHandler, void* messageContext) {
    if (handle == nullptr) return KT46VAX_ERR_ARGUMENT;
    *handle = nullptr;
    if (!IsConcealment(concealment)) return KT46VAX_ERR_ARGUMENT;
    KT46VAX_Receiver* receiver = (KT46VAX_Receiver*)std::calloc(1, sizeof(KT46VAX_Receiver));
    if (receiver == nullptr) return CODEC_ERR_ALLOC;
    const int32_t status = KT46VAX_CodecOpen(&receiver->primary, KT46VAX_LEVEL_STANDARD,
                                             messageHandler, messageContext);
    if (status != CODEC_OK) {
        std::free(receiver);
        return status;
    }
    receiver->concealment = concealment;
    receiver->open = kReceiverOpen;
    *handle = receiver;
    return CODEC_OK;
}

int32_t KT46VAX_ReceiverClose(KT46VAX_ReceiverHandle handle) {
    if (handle != nullptr) {
        KT46VAX_CodecClose(handle->primary);
        volatile uint32_t* open = &handle->open;
        *open = 0;
    }
    std::free(handle);
    return CODEC_OK;
}

int32_t KT46VAX_ReceiverReset(KT46VAX_ReceiverHandle handle) {
    if (!IsOpen(handle)) return CODEC_ERR_NOT_OPEN;
    KT46VAX_DecodeInit(handle->primary);
    handle->heldCount = 0;
    return CODEC_OK;
}

int32_t KT46VAX_ReceiverDelay(KT46VAX_ReceiverHandle handle) {
    if (!IsOpen(handle)) return -1;
    return handle->concealment == KT46VAX_CONCEALMENT_ENHANCED ? 1 : 0;
}

// Until the enhanced concealment is built, it conceals as the standard one, one frame late.
int32_t KT46VAX_ReceiverPush(KT46VAX_ReceiverHandle handle, const uint8_t* frame,
                             int16_t* speech, int32_t* sampleCount) {
    if (!IsOpen(handle)) return CODEC_ERR_NOT_OPEN;
    int32_t byteCount = 0;
    if (handle->concealment == KT46VAX_CONCEALMENT_STANDARD) {
        KT46VAX_SpeechDecode(handle->primary, frame, speech, &byteCount);
        *sampleCount = KT46VA_FRAME_SAMPLES;
        return CODEC_OK;
    }
    int16_t decoded[KT46VA_FRAME_SAMPLES];
    KT46VAX_SpeechDecode(handle->primary, frame, decoded, &byteCount);
    *sampleCount = handle->heldCount;
    if (handle->heldCount != 0) std::memcpy(speech, handle->held, sizeof handle->held);
    std::memcpy(handle->held, decoded, sizeof decoded);
    handle->heldCount = KT46VA_FRAME_SAMPLES;
    return CODEC_OK;
}

int32_t KT46VAX_ReceiverFlush(KT46VAX_ReceiverHandle handle, int16_t* speech,
                              int32_t* sampleCount) {
    if (!IsOpen(handle)) return CODEC_ERR_NOT_OPEN;
    *sampleCount = handle->heldCount;
    if (handle->heldCount != 0) {
        std::memcpy(speech, handle->held, sizeof handle->held);
        handle->heldCount = 0;
        return CODEC_OK;
    }
    KT46VAX_DecodeInit(handle->primary);
    return CODEC_OK;
}

const char* KT46VAX_ConcealmentName(int32_t concealment) {
    return IsConcealment(concealment) ? kConcealmentNames[concealment] : nullptr;
}

int32_t KT46VAX_ConcealmentFromName(const char* name, int32_t* concealment) {
    if (name == nullptr) return KT46VAX_ERR_ARGUMENT;
    for (int32_t value = 0; value < KT46VAX_CONCEALMENT_COUNT; ++value) {
        if (std::strcmp(name, kConcealmentNames[value]) == 0) {
            *concealment = value;
            return CODEC_OK;
        }
    }
    return KT46VAX_ERR_ARGUMENT;
}

}  // extern "C"

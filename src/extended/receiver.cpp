#include "extended/receiver.h"

#include <cstdlib>
#include <cstring>

#include "extended/choice_names.h"

namespace {

constexpr uint32_t kReceiverOpen = 0x52435652;
const char* const kConcealmentNames[KT46VAX_CONCEALMENT_COUNT] = {"standard", "enhanced"};

// The received frame after a gap across which the output goes back from the shadow to the
// primary at the latest. On speech the shadow's state stays the better one for a while after
// a gap: handing back at the 8th measured 0.01 to 0.02 lower in PESQ, and waiting until the
// 30th gained nothing more.
constexpr int32_t kHandBackFrame = 17;

bool IsOpen(const KT46VAX_Receiver* receiver) {
    return receiver != nullptr && receiver->open == kReceiverOpen;
}

bool IsConcealment(int32_t concealment) {
    return concealment >= 0 && concealment < KT46VAX_CONCEALMENT_COUNT;
}

// The shadow decodes frames that the primary decoded already (one of them twice after each
// gap), with the primary's warnings printed for them once: its own would repeat those of the
// same frames, so they are dropped.
void DropMessage(void*, const char*) {}

void CopySamples(const int16_t* from, int16_t* to) {
    std::memcpy(to, from, KT46VA_FRAME_SAMPLES * sizeof(int16_t));
}

bool SameSamples(const int16_t* a, const int16_t* b) {
    return std::memcmp(a, b, KT46VA_FRAME_SAMPLES * sizeof(int16_t)) == 0;
}

// A linear crossfade across one frame: sample i weighs the primary by (i + 1) / 80, so the
// last sample is the primary's own and the first follows the shadow's frame before it. The
// weighted sum is exact in integers and rounded to the nearest, halves away from zero; it
// lies between the two samples, so it needs no limiting.
void Crossfade(const int16_t* shadow, const int16_t* primary, int16_t* speech) {
    for (int32_t i = 0; i < KT46VA_FRAME_SAMPLES; ++i) {
        const int32_t sum = shadow[i] * (KT46VA_FRAME_SAMPLES - 1 - i) + primary[i] * (i + 1);
        const int32_t half = KT46VA_FRAME_SAMPLES / 2;
        speech[i] = (int16_t)((sum >= 0 ? sum + half : sum - half) / KT46VA_FRAME_SAMPLES);
    }
}

void ResetStream(KT46VAX_Receiver* receiver) {
    KT46VAX_DecodeInit(receiver->primary);
    if (receiver->shadow != nullptr) KT46VAX_DecodeInit(receiver->shadow);
    receiver->slotHeld = false;
    receiver->heldArrived = false;
    receiver->followingShadow = false;
    receiver->receivedSinceLoss = 0;
}

void HoldSlot(KT46VAX_Receiver* receiver, const uint8_t* frame, const int16_t* primarySamples) {
    receiver->slotHeld = true;
    receiver->heldArrived = frame != nullptr;
    if (frame != nullptr) std::memcpy(receiver->heldFrame, frame, KT46VA_FRAME_BYTES);
    CopySamples(primarySamples, receiver->heldPrimary);
}

// Gives out the held slot. The shadow decodes it from its own frame if that arrived, else
// from the frame after it (nextFrame, null when that is lost too or the stream has ended).
void GiveOutHeldSlot(KT46VAX_Receiver* receiver, const uint8_t* nextFrame, int16_t* speech) {
    int16_t shadowSamples[KT46VA_FRAME_SAMPLES];
    int32_t byteCount = 0;
    const uint8_t* shadowFrame = receiver->heldArrived ? receiver->heldFrame : nextFrame;
    KT46VAX_SpeechDecode(receiver->shadow, shadowFrame, shadowSamples, &byteCount);
    receiver->slotHeld = false;
    if (!receiver->heldArrived) {
        receiver->followingShadow = true;
        receiver->receivedSinceLoss = 0;
        CopySamples(shadowSamples, speech);
        return;
    }
    if (!receiver->followingShadow) {
        CopySamples(receiver->heldPrimary, speech);
        return;
    }
    ++receiver->receivedSinceLoss;
    if (SameSamples(shadowSamples, receiver->heldPrimary)) {
        receiver->followingShadow = false;
        CopySamples(receiver->heldPrimary, speech);
    } else if (receiver->receivedSinceLoss < kHandBackFrame) {
        CopySamples(shadowSamples, speech);
    } else {
        receiver->followingShadow = false;
        Crossfade(shadowSamples, receiver->heldPrimary, speech);
    }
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
    int32_t status = KT46VAX_CodecOpen(&receiver->primary, KT46VAX_LEVEL_STANDARD,
                                       messageHandler, messageContext);
    if (status == CODEC_OK && concealment == KT46VAX_CONCEALMENT_ENHANCED) {
        status = KT46VAX_CodecOpen(&receiver->shadow, KT46VAX_LEVEL_STANDARD, DropMessage,
                                   nullptr);
    }
    if (status != CODEC_OK) {
        KT46VAX_CodecClose(receiver->primary);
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
        KT46VAX_CodecClose(handle->shadow);
        volatile uint32_t* open = &handle->open;
        *open = 0;
    }
    std::free(handle);
    return CODEC_OK;
}

int32_t KT46VAX_ReceiverReset(KT46VAX_ReceiverHandle handle) {
    if (!IsOpen(handle)) return CODEC_ERR_NOT_OPEN;
    ResetStream(handle);
    return CODEC_OK;
}

int32_t KT46VAX_ReceiverDelay(KT46VAX_ReceiverHandle handle) {
    if (!IsOpen(handle)) return -1;
    return handle->concealment == KT46VAX_CONCEALMENT_ENHANCED ? 1 : 0;
}

int32_t KT46VAX_ReceiverPush(KT46VAX_ReceiverHandle handle, const uint8_t* frame,
                             int16_t* speech, int32_t* sampleCount) {
    if (!IsOpen(handle)) return CODEC_ERR_NOT_OPEN;
    if (speech == nullptr || sampleCount == nullptr) return KT46VAX_ERR_ARGUMENT;
    int32_t byteCount = 0;
    if (handle->concealment == KT46VAX_CONCEALMENT_STANDARD) {
        KT46VAX_SpeechDecode(handle->primary, frame, speech, &byteCount);
        *sampleCount = KT46VA_FRAME_SAMPLES;
        return CODEC_OK;
    }
    int16_t primarySamples[KT46VA_FRAME_SAMPLES];
    KT46VAX_SpeechDecode(handle->primary, frame, primarySamples, &byteCount);
    *sampleCount = 0;
    if (handle->slotHeld) {
        GiveOutHeldSlot(handle, frame, speech);
        *sampleCount = KT46VA_FRAME_SAMPLES;
    }
    HoldSlot(handle, frame, primarySamples);
    return CODEC_OK;
}

int32_t KT46VAX_ReceiverFlush(KT46VAX_ReceiverHandle handle, int16_t* speech,
                              int32_t* sampleCount) {
    if (!IsOpen(handle)) return CODEC_ERR_NOT_OPEN;
    if (speech == nullptr || sampleCount == nullptr) return KT46VAX_ERR_ARGUMENT;
    *sampleCount = 0;
    if (handle->slotHeld) {
        GiveOutHeldSlot(handle, nullptr, speech);
        *sampleCount = KT46VA_FRAME_SAMPLES;
    }
    ResetStream(handle);
    return CODEC_OK;
}

const char* KT46VAX_ConcealmentName(int32_t concealment) {
    return IsConcealment(concealment) ? kConcealmentNames[concealment] : nullptr;
}

int32_t KT46VAX_ConcealmentFromName(const char* name, int32_t* concealment) {
    return kt46va::FindChoiceName(kConcealmentNames, KT46VAX_CONCEALMENT_COUNT, name,
                                  concealment);
}

}  // extern "C"

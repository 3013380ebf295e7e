#include "extended/extended_codec.h"

#include <cstdlib>

#include "extended/choice_names.h"

using namespace kt46va;

namespace {

const char* const kLevelNames[kEncoderLevelCount] = {"standard", "high", "best"};

bool IsOpen(const KT46VAX_Codec* instance) {
    return instance != nullptr && (instance->codec.statusFlags & FLAG_OPEN) != 0;
}

bool IsLevel(int32_t level) { return level >= 0 && level < kEncoderLevelCount; }

MessageSink SinkOf(KT46VAX_MessageHandler handler, void* context) {
    return handler != nullptr ? MessageSink{handler, context} : kStandardOutputSink;
}

}  // namespace

extern "C" {

int32_t KT46VAX_CodecOpen(KT46VAX_Handle* handle, int32_t encoderLevel,
                          KT46VAX_MessageHandler messageHandler, void* messageContext) {
    if (handle == nullptr) return KT46VAX_ERR_ARGUMENT;
    *handle = nullptr;
    if (!IsLevel(encoderLevel)) return KT46VAX_ERR_ARGUMENT;
    const MessageSink messages = SinkOf(messageHandler, messageContext);
    KT46VAX_Codec* instance = (KT46VAX_Codec*)std::calloc(1, sizeof(KT46VAX_Codec));
    if (instance == nullptr) {
        messages.send(messages.context, "Failed to Open CODEC Instance");
        return CODEC_ERR_ALLOC;
    }
    instance->codec.statusFlags |= FLAG_OPEN;
    instance->encoderLevel = (EncoderLevel)encoderLevel;
    instance->messages = messages;
    ResetEncoderSide(&instance->codec);
    ResetDecoderSide(&instance->codec);
    *handle = instance;
    return CODEC_OK;
}

int32_t KT46VAX_CodecClose(KT46VAX_Handle handle) {
    if (handle != nullptr) MarkClosed(&handle->codec);
    std::free(handle);
    return CODEC_OK;
}

int32_t KT46VAX_SetEncoderLevel(KT46VAX_Handle handle, int32_t encoderLevel) {
    if (!IsOpen(handle)) return CODEC_ERR_NOT_OPEN;
    if (!IsLevel(encoderLevel)) return KT46VAX_ERR_ARGUMENT;
    handle->encoderLevel = (EncoderLevel)encoderLevel;
    return CODEC_OK;
}

int32_t KT46VAX_GetEncoderLevel(KT46VAX_Handle handle, int32_t* encoderLevel) {
    if (!IsOpen(handle)) return CODEC_ERR_NOT_OPEN;
    *encoderLevel = (int32_t)handle->encoderLevel;
    return CODEC_OK;
}

int32_t KT46VAX_EncodeInit(KT46VAX_Handle handle) {
    if (!IsOpen(handle)) return CODEC_ERR_NOT_OPEN;
    ResetEncoderSide(&handle->codec);
    return CODEC_OK;
}

int32_t KT46VAX_DecodeInit(KT46VAX_Handle handle) {
    if (!IsOpen(handle)) return CODEC_ERR_NOT_OPEN;
    ResetDecoderSide(&handle->codec);
    return CODEC_OK;
}

int32_t KT46VAX_SpeechEncode(KT46VAX_Handle handle, const int16_t* speech, uint8_t* frame,
                             int32_t* byteCount) {
    if (!IsOpen(handle)) return CODEC_ERR_NOT_OPEN;
    EncodeSpeech(&handle->codec, handle->encoderLevel, speech, frame, &handle->messages);
    *byteCount = kFrameByteCount;
    return CODEC_OK;
}

int32_t KT46VAX_SpeechDecode(KT46VAX_Handle handle, const uint8_t* frame, int16_t* speech,
                             int32_t* byteCount) {
    if (!IsOpen(handle)) return CODEC_ERR_NOT_OPEN;
    DecodeSpeech(&handle->codec, frame, speech, &handle->messages);
    *byteCount = kFrameByteCount;
    return CODEC_OK;
}

const char* KT46VAX_LevelName(int32_t encoderLevel) {
    return IsLevel(encoderLevel) ? kLevelNames[encoderLevel] : nullptr;
}

int32_t KT46VAX_LevelFromName(const char* name, int32_t* encoderLevel) {
    return FindChoiceName(kLevelNames, kEncoderLevelCount, name, encoderLevel);
}

}  // extern "C"

#include "interface/frame_bitstream.h"

namespace kt46va {

void PackParameterBits(const FrameParameters* parameters, FrameBits* bits) {
    int j = 0;
    for (int k = 0; k < kFrameParameterCount; ++k) {
        for (int b = ParameterWidths[k] - 1; b >= 0; --b) {
            bits->bit[j++] = (int16_t)((parameters->value[k] >> b) & 1);
        }
    }
}

void UnpackParameterBits(const FrameBits* bits, FrameParameters* parameters) {
    int j = 0;
    for (int k = 0; k < kFrameParameterCount; ++k) {
        int32_t value = 0;
        for (int b = 0; b < ParameterWidths[k]; ++b) value = 2 * value + (bits->bit[j++] == 1);
        parameters->value[k] = value;
    }
}

void PackFrameBytes(const FrameBits* bits, uint8_t bytes[kFrameByteCount]) {
    for (int i = 0; i < kFrameByteCount; ++i) bytes[i] = 0;
    for (int j = 0; j < kFrameBitCount; ++j) {
        bytes[j / 8] = (uint8_t)(bytes[j / 8] | ((bits->bit[j] & 1) << (7 - j % 8)));
    }
}

void UnpackFrameBytes(const uint8_t bytes[kFrameByteCount], FrameBits* bits) {
    for (int j = 0; j < kFrameBitCount; ++j)
        bits->bit[j] = (int16_t)((bytes[j / 8] >> (7 - j % 8)) & 1);
}

void PackFrame(const FrameParameters* parameters, uint8_t bytes[kFrameByteCount]) {
    FrameBits bits;
    PackParameterBits(parameters, &bits);
    PackFrameBytes(&bits, bytes);
}

void UnpackFrame(const uint8_t bytes[kFrameByteCount], FrameParameters* parameters) {
    FrameBits bits;
    UnpackFrameBytes(bytes, &bits);
    UnpackParameterBits(&bits, parameters);
}

void ReceiveFrame(const uint8_t* bytes, ReceivedFrame* frame) {
    *frame = ReceivedFrame{};
    if (bytes != nullptr) {
        UnpackFrame(bytes, &frame->parameters);
    } else {
        frame->badFrame = 1;
    }
    int32_t* parameters = frame->parameters.value;
    parameters[kParamParity] = PitchParityError(parameters[kParamPitch1], parameters[kParamParity]);
}

}  // namespace kt46va

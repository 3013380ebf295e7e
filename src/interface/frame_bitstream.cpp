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

// The whole way in one pass: the bits of each parameter go through a small accumulator
// instead of the bit array, in the same order (most significant first).
void PackFrame(const FrameParameters* parameters, uint8_t bytes[kFrameByteCount]) {
    uint32_t pending = 0;  // the low `held` bits are not yet written
    int held = 0;
    int next = 0;
    for (int k = 0; k < kFrameParameterCount; ++k) {
        const int width = ParameterWidths[k];
        pending = (pending << width) | ((uint32_t)parameters->value[k] & ((1u << width) - 1));
        held += width;
        while (held >= 8) {
            held -= 8;
            bytes[next++] = (uint8_t)(pending >> held);
        }
    }
}

void UnpackFrame(const uint8_t bytes[kFrameByteCount], FrameParameters* parameters) {
    uint32_t pending = 0;  // the low `held` bits are not yet read
    int held = 0;
    int next = 0;
    for (int k = 0; k < kFrameParameterCount; ++k) {
        const int width = ParameterWidths[k];
        while (held < width) {
            pending = (pending << 8) | bytes[next++];
            held += 8;
        }
        held -= width;
        parameters->value[k] = (int32_t)((pending >> held) & ((1u << width) - 1));
    }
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

// Coverage-guided fuzzing of the decoder with any frames, losses and resets, and of the
// companion library's receiver with both concealments on the same stream. The input is
// read as records: a control byte, then, for a received frame, its 10 bytes. The control
// byte's low two bits choose the operation (0 or 1: decode the frame, 2: conceal a lost
// frame, 3: end the stream) and its upper six bits a repeat count of 1 to 64, so that a
// short input can hold a long run of the same frame. A stream ends with a reset (upper bits
// 0) or with the receivers' flush (any other), which also starts a new one.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "extended/extended_codec.h"
#include "extended/receiver.h"
#include "fuzz_checks.h"
#include "kt46va32ext.h"

using namespace kt46va_fuzz;

namespace {

// Received slots after a loss beyond which the enhanced concealment gives the reference
// decoder's samples again, whatever it decoded: its hand-back by crossfade comes at the 17th.
constexpr int32_t kReferenceAgainAfter = 17;

// The two receivers beside the reference decoder. The standard one must give the reference
// decoder's samples; the enhanced one its samples one slot later wherever the last loss lies
// far enough back, and both its decoders must stay within the codec's bounds.
class Receivers {
public:
    Receivers() {
        Check(KT46VAX_ReceiverOpen(&standard_, KT46VAX_CONCEALMENT_STANDARD, Ignore, nullptr) ==
                  CODEC_OK,
              "standard receiver open");
        Check(KT46VAX_ReceiverOpen(&enhanced_, KT46VAX_CONCEALMENT_ENHANCED, Ignore, nullptr) ==
                  CODEC_OK,
              "enhanced receiver open");
    }
    ~Receivers() {
        KT46VAX_ReceiverClose(standard_);
        KT46VAX_ReceiverClose(enhanced_);
    }

    // One frame (null: lost), and the reference decoder's samples of it.
    void Push(const uint8_t* frame, const int16_t* reference) {
        int16_t samples[KT46VA_FRAME_SAMPLES];
        int32_t count = -1;
        Check(KT46VAX_ReceiverPush(standard_, frame, samples, &count) == CODEC_OK, "push status");
        Check(count == KT46VA_FRAME_SAMPLES, "standard push gives a slot");
        Check(std::memcmp(samples, reference, sizeof samples) == 0,
              "standard concealment is the reference decoder");
        Check(KT46VAX_ReceiverPush(enhanced_, frame, samples, &count) == CODEC_OK, "push status");
        Check(count == (held_ ? KT46VA_FRAME_SAMPLES : 0), "enhanced push holds back one slot");
        if (held_) CheckGivenSlot(samples);
        // Its primary decoder decodes what the reference decoder does; the shadow does not.
        CheckDecoder(&enhanced_->shadow->codec);
        held_ = true;
        heldLost_ = frame == nullptr;
        std::memcpy(heldReference_, reference, sizeof heldReference_);
    }

    void Reset() {
        Check(KT46VAX_ReceiverReset(standard_) == CODEC_OK, "reset status");
        Check(KT46VAX_ReceiverReset(enhanced_) == CODEC_OK, "reset status");
        StartStream();
    }

    void Flush() {
        int16_t samples[KT46VA_FRAME_SAMPLES];
        int32_t count = -1;
        Check(KT46VAX_ReceiverFlush(standard_, samples, &count) == CODEC_OK && count == 0,
              "standard flush holds nothing");
        Check(KT46VAX_ReceiverFlush(enhanced_, samples, &count) == CODEC_OK, "flush status");
        Check(count == (held_ ? KT46VA_FRAME_SAMPLES : 0), "enhanced flush gives the held slot");
        if (held_) CheckGivenSlot(samples);
        Check(KT46VAX_ReceiverFlush(enhanced_, samples, &count) == CODEC_OK && count == 0,
              "a second flush gives nothing");
        StartStream();
    }

private:
    static void Ignore(void*, const char*) {}

    void StartStream() {
        held_ = false;
        lossSeen_ = false;
        receivedSinceLoss_ = 0;
    }

    void CheckGivenSlot(const int16_t* samples) {
        if (heldLost_) {
            lossSeen_ = true;
            receivedSinceLoss_ = 0;
            return;
        }
        ++receivedSinceLoss_;
        if (!lossSeen_ || receivedSinceLoss_ > kReferenceAgainAfter) {
            Check(std::memcmp(samples, heldReference_, sizeof heldReference_) == 0,
                  "enhanced concealment is the reference decoder away from losses");
        }
    }

    KT46VAX_ReceiverHandle standard_ = nullptr;
    KT46VAX_ReceiverHandle enhanced_ = nullptr;
    bool held_ = false;
    bool heldLost_ = false;
    bool lossSeen_ = false;
    int32_t receivedSinceLoss_ = 0;
    int16_t heldReference_[KT46VA_FRAME_SAMPLES];
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ReportFrameCountAtExit("decoder frames");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KT46VA_Handle codec = nullptr;
    Check(KT46VA_CodecOpen(&codec) == CODEC_OK, "open");
    Receivers receivers;
    size_t at = 0;
    while (at < size) {
        const int operation = data[at] & 3;
        const int repeat = (data[at] >> 2) + 1;
        ++at;
        if (operation == 3) {
            Check(KT46VA_DecodeInit(codec) == CODEC_OK, "decoder reset");
            if (repeat == 1) {
                receivers.Reset();
            } else {
                receivers.Flush();
            }
            continue;
        }
        const uint8_t* frame = nullptr;
        if (operation != 2) {
            if (at + KT46VA_FRAME_BYTES > size) break;
            frame = data + at;
            at += KT46VA_FRAME_BYTES;
        }
        for (int n = 0; n < repeat; ++n) {
            int16_t samples[KT46VA_FRAME_SAMPLES];
            int32_t count = 0;
            CheckCall(KT46VA_SpeechDecode(codec, frame, samples, &count), count);
            CheckDecoder(codec);
            receivers.Push(frame, samples);
            ++FrameCount();
        }
    }
    receivers.Flush();
    KT46VA_CodecClose(codec);
    return 0;
}

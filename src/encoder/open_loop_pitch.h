#pragma once

// Open-loop pitch estimate of one frame from the weighted speech.
namespace kt46va {

// weightedSpeech points at the frame's first sample; 143 past samples are read before
// it. The length argument is always 80. Returns a delay in 20..143.
int SearchOpenLoopPitch(const float* weightedSpeech, int length);

}  // namespace kt46va

#pragma once

#include <sys/types.h>

namespace kt46va::tool {

// Makes SIGINT, SIGTERM and SIGHUP end the command at once with the status 128 + the signal's
// number (130 for SIGINT), as a shell reports a command that a signal ended. Before it ends, the
// command removes the temporary file named by RemoveOnSignal, and completes the header of the
// WAV output named by CompleteWavOnSignal, so that what was coded into an output written in
// place stays readable. Nothing else is left to do then: such an output gets each frame's data
// as it is coded.
void CatchStopSignals();

// Names the temporary file that a signal must remove, or none for a null path. The name is
// copied; a longer name than the system allows is not kept.
void RemoveOnSignal(const char* path);

// Names the WAV header at headerOffset of fd whose lengths a signal must complete, or none for a
// negative fd: fd is a file that can be written at any offset, and its samples run from the end
// of the header to the end of the file.
void CompleteWavOnSignal(int fd, off_t headerOffset);

}  // namespace kt46va::tool

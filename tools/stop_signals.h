#pragma once

#include <sys/types.h>

namespace kt46va::tool {

// Makes SIGINT, SIGTERM and SIGHUP end the command at once with the status 128 + the signal's
// number (130 for SIGINT), as a shell reports a command that a signal ended. Before it ends, the
// command removes the temporary file named by RemoveOnSignal, and completes the header of the
// WAV output named by CompleteWavOnSignal, so that what was coded into an output written in
// place stays readable. Nothing else is left to do then: such an output gets each frame's data
// as it is coded.
//
// A live input (see EndInputOnSignal) is the exception: there a signal is how a recording ends.
// The first signal ends the input instead, so that the command completes its output as at the
// end of any input, and StopSignal() names the signal; a second one ends the command at once.
void CatchStopSignals();

// Names the descriptor of a live input (a pipe, FIFO, socket or terminal), which a signal ends:
// from then on it reads as an empty file. A negative fd names none.
void EndInputOnSignal(int fd);

// The signal that ended a live input, or 0.
int StopSignal();

// Names the temporary file that a signal must remove, or none for a null path. The name is
// copied; a longer name than the system allows is not kept.
void RemoveOnSignal(const char* path);

// Names the WAV header at headerOffset of fd whose lengths a signal must complete, or none for a
// negative fd: fd is a file that can be written at any offset, and its samples run from the end
// of the header to the end of the file.
void CompleteWavOnSignal(int fd, off_t headerOffset);

}  // namespace kt46va::tool

#pragma once

// The coded-speech bitstreams: their formats, reading frame by frame from a byte source,
// writing frame by frame, and whole buffers at once.
#include "formats/bitstream_buffer.h"
#include "formats/bitstream_format.h"
#include "formats/bitstream_reader.h"
#include "formats/bitstream_writer.h"

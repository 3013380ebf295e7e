#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "kt46va32.hpp"
#include "kt46va32ext.h"

namespace kt46va::tool {

// The codec as the tool uses it, from the companion library: an encoder at a level and a
// receiver with a concealment. The codec's own warning lines go to standard error with the
// tool's prefix, never to standard output, which may carry the data.
class Encoder {
public:
    explicit Encoder(std::int32_t level);
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    Frame encode(std::span<const std::int16_t, frameSamples> speech);

private:
    KT46VAX_Handle handle_ = nullptr;
};

class Receiver {
public:
    explicit Receiver(std::int32_t concealment);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Takes the next frame of the stream, or null for a lost one. Returns true when speech now
    // holds the oldest slot not given out yet; false while the concealment holds it back.
    bool push(const Frame* frame, Speech& speech);
    // At the end of the stream: returns true while it gives out a slot it held back.
    bool flush(Speech& speech);

private:
    KT46VAX_ReceiverHandle handle_ = nullptr;
};

// "quality high" or "enhanced concealment" for a summary line, or "" for the defaults.
std::string CodingNote(std::int32_t level, std::int32_t concealment);

}  // namespace kt46va::tool

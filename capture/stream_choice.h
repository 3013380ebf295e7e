#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_contents.h"
#include "capture/rtp_packet.h"
#include "capture/udp_datagram.h"

namespace kt46va::capture {

// A sender's address, port or both, as 'kt46va streams' shows them: "192.0.2.10",
// "192.0.2.10:16384", "[2001:db8::1]:5004", "2001:db8::1", or a port alone, "16384".
struct EndpointFilter {
    std::optional<Endpoint> address;  // its port is not compared
    std::optional<std::uint16_t> port;
};

// Nothing for text that is none of those.
std::optional<EndpointFilter> ParseEndpointFilter(const std::string& text);
bool Matches(const EndpointFilter& filter, const Endpoint& endpoint);

// How the caller names its choices in messages: the tool's options, or the Python module's
// keyword arguments; and what lists a capture's streams. A null name is a choice the caller
// does not offer.
struct ChoiceNames {
    const char* ssrc = "--ssrc";
    const char* source = "--from ADDRESS:PORT";
    const char* all = "--all";
    const char* maxGap = "--max-gap";
    const char* payloadType = "--payload-type";
    const char* listStreams = "'kt46va streams'";
};

struct StreamChoice {
    std::uint8_t payloadType = kG729PayloadType;
    std::optional<std::uint32_t> ssrc;
    std::optional<EndpointFilter> source;
    std::string sourceText;  // the filter as given, for messages
    bool all = false;        // every direction that the other choices leave
};

// A warning when the payload type chosen is the static type of another codec, whose packets
// decode as noise; nothing otherwise.
std::optional<std::string> OtherCodecWarning(const StreamChoice& choice,
                                             const ChoiceNames& names = {});

// One direction of a call: the G.729 streams sent from one address to another, one for each
// SSRC the sender used, in the order in which they begin.
struct CallDirection {
    Endpoint source;
    Endpoint destination;
    std::vector<const RtpStream*> streams;
};

// The directions of the G.729 streams that the choice leaves, in the order in which they
// begin: those of the SSRC and the sender when given, and all of them or the only one. Throws
// a FormatError, naming the input as name, that says what the capture holds and how to choose
// when nothing is left, or several directions without choice.all.
std::vector<CallDirection> ChooseDirections(const CaptureContents& contents,
                                            const StreamChoice& choice, const std::string& name,
                                            const ChoiceNames& names = {});

}  // namespace kt46va::capture

#include "capture/stream_choice.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <utility>

#include "capture/rtp_streams.h"
#include "capture/stream_summary.h"
#include "formats/format_error.h"

namespace kt46va::capture {

namespace {

std::optional<std::uint16_t> ParsePort(const std::string& text) {
    std::uint16_t port = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return port;
}

std::optional<Endpoint> ParseAddress(const std::string& text, bool ipv6) {
    Endpoint endpoint;
    endpoint.ipv6 = ipv6;
    if (inet_pton(ipv6 ? AF_INET6 : AF_INET, text.c_str(), endpoint.address.data()) != 1) {
        return std::nullopt;
    }
    return endpoint;
}

// Lists up to this many streams or address pairs in a message on one line; a longer list gives
// the largest of them, a line each, and how many more there are.
constexpr std::size_t kListedInLine = 5;

std::string StreamName(const RtpStream* stream) {
    return SsrcText(stream->key.ssrc) + " from " + EndpointText(stream->key.source);
}

std::string PairName(const CallDirection& direction) {
    return EndpointText(direction.source) + " -> " + EndpointText(direction.destination);
}

std::int64_t PacketsOf(const RtpStream* stream) {
    return static_cast<std::int64_t>(stream->packets.size());
}

// A list for a message: the names in line ("a, b, c") when it is short; when it is long, the
// lines of the kListedInLine items with the most packets and a line that counts the rest.
struct Listing {
    std::string inLine;
    std::vector<std::string> lines;
};

template <typename Item, typename Name>
Listing Listed(const std::vector<Item>& items, Name name) {
    Listing listing;
    if (items.size() <= kListedInLine) {
        for (const Item& item : items) {
            listing.inLine += (listing.inLine.empty() ? "" : ", ") + name(item);
        }
        return listing;
    }
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::partial_sort(order.begin(), order.begin() + kListedInLine, order.end(),
                      [&items](std::size_t a, std::size_t b) {
                          std::int64_t packetsA = PacketsOf(items[a]);
                          std::int64_t packetsB = PacketsOf(items[b]);
                          return packetsA != packetsB ? packetsA > packetsB : a < b;
                      });
    for (std::size_t i = 0; i < kListedInLine; ++i) {
        const Item& item = items[order[i]];
        listing.lines.push_back(name(item) + ", " + Counted(PacketsOf(item), "packet"));
    }
    listing.lines.push_back("and " + std::to_string(items.size() - kListedInLine) + " more");
    return listing;
}

// "what (a, b); choose" for a short listing, "what; choose; the largest first:" for a long one.
std::string ListedMessage(const std::string& what, const Listing& listing,
                          const std::string& choose) {
    return listing.lines.empty() ? what + " (" + listing.inLine + "); " + choose
                                 : what + "; " + choose + "; the largest first:";
}

// Hashes a direction's key, its two endpoints, so that grouping takes time in proportion to the
// streams however many directions there are.
struct DirectionHash {
    std::size_t operator()(const std::pair<Endpoint, Endpoint>& key) const {
        std::size_t hash = 1469598103934665603u;
        auto mix = [&hash](std::size_t value) { hash = (hash ^ value) * 1099511628211u; };
        for (const Endpoint* endpoint : {&key.first, &key.second}) {
            mix(endpoint->ipv6);
            for (std::uint8_t byte : endpoint->address) {
                mix(byte);
            }
            mix(endpoint->port);
        }
        return hash;
    }
};

std::vector<CallDirection> GroupByDirection(const std::vector<const RtpStream*>& streams) {
    std::vector<CallDirection> directions;
    std::unordered_map<std::pair<Endpoint, Endpoint>, std::size_t, DirectionHash> index;
    for (const RtpStream* stream : streams) {
        auto [place, added] =
            index.try_emplace({stream->key.source, stream->key.destination}, directions.size());
        if (added) {
            directions.push_back({stream->key.source, stream->key.destination, {}});
        }
        directions[place->second].streams.push_back(stream);
    }
    return directions;
}

std::string OrAll(const ChoiceNames& names) {
    return names.all
               ? std::string(", or decode each direction into a file of its own with ") + names.all
               : "";
}

}  // namespace

std::int64_t PacketsOf(const CallDirection& direction) {
    std::int64_t packets = 0;
    for (const RtpStream* stream : direction.streams) {
        packets += PacketsOf(stream);
    }
    return packets;
}

std::optional<EndpointFilter> ParseEndpointFilter(const std::string& text) {
    EndpointFilter filter;
    if (std::optional<std::uint16_t> port = ParsePort(text)) {
        filter.port = port;
        return filter;
    }
    std::string address = text;
    if (text.starts_with("[")) {
        std::size_t close = text.find(']');
        if (close == std::string::npos) {
            return std::nullopt;
        }
        address = text.substr(1, close - 1);
        std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(":") || !(filter.port = ParsePort(rest.substr(1)))) {
                return std::nullopt;
            }
        }
        filter.address = ParseAddress(address, true);
        return filter.address ? std::optional(filter) : std::nullopt;
    }
    if (std::count(text.begin(), text.end(), ':') > 1) {
        filter.address = ParseAddress(text, true);
        return filter.address ? std::optional(filter) : std::nullopt;
    }
    std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
        if (!(filter.port = ParsePort(text.substr(colon + 1)))) {
            return std::nullopt;
        }
        address = text.substr(0, colon);
    }
    filter.address = ParseAddress(address, false);
    return filter.address ? std::optional(filter) : std::nullopt;
}

bool Matches(const EndpointFilter& filter, const Endpoint& endpoint) {
    if (filter.port && *filter.port != endpoint.port) {
        return false;
    }
    return !filter.address ||
           (filter.address->ipv6 == endpoint.ipv6 && filter.address->address == endpoint.address);
}

std::optional<std::string> OtherCodecWarning(const StreamChoice& choice, const ChoiceNames& names) {
    const char* codec = OtherCodecOfStaticPayloadType(choice.payloadType);
    if (codec == nullptr) {
        return std::nullopt;
    }
    return std::string(names.payloadType) + (names.payloadType[0] == '-' ? " " : "") +
           std::to_string(choice.payloadType) + " is the static payload type of " + codec +
           ", not of G.729 (18); its packets decode as noise unless the call really carried "
           "G.729 in them";
}

std::vector<CallDirection> ChooseDirections(const CaptureContents& contents,
                                            const StreamChoice& choice, const std::string& name,
                                            const ChoiceNames& names) {
    if (contents.streams.empty()) {
        throw formats::FormatError(name, NoStreamReason(contents));
    }
    std::vector<const RtpStream*> g729;
    for (const RtpStream& stream : contents.streams) {
        if (CarriesPayloadType(stream, choice.payloadType)) {
            g729.push_back(&stream);
        }
    }
    if (g729.empty()) {
        throw formats::FormatError(
            name, "has no G.729 stream (payload type " + std::to_string(choice.payloadType) +
                      ") among its " +
                      Counted(static_cast<std::int64_t>(contents.streams.size()), "RTP stream") +
                      "; " + names.listStreams + " lists them, and " + names.payloadType +
                      " names a dynamic payload type");
    }
    std::vector<const RtpStream*> chosen;
    for (const RtpStream* stream : g729) {
        if ((!choice.ssrc || stream->key.ssrc == *choice.ssrc) &&
            (!choice.source || Matches(*choice.source, stream->key.source))) {
            chosen.push_back(stream);
        }
    }
    if (chosen.empty()) {
        std::string wanted;
        if (choice.ssrc) {
            wanted.append("with the SSRC ").append(SsrcText(*choice.ssrc));
        }
        if (choice.source) {
            wanted.append(wanted.empty() ? "from " : " from ").append(choice.sourceText);
        }
        Listing listing = Listed(g729, StreamName);
        std::string its = listing.lines.empty()
                              ? "G.729 streams: " + listing.inLine
                              : std::to_string(g729.size()) + " G.729 streams, the largest first:";
        throw formats::FormatError(name, "has no G.729 stream " + wanted + "; its " + its,
                                   listing.lines);
    }
    std::vector<CallDirection> directions = GroupByDirection(chosen);
    if (directions.size() > 1 && !choice.all) {
        if (choice.ssrc) {
            Listing listing = Listed(directions, PairName);
            throw formats::FormatError(
                name,
                ListedMessage(
                    "the SSRC " + SsrcText(*choice.ssrc) + " is on " +
                        std::to_string(directions.size()) + " address pairs",
                    listing,
                    "choose one by its sender with " + std::string(names.source) + OrAll(names)),
                listing.lines);
        }
        Listing listing = Listed(chosen, StreamName);
        throw formats::FormatError(
            name,
            ListedMessage("holds " + std::to_string(chosen.size()) + " G.729 streams", listing,
                          "choose one with " + std::string(names.ssrc) + " (and its sender with " +
                              names.source + ")" + OrAll(names)),
            listing.lines);
    }
    return directions;
}

}  // namespace kt46va::capture

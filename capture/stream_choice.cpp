#include "capture/stream_choice.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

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

std::string StreamNames(const std::vector<const RtpStream*>& streams) {
    std::string names;
    for (const RtpStream* stream : streams) {
        names += (names.empty() ? "" : ", ") + SsrcText(stream->key.ssrc) + " from " +
                 EndpointText(stream->key.source);
    }
    return names;
}

std::string PairNames(const std::vector<CallDirection>& directions) {
    std::string names;
    for (const CallDirection& direction : directions) {
        names += (names.empty() ? "" : ", ") + EndpointText(direction.source) + " -> " +
                 EndpointText(direction.destination);
    }
    return names;
}

std::vector<CallDirection> GroupByDirection(const std::vector<const RtpStream*>& streams) {
    std::vector<CallDirection> directions;
    for (const RtpStream* stream : streams) {
        auto same = std::find_if(directions.begin(), directions.end(), [&](const CallDirection& d) {
            return d.source == stream->key.source && d.destination == stream->key.destination;
        });
        if (same == directions.end()) {
            directions.push_back({stream->key.source, stream->key.destination, {}});
            same = directions.end() - 1;
        }
        same->streams.push_back(stream);
    }
    return directions;
}

std::string OrAll(const ChoiceNames& names) {
    return names.all
               ? std::string(", or decode each direction into a file of its own with ") + names.all
               : "";
}

}  // namespace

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
        throw formats::FormatError(
            name, "has no G.729 stream " + wanted + "; its G.729 streams: " + StreamNames(g729));
    }
    std::vector<CallDirection> directions = GroupByDirection(chosen);
    if (directions.size() > 1 && !choice.all) {
        if (choice.ssrc) {
            throw formats::FormatError(name, "the SSRC " + SsrcText(*choice.ssrc) + " is on " +
                                                 std::to_string(directions.size()) +
                                                 " address pairs (" + PairNames(directions) +
                                                 "); choose one by its sender with " +
                                                 names.source + OrAll(names));
        }
        throw formats::FormatError(
            name, "holds " + std::to_string(chosen.size()) + " G.729 streams (" +
                      StreamNames(chosen) + "); choose one with " + names.ssrc +
                      " (and its sender with " + names.source + ")" + OrAll(names));
    }
    return directions;
}

}  // namespace kt46va::capture

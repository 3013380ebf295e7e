#include "formats/bitstream_format.h"

namespace kt46va::formats {

namespace {

struct NamedFormat {
    const char* name;
    BitstreamFormat format;
};

constexpr NamedFormat kNamedFormats[] = {
    {"g729", BitstreamFormat::g729},
    {"g192", BitstreamFormat::g192},
    {"pcap", BitstreamFormat::pcap},
};

}  // namespace

std::optional<BitstreamFormat> BitstreamFormatNamed(std::string_view name) {
    for (const NamedFormat& named : kNamedFormats) {
        if (name == named.name) {
            return named.format;
        }
    }
    return std::nullopt;
}

}  // namespace kt46va::formats

#!/usr/bin/env bash
# Checks what gst-inspect-1.0 says of both elements, first with the plugin loaded from the build
# tree, then after `cmake --install` into a temporary prefix: the plugin must land in GStreamer's
# plugin directory taken relative to GStreamer's prefix, and load from there with the library
# found beside it.
# Usage: plugin_inspect.sh CMAKE BUILD_DIR PLUGIN_BUILD_DIR WORK_DIR GST_INSPECT
set -euo pipefail
cmake=$1 build=$2 plugin_build_dir=$3 work=$4 inspect=$5

fail() { echo "plugin inspect test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
export GST_REGISTRY=$work/registry.bin
unset LD_LIBRARY_PATH

# What each element must show: lines of its description, each pad template's caps (fields in
# order, joined by "; ") and its own properties with their ranges and defaults.
expected_lines() {
    case $1 in
    kt46vaenc)
        echo "Klass Codec/Encoder/Audio"
        echo "sink: audio/x-raw; format: S16LE; rate: 8000; channels: 1; layout: interleaved"
        echo "src: audio/G729; rate: 8000; channels: 1"
        echo "frames-per-buffer : Number of 10 ms frames in each output buffer (read when the input format is set)"
        echo "Unsigned Integer. Range: 1 - 100 Default: 1"
        echo "level : How hard the encoder searches for each frame: a higher level sounds better on every G.729 decoder and takes more processor time; the frames stay standard G.729 Annex A (may change while playing)"
        echo 'Enum "Kt46vaLevel" Default: 0, "standard"'
        echo "(0): standard - the reference searches of G.729 Annex A: the fastest"
        echo "(1): high - wider searches: sounds clearly better, for a few times the standard level's time"
        echo "(2): best - the best frames this encoder finds: much slower"
        ;;
    kt46vadec)
        echo "Klass Codec/Decoder/Audio"
        echo "sink: audio/G729; rate: 8000; channels: 1"
        echo "src: audio/x-raw; format: S16LE; rate: 8000; channels: 1; layout: interleaved"
        echo "plc : Conceal a gap in the stream (packets that rtpjitterbuffer do-lost=true reports lost, or silence that the sender left out) as lost frames; off, the default of GStreamer decoders, fills a gap with silence"
        echo "Boolean. Default: false"
        echo "concealment : How lost frames are concealed (read when the element starts): standard, as every G.729 decoder conceals them; enhanced recovers sooner after a loss and sounds better under loss, for 10 ms more latency"
        echo 'Enum "Kt46vaConcealment" Default: 0, "standard"'
        echo "(0): standard - as every G.729 decoder conceals: the reference decoder, no added latency"
        echo "(1): enhanced - recovers sooner after a loss and sounds better under loss; 10 ms more latency"
        ;;
    esac
}

# The description with runs of blanks squeezed, and each pad template's caps on one line.
summary() {
    "$inspect" "$1" | sed 's/^ *//; s/  */ /g; s/ *$//' | awk '
        /^(SINK|SRC) template:/ { pad = ($1 == "SINK") ? "sink" : "src"; caps = ""; next }
        pad != "" && /^(Availability|Capabilities):/ { next }
        pad != "" && /^$/ { print pad ": " caps; pad = ""; next }
        pad != "" { caps = (caps == "") ? $0 : caps "; " $0; next }
        { print }
        END { if (pad != "") print pad ": " caps }'
}

check_elements() {
    local where=$1 element line text
    for element in kt46vaenc kt46vadec; do
        text=$(summary "$element") || fail "$where: gst-inspect-1.0 $element failed"
        while IFS= read -r line; do
            grep -qxF -- "$line" <<<"$text" ||
                fail "$where: $element does not show '$line'; it shows:"$'\n'"$text"
        done < <(expected_lines "$element")
        grep -qF "Filename $2/libgstkt46va32.so" <<<"$text" ||
            fail "$where: $element was not loaded from $2"
    done
}

GST_PLUGIN_PATH=$plugin_build_dir check_elements "build tree" "$plugin_build_dir"

"$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "install failed"; }
gst_prefix=$(pkg-config --variable=prefix gstreamer-1.0)
gst_plugins=$(pkg-config --variable=pluginsdir gstreamer-1.0)
installed=$work/prefix/${gst_plugins#"$gst_prefix"/}
[ -f "$installed/libgstkt46va32.so" ] || fail "the plugin is not in $installed"
GST_PLUGIN_PATH=$installed check_elements "installed" "$installed"
echo "plugin inspect test: ok"

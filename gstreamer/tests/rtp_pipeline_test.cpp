// The elements in a real RTP pipeline over UDP on 127.0.0.1, end to end: speech from a WAV file
// is encoded, payloaded, sent, received through a jitter buffer, depayloaded and decoded into a
// WAV file, which must hold the samples that the kt46va tool gives for the same file with the
// same frames lost. The elements' handling of each kind of gap, with concealment on and off, is
// tested case by case, and faster, in elements_test.cpp.
#include <glib/gstdio.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "gst_test_support.h"

using namespace kt46va_gst_test;

namespace {

const std::string kClip = std::string(KT46VA_TEST_DATA_DIR) + "/speech/dev-en-000.wav";
constexpr unsigned kRtpClockPerFrame = 80;
// Bounds on each wait, far beyond what the 10-second clip needs; nothing waits for ever.
constexpr GstClockTime kSendTimeout = 60 * GST_SECOND;
constexpr gint64 kDrainTimeoutUs = 10 * G_USEC_PER_SEC;

// A temporary directory, removed with its files at the end of the scope.
class TempDir {
public:
    TempDir() {
        gchar* made = g_dir_make_tmp("kt46va-rtp-XXXXXX", nullptr);
        if (made == nullptr) throw std::runtime_error("cannot make a temporary directory");
        path_ = made;
        g_free(made);
    }
    ~TempDir() {
        for (const std::string& file : files_) g_remove(file.c_str());
        g_rmdir(path_.c_str());
    }
    std::string File(const std::string& name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// Runs the tool in its basic form; what it prints is shown only when it fails.
bool RunTool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string tool = KT46VA_TOOL;
    argv.push_back(tool.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    gint status = -1;
    gchar* out = nullptr;
    gchar* err = nullptr;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                      &status, &error)) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return false;
    }
    const bool succeeded = g_spawn_check_wait_status(status, nullptr);
    if (!succeeded) ADD_FAILURE() << "kt46va " << args[0] << " failed:\n" << out << err;
    g_free(out);
    g_free(err);
    return succeeded;
}

// RTP timestamps of the packets that pass a pad.
struct PacketLog {
    std::vector<guint32> timestamps;
    std::vector<guint> frames;  // frames in each packet
};

GstPadProbeReturn LogPacket(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* log = static_cast<PacketLog*>(data);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (gst_rtp_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ, &rtp)) {
        log->timestamps.push_back(gst_rtp_buffer_get_timestamp(&rtp));
        log->frames.push_back(gst_rtp_buffer_get_payload_len(&rtp) / KT46VA_FRAME_BYTES);
        gst_rtp_buffer_unmap(&rtp);
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn CountSamples(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* count = static_cast<std::atomic<size_t>*>(data);
    *count += gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info)) / sizeof(int16_t);
    return GST_PAD_PROBE_OK;
}

void AddProbe(GstElement* pipeline, const char* element, const char* pad,
              GstPadProbeCallback callback, gpointer data) {
    GstElement* found = gst_bin_get_by_name(GST_BIN(pipeline), element);
    GstPad* probed = gst_element_get_static_pad(found, pad);
    gst_pad_add_probe(probed, GST_PAD_PROBE_TYPE_BUFFER, callback, data, nullptr);
    gst_object_unref(probed);
    gst_object_unref(found);
}

GstElement* Launch(const std::string& description) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error) {
        ADD_FAILURE() << description << ": " << error->message;
        g_error_free(error);
    }
    return pipeline;
}

// Waits for end of stream or an error; false on an error or when the time runs out.
bool AwaitEnd(GstElement* pipeline, GstClockTime timeout) {
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, timeout, (GstMessageType)(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    bool ended = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message && !ended) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        ADD_FAILURE() << GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) << ": " << error->message;
        g_error_free(error);
    }
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
    return ended;
}

// What one run through the network gave.
struct LoopResult {
    std::vector<int16_t> decoded;
    PacketLog sent;       // packets leaving the payloader
    PacketLog delivered;  // packets that survived the dropping
};

// Sends the clip through the RTP loop and decodes it into output_wav, with the decoder's
// concealment on or off. The receiver is given until expected_samples have been decoded (or a
// bound on time) before it is ended.
LoopResult RunLoop(double drop_probability, bool plc, size_t expected_samples,
                   const std::string& output_wav, GstPadProbeCallback shape = nullptr,
                   gpointer shape_data = nullptr) {
    LoopResult result;
    GstElement* receiver = Launch(
        "udpsrc name=net address=127.0.0.1 port=0 caps=\"application/x-rtp, media=audio, "
        "clock-rate=8000, encoding-name=G729, payload=18\" ! rtpjitterbuffer latency=1000 "
        "do-lost=true ! rtpg729depay ! kt46vadec name=decoder plc=" +
        std::string(plc ? "true" : "false") + " ! wavenc ! filesink location=\"" + output_wav +
        "\"");
    if (!receiver) return result;
    std::atomic<size_t> decoded_samples{0};
    AddProbe(receiver, "decoder", "src", CountSamples, &decoded_samples);
    EXPECT_NE(gst_element_set_state(receiver, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    // The source has bound a free port of its choosing by now.
    GstElement* net = gst_bin_get_by_name(GST_BIN(receiver), "net");
    gint port = 0;
    g_object_get(net, "port", &port, nullptr);
    gst_object_unref(net);
    EXPECT_GT(port, 0);

    GstElement* sender = Launch("filesrc location=\"" + kClip +
                                "\" ! wavparse ! audioconvert ! audioresample ! kt46vaenc ! "
                                "rtpg729pay ! identity name=loss drop-probability=" +
                                std::to_string(drop_probability) +
                                " ! udpsink host=127.0.0.1 port=" + std::to_string(port));
    if (sender) {
        AddProbe(sender, "loss", "sink", LogPacket, &result.sent);
        if (shape) AddProbe(sender, "loss", "sink", shape, shape_data);
        AddProbe(sender, "loss", "src", LogPacket, &result.delivered);
        EXPECT_NE(gst_element_set_state(sender, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        EXPECT_TRUE(AwaitEnd(sender, kSendTimeout)) << "the sender did not finish";
        gst_element_set_state(sender, GST_STATE_NULL);
        gst_object_unref(sender);
    }

    const gint64 deadline = g_get_monotonic_time() + kDrainTimeoutUs;
    while (decoded_samples < expected_samples && g_get_monotonic_time() < deadline) {
        g_usleep(20000);
    }
    gst_element_send_event(receiver, gst_event_new_eos());
    EXPECT_TRUE(AwaitEnd(receiver, 10 * GST_SECOND)) << "the receiver did not finish";
    gst_element_set_state(receiver, GST_STATE_NULL);
    gst_object_unref(receiver);
    result.decoded = kt46va_test::ReadWav(output_wav);
    return result;
}

class RtpLoop : public testing::Test {
protected:
    void SetUp() override {
        const std::string frames = dir_.File("tool.g729");
        const std::string decoded = dir_.File("tool.wav");
        ASSERT_TRUE(RunTool({"encode", kClip, frames}));
        ASSERT_TRUE(RunTool({"decode", frames, decoded}));
        tool_frames_ = kt46va_test::ReadBytes(frames);
        tool_decoded_ = kt46va_test::ReadWav(decoded);
        ASSERT_FALSE(tool_frames_.empty());
        ASSERT_EQ(tool_decoded_.size(),
                  tool_frames_.size() / KT46VA_FRAME_BYTES * KT46VA_FRAME_SAMPLES);
    }

    TempDir dir_;
    std::vector<uint8_t> tool_frames_;
    std::vector<int16_t> tool_decoded_;
};

// A sender that suppresses silence: it sends nothing for a stretch of its timeline, and the
// packets after it go on with the next sequence number, so that the receiver sees no loss, only
// the timestamps' leap.
struct SilentStretch {
    guint32 first_frame;  // frames from the first packet's timestamp
    guint32 end_frame;
    bool started = false;
    guint32 first_timestamp = 0;
    guint16 left_out = 0;  // packets not sent so far
};

GstPadProbeReturn LeaveOutSilence(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* stretch = static_cast<SilentStretch*>(data);
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buffer, GST_MAP_READWRITE, &rtp)) return GST_PAD_PROBE_OK;
    const guint32 timestamp = gst_rtp_buffer_get_timestamp(&rtp);
    if (!stretch->started) stretch->first_timestamp = timestamp;
    stretch->started = true;
    const guint32 frame = (timestamp - stretch->first_timestamp) / kRtpClockPerFrame;
    const bool silent = frame >= stretch->first_frame && frame < stretch->end_frame;
    if (silent) {
        ++stretch->left_out;
    } else {
        gst_rtp_buffer_set_seq(&rtp, (guint16)(gst_rtp_buffer_get_seq(&rtp) - stretch->left_out));
    }
    gst_rtp_buffer_unmap(&rtp);
    return silent ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

// Writes 10-byte frames as a G.192 stream, little-endian, a null frame as lost.
void WriteG192(const std::string& path, const std::vector<const uint8_t*>& frames) {
    std::vector<uint8_t> bytes;
    auto word = [&bytes](guint16 value) {
        bytes.push_back((uint8_t)(value & 0xFF));
        bytes.push_back((uint8_t)(value >> 8));
    };
    for (const uint8_t* frame : frames) {
        word(frame ? 0x6B21 : 0x6B20);
        word(80);
        for (int bit = 0; bit < 80; ++bit) {
            word(frame && (frame[bit / 8] >> (7 - bit % 8) & 1) ? 0x0081 : 0x007F);
        }
    }
    ASSERT_TRUE(g_file_set_contents(path.c_str(), (const gchar*)bytes.data(), (gssize)bytes.size(),
                                    nullptr));
}

// The whole chain at once: 5 % of the packets dropped on the way, and two seconds of silence
// that the sender leaves out. rtpjitterbuffer reports the dropped packets lost and passes the
// leap over the silence on as it is; the decoder conceals both, so that the output keeps the
// call's length on the clock and holds, sample for sample, what kt46va decode gives for the
// tool's frames with those frames lost (both start with the first decoded frame and lag the
// input by the encoder's 40-sample look-ahead). identity draws its drop decisions from rand():
// a fixed seed gives a fixed loss pattern, one that spares the first and the last packet, which
// a receiver cannot know were sent.
TEST_F(RtpLoop, ConcealsWhatTheNetworkLosesAndTheSenderLeavesOut) {
    const size_t frame_count = tool_frames_.size() / KT46VA_FRAME_BYTES;
    SilentStretch stretch{300, 500};
    std::srand(7);
    LoopResult loop = RunLoop(0.05, true, tool_decoded_.size(), dir_.File("lossy.wav"),
                              LeaveOutSilence, &stretch);
    ASSERT_GT(stretch.left_out, 0);
    ASSERT_FALSE(loop.sent.timestamps.empty() || loop.delivered.timestamps.empty())
        << "no packet went through";
    EXPECT_EQ(loop.delivered.timestamps.front(), loop.sent.timestamps.front());
    EXPECT_EQ(loop.delivered.timestamps.back(), loop.sent.timestamps.back());

    // The frames of each packet sent but not delivered, whether dropped or left out.
    std::vector<bool> lost(frame_count, false);
    const std::set<guint32> delivered(loop.delivered.timestamps.begin(),
                                      loop.delivered.timestamps.end());
    for (size_t p = 0; p < loop.sent.timestamps.size(); ++p) {
        if (delivered.count(loop.sent.timestamps[p])) continue;
        const size_t first =
            (loop.sent.timestamps[p] - loop.sent.timestamps.front()) / kRtpClockPerFrame;
        for (size_t n = first; n < first + loop.sent.frames[p] && n < frame_count; ++n) {
            lost[n] = true;
        }
    }
    size_t dropped = 0;
    std::vector<const uint8_t*> reference(frame_count);
    for (size_t n = 0; n < frame_count; ++n) {
        const bool silent = n >= stretch.first_frame && n < stretch.end_frame;
        if (lost[n] && !silent) ++dropped;
        reference[n] = lost[n] || silent ? nullptr : &tool_frames_[n * KT46VA_FRAME_BYTES];
    }
    EXPECT_GT(dropped, 0u) << "no packet was dropped";

    const std::string lossy_frames = dir_.File("lossy.g192");
    const std::string tool_lossy = dir_.File("tool-lossy.wav");
    WriteG192(lossy_frames, reference);
    ASSERT_TRUE(RunTool({"decode", "--quiet", lossy_frames, tool_lossy}));
    const std::vector<int16_t> expected = kt46va_test::ReadWav(tool_lossy);
    ASSERT_EQ(expected.size(), tool_decoded_.size());
    ASSERT_EQ(loop.decoded.size(), expected.size());
    EXPECT_TRUE(loop.decoded == expected) << dropped << " frames dropped";
    EXPECT_TRUE(loop.decoded == DecodeFrames(reference));
    // Up to the first loss, the output is what the tool decodes from the whole stream.
    const size_t first_lost = std::find(lost.begin(), lost.end(), true) - lost.begin();
    ASSERT_GT(first_lost, 0u);
    EXPECT_TRUE(std::equal(loop.decoded.begin(),
                           loop.decoded.begin() + first_lost * KT46VA_FRAME_SAMPLES,
                           tool_decoded_.begin()));
}

}  // namespace

int main(int argc, char** argv) {
    return RunTests(argc, argv);
}

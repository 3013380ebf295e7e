/* kt46vadec: 10-byte G.729 Annex A frames in, 16-bit mono speech at 8000 Hz out.
 *
 * An input buffer of 10·n bytes holds n frames. One of 10·n + 2 bytes ends in a 2-byte
 * comfort-noise frame, which this decoder does not synthesise: it conceals that frame as lost
 * instead. A buffer of any other length is damaged; its duration is concealed and a warning
 * names its length, and decoding goes on. A gap in the stream, told by a GAP event or by an
 * empty buffer with a duration, is concealed when the base class's plc property is on, and is
 * filled with silence when it is off, so the output never has a hole. The part of a gap that
 * the output has already covered, by frames or by an earlier gap, is left out, so the output
 * never has an overlap either. */
#include "kt46vadec.h"

#include "kt46va32.h"

GST_DEBUG_CATEGORY_STATIC(kt46va_dec_debug);
#define GST_CAT_DEFAULT kt46va_dec_debug

#define FRAME_DURATION (10 * GST_MSECOND)
#define FRAME_OUTPUT_BYTES (KT46VA_FRAME_SAMPLES * sizeof(int16_t))
#define COMFORT_NOISE_BYTES 2
/* A gap or damaged buffer is filled with at most a minute of speech, so that a wild duration
 * cannot ask for an unbounded buffer. Whole frames are all decoded, however many: their output
 * grows with the input. */
#define MAX_FILL_FRAMES 6000

struct _Kt46vaDec {
    GstAudioDecoder parent;
    KT46VA_Handle codec;
    gboolean silent_gap;            /* set while a gap is to be filled with silence */
    GstClockTime covered_until;     /* end of the time the output covers; none before the first */
    GstPadChainFunction base_chain; /* the base class's, which drops empty buffers */
};

G_DEFINE_TYPE(Kt46vaDec, kt46va_dec, GST_TYPE_AUDIO_DECODER)
GST_ELEMENT_REGISTER_DEFINE(kt46vadec, "kt46vadec", GST_RANK_PRIMARY, KT46VA_TYPE_DEC)

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("audio/G729, rate=(int)8000, channels=(int)1"));

static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("audio/x-raw, format=(string)S16LE, rate=(int)8000, "
                                            "channels=(int)1, layout=(string)interleaved"));

/* How the frames of one input buffer are to be produced. */
typedef enum { FILL_DECODE, FILL_CONCEAL, FILL_SILENCE } FillKind;

static gboolean kt46va_dec_start(GstAudioDecoder* decoder) {
    Kt46vaDec* self = KT46VA_DEC(decoder);
    if (KT46VA_CodecOpen(&self->codec) != CODEC_OK) {
        GST_ELEMENT_ERROR(self, LIBRARY, INIT, (NULL), ("could not open a codec instance"));
        return FALSE;
    }
    self->covered_until = GST_CLOCK_TIME_NONE;
    /* Said here, as the base class forgets it whenever it starts. */
    gst_audio_decoder_set_plc_aware(decoder, TRUE);
    return TRUE;
}

static gboolean kt46va_dec_stop(GstAudioDecoder* decoder) {
    Kt46vaDec* self = KT46VA_DEC(decoder);
    KT46VA_CodecClose(self->codec);
    self->codec = NULL;
    return TRUE;
}

static gboolean kt46va_dec_set_format(GstAudioDecoder* decoder, GstCaps* caps) {
    Kt46vaDec* self = KT46VA_DEC(decoder);
    (void)caps; /* the pad template admits one format only */
    KT46VA_DecodeInit(self->codec);
    GstAudioInfo info;
    gst_audio_info_init(&info);
    gst_audio_info_set_format(&info, GST_AUDIO_FORMAT_S16LE, 8000, 1, NULL);
    return gst_audio_decoder_set_output_format(decoder, &info);
}

/* A flush starts a new stream. A mere discontinuity keeps the decoder's state: the frames
 * after it are best decoded from what came before, as after a concealed loss. */
static void kt46va_dec_flush(GstAudioDecoder* decoder, gboolean hard) {
    Kt46vaDec* self = KT46VA_DEC(decoder);
    if (!hard) return;
    if (self->codec) KT46VA_DecodeInit(self->codec);
    self->covered_until = GST_CLOCK_TIME_NONE;
}

/* Number of 10 ms frames that cover a duration, to the nearest frame. */
static guint frames_in_duration(GstClockTime duration) {
    if (!GST_CLOCK_TIME_IS_VALID(duration)) return 0;
    guint64 frames = (duration + FRAME_DURATION / 2) / FRAME_DURATION;
    return (guint)MIN(frames, (guint64)MAX_FILL_FRAMES);
}

/* Makes frame_count frames of output into *output: the first decoded_count decoded from frames,
 * the rest concealed (or silent). Samples are written byte by byte, as the host need not be
 * little-endian. */
static GstFlowReturn kt46va_dec_produce(Kt46vaDec* self, const guint8* frames, gsize decoded_count,
                                        gsize frame_count, FillKind fill, GstBuffer** output) {
    *output = gst_audio_decoder_allocate_output_buffer(GST_AUDIO_DECODER(self),
                                                       frame_count * FRAME_OUTPUT_BYTES);
    GstMapInfo out;
    if (*output == NULL || !gst_buffer_map(*output, &out, GST_MAP_WRITE)) {
        if (*output) gst_buffer_unref(*output);
        *output = NULL;
        GST_ELEMENT_ERROR(self, RESOURCE, WRITE, (NULL), ("could not allocate an output buffer"));
        return GST_FLOW_ERROR;
    }
    guint8* bytes = out.data;
    for (gsize n = 0; n < frame_count; ++n) {
        int16_t speech[KT46VA_FRAME_SAMPLES] = {0};
        int32_t count;
        if (n < decoded_count) {
            KT46VA_SpeechDecode(self->codec, frames + n * KT46VA_FRAME_BYTES, speech, &count);
        } else if (fill != FILL_SILENCE) {
            KT46VA_SpeechDecode(self->codec, NULL, speech, &count);
        }
        for (gsize i = 0; i < KT46VA_FRAME_SAMPLES; ++i, bytes += 2) {
            GST_WRITE_UINT16_LE(bytes, (guint16)speech[i]);
        }
    }
    gst_buffer_unmap(*output, &out);
    return GST_FLOW_OK;
}

/* Decodes one input buffer according to its length (see the top of this file) into *output,
 * which stays NULL when the buffer stands for no time at all. */
static GstFlowReturn kt46va_dec_decode_buffer(Kt46vaDec* self, GstBuffer* input,
                                              const GstMapInfo* in, GstBuffer** output) {
    gsize whole = in->size / KT46VA_FRAME_BYTES;
    gsize rest = in->size % KT46VA_FRAME_BYTES;
    gsize decoded = whole, frames = whole;
    FillKind fill = FILL_CONCEAL;
    *output = NULL;
    if (in->size == 0) {
        /* A gap handed over by the base class. */
        decoded = 0;
        frames = frames_in_duration(GST_BUFFER_DURATION(input));
        if (self->silent_gap) fill = FILL_SILENCE;
    } else if (rest == COMFORT_NOISE_BYTES) {
        frames = whole + 1;
    } else if (rest != 0) {
        GST_ELEMENT_WARNING(self, STREAM, DECODE, (NULL),
                            ("damaged input: a buffer of %" G_GSIZE_FORMAT
                             " bytes is not a whole number of 10-byte frames; its duration is "
                             "concealed",
                             in->size));
        decoded = 0;
        frames = GST_BUFFER_DURATION_IS_VALID(input)
                     ? frames_in_duration(GST_BUFFER_DURATION(input))
                     : MIN(whole + 1, (gsize)MAX_FILL_FRAMES);
    }
    if (frames == 0) return GST_FLOW_OK;
    GstClockTime start =
        GST_BUFFER_PTS_IS_VALID(input) ? GST_BUFFER_PTS(input) : self->covered_until;
    if (GST_CLOCK_TIME_IS_VALID(start)) self->covered_until = start + frames * FRAME_DURATION;
    return kt46va_dec_produce(self, in->data, decoded, frames, fill, output);
}

static GstFlowReturn kt46va_dec_handle_frame(GstAudioDecoder* decoder, GstBuffer* input) {
    Kt46vaDec* self = KT46VA_DEC(decoder);
    if (input == NULL) return GST_FLOW_OK; /* nothing is held back between calls */

    GstMapInfo in;
    if (!gst_buffer_map(input, &in, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(self, RESOURCE, READ, (NULL), ("could not map the input buffer"));
        return GST_FLOW_ERROR;
    }
    GstBuffer* output;
    GstFlowReturn flow = kt46va_dec_decode_buffer(self, input, &in, &output);
    gst_buffer_unmap(input, &in);
    if (flow != GST_FLOW_OK) return flow;
    /* Finishing may free the input, so it is unmapped first; no output drops the frame. */
    return gst_audio_decoder_finish_frame(decoder, output, 1);
}

/* The part of a gap that the output has not covered yet, as a gap event; NULL when it has
 * covered all of it. Takes the event. */
static GstEvent* kt46va_dec_uncovered_gap(Kt46vaDec* self, GstEvent* gap) {
    GstClockTime start, duration;
    gst_event_parse_gap(gap, &start, &duration);
    GstClockTime covered = self->covered_until;
    if (!GST_CLOCK_TIME_IS_VALID(duration) || !GST_CLOCK_TIME_IS_VALID(covered) ||
        start >= covered) {
        return gap;
    }
    gst_event_unref(gap);
    GstClockTime end = start + duration;
    return end > covered ? gst_event_new_gap(covered, end - covered) : NULL;
}

/* Gaps leave out what the output has covered. With concealment off the base class would pass a
 * gap on as it is; it becomes silence instead, so that the output keeps its length. The base
 * class hands a gap to handle_frame only with concealment on, so concealment is switched on for
 * the length of the call and the gap marked to be filled with silence. A new segment may start
 * its times anew, so what came before it says nothing about what its gaps cover. */
static gboolean kt46va_dec_sink_event(GstAudioDecoder* decoder, GstEvent* event) {
    GstAudioDecoderClass* parent = GST_AUDIO_DECODER_CLASS(kt46va_dec_parent_class);
    Kt46vaDec* self = KT46VA_DEC(decoder);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) self->covered_until = GST_CLOCK_TIME_NONE;
    if (GST_EVENT_TYPE(event) != GST_EVENT_GAP) return parent->sink_event(decoder, event);
    event = kt46va_dec_uncovered_gap(self, event);
    if (event == NULL) return TRUE;
    if (gst_audio_decoder_get_plc(decoder)) return parent->sink_event(decoder, event);
    self->silent_gap = TRUE;
    gst_audio_decoder_set_plc(decoder, TRUE);
    gboolean handled = parent->sink_event(decoder, event);
    gst_audio_decoder_set_plc(decoder, FALSE);
    self->silent_gap = FALSE;
    return handled;
}

/* The base class drops an empty buffer, but one with a duration tells of lost frames, as a gap
 * does, and is handled as a gap over its time (from the end of the output when it has no
 * timestamp). Whatever becomes of the gap, the stream goes on. */
static GstFlowReturn kt46va_dec_chain(GstPad* pad, GstObject* parent, GstBuffer* buffer) {
    Kt46vaDec* self = KT46VA_DEC(parent);
    if (gst_buffer_get_size(buffer) != 0) return self->base_chain(pad, parent, buffer);
    GstClockTime start =
        GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) : self->covered_until;
    GstClockTime duration = GST_BUFFER_DURATION(buffer);
    gst_buffer_unref(buffer);
    if (GST_CLOCK_TIME_IS_VALID(start) && GST_CLOCK_TIME_IS_VALID(duration) && duration > 0) {
        kt46va_dec_sink_event(GST_AUDIO_DECODER(self), gst_event_new_gap(start, duration));
    }
    return GST_FLOW_OK;
}

static void kt46va_dec_class_init(Kt46vaDecClass* klass) {
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstAudioDecoderClass* decoder_class = GST_AUDIO_DECODER_CLASS(klass);

    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "G.729 Annex A decoder", "Codec/Decoder/Audio",
        "Decodes G.729 Annex A frames (CS-ACELP, 8 kbit/s) into 8 kHz speech, concealing lost "
        "frames",
        "kt46va32");

    decoder_class->start = GST_DEBUG_FUNCPTR(kt46va_dec_start);
    decoder_class->stop = GST_DEBUG_FUNCPTR(kt46va_dec_stop);
    decoder_class->set_format = GST_DEBUG_FUNCPTR(kt46va_dec_set_format);
    decoder_class->handle_frame = GST_DEBUG_FUNCPTR(kt46va_dec_handle_frame);
    decoder_class->flush = GST_DEBUG_FUNCPTR(kt46va_dec_flush);
    decoder_class->sink_event = GST_DEBUG_FUNCPTR(kt46va_dec_sink_event);

    GST_DEBUG_CATEGORY_INIT(kt46va_dec_debug, "kt46vadec", 0, "G.729 Annex A decoder");
}

static void kt46va_dec_init(Kt46vaDec* self) {
    self->covered_until = GST_CLOCK_TIME_NONE;
    GstPad* sink = GST_AUDIO_DECODER_SINK_PAD(self);
    self->base_chain = GST_PAD_CHAINFUNC(sink);
    gst_pad_set_chain_function(sink, GST_DEBUG_FUNCPTR(kt46va_dec_chain));
}

/* kt46vadec: 10-byte G.729 Annex A frames in, 16-bit mono speech at 8000 Hz out.
 *
 * Packets (a TIME segment, as from an RTP depayloader): an input buffer of 10·n bytes holds n
 * frames. One of 10·n + 2 bytes ends in a 2-byte
 * comfort-noise frame, which this decoder does not synthesise: it conceals that frame as lost
 * instead. A buffer of any other length is damaged; its duration is concealed and a warning
 * names its length, and decoding goes on. A gap in the stream, told by a GAP event or by an
 * empty buffer with a duration, is concealed when the base class's plc property is on, and is
 * filled with silence when it is off, so the output never has a hole. The part of a gap that
 * the output has already covered, by frames or by an earlier gap, is left out, so the output
 * never has an overlap either. A buffer that starts later than the output has reached (a
 * sender that suppresses silence sends nothing between talk spurts) has that time filled first,
 * as a gap, so the output stays on the clock.
 *
 * A byte stream (a BYTES segment, as from filesrc reading a .g729 file) is cut into whole
 * frames, whatever the size of its buffers, each stamped with its place in the file; a partial
 * frame at the end is left out with a warning.
 *
 * Lost frames are concealed by a receiver of the companion library, with the concealment the
 * "concealment" property chooses; the enhanced one holds each frame back for 10 ms, which the
 * latency reports and which comes out at the end of the stream. The codec's own message lines
 * go to the bus (see codec_messages.h), never to standard output. */
#include "kt46vadec.h"

#include <gst/base/gstadapter.h>

#include "codec_messages.h"
#include "kt46va32ext.h"

GST_DEBUG_CATEGORY_STATIC(kt46va_dec_debug);
#define GST_CAT_DEFAULT kt46va_dec_debug

#define FRAME_DURATION (10 * GST_MSECOND)
#define FRAME_OUTPUT_BYTES (KT46VA_FRAME_SAMPLES * sizeof(int16_t))
#define COMFORT_NOISE_BYTES 2
/* A gap or damaged buffer is filled with at most a minute of speech, so that a wild duration
 * cannot ask for an unbounded buffer. Whole frames are all decoded, however many: their output
 * grows with the input. */
#define MAX_FILL_FRAMES 6000

#define DEFAULT_CONCEALMENT KT46VAX_CONCEALMENT_STANDARD

enum { PROP_0, PROP_CONCEALMENT, PROP_PLC };

struct _Kt46vaDec {
    GstAudioDecoder parent;
    KT46VAX_ReceiverHandle receiver;
    gint concealment;               /* the property; guarded by the object lock */
    gboolean silent_gap;            /* set while a gap is to be filled with silence */
    gboolean held_silent;           /* the slot the receiver holds back is to come out silent */
    GstClockTime covered_until;     /* end of the time the output covers; none before the first */
    GstPadChainFunction base_chain; /* the base class's, which drops empty buffers */
    GstAdapter* unframed;           /* bytes of a byte stream not yet passed on; NULL for packets */
    guint64 unframed_frames;        /* whole frames of the byte stream passed on so far */
    Kt46vaCodecMessages messages;
};

#define KT46VA_TYPE_CONCEALMENT (kt46va_concealment_get_type())
static GType kt46va_concealment_get_type(void) {
    static GType type = 0;
    static const GEnumValue values[] = {
        {KT46VAX_CONCEALMENT_STANDARD,
         "as every G.729 decoder conceals: the reference decoder, no added latency", "standard"},
        {KT46VAX_CONCEALMENT_ENHANCED,
         "recovers sooner after a loss and sounds better under loss; 10 ms more latency",
         "enhanced"},
        {0, NULL, NULL}};
    if (g_once_init_enter(&type)) {
        g_once_init_leave(&type, g_enum_register_static("Kt46vaConcealment", values));
    }
    return type;
}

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
    GST_OBJECT_LOCK(self);
    gint concealment = self->concealment;
    GST_OBJECT_UNLOCK(self);
    if (KT46VAX_ReceiverOpen(&self->receiver, concealment, kt46va_codec_messages_receive,
                             &self->messages) != CODEC_OK) {
        GST_ELEMENT_ERROR(self, LIBRARY, INIT, (NULL), ("could not open a codec instance"));
        return FALSE;
    }
    self->covered_until = GST_CLOCK_TIME_NONE;
    self->held_silent = FALSE;
    /* Said here, as the base class forgets both whenever it starts. */
    gst_audio_decoder_set_plc_aware(decoder, TRUE);
    GstClockTime delay = KT46VAX_ReceiverDelay(self->receiver) * FRAME_DURATION;
    gst_audio_decoder_set_latency(decoder, delay, delay);
    return TRUE;
}

static gboolean kt46va_dec_stop(GstAudioDecoder* decoder) {
    Kt46vaDec* self = KT46VA_DEC(decoder);
    KT46VAX_ReceiverClose(self->receiver);
    self->receiver = NULL;
    g_clear_object(&self->unframed);
    kt46va_codec_messages_finish_stream(&self->messages);
    return TRUE;
}

/* Starts a new stream: what the receiver holds back is dropped. */
static void kt46va_dec_reset(Kt46vaDec* self) {
    if (self->receiver) KT46VAX_ReceiverReset(self->receiver);
    self->held_silent = FALSE;
    self->covered_until = GST_CLOCK_TIME_NONE;
}

static gboolean kt46va_dec_set_format(GstAudioDecoder* decoder, GstCaps* caps) {
    Kt46vaDec* self = KT46VA_DEC(decoder);
    (void)caps; /* the pad template admits one format only */
    kt46va_dec_reset(self);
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
    kt46va_dec_reset(self);
    if (self->unframed) gst_adapter_clear(self->unframed);
}

/* Number of 10 ms frames that cover a duration, to the nearest frame. */
static guint frames_in_duration(GstClockTime duration) {
    if (!GST_CLOCK_TIME_IS_VALID(duration)) return 0;
    guint64 frames = (duration + FRAME_DURATION / 2) / FRAME_DURATION;
    return (guint)MIN(frames, (guint64)MAX_FILL_FRAMES);
}

/* A stretch of output slots, each made one way. */
typedef struct {
    FillKind kind;
    gsize count;
    const guint8* frames; /* for FILL_DECODE: count frames of 10 bytes */
} SlotRun;

/* Writes one slot's samples; byte by byte, as the host need not be little-endian. */
static guint8* kt46va_dec_write_slot(guint8* bytes, const int16_t* speech) {
    for (gsize i = 0; i < KT46VA_FRAME_SAMPLES; ++i, bytes += 2) {
        GST_WRITE_UINT16_LE(bytes, (guint16)(speech ? speech[i] : 0));
    }
    return bytes;
}

/* Passes one slot to the receiver (or, for silence with no delay to keep in order, straight to
 * the output) and writes the slot the receiver gives out, if any. A silent slot goes through a
 * receiver with a delay as a lost frame, so that what it holds back comes out first. */
static guint8* kt46va_dec_slot(Kt46vaDec* self, FillKind kind, const guint8* frame,
                               guint8* bytes) {
    gboolean silent = kind == FILL_SILENCE;
    gboolean delayed = KT46VAX_ReceiverDelay(self->receiver) > 0;
    if (silent && !delayed) return kt46va_dec_write_slot(bytes, NULL);
    int16_t speech[KT46VA_FRAME_SAMPLES];
    int32_t count = 0;
    KT46VAX_ReceiverPush(self->receiver, kind == FILL_DECODE ? frame : NULL, speech, &count);
    gboolean out_silent = silent;
    if (delayed) {
        out_silent = self->held_silent;
        self->held_silent = silent;
    }
    if (count == 0) return bytes;
    return kt46va_dec_write_slot(bytes, out_silent ? NULL : speech);
}

/* Allocates an output buffer of slot_count slots, or posts an error. */
static GstBuffer* kt46va_dec_allocate(Kt46vaDec* self, gsize slot_count, GstMapInfo* out) {
    GstBuffer* output = gst_audio_decoder_allocate_output_buffer(GST_AUDIO_DECODER(self),
                                                                 slot_count * FRAME_OUTPUT_BYTES);
    if (output == NULL || !gst_buffer_map(output, out, GST_MAP_WRITE)) {
        if (output) gst_buffer_unref(output);
        GST_ELEMENT_ERROR(self, RESOURCE, WRITE, (NULL), ("could not allocate an output buffer"));
        return NULL;
    }
    return output;
}

/* Makes the output of the runs into *output, which stays NULL when the receiver gives out no
 * slot yet (it holds back the first frame of a stream). */
static GstFlowReturn kt46va_dec_produce(Kt46vaDec* self, const SlotRun* runs, gsize run_count,
                                        GstBuffer** output) {
    gsize slots = 0;
    for (gsize r = 0; r < run_count; ++r) slots += runs[r].count;
    GstMapInfo out;
    *output = kt46va_dec_allocate(self, slots, &out);
    if (*output == NULL) return GST_FLOW_ERROR;
    guint8* bytes = out.data;
    for (gsize r = 0; r < run_count; ++r) {
        for (gsize n = 0; n < runs[r].count; ++n) {
            const guint8* frame =
                runs[r].kind == FILL_DECODE ? runs[r].frames + n * KT46VA_FRAME_BYTES : NULL;
            bytes = kt46va_dec_slot(self, runs[r].kind, frame, bytes);
        }
    }
    gsize written = (gsize)(bytes - out.data);
    gst_buffer_unmap(*output, &out);
    if (written == 0) {
        gst_buffer_unref(*output);
        *output = NULL;
    } else {
        gst_buffer_resize(*output, 0, (gssize)written);
    }
    return GST_FLOW_OK;
}

/* Decodes one input buffer according to its length (see the top of this file) into *output,
 * which stays NULL when the buffer stands for no time at all. */
static GstFlowReturn kt46va_dec_decode_buffer(Kt46vaDec* self, GstBuffer* input,
                                              const GstMapInfo* in, GstBuffer** output) {
    gsize whole = in->size / KT46VA_FRAME_BYTES;
    gsize rest = in->size % KT46VA_FRAME_BYTES;
    /* The buffer's frames, and what is concealed after them. */
    SlotRun runs[2] = {{FILL_DECODE, whole, in->data}, {FILL_CONCEAL, 0, NULL}};
    *output = NULL;
    if (in->size == 0) {
        /* A gap handed over by the base class. */
        runs[0] = (SlotRun){self->silent_gap ? FILL_SILENCE : FILL_CONCEAL,
                            frames_in_duration(GST_BUFFER_DURATION(input)), NULL};
    } else if (rest == COMFORT_NOISE_BYTES) {
        runs[1].count = 1;
    } else if (rest != 0) {
        GST_ELEMENT_WARNING(self, STREAM, DECODE, (NULL),
                            ("damaged input: a buffer of %" G_GSIZE_FORMAT
                             " bytes is not a whole number of 10-byte frames; its duration is "
                             "concealed",
                             in->size));
        runs[0].count = 0;
        runs[1].count = GST_BUFFER_DURATION_IS_VALID(input)
                            ? frames_in_duration(GST_BUFFER_DURATION(input))
                            : MIN(whole + 1, (gsize)MAX_FILL_FRAMES);
    }
    gsize own = runs[0].count + runs[1].count;
    if (own == 0) return GST_FLOW_OK;
    GstClockTime start =
        GST_BUFFER_PTS_IS_VALID(input) ? GST_BUFFER_PTS(input) : self->covered_until;
    if (GST_CLOCK_TIME_IS_VALID(start)) self->covered_until = start + own * FRAME_DURATION;
    return kt46va_dec_produce(self, runs, G_N_ELEMENTS(runs), output);
}

/* At the end of a stream: the slot the receiver still holds back, and the receiver ready for a
 * new stream. */
static GstFlowReturn kt46va_dec_drain(Kt46vaDec* self) {
    GstAudioDecoder* decoder = GST_AUDIO_DECODER(self);
    int16_t speech[KT46VA_FRAME_SAMPLES];
    int32_t count = 0;
    GstFlowReturn flow = GST_FLOW_OK;
    KT46VAX_ReceiverFlush(self->receiver, speech, &count);
    if (count != 0) {
        GstMapInfo out;
        GstBuffer* output = kt46va_dec_allocate(self, 1, &out);
        if (output == NULL) return GST_FLOW_ERROR;
        kt46va_dec_write_slot(out.data, self->held_silent ? NULL : speech);
        gst_buffer_unmap(output, &out);
        flow = gst_audio_decoder_finish_frame(decoder, output, 1);
        KT46VAX_ReceiverFlush(self->receiver, speech, &count);
    }
    self->held_silent = FALSE;
    return flow;
}

static GstFlowReturn kt46va_dec_handle_frame(GstAudioDecoder* decoder, GstBuffer* input) {
    Kt46vaDec* self = KT46VA_DEC(decoder);
    if (input == NULL) return kt46va_dec_drain(self);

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

/* The receiver gives out each slot as late as its delay: the output made from an input buffer
 * belongs that much before the buffer's time. The base class stamps the output with its input's
 * time, so the times of buffers and gaps are moved back by the delay as they come in, and all
 * that follows (what the output covers, the gaps) is reckoned in output time. */
static GstClockTime kt46va_dec_output_time(Kt46vaDec* self, GstClockTime time) {
    GstClockTime delay = KT46VAX_ReceiverDelay(self->receiver) * FRAME_DURATION;
    if (!GST_CLOCK_TIME_IS_VALID(time)) return time;
    return time > delay ? time - delay : 0;
}

/* A gap moved back by the delay. Takes the event. */
static GstEvent* kt46va_dec_gap_in_output_time(Kt46vaDec* self, GstEvent* gap) {
    if (KT46VAX_ReceiverDelay(self->receiver) <= 0) return gap;
    GstClockTime start, duration;
    gst_event_parse_gap(gap, &start, &duration);
    GstClockTime moved = kt46va_dec_output_time(self, start);
    if (GST_CLOCK_TIME_IS_VALID(duration) && GST_CLOCK_TIME_IS_VALID(start)) {
        duration = kt46va_dec_output_time(self, start + duration) - moved;
    }
    gst_event_unref(gap);
    return gst_event_new_gap(moved, duration);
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

/* A byte stream (a BYTES segment) is cut into frames here, and the base class, which takes time
 * only, gets the segment in time: a frame is 10 bytes and 10 ms, so a byte is a millisecond.
 * Takes the event. */
static GstEvent* kt46va_dec_time_segment(Kt46vaDec* self, GstEvent* event) {
    const GstSegment* segment;
    gst_event_parse_segment(event, &segment);
    if (segment->format != GST_FORMAT_BYTES) {
        g_clear_object(&self->unframed);
        return event;
    }
    if (self->unframed == NULL) self->unframed = gst_adapter_new();
    gst_adapter_clear(self->unframed);
    self->unframed_frames = segment->start / KT46VA_FRAME_BYTES;
    GstSegment timed;
    gst_segment_init(&timed, GST_FORMAT_TIME);
    timed.start = self->unframed_frames * FRAME_DURATION;
    timed.time = timed.start;
    timed.rate = segment->rate;
    GstEvent* converted = gst_event_new_segment(&timed);
    gst_event_set_seqnum(converted, gst_event_get_seqnum(event));
    gst_event_unref(event);
    return converted;
}

/* A byte stream that ends inside a frame keeps its whole frames, as the tool keeps them. */
static void kt46va_dec_end_byte_stream(Kt46vaDec* self) {
    if (self->unframed == NULL) return;
    gsize left = gst_adapter_available(self->unframed);
    if (left != 0) {
        GST_ELEMENT_WARNING(
            self, STREAM, DECODE, (NULL),
            ("the stream ends inside a frame: its last %" G_GSIZE_FORMAT
             " bytes are not a whole 10-byte frame and are left out; the %" G_GUINT64_FORMAT
             " whole frames before them are decoded",
             left, self->unframed_frames));
    }
    gst_adapter_clear(self->unframed);
}

/* Gaps leave out what the output has covered. With concealment off the base class would pass a
 * gap on as it is; it becomes silence instead, so that the output keeps its length. The base
 * class hands a gap to handle_frame only with concealment on, so concealment is switched on for
 * the length of the call and the gap marked to be filled with silence. A new segment may start
 * its times anew, so what came before it says nothing about what its gaps cover. */
static gboolean kt46va_dec_sink_event(GstAudioDecoder* decoder, GstEvent* event) {
    GstAudioDecoderClass* parent = GST_AUDIO_DECODER_CLASS(kt46va_dec_parent_class);
    Kt46vaDec* self = KT46VA_DEC(decoder);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
        self->covered_until = GST_CLOCK_TIME_NONE;
        event = kt46va_dec_time_segment(self, event);
    }
    if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
        kt46va_dec_end_byte_stream(self);
        kt46va_codec_messages_finish_stream(&self->messages);
    }
    if (GST_EVENT_TYPE(event) != GST_EVENT_GAP) return parent->sink_event(decoder, event);
    event = kt46va_dec_gap_in_output_time(self, event);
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

/* The end of the output in the time of the input: what the output covers plus the delay. */
static GstClockTime kt46va_dec_covered_input_time(Kt46vaDec* self) {
    GstClockTime covered = self->covered_until;
    if (!GST_CLOCK_TIME_IS_VALID(covered)) return covered;
    return covered + KT46VAX_ReceiverDelay(self->receiver) * FRAME_DURATION;
}

/* A buffer of frames. One that starts later than the output has reached (a sender that
 * suppresses silence sends nothing between talk spurts, and tells of no gap) has that time
 * filled first, as a gap, so that the output stays on the clock. */
static GstFlowReturn kt46va_dec_chain_frames(Kt46vaDec* self, GstPad* pad, GstObject* parent,
                                             GstBuffer* buffer) {
    GstClockTime covered = kt46va_dec_covered_input_time(self);
    GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(covered) && pts > covered &&
        frames_in_duration(pts - covered) > 0) {
        kt46va_dec_sink_event(GST_AUDIO_DECODER(self), gst_event_new_gap(covered, pts - covered));
    }
    if (GST_CLOCK_TIME_IS_VALID(pts) && KT46VAX_ReceiverDelay(self->receiver) > 0) {
        buffer = gst_buffer_make_writable(buffer);
        GST_BUFFER_PTS(buffer) = kt46va_dec_output_time(self, pts);
    }
    return self->base_chain(pad, parent, buffer);
}

/* Whole frames of a byte stream, stamped with their place in it; a partial frame waits for the
 * next buffer. */
static GstFlowReturn kt46va_dec_chain_bytes(Kt46vaDec* self, GstPad* pad, GstObject* parent,
                                            GstBuffer* buffer) {
    gst_adapter_push(self->unframed, buffer);
    gsize frames = gst_adapter_available(self->unframed) / KT46VA_FRAME_BYTES;
    if (frames == 0) return GST_FLOW_OK;
    GstBuffer* whole = gst_adapter_take_buffer(self->unframed, frames * KT46VA_FRAME_BYTES);
    whole = gst_buffer_make_writable(whole);
    GST_BUFFER_PTS(whole) = self->unframed_frames * FRAME_DURATION;
    GST_BUFFER_DTS(whole) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(whole) = frames * FRAME_DURATION;
    self->unframed_frames += frames;
    return kt46va_dec_chain_frames(self, pad, parent, whole);
}

/* The base class drops an empty buffer, but one with a duration tells of lost frames, as a gap
 * does, and is handled as a gap over its time (from the end of the output when it has no
 * timestamp). Whatever becomes of the gap, the stream goes on. */
static GstFlowReturn kt46va_dec_chain(GstPad* pad, GstObject* parent, GstBuffer* buffer) {
    Kt46vaDec* self = KT46VA_DEC(parent);
    if (self->unframed) return kt46va_dec_chain_bytes(self, pad, parent, buffer);
    if (gst_buffer_get_size(buffer) != 0) return kt46va_dec_chain_frames(self, pad, parent, buffer);
    GstClockTime start = GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer)
                                                         : kt46va_dec_covered_input_time(self);
    GstClockTime duration = GST_BUFFER_DURATION(buffer);
    gst_buffer_unref(buffer);
    if (GST_CLOCK_TIME_IS_VALID(start) && GST_CLOCK_TIME_IS_VALID(duration) && duration > 0) {
        kt46va_dec_sink_event(GST_AUDIO_DECODER(self), gst_event_new_gap(start, duration));
    }
    return GST_FLOW_OK;
}

static void kt46va_dec_set_property(GObject* object, guint id, const GValue* value,
                                    GParamSpec* pspec) {
    Kt46vaDec* self = KT46VA_DEC(object);
    switch (id) {
        case PROP_CONCEALMENT:
            GST_OBJECT_LOCK(self);
            self->concealment = g_value_get_enum(value);
            GST_OBJECT_UNLOCK(self);
            break;
        case PROP_PLC:
            gst_audio_decoder_set_plc(GST_AUDIO_DECODER(self), g_value_get_boolean(value));
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void kt46va_dec_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    Kt46vaDec* self = KT46VA_DEC(object);
    switch (id) {
        case PROP_CONCEALMENT:
            GST_OBJECT_LOCK(self);
            g_value_set_enum(value, self->concealment);
            GST_OBJECT_UNLOCK(self);
            break;
        case PROP_PLC:
            g_value_set_boolean(value, gst_audio_decoder_get_plc(GST_AUDIO_DECODER(self)));
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void kt46va_dec_finalize(GObject* object) {
    Kt46vaDec* self = KT46VA_DEC(object);
    kt46va_codec_messages_clear(&self->messages);
    G_OBJECT_CLASS(kt46va_dec_parent_class)->finalize(object);
}

static void kt46va_dec_class_init(Kt46vaDecClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstAudioDecoderClass* decoder_class = GST_AUDIO_DECODER_CLASS(klass);

    object_class->set_property = kt46va_dec_set_property;
    object_class->get_property = kt46va_dec_get_property;
    object_class->finalize = kt46va_dec_finalize;
    g_object_class_install_property(
        object_class, PROP_CONCEALMENT,
        g_param_spec_enum("concealment", "Concealment",
                          "How lost frames are concealed (read when the element starts): "
                          "standard, as every G.729 decoder conceals them; enhanced recovers "
                          "sooner after a loss and sounds better under loss, for 10 ms more "
                          "latency",
                          KT46VA_TYPE_CONCEALMENT, DEFAULT_CONCEALMENT,
                          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
    /* The base class's property, with a text that says what this element does with it. */
    g_object_class_install_property(
        object_class, PROP_PLC,
        g_param_spec_boolean("plc", "Packet loss concealment",
                             "Conceal a gap in the stream (packets that rtpjitterbuffer "
                             "do-lost=true reports lost, or silence that the sender left out) "
                             "as lost frames; off, the default of GStreamer decoders, fills a "
                             "gap with silence",
                             FALSE, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));

    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "G.729 Annex A decoder", "Codec/Decoder/Audio",
        "Decodes G.729 Annex A frames (CS-ACELP, 8 kbit/s), as packets or a .g729 file, into "
        "8 kHz speech",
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
    self->concealment = DEFAULT_CONCEALMENT;
    kt46va_codec_messages_init(&self->messages, GST_ELEMENT(self), kt46va_dec_debug);
    GstPad* sink = GST_AUDIO_DECODER_SINK_PAD(self);
    self->base_chain = GST_PAD_CHAINFUNC(sink);
    gst_pad_set_chain_function(sink, GST_DEBUG_FUNCPTR(kt46va_dec_chain));
}

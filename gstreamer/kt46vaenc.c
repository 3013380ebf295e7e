/* kt46vaenc: 16-bit mono speech at 8000 Hz in, 10-byte G.729 Annex A frames out.
 *
 * The base class gathers whole frames of input; each output buffer holds frames-per-buffer
 * frames. At end of stream a partial last frame is padded with silence. The encoder is reset on
 * a flush and where the input is marked discontinuous, so that the frames after a break do not
 * carry on from the speech before it. The "level" property chooses how hard the encoder
 * searches; it may change while playing and applies from the next frame. The codec's own
 * message lines go to the bus (see codec_messages.h), never to standard output. */
#include "kt46vaenc.h"

#include "codec_messages.h"
#include "kt46va32ext.h"

GST_DEBUG_CATEGORY_STATIC(kt46va_enc_debug);
#define GST_CAT_DEFAULT kt46va_enc_debug

#define FRAME_DURATION (10 * GST_MSECOND)
/* The encoder looks 40 samples (5 ms) beyond the frame it codes. */
#define LOOKAHEAD_DURATION (5 * GST_MSECOND)
#define DEFAULT_FRAMES_PER_BUFFER 1
#define MAX_FRAMES_PER_BUFFER 100
#define DEFAULT_LEVEL KT46VAX_LEVEL_STANDARD

enum { PROP_0, PROP_FRAMES_PER_BUFFER, PROP_LEVEL };

struct _Kt46vaEnc {
    GstAudioEncoder parent;
    KT46VAX_Handle codec;
    guint frames_per_buffer; /* guarded by the object lock */
    gint level;              /* guarded by the object lock */
    Kt46vaCodecMessages messages;
    guint buffer_frames;     /* frames_per_buffer as configured at the last set_format */
    /* Set when input marked discontinuous arrives: the next frame coded is the first to hold
     * samples from after the break, since the base class codes every whole frame it has as
     * soon as it has it. Read and written on the streaming thread only. */
    gboolean reset_pending;
};

#define KT46VA_TYPE_LEVEL (kt46va_level_get_type())
static GType kt46va_level_get_type(void) {
    static GType type = 0;
    static const GEnumValue values[] = {
        {KT46VAX_LEVEL_STANDARD, "the reference searches of G.729 Annex A: the fastest",
         "standard"},
        {KT46VAX_LEVEL_HIGH,
         "wider searches: sounds clearly better, for a few times the standard level's time",
         "high"},
        {KT46VAX_LEVEL_BEST, "the best frames this encoder finds: much slower", "best"},
        {0, NULL, NULL}};
    if (g_once_init_enter(&type)) {
        g_once_init_leave(&type, g_enum_register_static("Kt46vaLevel", values));
    }
    return type;
}

G_DEFINE_TYPE(Kt46vaEnc, kt46va_enc, GST_TYPE_AUDIO_ENCODER)
GST_ELEMENT_REGISTER_DEFINE(kt46vaenc, "kt46vaenc", GST_RANK_PRIMARY, KT46VA_TYPE_ENC)

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("audio/x-raw, format=(string)S16LE, rate=(int)8000, "
                                            "channels=(int)1, layout=(string)interleaved"));

static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("audio/G729, rate=(int)8000, channels=(int)1"));

static gboolean kt46va_enc_start(GstAudioEncoder* encoder) {
    Kt46vaEnc* self = KT46VA_ENC(encoder);
    GST_OBJECT_LOCK(self);
    gint level = self->level;
    GST_OBJECT_UNLOCK(self);
    if (KT46VAX_CodecOpen(&self->codec, level, kt46va_codec_messages_receive, &self->messages) !=
        CODEC_OK) {
        GST_ELEMENT_ERROR(self, LIBRARY, INIT, (NULL), ("could not open a codec instance"));
        return FALSE;
    }
    self->reset_pending = FALSE;
    return TRUE;
}

static gboolean kt46va_enc_stop(GstAudioEncoder* encoder) {
    Kt46vaEnc* self = KT46VA_ENC(encoder);
    KT46VAX_CodecClose(self->codec);
    self->codec = NULL;
    kt46va_codec_messages_finish_stream(&self->messages);
    return TRUE;
}

static gboolean kt46va_enc_set_format(GstAudioEncoder* encoder, GstAudioInfo* info) {
    Kt46vaEnc* self = KT46VA_ENC(encoder);
    (void)info; /* the pad template admits one format only */

    GST_OBJECT_LOCK(self);
    self->buffer_frames = self->frames_per_buffer;
    GST_OBJECT_UNLOCK(self);

    KT46VAX_EncodeInit(self->codec);
    self->reset_pending = FALSE;
    gst_audio_encoder_set_frame_samples_min(encoder, self->buffer_frames * KT46VA_FRAME_SAMPLES);
    gst_audio_encoder_set_frame_samples_max(encoder, self->buffer_frames * KT46VA_FRAME_SAMPLES);
    gst_audio_encoder_set_frame_max(encoder, 1);
    /* A buffer's last sample waits for the whole buffer to be collected, and the decoded
     * speech lags by the look-ahead. The look-ahead is not given to the base class, which would
     * move every timestamp 5 ms earlier: a frame keeps the timestamp of the 80 samples it was
     * given, so frame n starts at n times 10 ms as in a file of frames. */
    GstClockTime latency = self->buffer_frames * FRAME_DURATION + LOOKAHEAD_DURATION;
    gst_audio_encoder_set_latency(encoder, latency, latency);

    GstCaps* caps = gst_static_pad_template_get_caps(&src_template);
    gboolean negotiated = gst_audio_encoder_set_output_format(encoder, caps);
    gst_caps_unref(caps);
    return negotiated;
}

static void kt46va_enc_flush(GstAudioEncoder* encoder) {
    Kt46vaEnc* self = KT46VA_ENC(encoder);
    if (self->codec) KT46VAX_EncodeInit(self->codec);
    self->reset_pending = FALSE;
}

/* Encodes the samples of one input chunk; a short last frame is padded with silence. Samples
 * are read byte by byte, as the input may be unaligned and the host need not be little-endian. */
static void kt46va_enc_encode_frames(Kt46vaEnc* self, const guint8* input, gsize count,
                                     guint8* frames) {
    for (gsize start = 0; start < count; start += KT46VA_FRAME_SAMPLES) {
        int16_t speech[KT46VA_FRAME_SAMPLES] = {0};
        gsize available = MIN(count - start, (gsize)KT46VA_FRAME_SAMPLES);
        for (gsize n = 0; n < available; ++n) {
            speech[n] = (int16_t)GST_READ_UINT16_LE(input + 2 * (start + n));
        }
        int32_t bytes;
        KT46VAX_SpeechEncode(self->codec, speech, frames, &bytes);
        frames += KT46VA_FRAME_BYTES;
    }
}

static GstFlowReturn kt46va_enc_handle_frame(GstAudioEncoder* encoder, GstBuffer* input) {
    Kt46vaEnc* self = KT46VA_ENC(encoder);
    if (input == NULL) return GST_FLOW_OK; /* nothing is held back between calls */

    GstMapInfo in;
    if (!gst_buffer_map(input, &in, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(self, RESOURCE, READ, (NULL), ("could not map the input buffer"));
        return GST_FLOW_ERROR;
    }
    gsize samples = in.size / sizeof(int16_t);
    if (self->reset_pending) {
        GST_DEBUG_OBJECT(self, "input discontinuity: resetting the encoder");
        KT46VAX_EncodeInit(self->codec);
        self->reset_pending = FALSE;
    }
    GST_OBJECT_LOCK(self);
    gint level = self->level;
    GST_OBJECT_UNLOCK(self);
    KT46VAX_SetEncoderLevel(self->codec, level);
    gsize frames = (samples + KT46VA_FRAME_SAMPLES - 1) / KT46VA_FRAME_SAMPLES;
    GstBuffer* output =
        gst_audio_encoder_allocate_output_buffer(encoder, frames * KT46VA_FRAME_BYTES);
    GstMapInfo out;
    if (output == NULL || !gst_buffer_map(output, &out, GST_MAP_WRITE)) {
        gst_buffer_unmap(input, &in);
        if (output) gst_buffer_unref(output);
        GST_ELEMENT_ERROR(self, RESOURCE, WRITE, (NULL), ("could not allocate an output buffer"));
        return GST_FLOW_ERROR;
    }
    kt46va_enc_encode_frames(self, in.data, samples, out.data);
    gst_buffer_unmap(output, &out);
    gst_buffer_unmap(input, &in);
    return gst_audio_encoder_finish_frame(encoder, output, (gint)samples);
}

/* A padded last frame lasts as long as the frames it holds, not as the samples it came from. */
static GstFlowReturn kt46va_enc_pre_push(GstAudioEncoder* encoder, GstBuffer** buffer) {
    (void)encoder;
    gsize frames = gst_buffer_get_size(*buffer) / KT46VA_FRAME_BYTES;
    *buffer = gst_buffer_make_writable(*buffer);
    GST_BUFFER_DURATION(*buffer) = frames * FRAME_DURATION;
    return GST_FLOW_OK;
}

/* The totals of the codec's lines go to the bus at the end of each stream. */
static gboolean kt46va_enc_sink_event(GstAudioEncoder* encoder, GstEvent* event) {
    Kt46vaEnc* self = KT46VA_ENC(encoder);
    if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
        kt46va_codec_messages_finish_stream(&self->messages);
    }
    return GST_AUDIO_ENCODER_CLASS(kt46va_enc_parent_class)->sink_event(encoder, event);
}

/* Notes a break in the input; the base class does not tell its subclass of one. */
static GstPadProbeReturn kt46va_enc_watch_input(GstPad* pad, GstPadProbeInfo* info,
                                                gpointer user_data) {
    (void)pad;
    Kt46vaEnc* self = KT46VA_ENC(user_data);
    if (GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DISCONT)) {
        self->reset_pending = TRUE;
    }
    return GST_PAD_PROBE_OK;
}

static void kt46va_enc_set_property(GObject* object, guint id, const GValue* value,
                                    GParamSpec* pspec) {
    Kt46vaEnc* self = KT46VA_ENC(object);
    switch (id) {
        case PROP_FRAMES_PER_BUFFER:
            GST_OBJECT_LOCK(self);
            self->frames_per_buffer = g_value_get_uint(value);
            GST_OBJECT_UNLOCK(self);
            break;
        case PROP_LEVEL:
            GST_OBJECT_LOCK(self);
            self->level = g_value_get_enum(value);
            GST_OBJECT_UNLOCK(self);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void kt46va_enc_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    Kt46vaEnc* self = KT46VA_ENC(object);
    switch (id) {
        case PROP_FRAMES_PER_BUFFER:
            GST_OBJECT_LOCK(self);
            g_value_set_uint(value, self->frames_per_buffer);
            GST_OBJECT_UNLOCK(self);
            break;
        case PROP_LEVEL:
            GST_OBJECT_LOCK(self);
            g_value_set_enum(value, self->level);
            GST_OBJECT_UNLOCK(self);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void kt46va_enc_finalize(GObject* object) {
    Kt46vaEnc* self = KT46VA_ENC(object);
    kt46va_codec_messages_clear(&self->messages);
    G_OBJECT_CLASS(kt46va_enc_parent_class)->finalize(object);
}

static void kt46va_enc_class_init(Kt46vaEncClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstAudioEncoderClass* encoder_class = GST_AUDIO_ENCODER_CLASS(klass);

    object_class->set_property = kt46va_enc_set_property;
    object_class->get_property = kt46va_enc_get_property;
    object_class->finalize = kt46va_enc_finalize;
    g_object_class_install_property(
        object_class, PROP_FRAMES_PER_BUFFER,
        g_param_spec_uint("frames-per-buffer", "Frames per buffer",
                          "Number of 10 ms frames in each output buffer (read when the input "
                          "format is set)",
                          1, MAX_FRAMES_PER_BUFFER, DEFAULT_FRAMES_PER_BUFFER,
                          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
    g_object_class_install_property(
        object_class, PROP_LEVEL,
        g_param_spec_enum("level", "Encoder level",
                          "How hard the encoder searches for each frame: a higher level sounds "
                          "better on every G.729 decoder and takes more processor time; the "
                          "frames stay standard G.729 Annex A (may change while playing)",
                          KT46VA_TYPE_LEVEL, DEFAULT_LEVEL,
                          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                              GST_PARAM_MUTABLE_PLAYING));

    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "G.729 Annex A encoder", "Codec/Encoder/Audio",
        "Encodes 8 kHz speech into G.729 Annex A frames (CS-ACELP, 8 kbit/s)", "kt46va32");

    encoder_class->start = GST_DEBUG_FUNCPTR(kt46va_enc_start);
    encoder_class->stop = GST_DEBUG_FUNCPTR(kt46va_enc_stop);
    encoder_class->set_format = GST_DEBUG_FUNCPTR(kt46va_enc_set_format);
    encoder_class->handle_frame = GST_DEBUG_FUNCPTR(kt46va_enc_handle_frame);
    encoder_class->flush = GST_DEBUG_FUNCPTR(kt46va_enc_flush);
    encoder_class->pre_push = GST_DEBUG_FUNCPTR(kt46va_enc_pre_push);
    encoder_class->sink_event = GST_DEBUG_FUNCPTR(kt46va_enc_sink_event);

    GST_DEBUG_CATEGORY_INIT(kt46va_enc_debug, "kt46vaenc", 0, "G.729 Annex A encoder");
}

static void kt46va_enc_init(Kt46vaEnc* self) {
    self->frames_per_buffer = DEFAULT_FRAMES_PER_BUFFER;
    self->level = DEFAULT_LEVEL;
    kt46va_codec_messages_init(&self->messages, GST_ELEMENT(self), kt46va_enc_debug);
    self->buffer_frames = DEFAULT_FRAMES_PER_BUFFER;
    gst_pad_add_probe(GST_AUDIO_ENCODER_SINK_PAD(self), GST_PAD_PROBE_TYPE_BUFFER,
                      kt46va_enc_watch_input, self, NULL);
}

/* The codec's own message lines ("warning LSP Low \n") inside the elements: they must never
 * reach standard output, which may carry the pipeline's audio (fdsink fd=1). The first line of
 * each kind in a stream is posted as an element warning on the bus; every line is logged in the
 * element's debug category with a running count, and the totals go to the bus as one element
 * info message at the end of the stream, so a stream that warns in every frame does not flood
 * the bus. */
#ifndef KT46VA_CODEC_MESSAGES_H
#define KT46VA_CODEC_MESSAGES_H

#include <gst/gst.h>

G_BEGIN_DECLS

typedef struct {
    GstElement* element;
    GstDebugCategory* category;
    GHashTable* counts; /* line (without its newline) -> count in this stream */
} Kt46vaCodecMessages;

void kt46va_codec_messages_init(Kt46vaCodecMessages* messages, GstElement* element,
                                GstDebugCategory* category);
void kt46va_codec_messages_clear(Kt46vaCodecMessages* messages);

/* The message handler given to the companion library; context is the Kt46vaCodecMessages.
 * Called on the streaming thread, inside a coding call. */
void kt46va_codec_messages_receive(void* context, const char* message);

/* At the end of a stream: posts the totals of the lines that came more than once, and starts
 * counting anew. */
void kt46va_codec_messages_finish_stream(Kt46vaCodecMessages* messages);

G_END_DECLS

#endif /* KT46VA_CODEC_MESSAGES_H */

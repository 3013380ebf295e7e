#include "codec_messages.h"

#include <string.h>

void kt46va_codec_messages_init(Kt46vaCodecMessages* messages, GstElement* element,
                                GstDebugCategory* category) {
    messages->element = element;
    messages->category = category;
    messages->counts = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
}

void kt46va_codec_messages_clear(Kt46vaCodecMessages* messages) {
    g_clear_pointer(&messages->counts, g_hash_table_unref);
}

/* The line without the newline and blanks that end it. */
static gchar* message_line(const char* message) {
    gchar* line = g_strdup(message);
    return g_strchomp(line);
}

void kt46va_codec_messages_receive(void* context, const char* message) {
    Kt46vaCodecMessages* messages = context;
    gchar* line = message_line(message);
    guint count = GPOINTER_TO_UINT(g_hash_table_lookup(messages->counts, line)) + 1;
    GST_CAT_INFO_OBJECT(messages->category, messages->element,
                        "the codec reported '%s' (%u in this stream)", line, count);
    if (count == 1) {
        gchar* debug = g_strdup_printf(
            "the codec reported '%s': a frame's line spectral frequencies lay beyond their bounds "
            "and were moved to them; later ones are counted and their total posted at the end of "
            "the stream",
            line);
        gst_element_message_full(messages->element, GST_MESSAGE_WARNING, GST_STREAM_ERROR,
                                 GST_STREAM_ERROR_DECODE, g_strdup_printf("codec: %s", line),
                                 debug, __FILE__, GST_FUNCTION, __LINE__);
    }
    g_hash_table_insert(messages->counts, line, GUINT_TO_POINTER(count));
}

void kt46va_codec_messages_finish_stream(Kt46vaCodecMessages* messages) {
    GHashTableIter lines;
    gpointer line, count;
    g_hash_table_iter_init(&lines, messages->counts);
    while (g_hash_table_iter_next(&lines, &line, &count)) {
        if (GPOINTER_TO_UINT(count) < 2) continue;
        gchar* debug = g_strdup_printf("the codec reported '%s' %u times in this stream",
                                       (const char*)line, GPOINTER_TO_UINT(count));
        gst_element_message_full(messages->element, GST_MESSAGE_INFO, GST_STREAM_ERROR,
                                 GST_STREAM_ERROR_DECODE, g_strdup_printf("codec: %s", (const char*)line),
                                 debug, __FILE__, GST_FUNCTION, __LINE__);
    }
    g_hash_table_remove_all(messages->counts);
}

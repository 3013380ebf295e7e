/* The kt46va32 GStreamer plugin: registers the encoder and decoder elements, and the .g729 file
 * type. */
#include "kt46vadec.h"
#include "kt46vaenc.h"

/* Plain frames carry no signature, so a .g729 file is known by its name only: a type finder
 * without a function is one that typefind consults by the file's extension, after every type
 * finder that looks at the contents has failed. */
static gboolean register_g729_files(GstPlugin* plugin) {
    GstCaps* caps = gst_caps_from_string("audio/G729, rate=(int)8000, channels=(int)1");
    gboolean registered =
        gst_type_find_register(plugin, "audio/G729", GST_RANK_MARGINAL, NULL, "g729", caps, NULL,
                               NULL);
    gst_caps_unref(caps);
    return registered;
}

static gboolean plugin_init(GstPlugin* plugin) {
    gboolean registered = GST_ELEMENT_REGISTER(kt46vaenc, plugin);
    registered |= GST_ELEMENT_REGISTER(kt46vadec, plugin);
    registered |= register_g729_files(plugin);
    return registered;
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kt46va32,
                  "G.729 Annex A speech encoder and decoder (CS-ACELP, 8 kbit/s)", plugin_init,
                  KT46VA_PLUGIN_VERSION, "unknown", "kt46va32", "kt46va32")

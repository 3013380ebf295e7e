/* The kt46va32 GStreamer plugin: registers the encoder and decoder elements. */
#include "kt46vadec.h"
#include "kt46vaenc.h"

static gboolean plugin_init(GstPlugin* plugin) {
    gboolean registered = GST_ELEMENT_REGISTER(kt46vaenc, plugin);
    registered |= GST_ELEMENT_REGISTER(kt46vadec, plugin);
    return registered;
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kt46va32,
                  "G.729 Annex A speech encoder and decoder (CS-ACELP, 8 kbit/s)", plugin_init,
                  KT46VA_PLUGIN_VERSION, "unknown", "kt46va32", "kt46va32")

/* kt46vadec: the G.729 Annex A decoder as a GStreamer audio decoder element. */
#ifndef KT46VADEC_H
#define KT46VADEC_H

#include <gst/audio/gstaudiodecoder.h>

G_BEGIN_DECLS

#define KT46VA_TYPE_DEC (kt46va_dec_get_type())
G_DECLARE_FINAL_TYPE(Kt46vaDec, kt46va_dec, KT46VA, DEC, GstAudioDecoder)

GST_ELEMENT_REGISTER_DECLARE(kt46vadec);

G_END_DECLS

#endif /* KT46VADEC_H */

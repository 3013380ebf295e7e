/* kt46vaenc: the G.729 Annex A encoder as a GStreamer audio encoder element. */
#ifndef KT46VAENC_H
#define KT46VAENC_H

#include <gst/audio/gstaudioencoder.h>

G_BEGIN_DECLS

#define KT46VA_TYPE_ENC (kt46va_enc_get_type())
G_DECLARE_FINAL_TYPE(Kt46vaEnc, kt46va_enc, KT46VA, ENC, GstAudioEncoder)

GST_ELEMENT_REGISTER_DECLARE(kt46vaenc);

G_END_DECLS

#endif /* KT46VAENC_H */

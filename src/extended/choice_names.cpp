#include "extended/choice_names.h"

#include <cstring>

#include "kt46va32ext.h"

namespace kt46va {

int32_t FindChoiceName(const char* const* names, int32_t count, const char* name,
                       int32_t* index) {
    if (name == nullptr || index == nullptr) return KT46VAX_ERR_ARGUMENT;
    for (int32_t value = 0; value < count; ++value) {
        if (std::strcmp(name, names[value]) == 0) {
            *index = value;
            return CODEC_OK;
        }
    }
    return KT46VAX_ERR_ARGUMENT;
}

}  // namespace kt46va

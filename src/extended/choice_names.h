#pragma once

#include <cstdint>

// The names by which users choose an encoder level or a concealment.
namespace kt46va {

// Stores in *index the position of name among names[0..count-1] (exact match). Returns
// CODEC_OK, or KT46VAX_ERR_ARGUMENT for a null name or index pointer or a name not listed.
int32_t FindChoiceName(const char* const* names, int32_t count, const char* name,
                       int32_t* index);

}  // namespace kt46va

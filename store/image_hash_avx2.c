// Built for AVX2 alone, and called only where the processor has it. Nothing
// else belongs here: any code of this file may use AVX2.
#ifndef XXH_INLINE_ALL
#define XXH_INLINE_ALL
#endif
#include <xxhash.h>

#include <stddef.h>
#include <stdint.h>

uint64_t dorv_image_hash_avx2(const void* data, size_t size, uint64_t seed);

uint64_t dorv_image_hash_avx2(const void* data, size_t size, uint64_t seed) {
  return XXH3_64bits_withSeed(data, size, seed);
}

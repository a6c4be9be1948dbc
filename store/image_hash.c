#include "store/image_hash.h"

#include <xxhash.h>

#if defined(DORV_IMAGE_HASH_AVX2) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define DORV_HASH_ON_AVX2 1
uint64_t dorv_image_hash_avx2(const void* data, size_t size, uint64_t seed);
#endif

uint64_t dorv_image_hash(const void* data, size_t size, uint64_t seed) {
#if defined(DORV_HASH_ON_AVX2)
  // What the C library found at its start: no question to the processor here.
  if (CPU_FEATURE_ACTIVE(AVX2)) return dorv_image_hash_avx2(data, size, seed);
#endif
  return XXH3_64bits_withSeed(data, size, seed);
}

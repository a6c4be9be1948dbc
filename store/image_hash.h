// Internal to the store: the hash of the search image's checksums.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// xxHash's XXH3 of the bytes with the seed, on AVX2 where the processor has it:
// the library's own build is for any x86-64, and a search hashes every piece it
// reads. The value is the same either way.
uint64_t dorv_image_hash(const void* data, size_t size, uint64_t seed);

#ifdef __cplusplus
}
#endif

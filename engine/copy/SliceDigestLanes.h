// The MD5 digests of many slices of one length at once: where the processor
// has AVX2, eight slices are digested side by side, one in each 32-bit lane
// of a vector, which is several times the speed of one digest after another
// (each MD5 step waits for the one before it, so a single digest leaves most
// of a core idle). Elsewhere the slices are digested one by one.
#pragma once

#include <cstddef>
#include <cstdint>

// The MD5 of each of the Count slices of Slice bytes that follow one another
// from Data, into Out (16 bytes a slice, in order); any thread. False when a
// digest could not be made.
bool SliceMD5Many(const uint8_t* Data, size_t Slice, size_t Count, uint8_t* Out);

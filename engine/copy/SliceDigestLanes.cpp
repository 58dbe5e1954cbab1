// Eight MD5 digests side by side in the lanes of AVX2 vectors, the slices'
// words loaded a lane at a time and transposed; the digests of the remaining slices,
// and all of them without AVX2, come from the one-by-one digest.
#include "engine/copy/SliceDigestLanes.h"

#include <cstring>

#include "engine/copy/SyncPartialUpdateLogic.h"
#include "foundation/NxMD5.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Compiles the vector code in for x86-64 builds; whether the processor has AVX2 is asked
// separately at run time by HaveAvx2, so both tests must pass before a lane function runs.
#define CORVELLE_MD5_LANES 1
#endif

namespace {

// Stops at the first slice whose digest fails, leaving the digests before it in Out. A Count of 0
// gives true.
bool OneByOne(const uint8_t* Data, size_t Slice, size_t Count, uint8_t* Out) {
  for (size_t I = 0; I < Count; ++I)
    if (!SliceMD5(Data + I * Slice, Slice, Out + I * 16)) return false;
  return true;
}

#ifdef CORVELLE_MD5_LANES

constexpr size_t kLanes = 8;

// Each vector holds one MD5 state word for all eight slices: 32-bit element L belongs to lane L.
struct TLanes {
  __m256i A, B, C, D;
};

// AVX2 has no 32-bit rotate, so two shifts are joined. X is expanded twice and must have no side
// effects.
#define MD5_ROTL(X, R) _mm256_or_si256(_mm256_slli_epi32((X), (R)), _mm256_srli_epi32((X), 32 - (R)))
// Same as (X and Y) or (not X and Z) with one operation fewer: where a bit of X is 1, Z ^ (Y ^ Z)
// leaves Y; where it is 0, Z stays.
#define MD5_F(X, Y, Z) _mm256_xor_si256((Z), _mm256_and_si256((X), _mm256_xor_si256((Y), (Z))))
#define MD5_G(X, Y, Z) _mm256_xor_si256((Y), _mm256_and_si256((Z), _mm256_xor_si256((X), (Y))))
#define MD5_H(X, Y, Z) _mm256_xor_si256((X), _mm256_xor_si256((Y), (Z)))
// Takes its NOT from an exclusive or with Ones, which must be in scope where the macro is
// expanded.
#define MD5_I(X, Y, Z) _mm256_xor_si256((Y), _mm256_or_si256((X), _mm256_xor_si256((Z), Ones)))
// Reads W by name from the expanding function and overwrites only its first state argument, so
// successive calls pass the four state words rotated by one place.
#define MD5_STEP(FN, A, B, C, D, K, S, G)                                                                     \
  A = _mm256_add_epi32(A, _mm256_add_epi32(FN(B, C, D), _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>( \
                                                                             MD5SineTable[K])),                      \
                                                                         W[G])));                             \
  A = _mm256_add_epi32(B, MD5_ROTL(A, S))

// Words 0-7 (or 8-15) of the eight lanes' blocks, one vector a lane, turned
// into one vector a word (an 8 x 8 transpose); loads and shuffles are much
// faster than gathers on some processors.
__attribute__((target("avx2"))) void Transpose(const uint8_t* Base, size_t Stride, __m256i* W) {
  __m256i R[8], T[8], U[8];
  // The load allows any alignment, since slices may start anywhere. x86 is little-endian as MD5's
  // words are, so no byte swap is needed.
  for (size_t L = 0; L < 8; ++L) R[L] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Base + L * Stride));
  for (int K = 0; K < 8; K += 2) {
    T[K] = _mm256_unpacklo_epi32(R[K], R[K + 1]);
    T[K + 1] = _mm256_unpackhi_epi32(R[K], R[K + 1]);
  }
  // Unpacking works inside each 128-bit half: U[0] now has word 0 of lanes 0-3 in its low half and
  // word 4 of the same lanes in its high half.
  for (int K = 0; K < 8; K += 4) {
    U[K] = _mm256_unpacklo_epi64(T[K], T[K + 2]);
    U[K + 1] = _mm256_unpackhi_epi64(T[K], T[K + 2]);
    U[K + 2] = _mm256_unpacklo_epi64(T[K + 1], T[K + 3]);
    U[K + 3] = _mm256_unpackhi_epi64(T[K + 1], T[K + 3]);
  }
  for (int K = 0; K < 4; ++K) {
    // Joins the low halves, so W[0] is word 0 of lanes 0-7; the next line joins the high halves,
    // giving word 4 in W[4].
    W[K] = _mm256_permute2x128_si256(U[K], U[K + 4], 0x20);
    W[K + 4] = _mm256_permute2x128_si256(U[K], U[K + 4], 0x31);
  }
}

// One 64-byte block of each lane: lane L's block starts at Base + L * Stride.
__attribute__((target("avx2"))) void Transform(TLanes& St, const uint8_t* Base, size_t Stride) {
  const __m256i Ones = _mm256_set1_epi32(-1);
  __m256i W[16];
  Transpose(Base, Stride, W);
  Transpose(Base + 32, Stride, W + 8);
  __m256i A = St.A, B = St.B, C = St.C, D = St.D;
  MD5_STEP(MD5_F, A, B, C, D, 0, 7, 0);
  MD5_STEP(MD5_F, D, A, B, C, 1, 12, 1);
  MD5_STEP(MD5_F, C, D, A, B, 2, 17, 2);
  MD5_STEP(MD5_F, B, C, D, A, 3, 22, 3);
  MD5_STEP(MD5_F, A, B, C, D, 4, 7, 4);
  MD5_STEP(MD5_F, D, A, B, C, 5, 12, 5);
  MD5_STEP(MD5_F, C, D, A, B, 6, 17, 6);
  MD5_STEP(MD5_F, B, C, D, A, 7, 22, 7);
  MD5_STEP(MD5_F, A, B, C, D, 8, 7, 8);
  MD5_STEP(MD5_F, D, A, B, C, 9, 12, 9);
  MD5_STEP(MD5_F, C, D, A, B, 10, 17, 10);
  MD5_STEP(MD5_F, B, C, D, A, 11, 22, 11);
  MD5_STEP(MD5_F, A, B, C, D, 12, 7, 12);
  MD5_STEP(MD5_F, D, A, B, C, 13, 12, 13);
  MD5_STEP(MD5_F, C, D, A, B, 14, 17, 14);
  MD5_STEP(MD5_F, B, C, D, A, 15, 22, 15);

  // From here the message words are taken out of order: step K uses word (5K + 1) mod 16, so step
  // 17 uses word 6.
  MD5_STEP(MD5_G, A, B, C, D, 16, 5, 1);
  MD5_STEP(MD5_G, D, A, B, C, 17, 9, 6);
  MD5_STEP(MD5_G, C, D, A, B, 18, 14, 11);
  MD5_STEP(MD5_G, B, C, D, A, 19, 20, 0);
  MD5_STEP(MD5_G, A, B, C, D, 20, 5, 5);
  MD5_STEP(MD5_G, D, A, B, C, 21, 9, 10);
  MD5_STEP(MD5_G, C, D, A, B, 22, 14, 15);
  MD5_STEP(MD5_G, B, C, D, A, 23, 20, 4);
  MD5_STEP(MD5_G, A, B, C, D, 24, 5, 9);
  MD5_STEP(MD5_G, D, A, B, C, 25, 9, 14);
  MD5_STEP(MD5_G, C, D, A, B, 26, 14, 3);
  MD5_STEP(MD5_G, B, C, D, A, 27, 20, 8);
  MD5_STEP(MD5_G, A, B, C, D, 28, 5, 13);
  MD5_STEP(MD5_G, D, A, B, C, 29, 9, 2);
  MD5_STEP(MD5_G, C, D, A, B, 30, 14, 7);
  MD5_STEP(MD5_G, B, C, D, A, 31, 20, 12);

  // Step K uses word (3K + 5) mod 16: step 33 uses word 8.
  MD5_STEP(MD5_H, A, B, C, D, 32, 4, 5);
  MD5_STEP(MD5_H, D, A, B, C, 33, 11, 8);
  MD5_STEP(MD5_H, C, D, A, B, 34, 16, 11);
  MD5_STEP(MD5_H, B, C, D, A, 35, 23, 14);
  MD5_STEP(MD5_H, A, B, C, D, 36, 4, 1);
  MD5_STEP(MD5_H, D, A, B, C, 37, 11, 4);
  MD5_STEP(MD5_H, C, D, A, B, 38, 16, 7);
  MD5_STEP(MD5_H, B, C, D, A, 39, 23, 10);
  MD5_STEP(MD5_H, A, B, C, D, 40, 4, 13);
  MD5_STEP(MD5_H, D, A, B, C, 41, 11, 0);
  MD5_STEP(MD5_H, C, D, A, B, 42, 16, 3);
  MD5_STEP(MD5_H, B, C, D, A, 43, 23, 6);
  MD5_STEP(MD5_H, A, B, C, D, 44, 4, 9);
  MD5_STEP(MD5_H, D, A, B, C, 45, 11, 12);
  MD5_STEP(MD5_H, C, D, A, B, 46, 16, 15);
  MD5_STEP(MD5_H, B, C, D, A, 47, 23, 2);

  // Step K uses word 7K mod 16: step 49 uses word 7.
  MD5_STEP(MD5_I, A, B, C, D, 48, 6, 0);
  MD5_STEP(MD5_I, D, A, B, C, 49, 10, 7);
  MD5_STEP(MD5_I, C, D, A, B, 50, 15, 14);
  MD5_STEP(MD5_I, B, C, D, A, 51, 21, 5);
  MD5_STEP(MD5_I, A, B, C, D, 52, 6, 12);
  MD5_STEP(MD5_I, D, A, B, C, 53, 10, 3);
  MD5_STEP(MD5_I, C, D, A, B, 54, 15, 10);
  MD5_STEP(MD5_I, B, C, D, A, 55, 21, 1);
  MD5_STEP(MD5_I, A, B, C, D, 56, 6, 8);
  MD5_STEP(MD5_I, D, A, B, C, 57, 10, 15);
  MD5_STEP(MD5_I, C, D, A, B, 58, 15, 6);
  MD5_STEP(MD5_I, B, C, D, A, 59, 21, 13);
  MD5_STEP(MD5_I, A, B, C, D, 60, 6, 4);
  MD5_STEP(MD5_I, D, A, B, C, 61, 10, 11);
  MD5_STEP(MD5_I, C, D, A, B, 62, 15, 2);
  MD5_STEP(MD5_I, B, C, D, A, 63, 21, 9);
  // The state from before the block is added back lane by lane, wrapping at 32 bits, and chains
  // into the next block.
  St.A = _mm256_add_epi32(St.A, A);
  St.B = _mm256_add_epi32(St.B, B);
  St.C = _mm256_add_epi32(St.C, C);
  St.D = _mm256_add_epi32(St.D, D);
}

#undef MD5_STEP
#undef MD5_I
#undef MD5_H
#undef MD5_G
#undef MD5_F
#undef MD5_ROTL

// The digests of the eight slices of Slice bytes from Data.
__attribute__((target("avx2"))) void EightDigests(const uint8_t* Data, size_t Slice, uint8_t* Out) {
  TLanes St{_mm256_set1_epi32(0x67452301), _mm256_set1_epi32(static_cast<int>(0xefcdab89)),
            _mm256_set1_epi32(static_cast<int>(0x98badcfe)), _mm256_set1_epi32(0x10325476)};
  const size_t Full = Slice / 64;
  // The stride is Slice, so one call takes block K of all eight slices; equal lengths keep the
  // lanes in step.
  for (size_t K = 0; K < Full; ++K) Transform(St, Data + K * 64, Slice);
  // The trailer: the slice's last bytes, 0x80, zeros and the length in bits,
  // in one block or two.
  const size_t Rest = Slice % 64;
  // The 0x80 byte and 8 length bytes must fit after the rest: 55 + 1 + 8 fills 64 exactly, 56
  // needs a second block.
  const size_t TailBlocks = Rest < 56 ? 1 : 2;
  alignas(32) uint8_t Tail[kLanes][128];
  std::memset(Tail, 0, sizeof Tail);
  const uint64_t Bits = static_cast<uint64_t>(Slice) * 8;
  for (size_t L = 0; L < kLanes; ++L) {
    std::memcpy(Tail[L], Data + L * Slice + Full * 64, Rest);
    Tail[L][Rest] = 0x80;
    // The length goes low byte first into the last 8 bytes of the final block. A 100-byte slice
    // has Rest 36 and 800 bits, stored as 0x20, 0x03 and six zeros.
    for (int B = 0; B < 8; ++B) Tail[L][TailBlocks * 64 - 8 + B] = static_cast<uint8_t>(Bits >> (8 * B));
  }
  // Here the lanes are 128 bytes apart, a whole Tail row, even when only its first block is used.
  for (size_t K = 0; K < TailBlocks; ++K) Transform(St, &Tail[0][0] + K * 64, sizeof Tail[0]);
  alignas(32) uint32_t Words[4][kLanes];
  _mm256_store_si256(reinterpret_cast<__m256i*>(Words[0]), St.A);
  _mm256_store_si256(reinterpret_cast<__m256i*>(Words[1]), St.B);
  _mm256_store_si256(reinterpret_cast<__m256i*>(Words[2]), St.C);
  _mm256_store_si256(reinterpret_cast<__m256i*>(Words[3]), St.D);
  // Words is indexed by state word, then lane; this regroups it into 16 consecutive bytes a slice,
  // each word low byte first.
  for (size_t L = 0; L < kLanes; ++L)
    for (size_t W = 0; W < 4; ++W)
      for (int B = 0; B < 4; ++B) Out[L * 16 + W * 4 + B] = static_cast<uint8_t>(Words[W][L] >> (8 * B));
}

bool HaveAvx2() {
  static const bool Have = __builtin_cpu_supports("avx2");
  return Have;
}

#endif

}  // namespace

// Data must hold Count slices of Slice bytes and Out 16 bytes for each. With AVX2 and a Count of
// 19, two vector rounds cover 16 slices and OneByOne the last 3.
bool SliceMD5Many(const uint8_t* Data, size_t Slice, size_t Count, uint8_t* Out) {
  size_t Done = 0;
#ifdef CORVELLE_MD5_LANES
  // Done never passes Count, so the unsigned subtraction cannot wrap. Empty slices are left to
  // OneByOne.
  if (HaveAvx2() && Slice > 0)
    for (; Count - Done >= kLanes; Done += kLanes) EightDigests(Data + Done * Slice, Slice, Out + Done * 16);
#endif
  return OneByOne(Data + Done * Slice, Slice, Count - Done, Out + Done * 16);
}

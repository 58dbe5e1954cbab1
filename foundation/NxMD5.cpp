// MD5 digests: the RFC 1321 steps on our context record, and the buffer,
// stream, file and file-list layers with progress and cancel.
#include "foundation/NxMD5.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "foundation/NxExceptionReport.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/WinErrors.h"

const uint32_t MD5SineTable[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

namespace {

// Rotation amounts by step, four repeating values for each round of sixteen. They lie between 4
// and 23, so neither shift in RotateLeft reaches 0 or 32, where shifting a 32-bit value would be
// undefined.
constexpr uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};


uint32_t RotateLeft(uint32_t X, uint32_t N) { return (X << N) | (X >> (32 - N)); }

// Shared ending of the canceled digests: the last error tells the empty text apart from the one
// MD5OfFileList returns for an empty list.
std::string Canceled() {
  SetLastError(WinError::OperationAborted);
  return {};
}

void CheckRange(int32_t Index, int32_t Count, const char* Message) {
  // Count is compared with the room left instead of adding it to Index, which could overflow.
  // Index 60 with Count 4 passes, with Count 5 it throws; Index 64 is accepted with Count 0.
  if (Index < 0 || Count < 0 || Index > 64 || Count > 64 - Index) throw ERangeError(Message);
}

}  // namespace

// ---- The standard steps ---------------------------------------------------------

namespace {

// The four auxiliary functions of RFC 1321, in forms with fewer operations.
template <int Round>
inline uint32_t Mix(uint32_t B, uint32_t C, uint32_t D) {
  // A bitwise choice: where a bit of B is 1 the result takes it from C, otherwise from D.
  if constexpr (Round == 0) return D ^ (B & (C ^ D));
  // The same choice with D as the selector, between B and C.
  if constexpr (Round == 1) return C ^ (D & (B ^ C));
  if constexpr (Round == 2) return B ^ C ^ D;
  return C ^ (B | ~D);
}

// Step I of the 64, with its word, constant and shift fixed at compile time.
template <int I>
inline void Step(uint32_t& A, uint32_t B, uint32_t C, uint32_t D, const uint32_t* M) {
  constexpr int Round = I / 16;
  // Each round visits the sixteen words in its own order. Step 17 uses (5 * 17 + 1) % 16 = 6, step
  // 32 uses (3 * 32 + 5) % 16 = 5 and step 49 uses (7 * 49) % 16 = 7.
  constexpr int Word = Round == 0 ? I : Round == 1 ? (5 * I + 1) % 16 : Round == 2 ? (3 * I + 5) % 16 : (7 * I) % 16;
  A = B + RotateLeft(A + Mix<Round>(B, C, D) + MD5SineTable[I] + M[Word], kShift[I]);
}

template <int I>
inline void FourSteps(uint32_t& A, uint32_t& B, uint32_t& C, uint32_t& D, const uint32_t* M) {
  // The four variables change roles by changing argument places, so no values are moved. After
  // four steps each is back in its first role, and the next FourSteps call can pass them in the
  // same order.
  Step<I>(A, B, C, D, M);
  Step<I + 1>(D, A, B, C, M);
  Step<I + 2>(C, D, A, B, M);
  Step<I + 3>(B, C, D, A, M);
}

}  // namespace

void MD5Transform(TMD5State& State, const uint8_t* Block) {
  // The words are put together byte by byte, low byte first, so neither the alignment of Block nor
  // the byte order of the machine matters: bytes 01 02 03 04 give 0x04030201.
  uint32_t M[16];
  for (int I = 0; I < 16; ++I)
    M[I] = static_cast<uint32_t>(Block[I * 4]) | static_cast<uint32_t>(Block[I * 4 + 1]) << 8 |
           static_cast<uint32_t>(Block[I * 4 + 2]) << 16 | static_cast<uint32_t>(Block[I * 4 + 3]) << 24;
  uint32_t A = State[0], B = State[1], C = State[2], D = State[3];
  // Unrolled, so that every step's word, constant and shift are constants.
  FourSteps<0>(A, B, C, D, M);
  FourSteps<4>(A, B, C, D, M);
  FourSteps<8>(A, B, C, D, M);
  FourSteps<12>(A, B, C, D, M);
  FourSteps<16>(A, B, C, D, M);
  FourSteps<20>(A, B, C, D, M);
  FourSteps<24>(A, B, C, D, M);
  FourSteps<28>(A, B, C, D, M);
  FourSteps<32>(A, B, C, D, M);
  FourSteps<36>(A, B, C, D, M);
  FourSteps<40>(A, B, C, D, M);
  FourSteps<44>(A, B, C, D, M);
  FourSteps<48>(A, B, C, D, M);
  FourSteps<52>(A, B, C, D, M);
  FourSteps<56>(A, B, C, D, M);
  FourSteps<60>(A, B, C, D, M);
  // The block's result is added to the old state, modulo 2^32, and so chains each block to those
  // before it. Blocks must therefore be passed in message order.
  State[0] += A;
  State[1] += B;
  State[2] += C;
  State[3] += D;
}

void MD5Init(TMD5ContextX& Context) {
  // Clearing comes first because it also zeroes State; the other way round the initial values
  // would be lost.
  MD5ClearContext(Context);
  Context.State = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
}

void MD5Update(TMD5ContextX& Context, const void* Data, uint32_t Length) {
  const auto* P = static_cast<const uint8_t*>(Data);
  // The number of bytes waiting in Buffer is not stored but derived from the bit count, so it must
  // be taken before the count is raised.
  uint32_t Have = (Context.BitCount[0] >> 3) & 63;
  const uint32_t OldLow = Context.BitCount[0];
  // The shift drops the top three bits of Length, and the last of these three count lines adds
  // them to the high word. Length 0x20000001 adds 8 to the low word and 1 to the high word. A low
  // word smaller than before shows that the addition wrapped.
  Context.BitCount[0] += Length << 3;
  if (Context.BitCount[0] < OldLow) ++Context.BitCount[1];
  Context.BitCount[1] += Length >> 29;
  if (Have > 0) {
    // Tops up the waiting block first. With 60 bytes waiting and 10 new ones, 4 complete the block
    // and 6 remain for the code below.
    const uint32_t Take = std::min<uint32_t>(64 - Have, Length);
    std::memcpy(Context.Buffer + Have, P, Take);
    Have += Take;
    P += Take;
    Length -= Take;
    if (Have < 64) return;
    MD5Transform(Context.State, Context.Buffer);
  }
  // Whole blocks straight from the caller's data.
  for (; Length >= 64; P += 64, Length -= 64) MD5Transform(Context.State, P);
  // No bytes are waiting at this point, so the remainder of under 64 bytes starts at the front of
  // Buffer.
  if (Length > 0) std::memcpy(Context.Buffer, P, Length);
}

void MD5Final(TMD5Digest& Digest, TMD5ContextX& Context) {
  // The length is saved before padding, because the MD5Update calls below raise BitCount as well.
  uint8_t Bits[8];
  for (int I = 0; I < 4; ++I) {
    Bits[I] = static_cast<uint8_t>(Context.BitCount[0] >> (8 * I));
    Bits[4 + I] = static_cast<uint8_t>(Context.BitCount[1] >> (8 * I));
  }
  const uint32_t Have = (Context.BitCount[0] >> 3) & 63;
  // Fills up to 56 bytes modulo 64, leaving room for the 8 length bytes, and adds at least one
  // byte. With 3 bytes waiting Pad is 53 (3 + 53 + 8 = 64); with 60 it is 60 (60 + 60 + 8 = 128).
  // The largest value is 64, at 56 waiting, which is the size of kPadding.
  const uint32_t Pad = Have < 56 ? 56 - Have : 120 - Have;
  static constexpr uint8_t kPadding[64] = {0x80};
  MD5Update(Context, kPadding, Pad);
  MD5Update(Context, Bits, 8);
  // Each state word is given low byte first: 0x67452301 would become 01 23 45 67.
  for (int I = 0; I < 4; ++I)
    for (int B = 0; B < 4; ++B) Digest[static_cast<size_t>(I * 4 + B)] = static_cast<uint8_t>(Context.State[I] >> (8 * B));
  MD5ClearContext(Context);
}

// ---- Our layers -----------------------------------------------------------------

void MD5UpdateBuffer(TMD5ContextX& Context, const void* Data, int32_t Length) {
  if (Length <= 0) return;
  // One scratch block serves all pieces of the call. MD5Update therefore sees the copy and not the
  // caller's memory.
  std::vector<uint8_t> Scratch(MD5PieceSize);
  const auto* P = static_cast<const uint8_t*>(Data);
  while (Length > 0) {
    const int32_t Piece = std::min(Length, MD5PieceSize);
    std::memcpy(Scratch.data(), P, static_cast<size_t>(Piece));
    MD5Update(Context, Scratch.data(), static_cast<uint32_t>(Piece));
    P += Piece;
    Length -= Piece;
  }
}

void MD5UpdateString(TMD5ContextX& Context, const std::string& Text) {
  // Strings beyond 2 GB go in several buffers.
  size_t Done = 0;
  while (Done < Text.size()) {
    // Parts of 2^30 bytes fit the signed 32-bit length of MD5UpdateBuffer. Where the text is
    // divided does not affect the digest.
    const size_t Part = std::min<size_t>(Text.size() - Done, 1u << 30);
    MD5UpdateBuffer(Context, Text.data() + Done, static_cast<int32_t>(Part));
    Done += Part;
  }
}

void MD5UpdateDigest(TMD5ContextX& Context, const TMD5Digest& Digest) {
  MD5Update(Context, Digest.data(), static_cast<uint32_t>(Digest.size()));
}

bool MD5UpdateFromStream(TStream& Stream, void* Sender, const TMD5Progress& Progress, int64_t Start, int64_t Length,
                         TMD5ContextX& Context) {
  const int64_t Size = Stream.GetSize();
  if (Start < 0 || Start >= Size) Start = 0;
  // Comparing with Size - Start avoids the sum Start + Length, which could overflow. For an empty
  // stream both values end up 0 and nothing is read.
  if (Length <= 0 || Length > Size - Start) Length = Size - Start;
  Stream.SetPosition(Start);
  // A range shorter than a block gets a buffer of just its length; the lower limit of 1 keeps the
  // buffer from being empty.
  std::vector<uint8_t> Block(static_cast<size_t>(std::min<int64_t>(MD5BlockSize, std::max<int64_t>(Length, 1))));
  // For 250000 bytes there are 2 full blocks, reported at 102400 and 204800 when Start is 0, and a
  // rest of 45200 bytes that is hashed without a progress call.
  const int64_t FullBlocks = Length / MD5BlockSize;
  for (int64_t I = 0; I < FullBlocks; ++I) {
    Stream.ReadBuffer(Block.data(), MD5BlockSize);
    MD5UpdateBuffer(Context, Block.data(), MD5BlockSize);
    if (Progress) {
      bool Abort = false;
      Progress(Sender, Abort, Stream.GetPosition());
      if (Abort) return false;
    }
  }
  const int64_t Rest = Length % MD5BlockSize;
  if (Rest > 0) {
    Stream.ReadBuffer(Block.data(), Rest);
    MD5UpdateBuffer(Context, Block.data(), static_cast<int32_t>(Rest));
  }
  return true;
}

std::string MD5OfBuffer(const void* Data, int32_t Length) {
  TMD5ContextX Context;
  MD5Init(Context);
  MD5UpdateBuffer(Context, Data, Length);
  TMD5Digest Digest;
  MD5Final(Digest, Context);
  return MD5DigestToHex(Digest);
}

std::string MD5OfString(const std::string& Text) {
  TMD5ContextX Context;
  MD5Init(Context);
  MD5UpdateString(Context, Text);
  TMD5Digest Digest;
  MD5Final(Digest, Context);
  return MD5DigestToHex(Digest);
}

std::string MD5OfStream(TStream& Stream, void* Sender, int64_t Start, int64_t Length, const TMD5Progress& Progress) {
  TMD5ContextX Context;
  MD5Init(Context);
  const bool Complete = MD5UpdateFromStream(Stream, Sender, Progress, Start, Length, Context);
  TMD5Digest Digest;
  // Runs after a cancel too, since it clears the context; the partial digest is then dropped.
  MD5Final(Digest, Context);
  if (!Complete) return Canceled();
  return MD5DigestToHex(Digest);
}

std::string MD5OfFile(const WideString& FileName, void* Sender, uint16_t Mode, int64_t Start, int64_t Length,
                      const TMD5Progress& Progress) {
  TTnTFileStream Stream(FileName, Mode);
  return MD5OfStream(Stream, Sender, Start, Length, Progress);
}

std::string MD5OfFile(const WideString& FileName, uint16_t Mode) {
  // Start 0 and Length 0 select the whole file, and the null Progress becomes an empty function
  // that is not called.
  return MD5OfFile(FileName, nullptr, Mode, 0, 0, nullptr);
}

std::string MD5OfFile(const WideString& FileName, uint16_t Mode, int64_t Start, int64_t Length) {
  return MD5OfFile(FileName, nullptr, Mode, Start, Length, nullptr);
}

std::string MD5OfFile(const WideString& FileName, void* Sender, uint16_t Mode, const TMD5Progress& Progress) {
  return MD5OfFile(FileName, Sender, Mode, 0, 0, Progress);
}

std::string MD5OfFileList(const TStringList* List, void* Sender, uint16_t Mode, const TMD5Progress& Progress) {
  // Resets the error first, so that after an empty result 0 means no files and the canceled code
  // means a cancel.
  SetLastError(0);
  if (!List || List->Count() == 0) return {};
  // Our own order over the names: the caller's list stays as it is, and each
  // file is opened by its real name (names differ by case on Linux).
  struct Entry {
    std::string Folded;
    std::string Name;
  };
  std::vector<Entry> Entries;
  for (int32_t I = 0; I < List->Count(); ++I) {
    std::string Folded = List->Strings(I);
    for (char& C : Folded)
      if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    Entries.push_back({std::move(Folded), List->Strings(I)});
  }
  // Equal folded names are ordered by their real bytes, which makes the order definite: "B", "a",
  // "A" is hashed as "A", "a", "B".
  std::sort(Entries.begin(), Entries.end(), [](const Entry& A, const Entry& B) {
    return A.Folded != B.Folded ? A.Folded < B.Folded : A.Name < B.Name;
  });
  // One context runs through all files, so only their joined contents enter the digest; the names
  // decide nothing but the order.
  TMD5ContextX Context;
  MD5Init(Context);
  for (const Entry& E : Entries) {
    // Asked before the file is opened, so a cancel here leaves it unopened.
    if (Progress) {
      bool Abort = false;
      Progress(Sender, Abort, 0);
      if (Abort) return Canceled();
    }
    TTnTFileStream Stream(Utf8ToWide(E.Name), Mode);
    if (!MD5UpdateFromStream(Stream, Sender, Progress, 0, 0, Context)) return Canceled();
  }
  TMD5Digest Digest;
  MD5Final(Digest, Context);
  return MD5DigestToHex(Digest);
}

std::string MD5DigestToHex(const TMD5Digest& Digest) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string Text;
  Text.reserve(32);
  for (const uint8_t B : Digest) {
    Text += kHex[B >> 4];
    Text += kHex[B & 15];
  }
  return Text;
}

bool MD5DigestsEqual(const TMD5Digest& A, const TMD5Digest& B) { return A == B; }

void MD5CopyDigest(const TMD5Digest& Source, TMD5Digest& Dest) { Dest = Source; }

// Assigning a fresh value zeroes the state, the bit count and the whole buffer. The context needs
// MD5Init before it is used for another digest.
void MD5ClearContext(TMD5ContextX& Context) { Context = TMD5ContextX{}; }

uint8_t MD5GetBufChar(const TMD5ContextX& Context, int32_t Index) {
  if (Index < 0 || Index > 63) throw ERangeError("MD5GetBufChar range exception");
  return Context.Buffer[Index];
}

void MD5SetBufChar(TMD5ContextX& Context, int32_t Index, uint8_t Value) {
  if (Index < 0 || Index > 63) throw ERangeError("MD5SetBufChar range exception");
  // Changes the buffer byte alone. BitCount stays as it is, so MD5Update does not count the byte
  // as input; the same holds for MD5MoveToBuf and MD5FillBuf.
  Context.Buffer[Index] = Value;
}

void MD5MoveToBuf(TMD5ContextX& Context, int32_t Index, const void* Source, int32_t Count) {
  CheckRange(Index, Count, "MD5MoveToBuf range exception");
  if (Count > 0) std::memcpy(Context.Buffer + Index, Source, static_cast<size_t>(Count));
}

void MD5FillBuf(TMD5ContextX& Context, int32_t Index, int32_t Count, uint8_t Fill) {
  CheckRange(Index, Count, "MD5FillBuf range exception");
  if (Count > 0) std::memset(Context.Buffer + Index, Fill, static_cast<size_t>(Count));
}

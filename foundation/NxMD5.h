// MD5 message digests (RFC 1321) of buffers, strings, stream ranges, files
// and lists of files, with a progress callback that can cancel, and the
// digest as upper-case hexadecimal text. Relies on the streams of TnTClasses.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/NxIniFiles.h"
#include "foundation/TnTClasses.h"
#include "platform/WideString.h"

using TMD5State = std::array<uint32_t, 4>;

// One running digest; belongs to its caller and is used by one thread at a
// time.
struct TMD5ContextX {
  TMD5State State{};
  uint32_t BitCount[2]{};  // bits hashed so far, low word first
  uint8_t Buffer[64]{};    // the block being filled
};
using PMD5Context = TMD5ContextX*;

// The finished digest, byte 0 first.
using TMD5Digest = std::array<uint8_t, 16>;
using PMD5Digest = TMD5Digest*;

// Called with the caller's sender, an abort flag that starts false, and the
// stream position reached. Setting the flag cancels the digest.
using TMD5Progress = std::function<void(void* Sender, bool& Abort, int64_t Position)>;

// Stream ranges are read in blocks of this size, one buffer for the range.
inline constexpr int32_t MD5BlockSize = 102400;
// MD5UpdateBuffer hands MD5Update at most this much at once.
inline constexpr int32_t MD5PieceSize = 16384;

// floor(abs(sin(i + 1)) * 2^32) for the 64 steps, the table of RFC 1321.
extern const uint32_t MD5SineTable[64];

// ---- The standard steps ---------------------------------------------------------

// Clears the context and sets the standard initial chaining values.
void MD5Init(TMD5ContextX& Context);
// Adds Length bytes; any length in one call.
void MD5Update(TMD5ContextX& Context, const void* Data, uint32_t Length);
// Appends the trailer, gives the digest and clears the context.
void MD5Final(TMD5Digest& Digest, TMD5ContextX& Context);
// The block transform of RFC 1321 over one 64-byte block.
void MD5Transform(TMD5State& State, const uint8_t* Block);

// ---- Our layers -----------------------------------------------------------------

// MD5Update in pieces of at most MD5PieceSize through a scratch buffer; a
// Length of 0 or less hashes nothing.
void MD5UpdateBuffer(TMD5ContextX& Context, const void* Data, int32_t Length);
void MD5UpdateString(TMD5ContextX& Context, const std::string& Text);
void MD5UpdateDigest(TMD5ContextX& Context, const TMD5Digest& Digest);

// Adds Length bytes of Stream from Start. Start at or beyond the end counts
// as 0; Length 0, or one reaching past the end, runs to the end. After each
// full block Progress (when given) is called with the position reached.
// Returns false when Progress canceled (the rest is not hashed; the context
// then holds a partial digest that must not be used). A stream that ends
// early or fails throws the stream's error.
[[nodiscard]] bool MD5UpdateFromStream(TStream& Stream, void* Sender, const TMD5Progress& Progress, int64_t Start,
                                       int64_t Length, TMD5ContextX& Context);

// Digests as 32 upper-case hexadecimal digits. A canceled digest is never a
// result: the text is empty and the thread's last error is 995 (operation
// aborted). Open and read failures throw the file stream's errors.
std::string MD5OfBuffer(const void* Data, int32_t Length);
std::string MD5OfString(const std::string& Text);
std::string MD5OfStream(TStream& Stream, void* Sender, int64_t Start, int64_t Length, const TMD5Progress& Progress);
std::string MD5OfFile(const WideString& FileName, void* Sender, uint16_t Mode, int64_t Start, int64_t Length,
                      const TMD5Progress& Progress);
std::string MD5OfFile(const WideString& FileName, uint16_t Mode);
std::string MD5OfFile(const WideString& FileName, uint16_t Mode, int64_t Start, int64_t Length);
std::string MD5OfFile(const WideString& FileName, void* Sender, uint16_t Mode, const TMD5Progress& Progress);

// One digest over the contents of all files of List, joined in the order of
// their names compared without ASCII case (names equal but for case in
// byte order), so the result does not depend on the list's order. Each file
// is opened by its name as given; the caller's list is not changed. An absent
// or empty list gives an empty text (and last error 0). Progress is called
// with position 0 before each file and after each block.
std::string MD5OfFileList(const TStringList* List, void* Sender, uint16_t Mode, const TMD5Progress& Progress);

std::string MD5DigestToHex(const TMD5Digest& Digest);
bool MD5DigestsEqual(const TMD5Digest& A, const TMD5Digest& B);
void MD5CopyDigest(const TMD5Digest& Source, TMD5Digest& Dest);
void MD5ClearContext(TMD5ContextX& Context);

// Single bytes and stretches of the context's Buffer. An index outside 0..63
// throws ERangeError ("MD5GetBufChar range exception", "MD5SetBufChar
// range exception"); MD5MoveToBuf and MD5FillBuf throw it
// ("MD5MoveToBuf range exception", "MD5FillBuf range exception") for a
// stretch that does not lie inside the buffer.
uint8_t MD5GetBufChar(const TMD5ContextX& Context, int32_t Index);
void MD5SetBufChar(TMD5ContextX& Context, int32_t Index, uint8_t Value);
void MD5MoveToBuf(TMD5ContextX& Context, int32_t Index, const void* Source, int32_t Count);
void MD5FillBuf(TMD5ContextX& Context, int32_t Index, int32_t Count, uint8_t Fill);

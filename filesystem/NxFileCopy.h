// The one routine that moves the bytes of a local file: NxFileCopy copies,
// compares or only reads a file block by block, with open retries, cancel,
// progress and a whole-file or per-slice MD5 digest; NxCompareFiles is its
// comparison form. Also the MD5 helpers for digests held as byte arrays.
// Relies on the file object (MacintoshFile), the paged arrays and the MD5
// steps of the foundation.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "filesystem/NxNiftyClasses_arrays.h"
#include "filesystem/SyncFileStuff_direntries.h"  // TMD5
#include "filesystem/UiServices.h"
#include "platform/WideString.h"

// A 16-byte area that receives a digest.
using PMD5 = uint8_t*;

// Called once per block with the source path as the caller gave it, the
// caller's Context, the bytes completed before the block just read and the
// source's size. False cancels the run.
using FileCopyProgressFunction =
    std::function<bool(const WideString& Source, void* Context, int64_t Position, int64_t Size)>;

// Result codes of NxFileCopy besides 0 (done) and the operating-system or
// file error code of the step that failed.
inline constexpr int64_t kFileCopyWriteFailed = 29;  // a write failed, no code known
inline constexpr int64_t kFileCopyReadFailed = 30;   // a read failed or the source ended early
inline constexpr int64_t kFileCopyCancelled = 32766;
inline constexpr int64_t kFileCopyMismatch = 32767;  // "Verify mismatch"

inline constexpr int64_t kFileCopyBlock = 1048576;       // plain copies
inline constexpr int64_t kFileCopyDigestBlock = 102400;  // with a whole-file digest
inline constexpr int64_t kMinMD5SliceSize = 512;
inline constexpr int64_t kMaxMD5SliceSize = 2147483647;
inline constexpr int32_t kFileCopyOpenPauseMs = 250;

// Copies Source to Dest, compares them (Compare) or, with Dest empty, only
// reads Source, block by block, and returns 0 or a result code above.
//
// - A digest is wanted when SliceDigests or Digest is given: WholeFileDigest
//   puts the MD5 of the whole file into Digest (which must be given),
//   otherwise SliceDigests receives 16 bytes per slice of SliceSize bytes
//   (512 to 2147483647). Other combinations throw SoftException.
// - Opening: the two opens together make at most OpenRetries further
//   attempts, 250 ms apart.
// - A copy that is not Append writes a new file beside Dest (created
//   exclusively), applies the source's flags, extended attributes, dates and
//   Finder information to it, syncs it and only then renames it over Dest,
//   giving it the replaced file's owner, group, mode and ACL. So after any
//   failure or cancel Dest is as it was and no temporary file is left.
//   Where the old owner cannot be kept (or no file can be made beside Dest,
//   or Dest is a link, another kind of item or has further hard links), the
//   copy writes Dest in place: a write failure then deletes Dest, while a
//   read failure or a cancel leave what was written. A Dest that may not be
//   written is refused with its code.
// - Append opens Dest and writes at its end (a missing Dest is created);
//   after a failure or cancel Dest is cut back to its former length (a file
//   it created is deleted).
// - Compare checks the sizes first (a difference gives 32767), then every
//   byte (32767 at the first difference).
// - A source that ends before the size it had when opened is a read failure
//   (30).
// - Cancel: Progress answering false, the progress window's Cancel button or
//   a nonzero *CancelFlag (read once per block; any thread may set it).
// - On every result but 0 SliceDigests is emptied; Digest is filled only on
//   success. Read errors are shown to the user unless Silent; a short write
//   asks "Writing failed. Try again?" unless Silent.
// - Lines go to the calling thread's run log while it is open.
// Throws SoftException "NxFileCopy: BufSize<=0, Src=..., Dest=..." when no
// block size results (an unreadable size), and what CalcMD5SliceCount throws.
[[nodiscard]] int64_t NxFileCopy(const WideString& Source, const WideString& Dest, bool Append, bool Silent,
                                 bool ProcessMessages, TNxProgressBar* ProgressBar, bool Compare,
                                 const std::atomic<int32_t>* CancelFlag, int64_t SliceSize, TDBByteArray* SliceDigests,
                                 int64_t* SizeOut, const FileCopyProgressFunction& Progress, void* Context,
                                 bool WholeFileDigest, TMD5* Digest, int32_t OpenRetries);

// NxFileCopy comparing Source with Dest (no digests, 8 open retries).
[[nodiscard]] int64_t NxCompareFiles(const WideString& Source, const WideString& Dest, bool Silent,
                                     bool ProcessMessages, TNxProgressBar* ProgressBar,
                                     const std::atomic<int32_t>* CancelFlag, const FileCopyProgressFunction& Progress,
                                     void* Context);

// A 16-byte digest as 32 uppercase hex digits; any other length "(n/a)".
std::string MD5ToHex(const TMD5& Digest);
// 32 characters become 16 bytes (HexPairToByte per pair); any other length
// gives an empty digest.
TMD5 MD5FromHex(const std::string& Text);
// True when Hex has 32 characters whose pairs equal the 16 bytes at Digest.
bool MD5EqualsHex(const uint8_t* Digest, const std::string& Hex);
// The MD5 of Length bytes at Data into the 16 bytes at Target. Throws
// SoftException "CalcMD5: PMD5 is nil" when Target is nullptr.
void CalcMD5(const void* Data, uint32_t Length, PMD5 Target);
// (Size + SliceSize - 1) div SliceSize; 0 for an empty file. Throws
// SoftException "Error: CalcMD5SliceCount called with no slice size" for a
// slice size below 512.
int64_t CalcMD5SliceCount(int64_t Size, int64_t SliceSize);
// Writes Bytes as hex text into a new file of the temporary folder (the
// layout of DumpByteArrayToTempFile) and returns its path.
std::string DumpBytesToTempFile(const std::string& Name, const std::string& Bytes);

// Paged byte and boolean arrays: arrays of any 64-bit length of which one
// contiguous window is held in memory while the rest spills to a private
// unnamed temporary file (platform/SpillFile), in units of 512 KiB.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/PosixFile.h"

// Granularity of the window position, of UnitStates and of reading back.
inline constexpr int64_t kDBByteArrayUnit = 524288;
// Smallest window of a large array; below this length the whole array is
// one window and never spills.
inline constexpr int64_t kDBByteArrayMinWindow = 1048576;
// Step of CopyTo.
inline constexpr int64_t kDBByteArrayCopyBlock = 1048576;
// One window is one memory block.
inline constexpr int64_t kDBByteArrayMaxWindow = 2147483647;

// A byte array with a 64-bit length. Callers ask for a range with AccessData
// and get a pointer to it; the array moves its window and spills to its
// temporary file as needed. Bytes never written read as zero.
//
// Failures throw: ERangeError "TDBByteArray offset/len error" for a range
// outside the array or a negative length, ERangeError "TDBByteArray window
// too large" for a window above 2147483647 bytes, and SoftException with
// "TDBByteArray.AccessData is nil" (no window behind the range, as in any
// access of an empty array), "Unable to create temp file " + folder, "Temp
// File Write Problem" or "Temp File Read Problem". A failed store leaves the
// window in memory and the unit states unchanged.
//
// The temporary file is created with mode 0600 and has no name, so nothing
// can be planted in its place and a killed process leaves nothing behind.
// No lock: one thread uses an array at a time.
class TDBByteArray {
 public:
  explicit TDBByteArray(const std::string& Label = "NN");
  virtual ~TDBByteArray();
  TDBByteArray(const TDBByteArray&) = delete;
  TDBByteArray& operator=(const TDBByteArray&) = delete;

  int64_t GetLength() const { return Total; }
  // Discards all content: afterwards every byte reads as zero and the
  // temporary file is gone. Setting the same length clears too.
  void SetLength(int64_t NewLength);
  // Keeps the content up to the new length; added bytes read as zero (also
  // after a shrink and a regrowth).
  void SetLengthRetaining(int64_t NewLength);
  // Pointer to Length consecutive bytes from Offset; writing through it
  // changes the array. Valid until the next AccessData, CopyTo, SetLength or
  // SetLengthRetaining on this array.
  uint8_t* AccessData(int64_t Offset, int64_t Length);
  // Makes Dest an equal copy, 1 MiB at a time. An empty array fails with
  // "TDBByteArray.AccessData is nil"; a copy to itself does nothing.
  void CopyTo(TDBByteArray& Dest);
  // Stores the window in the temporary file (creating it on first use).
  void Flush();
  // Fills the window from the stored units; other units read as zero.
  void EnsureData();

  int64_t Total = 0;                // length in bytes
  int64_t CurrentOffset = 0;        // array offset of the window, a multiple of the unit
  int64_t CurrentLength = 0;        // window length; 0 when there is no window
  struct TFreeWindow {
    void operator()(uint8_t* P) const { std::free(P); }
  };
  std::unique_ptr<uint8_t[], TFreeWindow> Data;  // the window, CurrentLength bytes
  // The window was just allocated and reads as zero: EnsureData need not
  // clear it (a large window then costs no pass over its memory).
  bool WindowZeroed = false;
  // One entry per started unit: 0 never stored (reads as zeros), 1 stored in
  // the temporary file.
  std::vector<uint8_t> UnitStates;
  PosixFd TempFile;            // closed until the first store
  int64_t TempFileLength = 0;  // end of what the temporary file holds
  std::string Name;            // the label given at creation
};

// Arrays up to this length may be held whole in memory while they are used.
inline constexpr int64_t kDBByteArrayHoldLimit = 33554432;

// Makes all of A one window (what A had spilled read back), so that using it
// moves no window and writes no temporary file until its length changes;
// only for a non-empty A of at most kDBByteArrayHoldLimit bytes (false
// otherwise, nothing changed).
bool HoldWholeInMemory(TDBByteArray& A);

// Booleans as bits of a byte array: boolean i is bit (i mod 8) of byte
// (i div 8). An index outside 0..Count-1 throws ERangeError
// "TDBBooleanArray index error".
class TDBBooleanArray : public TDBByteArray {
 public:
  TDBBooleanArray() : TDBByteArray("BoolArray") {}

  int64_t GetCount() const { return Count; }
  // All booleans become false. A negative count throws ERangeError.
  void SetCount(int64_t N);
  bool GetItem(int64_t Index);
  void SetItem(int64_t Index, bool Value);

  int64_t Count = 0;
};

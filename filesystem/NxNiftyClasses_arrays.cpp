// The paged byte array's window placement, spilling and reading back, and
// the boolean array on top of it.
#include "filesystem/NxNiftyClasses_arrays.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/NxExceptionReport.h"
#include "foundation/NxUtils_tempfiles.h"
#include "platform/SpillFile.h"

namespace {

// Keeps a long byte array as one window in memory, with the rest in an unnamed temp file.
// AccessData moves the window when a request falls outside it: Flush writes the old window out,
// then EnsureData reads back the units that UnitStates marks as stored and leaves the others zero.
// A pointer from AccessData therefore holds only until the window moves or the length changes. The
// boolean array packs eight items into each byte of such an array.
[[noreturn]] void RangeFault() { throw ERangeError("TDBByteArray offset/len error"); }

// Rounds up: with a unit of U bytes, length 0 gives 0, 1 to U give 1, and U + 1 gives 2.
int64_t UnitCount(int64_t Length) { return (Length + kDBByteArrayUnit - 1) / kDBByteArrayUnit; }

}  // namespace

TDBByteArray::TDBByteArray(const std::string& Label) : Name(Label) {}

TDBByteArray::~TDBByteArray() = default;

void TDBByteArray::SetLength(int64_t NewLength) {
  if (NewLength < 0) RangeFault();
  Data.reset();
  CurrentOffset = 0;
  CurrentLength = 0;
  Total = NewLength;
  TempFile.Close();
  TempFileLength = 0;
  // State 0 means not stored in the file, so the whole array reads as zero after this call.
  UnitStates.assign(static_cast<size_t>(UnitCount(NewLength)), 0);
}

void TDBByteArray::SetLengthRetaining(int64_t NewLength) {
  if (NewLength < 0) RangeFault();
  // Stores the window first, so that dropping it below loses none of the bytes before the new end.
  Flush();
  Total = NewLength;
  if (CurrentOffset + CurrentLength > Total) {
    Data.reset();
    CurrentOffset = 0;
    CurrentLength = 0;
  }
  // Stored bytes past the new end must not come back when the array grows
  // again: the file is cut at the new end.
  if (TempFile.IsOpen() && TempFileLength > Total) {
    if (TruncateAt(TempFile.Get(), Total) != 0) throw SoftException("Temp File Write Problem");
    TempFileLength = Total;
  }
  UnitStates.resize(static_cast<size_t>(UnitCount(NewLength)), 0);
}

uint8_t* TDBByteArray::AccessData(int64_t Offset, int64_t Length) {
  if (Length < 0) RangeFault();
  // Subtracts Length instead of adding it to Offset, so that a huge Offset cannot overflow the
  // sum.
  const bool InWindow = CurrentOffset <= Offset && Offset <= CurrentOffset + CurrentLength - Length;
  if (!InWindow) {
    if (Offset < 0 || Offset > Total - Length) RangeFault();
    // Has to come before CurrentOffset changes, because Flush writes the window to the place that
    // field names.
    Flush();
    int64_t NewOffset = 0;
    int64_t NewLength = Total;
    // A smaller array is held whole and its window never has to move. Otherwise the window starts
    // on a unit boundary: for offset 2U + 5 and length U it starts at 2U and needs U + 5 bytes,
    // rounded up to 2U, then raised to the minimum or cut at the array's end.
    if (Total >= kDBByteArrayMinWindow) {
      NewOffset = Offset / kDBByteArrayUnit * kDBByteArrayUnit;
      NewLength = UnitCount(Offset + Length - NewOffset) * kDBByteArrayUnit;
      NewLength = std::min(std::max(NewLength, kDBByteArrayMinWindow), Total - NewOffset);
    }
    if (NewLength > kDBByteArrayMaxWindow) throw ERangeError("TDBByteArray window too large");
    CurrentOffset = NewOffset;
    if (NewLength != CurrentLength) {
      Data.reset();
      // Stays 0 until the new buffer exists, so a failed allocation leaves no window instead of a
      // length without data.
      CurrentLength = 0;
      if (NewLength > 0) {
        Data.reset(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(NewLength), 1)));
        if (!Data) throw std::bad_alloc();
        WindowZeroed = true;
      }
      CurrentLength = NewLength;
    }
    EnsureData();
  }
  if (!Data) throw SoftException("TDBByteArray.AccessData is nil");
  return Data.get() + (Offset - CurrentOffset);
}

void TDBByteArray::EnsureData() {
  if (CurrentLength == 0) return;
  // A buffer of unchanged size is reused and still holds the previous window's bytes; a fresh one
  // from calloc is already zero.
  if (!WindowZeroed) std::memset(Data.get(), 0, static_cast<size_t>(CurrentLength));
  // From here on the window holds what the caller writes into it.
  WindowZeroed = false;
  const int64_t First = CurrentOffset / kDBByteArrayUnit;
  const int64_t Last = (CurrentOffset + CurrentLength - 1) / kDBByteArrayUnit;
  for (int64_t I = First; I <= Last; ++I) {
    if (UnitStates[static_cast<size_t>(I)] != 1) continue;
    const int64_t P = I * kDBByteArrayUnit;
    // The file can end inside a unit: cut to 10 bytes and grown again, the first unit reads 10 and
    // the rest stays zero.
    const int64_t N = std::min({kDBByteArrayUnit, Total - P, TempFileLength - P});
    if (N <= 0) continue;
    size_t Got = 0;
    if (ReadAt(TempFile.Get(), Data.get() + (P - CurrentOffset), static_cast<size_t>(N), P, Got) != 0 ||
        Got < static_cast<size_t>(N))
      throw SoftException("Temp File Read Problem");
  }
}

void TDBByteArray::Flush() {
  if (CurrentLength == 0) return;
  if (!TempFile.IsOpen()) {
    const std::string Folder = WideToUtf8(GetTempFolderW(false));
    PosixFd Fd;
    if (CreateUnnamedTempFile(Folder, Fd) != 0) throw SoftException("Unable to create temp file " + Folder);
    TempFile = std::move(Fd);
    TempFileLength = 0;
  }
  // Callers write through a raw pointer, so nothing tells which bytes changed and the whole window
  // is written.
  if (WriteAt(TempFile.Get(), Data.get(), static_cast<size_t>(CurrentLength), CurrentOffset) != 0)
    throw SoftException("Temp File Write Problem");
  TempFileLength = std::max(TempFileLength, CurrentOffset + CurrentLength);
  const int64_t First = CurrentOffset / kDBByteArrayUnit;
  const int64_t Last = (CurrentOffset + CurrentLength - 1) / kDBByteArrayUnit;
  for (int64_t I = First; I <= Last; ++I) UnitStates[static_cast<size_t>(I)] = 1;
}

void TDBByteArray::CopyTo(TDBByteArray& Dest) {
  if (&Dest == this) return;
  if (Dest.Total != Total) Dest.SetLength(Total);
  const int64_t Steps = Total > 0 ? (Total - 1) / kDBByteArrayCopyBlock + 1 : 1;
  for (int64_t K = 0; K < Steps; ++K) {
    const int64_t P = K * kDBByteArrayCopyBlock;
    const int64_t N = std::min(kDBByteArrayCopyBlock, Total - P);
    // Source and destination are different objects, each with its own window, so fetching From
    // leaves To valid.
    uint8_t* To = Dest.AccessData(P, N);
    const uint8_t* From = AccessData(P, N);
    std::memcpy(To, From, static_cast<size_t>(N));
  }
}

// One access to the full range makes the window cover the array, so later accesses need no file
// until the length changes. Empty or too long arrays are refused and stay as they were.
bool HoldWholeInMemory(TDBByteArray& A) {
  const int64_t Length = A.GetLength();
  if (Length <= 0 || Length > kDBByteArrayHoldLimit) return false;
  (void)A.AccessData(0, Length);
  return true;
}

// ---------------------------------------------------------------------------

void TDBBooleanArray::SetCount(int64_t N) {
  if (N < 0) throw ERangeError("TDBBooleanArray index error");
  Count = N;
  // 10 items take 2 bytes. SetLength discards the old contents, so all items start as false.
  SetLength(N / 8 + (N % 8 != 0 ? 1 : 0));
}

bool TDBBooleanArray::GetItem(int64_t Index) {
  // Checked against Count because the last byte may have spare bits: with 10 items, index 12 would
  // still find a byte.
  if (Index < 0 || Index >= Count) throw ERangeError("TDBBooleanArray index error");
  // Lowest bit first: index 10 is bit 2 of byte 1.
  return (*AccessData(Index / 8, 1) >> (Index % 8)) & 1;
}

void TDBBooleanArray::SetItem(int64_t Index, bool Value) {
  if (Index < 0 || Index >= Count) throw ERangeError("TDBBooleanArray index error");
  // The change is made in the window itself and reaches the file with the next Flush.
  uint8_t* Byte = AccessData(Index / 8, 1);
  const uint8_t Bit = static_cast<uint8_t>(1u << (Index % 8));
  *Byte = Value ? static_cast<uint8_t>(*Byte | Bit) : static_cast<uint8_t>(*Byte & ~Bit);
}

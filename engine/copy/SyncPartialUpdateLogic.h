// The bookkeeping of partial file updating for one file at a time: the MD5
// slice tables of the source and of the base, the slice size, the version
// chain (sequence ID and number, what the upload depends on, its checkpoint
// kind), which slices were written, and the tables kept in the profile's
// file-list database. Every copier embeds one TPartialUpdateLogic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "filesystem/NxNiftyClasses_arrays.h"
#include "filesystem/SyncFileStuff_listentry.h"
#include "foundation/Basics.h"
#include "platform/WideString.h"

class tSyncProfileRun;
class TFileCopyClass;
class tNxFolderTraverse;
class tNxFile;

// Seconds a copier waits for a remotely generated checksum file of a file of
// Size bytes: 2700 below 1 GiB (negative sizes too), one second more for
// every 14,838,515 bytes above it.
int32_t GetTimeoutForFileSize(int64_t Size);

// The smallest file whose slices are compared.
inline constexpr int64_t kSmallestPartialFile = 65536;
// The largest MD5 table: the slice size doubles until the table fits.
inline constexpr int64_t kMaxMD5TableSize = 134217728;
// The slice size of stored code 0 (an older fixed size).
inline constexpr int64_t kOldFixedSliceSize = 200000;

// The slice size of a stored slice-size code (0: 200,000 bytes, n: 2^n);
// 0 for a code that gives no valid size (below 512 bytes or above 2^30).
int64_t SliceSizeFromCode(int32_t Code);
// The stored code of SliceSize (0 for 200,000, else its base-2 logarithm).
uint16_t SliceSizeCode(int64_t SliceSize);
// A new sequence ID in 0..2147483646 from a generator seeded by getrandom.
uint32_t NewSequenceID();
// While the program's MD5 logging and the run's synthetic details are both
// on, writes Table as hex text into "<date time> <Name>" in the temporary
// folder; an empty or missing table writes nothing. A dump that fails is
// logged and never stops the copy it describes.
void DumpMD5Table(const std::string& Name, TDBByteArray* Table);
// The MD5 of Count bytes at Data into Out (16 bytes); any thread. False when
// the digest could not be made.
bool SliceMD5(const void* Data, size_t Count, uint8_t* Out);

// The checkpoint kind of a new upload at Now (local date-time) given the
// newest stored checkpoint (LastDate 0: none) and the profile's choices.
// Strategy and Interval are the numeric values of tCPStrategies and tDWMQY.
struct TCheckpointDecision {
  int32_t CPKind = 6;
  int32_t DesiredKind = 0;
  int32_t MaxDistanceDays = 36500;
};
TCheckpointDecision DecideCheckpointKindAt(TDateTime Now, TDateTime LastDate, int32_t LastKind, int32_t Strategy,
                                           int32_t Interval, bool BuildAllAgainstCheckpoints);

struct TPartialUpdateLogic {
  // MD5 table of the source file, 16 bytes per slice.
  std::unique_ptr<TDBByteArray> SrcMD5;
  // MD5 table of the base: read from the database, delivered by the remote
  // checksum service, or calculated from destination data.
  std::unique_ptr<TDBByteArray> DstMD5;
  // The tables of the left-hand and the right-hand file (SrcMD5 or DstMD5).
  TDBByteArray* LeftTable = nullptr;
  TDBByteArray* RightTable = nullptr;
  int32_t SliceCount = 0;
  int32_t MD5TableSize = 0;
  int64_t MD5SliceSize = 0;  // 0 = not chosen
  int64_t FileSize = 0;
  // The entry whose digests SrcMD5 holds (not owned).
  const TFileListEntry* LastEntry = nullptr;
  // Seconds waited so far for a remotely generated checksum file.
  std::atomic<int32_t> ChecksumWaitCount{0};
  uint32_t SeqID = 0;
  uint32_t SeqNum = 0;
  tSyncProfileRun* Profile = nullptr;  // not owned
  TFileCopyClass* Copier = nullptr;    // not owned
  int32_t CurrentSlice = 0;
  // CalcMD5 decides per slice whether it must be written (a base is used).
  bool CompareSlices = false;
  // The loaded table is the source's (a right-to-left copy against the
  // checksum service): the base's slices are read and digested to compare.
  bool CompareByReading = false;
  // Slice checksums of the file are made (partial updating in use).
  bool Active = false;
  bool ForceRecalc = false;
  bool KeepSrcMD5 = false;
  bool KeepDstMD5 = false;
  bool RemoteMD5Source = false;
  bool NoDstTable = false;
  bool WriteThisSlice = false;
  int32_t CPKind = 6;
  int32_t DesiredKind = 0;
  int32_t MaxDistanceDays = 36500;
  int32_t DependsOn = -1;
  WideString DependsOnPathName;
  TDateTime LastCheckpointDate = 0;
  int32_t LastCheckpointKind = 0;
  bool Disabled = false;
  bool ToRight = true;
  // Why partial updating is not used for the current file.
  std::string Reason;
  int32_t TransferredSlices = 0;
  int32_t SkippedSlices = 0;
  // One flag per written slice.
  std::unique_ptr<TDBBooleanArray> ChangedSlices;
  // The loaded checksum file, removed by the copier's clean-up.
  WideString WorkFileName;

  // Binds the state to a run and a copier; creates the tables.
  void Setup(tSyncProfileRun* AProfile, TFileCopyClass* ACopier);
  // Resets for a new file copied left to right when ToRight.
  void Init(bool AToRight);
  // The smallest power of two from 2048 up whose table fits 128 MiB.
  void ChooseSliceSize(int64_t AFileSize);
  // CPKind, DesiredKind and MaxDistanceDays from the profile's checkpoint
  // settings, now and the newest stored checkpoint.
  void DecideCheckpointKind();
  // Sets up the slice bookkeeping of one file; ChunkSize receives the slice
  // size when Active. Throws SoftException "MD5SliceSize=0" without a slice
  // size, "RemoteMD5Source but DstSize<0" for a remote table without a size.
  void PrepareForFile(int64_t& ChunkSize, int64_t DstSize, int64_t SrcSize);
  void CheckDestinationTable();
  // The digest of one slice (Offset, Count) into the source's table (or the
  // destination's with IsDst); WriteThisSlice says whether it must be
  // written. Limit is the destination's size. Throws "Read<>MD5SliceSize"
  // for a short slice other than the last.
  void CalcMD5(const void* Buffer, bool IsDst, int64_t Offset, int64_t Count, int64_t Limit);
  // CalcMD5 for a source slice whose digest was already made (Digest: 16
  // bytes).
  void UseSliceDigest(const uint8_t* Digest, int64_t Offset, int64_t Count, int64_t Limit);
  static bool MD5Equal(const uint8_t* A, const uint8_t* B);
  void SliceTransferred(int64_t Offset, int64_t Bytes);
  void SliceSkipped(int64_t Bytes);
  // SliceSkipped for Count slices of Bytes bytes in all.
  void SlicesSkipped(int32_t Count, int64_t Bytes);
  // The source digests of the part below UpToBefore (a multiple of the
  // slice size) read from Stream; false when the run was cancelled.
  bool ChecksumUpTo(tNxFile& Stream, uint8_t* Buffer, int64_t UpToBefore);
  // The start of the nearest written slice below Position (0 when none).
  int64_t PreviousWrittenSliceBefore(int64_t Position);
  void ResetChangedSlices();
  // ".i<SeqID>.n<SeqNum>[.o<DependsOn>].k<Kind>"; empty when not Active.
  void BuildVersionSuffix(WideString& Suffix, int32_t Kind) const;
  // Stores, keeps or deletes the file's MD5 table(s) in the database after
  // the entry was recorded with FileID.
  void UpdateStoredMD5s(TFileListEntry& Entry, int32_t FileID, bool Force, bool RightToLeft, bool LeftToRight,
                        const WideString& StoredPath);
  // Deletes the stored versions of the file just uploaded that are no longer
  // needed (none in a test run).
  void RemoveOldIncrementals(TFileListEntry& Entry, const WideString& PathName, const WideString& DestFolder,
                             int32_t VolIdx, tNxFolderTraverse* Traverser);
  // Releases the tables and texts.
  void Done();
  // Drops the bindings (the copier's end).
  void Finalize();

 private:
  // CalcMD5 with the digest made from Buffer, or Given when not null.
  void SliceDigest(const void* Buffer, const uint8_t* Given, bool IsDst, int64_t Offset, int64_t Count,
                   int64_t Limit);
  // The MD5s of the file Path (FileSize bytes) into SrcMD5; Changed is set
  // when its size or time moved away from Size and Time.
  bool CreateChecksums(const WideString& Path, int64_t Size, int64_t Time, bool& Changed);
  void UpdateStoredMD5sOnce(TFileListEntry& Entry, int32_t FileID, bool Force, bool LeftToRight,
                            const WideString& StoredPath);
};

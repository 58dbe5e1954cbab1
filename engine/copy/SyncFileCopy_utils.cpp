// Copier utility routines: a free destination name, transfer buffers sized
// for the speed limit, the destination's existence checked again just
// before writing.
#include <algorithm>
#include <string>

#include "engine/run/SyncProfileRunClass.h"
#include "engine/copy/SyncFileCopy.h"
#include "engine/profile/SharedSpeedLimits.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxMacControls_text.h"
#include "foundation/NxUtils_filequeries.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/PosixFile.h"

// Settles what the copier needs to know just before it writes: a destination name that is not
// taken, the size of the transfer buffer, whether the destination is there, and whether its older
// version is kept. Settings come from the run through Profile, which must be set.
// RecheckDestExists refreshes DestExists, and KeepsOlderVersion reads that field, so its answer is
// only as fresh as the last recheck. A changed DestPath makes the next recheck look again, since
// the path checked last is remembered.
void TFileCopyClass::MakeUniqueDestName() {
  tSyncProfileRun& Run = *Profile;
  const bool Remote = DestTraverser != nullptr && DestTraverser->IsRemote();
  const auto Exists = [&](const WideString& Path) {
    if (Remote) return DestTraverser->FileExists(Path, false, 0);
    return Run.PathExistsOnSide(Path, !CopyingLeftToRight);
  };
  if (!Exists(DestPath)) return;
  WideString Stamped = DestPath;
  // The time stamp is the source's, not the current time, so the same version of a file gives the
  // same stamped name. That name can therefore be taken too, and numbered names follow.
  AddFileTimeStampToName(Stamped, SourceTime, u'/', false);
  if (Stamped != DestPath && !Exists(Stamped)) {
    DestPath = Stamped;
    return;
  }
  WideString Folder, Base, Ext;
  SplitFileNameW(Remote ? u"/" + GetURLPathPart(DestPath) : DestPath, Folder, Base, Ext);
  if (!Folder.empty() && Folder.back() == u'/') Folder.pop_back();
  // A remote side is asked at most 99 times, a local one 999 times. If each candidate is taken,
  // DestPath keeps its old value.
  const int32_t Last = Remote ? 99 : 999;
  for (int32_t N = 1; N <= Last; ++N) {
    const WideString Candidate =
        NormalizePathW(Folder + u"/" + Base + u".$" + Utf8ToWide(std::to_string(N)) + u"$" + Ext);
    if (!Exists(Candidate)) {
      DestPath = Candidate;
      return;
    }
  }
}

double TFileCopyClass::EffectiveSpeedLimit() const {
  tSyncProfileRun& Run = *Profile;
  // The process's shared limits give the whole run's share (its copiers of
  // one direction are paced together, so the share is not divided again).
  if (ISharedSpeedLimits* Shared = SharedSpeedLimits()) {
    const double Limit = Shared->RunSpeedLimit(Run, Run.SpeedLimitObeyed());
    return Limit >= kNoSpeedLimit ? kNoSpeedLimit : ClampSpeedLimit(Limit);
  }
  if (!Run.SpeedLimitObeyed()) return kNoSpeedLimit;
  return ClampSpeedLimit(Run.SpeedLimit);
}

void TFileCopyClass::SetupBuffers() {
  // A copier other than the run's main one starts with the main copier's buffer size; 65,536 bytes
  // is the fallback.
  if (BufferSize == 0 && Profile && Profile->Copier && Profile->Copier.get() != this)
    BufferSize = Profile->Copier->BufferSize;
  if (BufferSize == 0) BufferSize = 65536;
  if (InitialBufferSize == 0) InitialBufferSize = BufferSize;
  ChunkSize = BufferSize;
  const double Limit = EffectiveSpeedLimit();
  const bool Limited = Limit > 0 && Limit < kNoSpeedLimit;
  // A limited copy moves a quarter second's worth per step (0.5 MB/s:
  // 131,072 bytes), within 1,024 bytes and 16 MiB.
  if (Limited) ChunkSize = std::min<int64_t>(static_cast<int64_t>(Limit * 262144.0), 16 << 20);
  ChunkSize = std::max<int64_t>(ChunkSize, 1024);
  // A limited copy needs a buffer of exactly one step, while an unlimited one also keeps a larger
  // buffer.
  const bool Keep = TransferBuffer && (Limited ? BufferSize == ChunkSize : BufferSize >= ChunkSize);
  if (!Keep) {
    // The old buffer goes before the new one is allocated, so the two never occupy memory
    // together.
    TransferBuffer.reset();
    TransferBuffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(ChunkSize));
    BufferSize = ChunkSize;
  }
}

void TFileCopyClass::RecheckDestExists() {
  tSyncProfileRun& Run = *Profile;
  SkipBecauseExists = false;
  // One local path is examined once; a remote destination is not examined here at all.
  if ((DestCheckDone && LastCheckedDest == DestPath) || DestIsRemote) return;
  if (Run.CheckExistenceDuringCopying || DeleteIdenticalSource) {
    const bool Before = DestExists;
    if (Run.CompareAgainDuringCopying || DeleteIdenticalSource) {
      int64_t Time = 0;
      const int64_t Size = GetFileSizeW(DestPath, &Time);
      DestExists = Size >= 0;
      // For action codes 9 to 12, or with an integrity check mode set, DestSize and DestTime keep
      // their earlier values.
      if (DestExists && Run.IntegrityCheckMode == 0 && !(ActionCode >= 9 && ActionCode <= 12)) {
        DestSize = Size;
        DestTime = Time;
      }
    } else {
      DestExists = Run.PathExistsOnSide(DestPath, !CopyingLeftToRight);
    }
    // A file that was there before counts as gone only after a second, direct query.
    if (Before && !DestExists) DestExists = FileExistsW(DestPath);
  }
  if (DestExists && Run.DontReplaceFiles) SkipBecauseExists = true;
  DestCheckDone = true;
  LastCheckedDest = DestPath;
}

void TFileCopyClass::HandleExistingDestForTraverser() {
  // The traverser goes on with the copier's destination object.
  if (!DestFile) {
    DestFile = CreateLocalFile();
    DestFile->FileName = DestPath;
  }
  (void)HandleDestFile(DestFile, true, false);
  if (VersionKeepFailed)
    throw SoftException("No older version could be kept of " + DisplayPathUTF8(DestPath) +
                        ", the file was not replaced");
}

bool TFileCopyClass::DirectionKeepsVersions() const {
  const tSyncProfileRun& Run = *Profile;
  // Copies to the left keep versions only while VersioningOnlyRight is off.
  return Run.KeepMultipleVersions && (CopyingLeftToRight || !Run.VersioningOnlyRight);
}

bool TFileCopyClass::KeepsOlderVersion() const { return DestExists && DirectionKeepsVersions(); }

// TdmSyncFTP_SecureBlackBox transfers: downloads from any offset, uploads
// from a block boundary at or below the resume offset, and partial updating
// that writes only the blocks whose slices differ and cuts a longer old file.
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/copy/SyncFileCopy.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/NxNiftyClasses_combiners.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/TnTClasses.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/backends/SyncFTP_SecureBlackBoxDM.h"

namespace {

constexpr int64_t kWritePiece = 32768;
constexpr size_t kReadPiece = 65536;

}  // namespace

void TdmSyncFTP_SecureBlackBox::FTPGetToStream(const std::string& RemoteName, TStream& Target, bool Resume) {
  const int64_t Block = DownloadBlockSize;
  if (Resume)
    Target.Seek(0, soEnd);
  else
    Target.SetPosition(0);
  DoWorkBegin(0, 0);
  const std::string Full = MakeFullPath(RemoteName);
  TSFTPFile File(sftp_open(Sftp(), Full.c_str(), O_RDONLY, 0));
  if (!File) RaiseSftpError("Cannot open " + Full);
  int64_t Offset = Target.Position();
  if (Offset > 0 && sftp_seek64(File.get(), static_cast<uint64_t>(Offset)) != SSH_OK)
    RaiseSftpError("Cannot resume " + Full);
  std::vector<char> Buffer(static_cast<size_t>(Block));
  for (;;) {
    if (Aborted) throw ENxFTPCanceled(WideToUtf8(txtOperationCanceled()));
    const ssize_t Count = sftp_read(File.get(), Buffer.data(), std::min(Buffer.size(), kReadPiece));
    // A failed read is an error, never a short file: the size check would
    // only notice it later, and the reason would be lost.
    if (Count < 0) RaiseSftpError("Read " + Full);
    if (Count == 0) break;
    Offset += Count;
    Target.WriteBuffer(Buffer.data(), Count);
    DoWork(0, Offset, 0);
  }
}

void TdmSyncFTP_SecureBlackBox::FTPGet(const std::string& RemoteName, const WideString& LocalName, bool Resume) {
  TTnTFileStream File(FileNameToMacForm(LocalName), Resume ? (fmOpenReadWrite | fmShareDenyWrite) : fmCreate);
  FTPGetToStream(RemoteName, File, Resume);
}

void TdmSyncFTP_SecureBlackBox::FTPPutFromFile(const WideString& LocalName, int64_t& ModificationTime,
                                               int64_t& CreationTime, const std::string& RemoteName,
                                               int64_t SourceSize, int64_t ResumeOffset, int64_t& ServerTime) {
  TTnTFileStream File(FileNameToMacForm(LocalName), fmOpenRead | fmShareDenyWrite);
  FTPPut(File, ModificationTime, CreationTime, RemoteName, SourceSize, ResumeOffset, ServerTime);
}

void TdmSyncFTP_SecureBlackBox::FTPPut(TStream& Source, int64_t&, int64_t&, const std::string& RemoteName,
                                       int64_t SourceSize, int64_t ResumeOffset, int64_t&) {
  const std::string Full = MakeFullPath(RemoteName);
  TFileCopyClass* Copy = GetFileCopy();
  TPartialUpdateLogic* PU = Copy ? &Copy->PartialUpdate : nullptr;
  int64_t Block = UploadBlockSize;
  const int64_t Configured = Block;
  DoWorkBegin(0, 0);
  int64_t DestinationSize = 0;
  const auto LogRun = [](const std::string& Line) {
    if (RunLogOpen()) (void)RunLog().WriteLn(Line);
  };
  if (PU && PU->Active) {
    try {
      DestinationSize = GetFileSize(RemoteName);
    } catch (const std::exception& E) {
      PU->Active = false;
      LogRun("Not using partial updating because the destination file size cannot be confirmed for " + Full);
      LogRun(std::string("Exception: ") + E.what());
      if (Owner) Owner->CheckConnection();
    }
    if (PU->Active && PU->MD5SliceSize >= DestinationSize) {
      PU->Active = false;
      LogRun("Not using partial updating because the destination file size cannot be confirmed: " + RemoteName);
    }
    if (PU->Active && LimitedServer && SourceSize < DestinationSize) {
      PU->Active = false;
      LogRun("Not using partial updating because this server does not support making files smaller.");
    }
  }
  if (PU) PU->PrepareForFile(Block, DestinationSize, SourceSize);
  const bool Partial = PU && PU->Active;
  int64_t Position = 0;
  if (!Partial) {
    Position = ResumeOffset > 0 ? ResumeOffset / Block * Block : 0;
    if (!FTPConnected()) FTPConnect(Connection.SocketTimeout, true, false);
    if (PU && PU->MD5SliceSize >= 512) PU->CurrentSlice = static_cast<int32_t>(Position / PU->MD5SliceSize);
  }
  Source.SetPosition(Position);
  std::vector<char> Buffer(static_cast<size_t>(Block));
  const auto ReadBlock = [&]() -> int64_t {
    errno = 0;
    const int64_t Count = Source.Read(Buffer.data(), Block);
    if (Count < 0) throw ENxFTPAccessDenied("CANNOT OPEN SOURCE FILE: " + std::string(std::strerror(errno)));
    return Count;
  };
  int64_t Count = ReadBlock();
  std::unique_ptr<TWriteCombiner> Combiner;
  if (Block < Configured) Combiner = std::make_unique<TWriteCombiner>(Configured);

  // The remote file: an existing one kept when writing into it, else made
  // or cut.
  TSFTPFile File;
  if (Position > 0 || Partial) File.reset(sftp_open(Sftp(), Full.c_str(), O_WRONLY, 0));
  if (!File) File.reset(sftp_open(Sftp(), Full.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
  if (!File) File.reset(sftp_open(Sftp(), Full.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  if (!File) {
    (void)sftp_unlink(Sftp(), Full.c_str());
    File.reset(sftp_open(Sftp(), Full.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  }
  if (!File) {
    if (!FTPConnected()) RaiseSftpError("Cannot open " + RemoteName);
    throw ENxFTPAccessDenied("Cannot open " + RemoteName);
  }
  const auto WriteAt = [&](const void* Data, int64_t Length, int64_t At) {
    if (sftp_seek64(File.get(), static_cast<uint64_t>(At)) != SSH_OK) RaiseSftpError("Write " + Full);
    const char* P = static_cast<const char*>(Data);
    while (Length > 0) {
      // Servers refuse packets above their limit (OpenSSH: 256 KiB in all)
      // by closing the connection: a block goes out in pieces.
      const size_t Piece = static_cast<size_t>(std::min<int64_t>(Length, kWritePiece));
      const ssize_t Written = sftp_write(File.get(), P, Piece);
      if (Written <= 0) RaiseSftpError("Write " + Full);
      P += Written;
      Length -= Written;
    }
  };
  const auto Flush = [&] {
    if (Combiner && Combiner->HasData()) {
      WriteAt(Combiner->GetDataBuffer(), Combiner->DataLength, Combiner->StartOffset);
      Combiner->Reset();
    }
  };
  bool Complete = false;
  int64_t SkippedEnd = 0;
  for (bool First = true;; First = false) {
    if (Aborted) throw ENxFTPCanceled(WideToUtf8(txtOperationCanceled()));
    if (!First) Count = ReadBlock();
    if (Count > 0) {
      bool Write = true;
      if (PU) {
        PU->CalcMD5(Buffer.data(), false, Position, Count, DestinationSize);
        Write = !Partial || PU->WriteThisSlice;
      }
      if (Write) {
        if (Combiner) {
          Combiner->AddData(Buffer.data(), Count, Position);
          if (Combiner->DataLength >= Configured) Flush();
        } else {
          WriteAt(Buffer.data(), Count, Position);
        }
        if (Partial) PU->SliceTransferred(Position, Count);
      } else {
        Flush();
        PU->SliceSkipped(Count);
        SkippedEnd = Position + Count;
      }
      Position += Count;
      DoWork(0, Position, SkippedEnd);
    }
    if (Count < Block) {
      Flush();
      Complete = true;
      break;
    }
  }
  // The close is what the server may report a failed write with.
  if (sftp_close(File.release()) != SSH_OK && Complete) RaiseSftpError("Close " + Full);
  if (Complete && Partial && SourceSize < DestinationSize) {
    if (LimitedServer) throw SoftException("Cannot truncate file with this server: " + ServerSoftware);
    sftp_attributes_struct A{};
    A.flags = SSH_FILEXFER_ATTR_SIZE;
    A.size = static_cast<uint64_t>(Position);
    // A file left longer than its source would pass for a good copy.
    if (sftp_setstat(Sftp(), Full.c_str(), &A) != SSH_OK) RaiseSftpError("Cannot truncate " + Full);
  }
}

// TdmSyncFTP_SecureBlackBox transfers: downloads from any offset, uploads
// from a block boundary at or below the resume offset, and partial updating
// that writes only the blocks whose slices differ and cuts a longer old file.
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <deque>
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
#include "remote/net/blcksock.h"

namespace {

// Pieces every server takes (writes) and serves (reads); a server that
// announces its limits gets pieces up to them.
constexpr size_t kWritePiece = 32768;
constexpr size_t kReadPiece = 65536;
constexpr uint64_t kLargestPiece = 4 * 1024 * 1024;
// Bytes asked for ahead of what has arrived, and written ahead of the
// server's acknowledgements.
constexpr size_t kReadWindow = 2 * 1024 * 1024;
constexpr size_t kWriteWindow = 2 * 1024 * 1024;

constexpr uint8_t kFxpWrite = 6;
constexpr uint8_t kFxpStatus = 101;
constexpr uint8_t kFxpExtended = 200;
constexpr uint8_t kFxpExtendedReply = 201;
constexpr uint32_t kChannelFailed = 0xFFFFFFFF;

void PutU32(char* P, uint32_t V) {
  for (int I = 3; I >= 0; --I, V >>= 8) P[I] = static_cast<char>(V & 0xFF);
}
uint32_t GetU32(const unsigned char* P) {
  return (uint32_t{P[0]} << 24) | (uint32_t{P[1]} << 16) | (uint32_t{P[2]} << 8) | P[3];
}
uint64_t GetU64(const unsigned char* P) { return (uint64_t{GetU32(P)} << 32) | GetU32(P + 4); }

// Reads exactly Length bytes of the channel; false when it broke.
bool ReadChannel(ssh_channel Channel, unsigned char* Data, size_t Length) {
  while (Length > 0) {
    const int N = ssh_channel_read(Channel, Data, static_cast<uint32_t>(Length), 0);
    if (N <= 0) return false;
    Data += N;
    Length -= static_cast<size_t>(N);
  }
  return true;
}

// One extended request the library has no call for (Name with its string
// arguments), sent and answered on the session's channel; only while no
// other request is outstanding on it. The reply's type (0 when the channel
// broke or the reply was not this request's) and what follows its id.
struct TSftpReply {
  uint8_t Type = 0;
  std::vector<unsigned char> Body;
};
TSftpReply ExtendedRequest(sftp_session Sftp, const std::string& Name, const std::vector<std::string>& Args) {
  std::string Packet(9, '\0');
  const auto PutString = [&](const std::string& Text) {
    char Length[4];
    PutU32(Length, static_cast<uint32_t>(Text.size()));
    Packet.append(Length, 4);
    Packet += Text;
  };
  const uint32_t Id = ++Sftp->id_counter;
  Packet[4] = static_cast<char>(kFxpExtended);
  PutU32(Packet.data() + 5, Id);
  PutString(Name);
  for (const std::string& A : Args) PutString(A);
  PutU32(Packet.data(), static_cast<uint32_t>(Packet.size() - 4));
  TSftpReply Reply;
  for (size_t Sent = 0; Sent < Packet.size();) {
    const int N = ssh_channel_write(Sftp->channel, Packet.data() + Sent, static_cast<uint32_t>(Packet.size() - Sent));
    if (N <= 0) return Reply;
    Sent += static_cast<size_t>(N);
  }
  unsigned char Head[4];
  if (!ReadChannel(Sftp->channel, Head, 4)) return Reply;
  const uint32_t Length = GetU32(Head);
  if (Length < 5 || Length > 65536) return Reply;
  std::vector<unsigned char> Data(Length);
  if (!ReadChannel(Sftp->channel, Data.data(), Length) || GetU32(Data.data() + 1) != Id) return Reply;
  Reply.Type = Data[0];
  Reply.Body.assign(Data.begin() + 5, Data.end());
  return Reply;
}

// The largest power of two not above Limit, within [Floor, kLargestPiece].
size_t PieceWithin(uint64_t Limit, size_t Floor) {
  size_t Piece = Floor;
  while (Piece * 2 <= std::min(Limit, kLargestPiece)) Piece *= 2;
  return Piece;
}

// The writes of one open file, sent without waiting for each status: up to
// kWriteWindow bytes are in flight and their statuses are taken as they come
// (in any order, as the protocol allows). The library waits for a status
// after every write, which leaves the line idle for a round trip per piece.
// While writes are in flight nothing else may run on the session (the
// library's reader would take their replies), so the owner finishes the pipe
// before any other request; the destructor finishes it too.
// Write and Finish return false once a write was refused or the channel
// broke; Status then holds the server's code, or kChannelFailed.
class TSftpWritePipe {
 public:
  explicit TSftpWritePipe(sftp_file File) : file_(File) {}
  ~TSftpWritePipe() { (void)Finish(); }
  TSftpWritePipe(const TSftpWritePipe&) = delete;
  TSftpWritePipe& operator=(const TSftpWritePipe&) = delete;

  bool Write(const char* Data, size_t Length, uint64_t At) {
    while (Status == 0 && !pending_.empty() && inFlight_ + Length > kWriteWindow) TakeOne();
    if (Status != 0) return false;
    const ssh_string Handle = file_->handle;
    const size_t HandleLength = ssh_string_len(Handle);
    const size_t Header = 4 + 1 + 4 + 4 + HandleLength + 8 + 4;
    packet_.resize(Header + Length);
    char* P = packet_.data();
    const uint32_t Id = ++file_->sftp->id_counter;
    PutU32(P, static_cast<uint32_t>(packet_.size() - 4));
    P[4] = static_cast<char>(kFxpWrite);
    PutU32(P + 5, Id);
    PutU32(P + 9, static_cast<uint32_t>(HandleLength));
    std::memcpy(P + 13, ssh_string_data(Handle), HandleLength);
    P += 13 + HandleLength;
    PutU32(P, static_cast<uint32_t>(At >> 32));
    PutU32(P + 4, static_cast<uint32_t>(At));
    PutU32(P + 8, static_cast<uint32_t>(Length));
    std::memcpy(P + 12, Data, Length);
    for (size_t Sent = 0; Sent < packet_.size();) {
      const int N = ssh_channel_write(file_->sftp->channel, packet_.data() + Sent,
                                      static_cast<uint32_t>(packet_.size() - Sent));
      if (N <= 0) {
        Status = kChannelFailed;
        return false;
      }
      Sent += static_cast<size_t>(N);
    }
    pending_.push_back({Id, Length});
    inFlight_ += Length;
    return true;
  }
  // Waits for every status still due.
  bool Finish() {
    while (Status != kChannelFailed && !pending_.empty()) TakeOne();
    return Status == 0;
  }
  uint32_t Status = 0;

 private:
  bool ReadExact(unsigned char* Data, size_t Length) { return ReadChannel(file_->sftp->channel, Data, Length); }
  // One status; a refused write keeps its code, a broken channel ends all.
  void TakeOne() {
    unsigned char Head[4];
    if (!ReadExact(Head, 4)) return Broken();
    const uint32_t Length = GetU32(Head);
    if (Length < 9 || Length > 65536) return Broken();
    reply_.resize(Length);
    if (!ReadExact(reply_.data(), Length)) return Broken();
    const uint32_t Id = GetU32(reply_.data() + 1);
    const auto It = std::find_if(pending_.begin(), pending_.end(), [&](const auto& E) { return E.first == Id; });
    if (reply_[0] != kFxpStatus || It == pending_.end()) return Broken();
    inFlight_ -= It->second;
    pending_.erase(It);
    const uint32_t Code = GetU32(reply_.data() + 5);
    if (Code != SSH_FX_OK && Status == 0) Status = Code;
  }
  void Broken() {
    Status = kChannelFailed;
    pending_.clear();
    inFlight_ = 0;
  }

  sftp_file file_;
  std::deque<std::pair<uint32_t, size_t>> pending_;  // id, bytes
  size_t inFlight_ = 0;
  std::vector<char> packet_;
  std::vector<unsigned char> reply_;
};

}  // namespace

void TdmSyncFTP_SecureBlackBox::ReadServerLimits() {
  writePiece_ = kWritePiece;
  readPiece_ = kReadPiece;
  posixRename_ = sftp_extension_supported(Sftp(), "posix-rename@openssh.com", "1") != 0;
  if (sftp_extension_supported(Sftp(), "limits@openssh.com", "1") == 0) return;
  const TBusy Busy(*this);
  const TSftpReply Reply = ExtendedRequest(Sftp(), "limits@openssh.com", {});
  if (Reply.Type == 0) RaiseSftpError("Limits of the server");
  // max-packet-length, max-read-length, max-write-length, max-open-handles;
  // a limit of 0 is none. A write packet carries its handle and offsets too.
  if (Reply.Type != kFxpExtendedReply || Reply.Body.size() < 32) return;
  const uint64_t Packet = GetU64(Reply.Body.data());
  const uint64_t Read = GetU64(Reply.Body.data() + 8);
  const uint64_t Write = GetU64(Reply.Body.data() + 16);
  const uint64_t PacketRoom = Packet > 1024 ? Packet - 1024 : 0;
  const auto Smaller = [](uint64_t A, uint64_t B) { return A == 0 ? B : B == 0 ? A : std::min(A, B); };
  if (const uint64_t W = Smaller(Write, PacketRoom); W >= kWritePiece) writePiece_ = PieceWithin(W, kWritePiece);
  if (const uint64_t R = Smaller(Read, PacketRoom); R >= kReadPiece)
    readPiece_ = static_cast<size_t>(std::min(R, kLargestPiece));
  TBlockSocket::LogText("SFTP pieces: write " + std::to_string(writePiece_) + ", read " + std::to_string(readPiece_) +
            (posixRename_ ? ", renames replace" : ""));
}

bool TdmSyncFTP_SecureBlackBox::ReplaceFile(const std::string& OldName, const std::string& NewName) {
  if (!posixRename_) return false;
  const TBusy Busy(*this);
  const std::string From = MakeFullPath(OldName);
  const std::string To = MakeFullPath(NewName);
  writtenPath_.clear();
  const TSftpReply Reply = ExtendedRequest(Sftp(), "posix-rename@openssh.com", {From, To});
  if (Reply.Type == 0) RaiseSftpError("Rename " + From + " to " + To);
  if (Reply.Type != kFxpStatus || Reply.Body.size() < 4) {
    Sftp()->errnum = SSH_FX_BAD_MESSAGE;
    RaiseSftpError("Rename " + From + " to " + To);
  }
  const uint32_t Code = GetU32(Reply.Body.data());
  if (Code == SSH_FX_OK) return true;
  Sftp()->errnum = static_cast<int>(Code);
  RaiseSftpError("Rename " + From + " to " + To);
}

void TdmSyncFTP_SecureBlackBox::FTPGetToStream(const std::string& RemoteName, TStream& Target, bool Resume) {
  const TBusy Busy(*this);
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
  // Reads are pipelined: up to a window of requests is in flight, so the
  // line is never idle for a round trip per piece. With the listed size the
  // pieces up to it are asked for at once, the last one cut at it, and one
  // more behind it finds the end of the file: a file as listed costs one
  // request per piece and one for its end. Without it the window starts
  // small (most files are short and a request past the end costs a reply)
  // and doubles with every full piece.
  const size_t ReadPiece = readPiece_;
  const size_t MaxInFlight =
      std::max<size_t>(1, std::max<size_t>(kReadWindow, static_cast<size_t>(DownloadBlockSize)) / ReadPiece);
  int64_t Listed = ListedDownloadSize;
  std::deque<std::pair<int, size_t>> Pending;  // request id, bytes asked for
  int64_t Asked = Offset;                      // where the next request reads
  bool EndAsked = false;                       // the request behind the listed size is out
  size_t Window = 2;
  std::vector<char> Buffer(ReadPiece);
  // Takes every reply still due, so that none stays queued in the session
  // (after a failure they are left: the session is closed or replaced).
  // The library answers every read after an end of file with 0 unread; a
  // seek clears that mark, and the next request is placed by a seek anyway.
  const auto Drain = [&] {
    for (; !Pending.empty(); Pending.pop_front()) {
      (void)sftp_seek64(File.get(), static_cast<uint64_t>(Offset));
      (void)sftp_async_read(File.get(), Buffer.data(), ReadPiece, static_cast<uint32_t>(Pending.front().first));
    }
  };
  for (;;) {
    while (Pending.size() < (Listed >= 0 ? MaxInFlight : Window) && !(Listed >= 0 && EndAsked)) {
      size_t Length = ReadPiece;
      if (Listed >= 0 && Asked < Listed)
        Length = static_cast<size_t>(std::min<int64_t>(Listed - Asked, static_cast<int64_t>(ReadPiece)));
      else
        EndAsked = true;
      const int Id = sftp_async_read_begin(File.get(), static_cast<uint32_t>(Length));
      if (Id < 0) RaiseSftpError("Read " + Full);
      Pending.emplace_back(Id, Length);
      Asked += static_cast<int64_t>(Length);
    }
    if (Aborted) throw ENxFTPCanceled(WideToUtf8(txtOperationCanceled()));
    const auto [Id, Length] = Pending.front();
    Pending.pop_front();
    const int Count = sftp_async_read(File.get(), Buffer.data(), ReadPiece, static_cast<uint32_t>(Id));
    // A failed read is an error, never a short file: the size check would
    // only notice it later, and the reason would be lost.
    if (Count < 0) RaiseSftpError("Read " + Full);
    if (Count == 0) {
      Drain();
      break;
    }
    Offset += Count;
    Busy.Moved(Count);
    Target.WriteBuffer(Buffer.data(), Count);
    DoWork(0, Offset, 0);
    // A file longer than listed is read on as one of unknown size (the size
    // check decides about it).
    if (Listed >= 0 && Offset > Listed) Listed = -1;
    if (static_cast<size_t>(Count) == Length) {
      if (Listed < 0) Window = std::min(Window * 2, MaxInFlight);
      continue;
    }
    // A short piece: the requests behind it asked from the wrong place.
    // They are taken and dropped, and reading goes on from where this one
    // ended, which the server answers with the end of the file or with more.
    Drain();
    if (sftp_seek64(File.get(), static_cast<uint64_t>(Offset)) != SSH_OK) RaiseSftpError("Read " + Full);
    Asked = Offset;
    EndAsked = false;
    Window = 1;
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
  const TBusy Busy(*this);
  const std::string Full = MakeFullPath(RemoteName);
  // The file CreateIfAbsent made for this name, if it did.
  TSFTPFile Created;
  if (createdPath_ == Full) Created = std::move(created_);
  created_.reset();
  createdPath_.clear();
  writtenPath_.clear();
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
  int64_t Count = 0;
  try {
    Count = ReadBlock();
  } catch (const ENxFTPAccessDenied&) {
    // An unreadable source leaves no remote file behind.
    if (Created) {
      Created.reset();
      (void)sftp_unlink(Sftp(), Full.c_str());
    }
    throw;
  }
  std::unique_ptr<TWriteCombiner> Combiner;
  if (Block < Configured) Combiner = std::make_unique<TWriteCombiner>(Configured);

  // The remote file: an existing one kept when writing into it, else made
  // or cut.
  TSFTPFile File;
  if (Position > 0 || Partial) {
    Created.reset();
    File.reset(sftp_open(Sftp(), Full.c_str(), O_WRONLY, 0));
  }
  // The file holds what this upload writes, and only that, unless an old
  // one is written into.
  const bool Fresh = !File;
  if (!File) File = std::move(Created);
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
  TSftpWritePipe Pipe(File.get());
  const auto PipeFailed = [&] {
    if (Pipe.Status != kChannelFailed) Sftp()->errnum = static_cast<int>(Pipe.Status);
    RaiseSftpError("Write " + Full);
  };
  const auto WriteAt = [&](const void* Data, int64_t Length, int64_t At) {
    const char* P = static_cast<const char*>(Data);
    while (Length > 0) {
      // Servers refuse packets above their limit (OpenSSH: 256 KiB in all)
      // by closing the connection: a block goes out in pieces.
      const size_t Piece = static_cast<size_t>(std::min<int64_t>(Length, static_cast<int64_t>(writePiece_)));
      if (!Pipe.Write(P, Piece, static_cast<uint64_t>(At))) PipeFailed();
      P += Piece;
      At += static_cast<int64_t>(Piece);
      Length -= static_cast<int64_t>(Piece);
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
  // Every write's status is in before the close; the close is what the
  // server may report a failed write with too.
  if (!Pipe.Finish() && Complete) PipeFailed();
  if (sftp_close(File.release()) != SSH_OK && Complete) RaiseSftpError("Close " + Full);
  // The server took every write of a file made for this upload: its size
  // is known without asking.
  if (Complete && Fresh) {
    writtenPath_ = Full;
    writtenSize_ = Position;
  }
  if (Complete && Partial && SourceSize < DestinationSize) {
    if (LimitedServer) throw SoftException("Cannot truncate file with this server: " + ServerSoftware);
    sftp_attributes_struct A{};
    A.flags = SSH_FILEXFER_ATTR_SIZE;
    A.size = static_cast<uint64_t>(Position);
    // A file left longer than its source would pass for a good copy.
    if (sftp_setstat(Sftp(), Full.c_str(), &A) != SSH_OK) RaiseSftpError("Cannot truncate " + Full);
  }
}

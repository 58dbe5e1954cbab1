// TdmSyncFTP_Base: construction, the default answers of the operations few
// back-ends provide, the connection recovery, the status and progress links
// to the owning traverser, and the readability check of upload sources.
#include "remote/backends/SyncFTP_BaseDM.h"

#include <algorithm>
#include <vector>

#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/NxFolderTraverse.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_settings.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/net/blcksock.h"

// Supplies the behaviour that the remote back-ends share and the fallbacks for operations a
// back-end does not provide, which raise EAbstractError. Status and progress calls are passed to
// the owning traverser, and without an Owner these notices are dropped, so a back-end can also
// work alone. The size queries all end in GetFileInfo, and FTPRecover reconnects through the
// back-end's own FTPConnected and FTPConnect.
thread_local TRunThread* CurrentRunThread = nullptr;

namespace {

// A whole number (optional sign, digits only); Fallback otherwise.
int32_t WholeNumber(const std::string& Text, int32_t Fallback) {
  const std::string T = TrimWhite(Text);
  size_t I = (!T.empty() && (T[0] == '-' || T[0] == '+')) ? 1 : 0;
  // At most nine digits are accepted, so std::stoi cannot overflow: 999999999 still fits into 32
  // bits. A sign alone gives Fallback, as does "12a" in the loop below.
  if (I >= T.size() || T.size() - I > 9) return Fallback;
  for (size_t J = I; J < T.size(); ++J)
    if (T[J] < '0' || T[J] > '9') return Fallback;
  return std::stoi(T);
}

}  // namespace

TdmSyncFTP_Base::TdmSyncFTP_Base() {
  MinRecursionLevel = WholeNumber(ReadSettingsString("MinRecursionLevel", "Main"), 0);
}

TdmSyncFTP_Base::~TdmSyncFTP_Base() = default;

void RaiseHttpFailure(const std::string& Text, int32_t Status, int32_t SocketError) {
  // A Status above 0 means the server answered, so the HTTP status decides the failure kind.
  // Otherwise no reply came and the socket error decides.
  ENxFTPError E(Text, Status > 0 ? HttpStatusKind(Status) : SocketFailureKind(SocketError));
  E.ReplyCode = Status;
  throw E;
}

void TdmSyncFTP_Base::FTPList(const std::string&, bool, bool, const std::string&, const std::string&) {
  throw EAbstractError();
}

int64_t TdmSyncFTP_Base::GetFileSize(const std::string& Name) {
  TDateTime Time = 0;
  // GetFileSize calls GetFileSizeAndTime, which calls GetFileInfo. A back-end that overrides only
  // GetFileInfo therefore answers all three.
  return GetFileSizeAndTime(Name, Time);
}

int64_t TdmSyncFTP_Base::GetFileSizeAndTime(const std::string& Name, TDateTime& Time) {
  bool IsFolder = false;
  return GetFileInfo(Name, Time, IsFolder);
}

int64_t TdmSyncFTP_Base::GetFileInfo(const std::string&, TDateTime&, bool&) { throw EAbstractError(); }

TMD5 TdmSyncFTP_Base::GetRemoteMD5(const std::string&) { throw EAbstractError(); }

void TdmSyncFTP_Base::FTPRecover() {
  const bool Connected = FTPConnected();
  TBlockSocket::LogText(std::string("TdmSyncFTP_Base.FTPRecover: FTPConnected=") + (Connected ? "TRUE" : "FALSE"));
  if (Connected) return;
  tSyncProfileRun* Profile = GetProfile();
  // The scope must live until FTPConnect returns, so that cancelling the profile run can reach the
  // sockets of the reconnect. Without a profile there is no flag to watch.
  TSocketCancelScope CancelScope(Profile ? Profile->GetCancelFlagPtr() : nullptr);
  // The attempt is made with a 20-second timeout and as unattended, so a recovery in the middle of
  // a run does not stop at a question.
  FTPConnect(20000, true, false);
  TBlockSocket::LogText("TdmSyncFTP_Base.FTPRecover: after FTPConnect call");
}

void TdmSyncFTP_Base::DoStatus(const WideString& Text, bool Flag) {
  TBlockSocket::LogText("Status: " + WideToUtf8(Text));
  if (Owner) Owner->StatusNotice(Text, Flag);
}

void TdmSyncFTP_Base::DoWork(uint8_t Mode, int64_t Count, int64_t Second) {
  if (Owner) Owner->WorkNotice(Mode, Count, Second);
}

void TdmSyncFTP_Base::DoWorkBegin(uint8_t, int64_t Value) {
  if (Owner) Owner->WorkBeginNotice(Value);
}

// Null without an Owner, and also when the Owner has no profile; callers have to test the result.
tSyncProfileRun* TdmSyncFTP_Base::GetProfile() const { return Owner ? Owner->Profile : nullptr; }

TFileCopyClass* TdmSyncFTP_Base::GetFileCopy() const { return Owner ? Owner->FileCopy : nullptr; }

// Reads up to 100000 bytes as a trial, so a locked or damaged source shows up before the upload
// starts. An empty stream passes.
void TdmSyncFTP_Base::CheckSourceStreamReadable(TStream& Stream) {
  const int64_t Remembered = Stream.Position();
  const int64_t Size = Stream.Size();
  const int64_t Count = std::min<int64_t>(100000, Size);
  if (Count <= 0) return;
  // Steps back when too little is left to read: with size 150000 and position 100000 only 50000
  // bytes remain, so reading starts at 50000. The position found on entry is restored after a
  // successful read.
  if (Size - Remembered < Count) Stream.SetPosition(Size - Count);
  std::vector<char> Buffer(static_cast<size_t>(Count));
  if (Stream.Read(Buffer.data(), Count) != Count)
    throw ENxFTPAccessDenied("CANNOT OPEN SOURCE FILE: " + LastErrorTextEx("", "", 0, false));
  Stream.SetPosition(Remembered);
}

void TdmSyncFTP_Base::AutomaticNamesAreUTF8() {
  constexpr int32_t kNamesUTF8 = 0x0001, kNamesLatin1 = 0x0080;
  // A character set already chosen, UTF-8 or Latin-1, is kept. Otherwise the flag is set both here
  // and in the traverser's settings, so the two agree.
  if (Settings.Flags & (kNamesUTF8 | kNamesLatin1)) return;
  Settings.Flags |= kNamesUTF8;
  if (Owner) Owner->Settings.Flags |= kNamesUTF8;
}

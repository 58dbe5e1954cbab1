// TdmSyncFTP_Synapse: parameters and login with features, folder changes,
// listings, file operations, transfers with progress, times, MD5, the error
// texts of RaiseAnError and the check of TLS certificates the TLS layer
// refused.
#include "remote/backends/SyncFTP_SynapseDM.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "filesystem/UiServices.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxAnsiStringUtils_search.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_paths.h"
#include "platform/Socket.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/net/synacode.h"

namespace {

void ThreadLog(const std::string& Text) { TBlockSocket::LogText(Text); }

// The match is case-sensitive and knows no word limits: "MD5" is also found inside "XMD5", which
// is why GetRemoteMD5 looks at the character in front of it.
bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// 1 has no case of its own and, like any unknown number, ends at LT_all.
TSSLType SSLTypeOf(int32_t Version) {
  switch (Version) {
    case 0:
      return LT_SSLv2;
    case 2:
      return LT_SSLv3;
    case 3:
      return LT_TLSv1;
    default:
      return LT_all;
  }
}

// 32 hexadecimal digits as 16 bytes; empty otherwise.
TMD5 DigestFromHex(const std::string& Text) {
  if (Text.size() != 32) return {};
  TMD5 Out;
  // Two digits make one byte, the high one first: "7f" gives 7 * 16 + 15 = 127.
  for (size_t I = 0; I < 32; I += 2) {
    int Value = 0;
    for (size_t J = I; J < I + 2; ++J) {
      const char C = Text[J];
      const int Nibble = C >= '0' && C <= '9'   ? C - '0'
                         : C >= 'a' && C <= 'f' ? C - 'a' + 10
                         : C >= 'A' && C <= 'F' ? C - 'A' + 10
                                                : -1;
      // One bad character discards the bytes gathered so far, so a caller only has to test for
      // empty and never sees part of a digest.
      if (Nibble < 0) return {};
      Value = Value * 16 + Nibble;
    }
    Out.push_back(static_cast<uint8_t>(Value));
  }
  return Out;
}

// Routes a socket's status event elsewhere for its lifetime.
class StatusRoute {
 public:
  // The old handler is copied before the body replaces it, so the destructor can put it back on
  // every way out, exceptions included. Only a reference to the socket is kept: it must outlive
  // this object.
  StatusRoute(TBlockSocket& Socket, THookSocketStatus Route) : socket_(Socket), saved_(Socket.OnStatus) {
    socket_.OnStatus = std::move(Route);
  }
  ~StatusRoute() { socket_.OnStatus = saved_; }
  StatusRoute(const StatusRoute&) = delete;
  StatusRoute& operator=(const StatusRoute&) = delete;

 private:
  TBlockSocket& socket_;
  THookSocketStatus saved_;
};

// Sets the owner's ListingDownloadActive and the Incoming flag for a listing.
class ListingFlags {
 public:
  // Owner may be null. The destructor sets both flags to false instead of restoring what they
  // were, so two of these must not be nested for the same owner.
  ListingFlags(tNxFTPFolderTraverse* Owner, bool& Incoming) : owner_(Owner), incoming_(Incoming) {
    if (owner_) owner_->ListingDownloadActive = true;
    incoming_ = true;
  }
  ~ListingFlags() {
    if (owner_) owner_->ListingDownloadActive = false;
    incoming_ = false;
  }
  ListingFlags(const ListingFlags&) = delete;
  ListingFlags& operator=(const ListingFlags&) = delete;

 private:
  tNxFTPFolderTraverse* owner_;
  bool& incoming_;
};

}  // namespace

// The handlers capture this and stay on the client's sockets, so they hold only while the object
// keeps its address. The data socket reports its status here for good; the control socket does so
// only while RunListing routes it.
TdmSyncFTP_Synapse::TdmSyncFTP_Synapse() : FTPClient(std::make_unique<TFTPSend>()) {
  auto Verify = [this](TCustomSSL* Ssl) { return VerifyPeer(*Ssl); };
  FTPClient->Sock().SSL().OnVerifyCert = Verify;
  FTPClient->DSock().SSL().OnVerifyCert = Verify;
  FTPClient->DSock().OnStatus = [this](TBlockSocket*, THookSocketReason Reason, const std::string& Value) {
    DataSocketStatus(Reason, Value);
  };
}

TdmSyncFTP_Synapse::~TdmSyncFTP_Synapse() {
  try {
    // MightBeConnected is tested first so that an object that never logged in does not log
    // FTPConnected's "not connected" lines. Whatever the logout throws ends here, because an
    // exception leaving a destructor would end the program.
    if (MightBeConnected && FTPConnected()) FTPDisconnect();
  } catch (...) {
  }
}

void TdmSyncFTP_Synapse::FTPSetParameters(const std::string&, const std::string& Host, const std::string& User,
                                          const std::string& Password, const std::string&, int32_t TimeoutMs,
                                          const TFTPSettings& NewSettings, bool NewExclusiveAccess, bool&) {
  // Nothing is sent to the server here: the values are stored in the client and used by the log-in
  // that follows.
  ExclusiveAccess = NewExclusiveAccess;
  Settings = NewSettings;
  TFTPSend& C = *FTPClient;
  // Mode 1 sets all three switches, mode 2 leaves out FullSSL, a higher mode sets TLSonData alone,
  // and 0 or less clears them all. They are assigned in every case, so a client used before keeps
  // nothing of its earlier mode.
  C.TLSonData = Settings.SecurityMode > 0;
  C.AutoTLS = Settings.SecurityMode == 1 || Settings.SecurityMode == 2;
  C.FullSSL = Settings.SecurityMode == 1;
  if (Settings.SecurityMode > 0) {
    C.Sock().SSL().SSLType = SSLTypeOf(Settings.SSLVersion);
    C.DSock().SSL().SSLType = SSLTypeOf(Settings.SSLVersion);
    if (!Settings.ClientCertificate.empty() && ClientCertificates.IndexOfName(Settings.ClientCertificate) > 0)
      throw SoftException("Client Certificates Not Supported By FTP Method 1");
  }
  C.TargetHost = Host;
  C.UserName = User;
  C.Password = Password;
  C.Timeout = TimeoutMs;
  // A port below 1 counts as not set and becomes 21, the standard FTP control port.
  C.TargetPort = std::to_string(Settings.Port < 1 ? 21 : Settings.Port);
  C.PassiveMode = Settings.Passive;
  C.BinaryMode = !Settings.ASCII;
}

void TdmSyncFTP_Synapse::FTPConnect(int32_t, bool, bool) {
  // What an earlier session learned about refused commands need not hold for this one, so the
  // commands are tried again. MightBeConnected stays false until the log-in has succeeded; if
  // Login raises, FTPConnected therefore reports no connection.
  TimestampCmdFailed = false;
  TimeQueryFailed = false;
  MachineListingFailed = false;
  MachineLookFailed = false;
  CurrentFolder.clear();
  MightBeConnected = false;
  ThreadLog("TdmSyncFTP_Synapse.FTPConnect, set MightBeConnected:=false");
  // A cancel of the profile ends the log-in's waits (the connect's
  // TSocketCancelScope): a server that accepts and never answers would
  // otherwise hold it for the whole time-out.
  if (!FTPClient->Login()) RaiseAnError("FTPClient.Login");
  ThreadLog("TdmSyncFTP_Synapse.FTPConnect, set MightBeConnected:=true");
  MightBeConnected = true;
  ServerGreeting = FTPClient->GreetingText();
  IsFritzBox = Contains(ServerGreeting, "FRITZ!Box");

  FeatureText.clear();
  try {
    // FEAT is optional: a refusal or an exception leaves FeatureText empty, the log-in still
    // counts, and the methods that look for a feature find none.
    const int32_t Code = FTPClient->FTPCommand("FEAT");
    if (Code == 200 || Code == 211) {
      std::vector<std::string> Lines;
      for (int32_t I = 0; I < FTPClient->FullResult.Count(); ++I)
        Lines.push_back(TrimWhite(FTPClient->FullResult.Strings(I)));
      // The lines become one comma text, in which an entry may stand in quotes. ListsByMachine and
      // GetRemoteMD5 search for exactly these commas and quotes, so a change of this format must
      // be followed there.
      FeatureText = JoinCommaText(Lines);
    }
  } catch (const std::exception&) {
  }
  // A server that lists UTF8 uses UTF-8 names (RFC 2640), also when it
  // refuses "OPTS UTF8 ON".
  if (Contains(FeatureText, "UTF8") && !IsFritzBox && (Settings.Flags & (0x0080 | 0x2000)) == 0) {
    try {
      (void)FTPClient->FTPCommand("OPTS UTF8 ON");
    } catch (const std::exception&) {
    }
    Settings.Flags |= 0x0001;
    // The owner holds settings of its own, so the bit has to be set there too or the two would
    // disagree about the names' encoding.
    if (Owner) Owner->Settings.Flags |= 0x0001;
  }
}

void TdmSyncFTP_Synapse::FTPDisconnect() {
  // Cleared before the logout, so the object already counts as disconnected if Logout raises.
  MightBeConnected = false;
  ThreadLog("TdmSyncFTP_Synapse.FTPDisconnect, set MightBeConnected:=false");
  if (FTPClient && FTPClient->Sock().Socket() >= 0) FTPClient->Logout();
}

bool TdmSyncFTP_Synapse::FTPConnected() {
  // This looks at local state only and sends nothing. A connection the server has dropped can
  // still pass as connected until a command fails on it.
  const bool Result = MightBeConnected && FTPClient && FTPClient->Sock().Socket() >= 0;
  if (!Result) {
    ThreadLog(std::string("TdmSyncFTP_Synapse.FTPConnected = false! MightBeConnected=") +
              (MightBeConnected ? "TRUE" : "FALSE") + ", Assigned(FTPClient)=" + (FTPClient ? "TRUE" : "FALSE"));
    if (FTPClient) ThreadLog("FTPClient.Sock.Socket=" + std::to_string(FTPClient->Sock().Socket()));
  }
  return Result;
}

std::string TdmSyncFTP_Synapse::FTPCurrentDir() { return FTPClient->GetCurrentDir(); }

void TdmSyncFTP_Synapse::FTPChangeDir(const std::string& Folder) {
  CheckPoint("SynFTPChD");
  // The folder last set is remembered to save a round trip. This relies on all folder changes
  // going through this method; a change made directly on the client would make the skip wrong.
  if (CurrentFolderValid && Folder == CurrentFolder) {
    CheckPoint("Skipped");
    return;
  }
  if (!Folder.empty()) {
    if (!FTPClient->ChangeWorkingDir(Folder)) RaiseAnError("ChangeWorkingDir(" + Folder + ")");
    // Stored only after the server has agreed, since RaiseAnError throws; a refused change keeps
    // the old value. A relative name is joined to the current folder: "b" in "/a" gives "/a/b".
    CurrentFolder = Folder[0] == '/' ? Folder : JoinPath(CurrentFolder, Folder, "/");
  } else {
    // An empty name stands for the root folder.
    if (CurrentFolder == "/") {
      CheckPoint("Skipped");
      return;
    }
    if (!FTPClient->ChangeWorkingDir("/")) RaiseAnError("ChangeWorkingDir(/)");
    CurrentFolder = "/";
  }
  CurrentFolderValid = true;
  CheckPoint("SynFTPChDX");
}

void TdmSyncFTP_Synapse::FTPListDirectory(const std::string& Path, int32_t, bool ListFlag, bool, bool KeepListMode) {
  ListFolderTree(Path, ListFlag, KeepListMode, false, 0);
}

void TdmSyncFTP_Synapse::FTPList(const std::string& Path, bool, bool Append, const std::string& Prefix,
                                 const std::string& ListCommand) {
  // A name mask needs the listing command ("MLSD" lists whole folders).
  if (Path.empty() && ListsByMachine() && ListByMachine(Append, Prefix)) return;
  // Also reached when ListByMachine has just given up: the same folder is then listed once more
  // with the listing command, and the caller does not notice the refusal.
  if (!RunListing(Path, true, RecursiveRequested, ListCommand, "FTP LIST " + Path)) RaiseAnError("FTPClient.List");
  // Taken before the copy, because it marks where the new items will start. With 40 items present
  // and Append set it is 40, and TakeExactTimes leaves those 40 alone.
  const size_t First = Append && Listing ? Listing->Items.size() : 0;
  CopyListItems(FTPClient->FtpList, Append, {}, Prefix);
  TakeExactTimes(First);
}

bool TdmSyncFTP_Synapse::RunListing(const std::string& Path, bool Parse, bool Recursive, const std::string& Command,
                                    const std::string& Shown) {
  {
    // For the length of the listing the control socket's events are handled like those of the data
    // socket. The enclosing block ends before the result is used, so handler and flags are back in
    // place by then, also after a failure.
    StatusRoute Route(FTPClient->Sock(), [this](TBlockSocket*, THookSocketReason Reason, const std::string& Value) {
      DataSocketStatus(Reason, Value);
    });
    ListingFlags Flags(Owner, Incoming);
    ReadCount = 0;
    startPosition_ = 0;
    const bool Listed = FTPClient->List(Path, false, Parse, Recursive, Command);
    // Tested before Listed, so that a listing cut short is raised as incomplete and not reported
    // as a plain failure. Taken as whole, it would make the files it lacks look absent.
    if (FTPClient->ListingTruncated) throw ENxFTPIncomplete("FTP Listing Truncated");
    if (!Listed) return false;
  }
  // Some replies report success and mention the cut only in their text.
  if (Contains(FTPClient->ResultString, "truncated")) throw ENxFTPIncomplete("FTP Listing Truncated");
  if (EnsureThreadLogFile()) {
    ThreadLog(Shown);
    ThreadLog(FTPClient->DataStream.DataString());
    ThreadLog(FTPClient->FullResult.Text());
  }
  return true;
}

bool TdmSyncFTP_Synapse::ListsByMachine() const {
  // The modes that send "LS" or the profile's own command keep it.
  const int32_t Mode = Settings.ListCommand;
  if (MachineListingFailed || Mode == 3 || Mode == 4 || Mode == 5) return false;
  // "MLST type*;size*;modify*;...": the facts given without asking.
  const size_t At = FeatureText.find("MLST ");
  if (At == std::string::npos) return false;
  const size_t End = FeatureText.find_first_of(",\"", At);
  // The semicolon put in front lets the first fact match like the others: "MLST
  // type*;size*;modify*;perm;" becomes ";type*;size*;modify*;perm;". The star marks a fact the
  // server sends by default; without it on all three the answer is false, because no command here
  // asks for more facts.
  std::string Facts = ";" + FeatureText.substr(At + 5, End == std::string::npos ? std::string::npos : End - At - 5);
  for (char& C : Facts) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Contains(Facts, ";type*;") && Contains(Facts, ";size*;") && Contains(Facts, ";modify*;");
}

bool TdmSyncFTP_Synapse::ListByMachine(bool Append, const std::string& Prefix) {
  if (!RunListing({}, false, false, "MLSD", "FTP MLSD " + CurrentFolder)) {
    // 500 and 502 say that the server does not know or support the command, so MLSD is given up
    // for the session. Any other failure concerns this folder and is raised, which leaves MLSD in
    // use for the next one.
    if (FTPClient->ResultCode != 500 && FTPClient->ResultCode != 502) RaiseAnError("FTPClient.List");
    ThreadLog("MLSD refused (" + FTPClient->ResultString + "): folders are listed with LIST");
    MachineListingFailed = true;
    return false;
  }
  TFTPList& Parsed = FTPClient->FtpList;
  // RunListing was told not to parse, so the raw text is handed to the list here and read by the
  // machine format's own rules.
  Parsed.Lines.SetText(FTPClient->DataStream.DataString());
  if (!Parsed.ParseMachineLines()) {
    ThreadLog("MLSD listing not understood: folders are listed with LIST");
    MachineListingFailed = true;
    return false;
  }
  // One folder's names: none may hold "/".
  RecursiveRequested = false;
  CopyListItems(Parsed, Append, {}, Prefix);
  return true;
}

namespace {

// "213 YYYYMMDDHHMMSS[.sss]": the time as the server gives it; false for
// any other reply.
bool ParseTimeReply(const std::string& Reply, TDateTime& Time) {
  // 18 is the four characters of "213 " plus 14 digits, so the loops below cannot run past the
  // end. What follows the digits is ignored: "213 20240229123005.250" gives 29 February 2024,
  // 12:30:05.
  if (Reply.size() < 18 || Reply.compare(0, 4, "213 ") != 0) return false;
  int32_t Field[6] = {};
  const int32_t Width[6] = {4, 2, 2, 2, 2, 2};
  size_t At = 4;
  for (int I = 0; I < 6; ++I) {
    for (int32_t J = 0; J < Width[I]; ++J, ++At) {
      if (Reply[At] < '0' || Reply[At] > '9') return false;
      Field[I] = Field[I] * 10 + (Reply[At] - '0');
    }
  }
  TDateTime Date = 0, Day = 0;
  // Digits alone do not make a date: month 13 is turned down here. Time is written only after both
  // parts have passed, so a false result leaves the caller's value as it was.
  if (!TryEncodeDate(Field[0], Field[1], Field[2], Date) || !TryEncodeTime(Field[3], Field[4], Field[5], 0, Day))
    return false;
  Time = Date + Day;
  return true;
}

// A name that "MDTM" would read as a time to set ("20240101120000 x").
bool ReadsAsTimeCommand(const std::string& Name) {
  // The length is tested first, which makes reading position 14 valid.
  if (Name.size() < 15 || Name[14] != ' ') return false;
  for (size_t I = 0; I < 14; ++I)
    if (Name[I] < '0' || Name[I] > '9') return false;
  return true;
}

}  // namespace

// Replaces the listed times of the files from First onwards by those MDTM gives. It is an
// improvement only: a file whose question fails keeps its listed time.
void TdmSyncFTP_Synapse::TakeExactTimes(size_t First) {
  if (TimeQueryFailed || !Listing || !Contains(FeatureText, "MDTM")) return;
  std::vector<size_t> Asked;
  for (size_t I = First; I < Listing->Items.size(); ++I) {
    const TIdFTPListItem& Item = Listing->Items[I];
    if (Item.ItemType == ditFile && !ReadsAsTimeCommand(Item.FileName)) Asked.push_back(I);
  }
  // The questions go out kTimeQueryWindow at a time, their answers read in
  // turn: a round trip per window instead of one per file.
  for (size_t At = 0; At < Asked.size() && !TimeQueryFailed; At += kTimeQueryWindow) {
    const size_t End = std::min(Asked.size(), At + kTimeQueryWindow);
    std::vector<std::string> Commands;
    for (size_t K = At; K < End; ++K) Commands.push_back("MDTM " + Listing->Items[Asked[K]].FileName);
    const bool Answered = FTPClient->FTPCommands(Commands, [&](size_t K, int32_t Code) {
      // After a refusal the answers still due are read and left alone.
      if (TimeQueryFailed) return;
      // K counts within the window and Asked holds positions in the listing, so the answer belongs
      // to Asked[At + K]. With At = 10 and K = 2 that is the thirteenth file asked about, wherever
      // folders stand between.
      TIdFTPListItem& Item = Listing->Items[Asked[At + K]];
      TDateTime Time = 0;
      // A refusal such as 550 concerns one file and the questions go on. Only the codes for an
      // unsupported command, or no reply code at all, end them.
      if (Code == 213 && ParseTimeReply(FTPClient->ResultString, Time)) {
        // The frame of the listing's times: the listing offset applies to
        // both, and the time-zone probe measures it on these times.
        Item.ModifiedDate = Time;
        Item.TimeExact = true;
      } else if (Code == 500 || Code == 502 || Code == 504 || Code <= 0) {
        TimeQueryFailed = true;  // not offered after all: ask no more
      }
    });
    if (!Answered) TimeQueryFailed = true;
  }
}

TdmSyncFTP_Synapse::TOneFileQuery TdmSyncFTP_Synapse::OneFileQuery() const {
  // The features are known once logged in (FTPConnect forgets them before
  // the log-in and reads them anew after it); a connection lost since
  // keeps them, and the query then raises as not connected.
  if (FeatureText.empty()) return kNoOneFileQuery;
  // Where folders are listed by MLSD, a single file is asked for by MLST or not at all: once MLST
  // is refused, SIZE and MDTM do not take its place.
  if (ListsByMachine()) return MachineLookFailed ? kNoOneFileQuery : kMachineLook;
  return Contains(FeatureText, "MDTM") && !TimeQueryFailed ? kSizeAndTimeQuery : kNoOneFileQuery;
}

int64_t TdmSyncFTP_Synapse::GetFileSizeAndTime(const std::string& Name, TDateTime& Time) {
  CheckConnected();
  const TOneFileQuery Query = OneFileQuery();
  if (Query == kNoOneFileQuery) throw ENxFTPError("No time of one file can be asked of this server: " + Name);
  if (Query == kMachineLook) {
    const int32_t Code = FTPClient->FTPCommand("MLST " + Name);
    // Noted before RaiseAnError throws, so that the next OneFileQuery no longer offers this way.
    if (Code == 500 || Code == 502) MachineLookFailed = true;
    if (Code != 250) RaiseAnError("MLST(" + Name + ")");
    // "250-...", the facts after one blank, "250 ...".
    const TStringList& Lines = FTPClient->FullResult;
    // The first and last lines are the reply's frame and are skipped: of three lines only the
    // middle one is read.
    for (int32_t I = 1; I + 1 < Lines.Count(); ++I) {
      const std::string& Line = Lines.Strings(I);
      if (Line.empty() || Line[0] != ' ') continue;
      TFTPListRec Rec;
      bool Listed = false;
      if (!TFTPList::ParseMachineLine(Line.substr(1), Rec, Listed) || !Listed) break;
      // The size and time of a folder or a link would be mistaken for those of a file.
      if (Rec.Directory || !Rec.LinkTarget.empty()) throw ENxFTPError("MLST(" + Name + "): not a file");
      Time = Rec.FileTime;
      return Rec.FileSize;
    }
    throw ENxFTPError("MLST(" + Name + "): the reply was not understood");
  }
  // The listing leaves such a name its listed time: neither is asked.
  if (ReadsAsTimeCommand(Name)) throw ENxFTPError("MDTM would read the name as a time to set: " + Name);
  (void)FTPClient->SetType(true);
  // The binary type is set first because SIZE answers for the current transfer type; in ASCII a
  // server may refuse or count converted line ends. The reply code has to be checked before MDTM
  // replaces it.
  const int64_t Size = FTPClient->FileSize(Name);
  if (FTPClient->ResultCode != 213) RaiseAnError("SIZE(" + Name + ")");
  if (Size < 0) throw ENxFTPError("SIZE(" + Name + "): the reply was not understood");
  const int32_t Code = FTPClient->FTPCommand("MDTM " + Name);
  if (Code == 500 || Code == 502 || Code == 504) TimeQueryFailed = true;
  if (Code != 213) RaiseAnError("MDTM(" + Name + ")");
  if (!ParseTimeReply(FTPClient->ResultString, Time))
    throw ENxFTPError("MDTM(" + Name + "): the reply was not understood");
  return Size;
}

void TdmSyncFTP_Synapse::CheckConnected() {
  // Only the local handle is tested. A connection lost at the far end passes here and shows in the
  // command that follows.
  if (FTPClient->Sock().Socket() < 0) throw ENxFTPNotConnected("Not connected.");
}

void TdmSyncFTP_Synapse::DeleteFile(const std::string& Name) {
  CheckConnected();
  if (!FTPClient->DeleteFile(Name)) RaiseAnError("DeleteFile(" + Name + ")");
}

void TdmSyncFTP_Synapse::CreateDir(const std::string& Name) {
  CheckConnected();
  if (!FTPClient->CreateDir(Name)) RaiseAnError("CreateDir(" + Name + ")");
}

void TdmSyncFTP_Synapse::DeleteDir(const std::string& Name) {
  CheckConnected();
  if (!FTPClient->DeleteDir(Name)) RaiseAnError("DeleteDir(" + Name + ")");
}

void TdmSyncFTP_Synapse::RenameFile(const std::string& OldName, const std::string& NewName) {
  CheckConnected();
  if (!FTPClient->RenameFile(OldName, NewName)) RaiseAnError("RenameFile(" + OldName + "," + NewName + ")");
}

bool TdmSyncFTP_Synapse::ReplaceFile(const std::string& OldName, const std::string& NewName) {
  // After one failed attempt this returns false without asking the server, so the caller needs
  // another way to replace the file.
  if (renameOverRefused_) return false;
  CheckConnected();
  if (FTPClient->RenameFile(OldName, NewName)) return true;
  // Set before the raise, as RaiseAnError does not return; that is also why no return value
  // follows it.
  renameOverRefused_ = true;
  RaiseAnError("RenameFile(" + OldName + "," + NewName + ")");
}

int64_t TdmSyncFTP_Synapse::GetFileSize(const std::string& Name) {
  (void)FTPClient->SetType(true);
  // Unlike GetFileSizeAndTime, this does not raise on a refused SIZE: the client's result goes to
  // the caller, who must check it.
  return FTPClient->FileSize(Name);
}

void TdmSyncFTP_Synapse::FTPGetToStream(const std::string& RemoteName, TStream& Target, bool Resume) {
  CheckConnected();
  // These fields steer DataSocketStatus and must be set before the transfer moves its first byte.
  // Incoming makes the read count the reported one, and a resume starts at the size already
  // present in the target.
  TransferStartPending = true;
  ReadCount = 0;
  Incoming = true;
  startPosition_ = Resume ? Target.Size() : 0;
  DoWorkBegin(0, 0);
  if (!Resume) Target.SetPosition(0);
  if (!FTPClient->RetrieveFile(RemoteName, Resume, Target)) RaiseAnError("FTPClient.RetrieveFile");
}

void TdmSyncFTP_Synapse::FTPGet(const std::string& RemoteName, const WideString& LocalName, bool Resume) {
  CheckConnected();
  int64_t Size = -1;
  {
    // A resume opens the existing file and keeps its content, while fmCreate starts with an empty
    // one. If the transfer raises, nothing here deletes the part already written.
    TTnTFileStream File(LocalName, Resume ? fmOpenReadWrite : fmCreate);
    FTPGetToStream(RemoteName, File, Resume);
    Size = File.Size();
    ThreadLog("FTPGet to " + WideToUtf8(LocalName) + " complete, size=" + std::to_string(Size));
  }
  // The stream has been closed by the end of its block, so this is the size of the finished file.
  ThreadLog(WideToUtf8(LocalName) + " closed, size on disk:" + std::to_string(GetFileSizeW(LocalName)));
}

void TdmSyncFTP_Synapse::FTPPut(TStream& Source, int64_t&, int64_t&, const std::string& RemoteName, int64_t,
                                int64_t ResumeOffset, int64_t&) {
  CheckConnected();
  TransferStartPending = true;
  WriteCount = 0;
  Incoming = false;
  // Zero and negative offsets both mean a transfer from the start. On a resume the source's
  // position is left to StoreFile, which gets the offset.
  startPosition_ = ResumeOffset > 0 ? ResumeOffset : 0;
  DoWorkBegin(0, 0);
  bool Ok = false;
  if (ResumeOffset > 0) {
    Ok = FTPClient->StoreFile(RemoteName, true, ResumeOffset, Source);
  } else {
    Source.SetPosition(0);
    Ok = FTPClient->StoreFile(RemoteName, false, 0, Source);
  }
  if (!Ok) RaiseAnError("StoreFile");
}

void TdmSyncFTP_Synapse::FTPPutFromFile(const WideString& LocalName, int64_t& ModificationTime, int64_t& CreationTime,
                                        const std::string& RemoteName, int64_t SourceSize, int64_t ResumeOffset,
                                        int64_t& ServerTime) {
  CheckConnected();
  // Exclusive access keeps other programs from opening the file during the upload; otherwise they
  // may go on reading and writing it.
  TTnTFileStream File(LocalName, fmOpenRead | (ExclusiveAccess ? fmShareExclusive : fmShareDenyNone));
  FTPPut(File, ModificationTime, CreationTime, RemoteName, SourceSize, ResumeOffset, ServerTime);
}

void TdmSyncFTP_Synapse::FTPAbort() {
  CheckPoint("TdmSyncFTP_Synapse.FTPAbort");
  FTPClient->Abort();
}

void TdmSyncFTP_Synapse::SetTimeout(int32_t Ms) {
  // Values under one second are raised to 1000 ms here; FTPSetParameters takes its time-out as
  // given.
  if (FTPClient) FTPClient->Timeout = std::max(Ms, 1000);
}

void TdmSyncFTP_Synapse::DataSocketStatus(THookSocketReason Reason, const std::string& Value) {
  // Adds the bytes of one event to a running count. A count of 0 marks the first event and starts
  // the progress: resumed at 1000 with a first event of "500", the count goes from 0 to 1000 and
  // then to 1500, which is reported. For a listing, with no start pending, it begins at 0.
  auto Counted = [&](int64_t& Count, bool Report) {
    if (Count == 0) {
      if (TransferStartPending) {
        DoWorkBegin(1, startPosition_);
        TransferStartPending = false;
        Count = startPosition_;
      } else {
        DoWorkBegin(1, 0);
      }
    }
    int64_t Bytes = 0;
    // A value that is not a number, or is too large, counts as 0 bytes and does not break off the
    // transfer.
    try {
      Bytes = std::stoll(Value);
    } catch (const std::exception&) {
    }
    Count += Bytes;
    if (Report) DoWork(1, Count, 0);
  };
  switch (Reason) {
    case HR_ReadCount:
      // Both directions are counted, but only the one that Incoming names is reported as progress.
      Counted(ReadCount, Incoming);
      break;
    case HR_WriteCount:
      Counted(WriteCount, !Incoming);
      break;
    case HR_Wait:
      DoStatus(u"Waiting: " + Utf8ToWide(Value), true);
      break;
    default:
      break;
  }
  // Runs for every event, including those ignored above, so messages are also handled during a
  // long transfer.
  DoProcessMessages();
}

TCanSetTimestamp TdmSyncFTP_Synapse::CanSetTimestamp() {
  // Tested first, so a server that names a way to set times stays at cstDefinitely even after a
  // failure. One that lists plain MDTM is worth a try until a try has failed.
  if (Contains(FeatureText, "MDTM YYYYMMDDHHMMSS") || Contains(FeatureText, "MFMT")) return cstDefinitely;
  if (!TimestampCmdFailed && Contains(FeatureText, "MDTM")) return cstMight;
  return TimestampCmdFailed ? cstNotAtAll : cstNot;
}

bool TdmSyncFTP_Synapse::SetTimestamp(const std::string& Name, int64_t ModificationTime, int64_t) {
  // Only cstNotAtAll stops the attempt. With cstNot, where no feature was listed, MDTM is still
  // tried once, and its failure leads to cstNotAtAll.
  if (CanSetTimestamp() == cstNotAtAll) return false;
  bool Ok = false;
  try {
    // The source's time to the second, rounded down (as the listing of a
    // server that keeps whole seconds shows it): rounding up would date the
    // copy after its source, and a two-way run would take it as changed.
    // Only a time within a millisecond below a second (a date-time's
    // rounding, 12:00:04.9999999) counts as that second.
    const int64_t Ticks = ModificationTime - 116444736000000000LL + 10000LL;
    // Ticks counts 100 ns units from 1970, one millisecond added: 4.9999999 s is 49,999,999 +
    // 10,000 = 50,009,999 and gives 5, while 4.5 s stays 4. Division cuts towards zero, so a time
    // before 1970 needs one more taken off: -5,000,000 gives 0 - 1 = -1.
    const time_t Seconds = static_cast<time_t>(Ticks / 10000000LL - (Ticks % 10000000LL < 0 ? 1 : 0));
    std::tm Parts{};
    char Buffer[32] = {};
    // The text is in UTC, as these commands expect. A time that cannot be converted returns false
    // without setting TimestampCmdFailed, since the server has refused nothing.
    if (::gmtime_r(&Seconds, &Parts) == nullptr || std::strftime(Buffer, sizeof Buffer, "%Y%m%d%H%M%S", &Parts) == 0)
      return false;
    const std::string Text = Buffer;
    const std::string Command = (Contains(FeatureText, "MFMT") ? "MFMT " : "MDTM ") + Text + " " + Name;
    const int32_t Code = FTPClient->FTPCommand(Command);
    Ok = Code == 213 || Code == 253;
  } catch (const std::exception&) {
    Ok = false;
  }
  if (!Ok) TimestampCmdFailed = true;
  return Ok;
}

bool TdmSyncFTP_Synapse::SwitchPassiveMode() {
  // Settings.Passive is not changed, so the next FTPSetParameters brings back the profile's mode.
  FTPClient->PassiveMode = !FTPClient->PassiveMode;
  return true;
}

bool TdmSyncFTP_Synapse::SupportsRemoteMD5() { return Contains(FeatureText, "MD5"); }

TMD5 TdmSyncFTP_Synapse::GetRemoteMD5(const std::string& RemoteName) {
  std::string Command;
  // In the comma text a command of its own follows a comma or an opening quote. Searching for that
  // keeps the "MD5" inside "XMD5" from selecting the wrong command.
  if (Contains(FeatureText, ",MD5") || Contains(FeatureText, "\"MD5"))
    Command = "MD5 " + RemoteName;
  else if (Contains(FeatureText, "XMD5"))
    Command = "XMD5 \"" + RemoteName + "\"";
  // An empty command is caught before anything is sent. Any reply from 200 to 299 is accepted: 251
  // / 100 is 2.
  if (Command.empty() || FTPClient->FTPCommand(Command) / 100 != 2) throw ENxFTPError("MD5 error");
  const std::string& Line = FTPClient->ResultString;
  const size_t Blank = Line.find(' ');
  const std::string Rest = TrimWhite(Blank == std::string::npos ? Line : Line.substr(Blank + 1));
  TMD5 Digest = DigestFromHex(Rest);
  // Two replies are understood: the code followed by the digest alone, and the code, a file name
  // and the digest as last word. If neither fits, the result is empty and the caller must treat
  // the digest as unknown.
  if (Digest.empty()) {
    // The reply of the MD5 extension names the file before the digest.
    const size_t Last = Rest.find_last_of(' ');
    if (Last != std::string::npos) Digest = DigestFromHex(Rest.substr(Last + 1));
  }
  return Digest;
}

// Every path ends in a throw, and callers rely on that by having no code for the failed case. Call
// it directly after the failure, because it reads the reply and socket errors the client still
// holds.
void TdmSyncFTP_Synapse::RaiseAnError(const std::string& Context) {
  TFTPSend& C = *FTPClient;
  while (C.FullResult.Count() > 0 && C.FullResult.Strings(C.FullResult.Count() - 1).empty())
    C.FullResult.Delete(C.FullResult.Count() - 1);
  std::string Message;
  if (C.FullResult.Count() > 0) {
    Message = "FTP Error (";
    for (int32_t I = 0; I < C.FullResult.Count(); ++I) Message += C.FullResult.Strings(I) + "\r\n";
    Message += ") ";
  }
  // Read before the socket is closed below, since closing could change it. Without reply lines the
  // client's result code says nothing about this failure, so 0 is used.
  const int32_t SocketError = C.Sock().LastError();
  const int32_t ReplyCode = C.FullResult.Count() > 0 ? C.ResultCode : 0;
  if (SocketError != 0) {
    Message += TBlockSocket::FailureText(SocketError, C.TargetHost + ":" + C.TargetPort);
    CheckPoint(Message);
    try {
      CheckPoint("Closing Socket");
      C.Sock().CloseConnection();
      CheckPoint("Socket Closed");
      ThreadLog("TdmSyncFTP_Synapse.RaiseAnError, Context=" + Context +
                " / closed socket, set MightBeConnected:=false");
      // After a socket error the session cannot go on, and FTPConnected has to say so.
      MightBeConnected = false;
    } catch (const std::exception& E) {
      CheckPoint(std::string("Ex:") + E.what());
    }
  }
  const int32_t DataError = C.DSock().LastError();
  if (DataError != 0)
    Message += std::string(Message.empty() ? "" : "; ") + "data connection: " +
               TBlockSocket::DescribeFailure(DataError, {}) + " (Data Socket Error " + std::to_string(DataError) + ")";
  if (Message.empty()) Message = "Unspecified FTP Error";
  // A server that echoes the password must not carry it into a log.
  if (C.Password.size() >= 3) ReplaceAll(Message, C.Password, "***");
  ThreadLog("TdmSyncFTP_Synapse.RaiseAnError, Context=" + Context + " / " + Message);
  Message = NowTimeStr() + " " + Context + ": " + Message;
  CheckPoint("SynX:" + Message);
  // The class and kind tell the retry rules what happened, the reply code
  // what the server said; neither depends on names the text may quote.
  if (SocketError == SockError::TimedOut) throw ENxFTPReadTimeout(Message);
  if (SocketError != 0) throw ENxFTPSocketError(Message, SocketFailureKind(SocketError));
  // "530 Not logged in" to the log-in: the user name or password refused.
  if (ReplyCode == 530 && Context == "FTPClient.Login") throw ENxFTPRefused(TFailureKind::fkRefusedLogin, Message);
  TFailureKind Kind = TFailureKind::fkServerError;
  // The server's reply outranks the data socket: with reply 550 and a data error together, 550
  // decides the kind and the data error appears only in the text.
  if (ReplyCode > 0)
    Kind = FtpReplyKind(ReplyCode);
  else if (DataError != 0)
    Kind = SocketFailureKind(DataError);
  ENxFTPError E(Message, Kind);
  E.ReplyCode = ReplyCode;
  throw E;
}

bool TdmSyncFTP_Synapse::VerifyPeer(TCustomSSL& Ssl) {
  const std::string Fingerprint = FormatFingerprint(Ssl.GetCertFingerprintSHA256());
  // The certificate accepted before passes without another question, so data connections that show
  // the same one do not ask again. The test for empty keeps a missing fingerprint from matching
  // when nothing has been accepted yet.
  if (!AcceptedCertificate.empty() && Fingerprint == AcceptedCertificate) return true;
  const std::string Dump = Ssl.GetCertInfo();
  ThreadLog("Certificate: " + Dump);
  TStringList Lines;
  Lines.SetText(Dump);
  // Ten lines or fewer are too little to present, and the certificate is refused without asking.
  if (Lines.Count() <= 10) return false;
  std::string Status = Ssl.GetVerifyCertText();
  if (Status.empty()) Status = "Certificate verification error";
  const std::string& Host = FTPClient->TargetHost;
  const std::string URL = BracketedHost(Host) + ":" + FTPClient->TargetPort;
  const bool Ok = ParseCertificateText(URL, Lines.CommaText(), Fingerprint, Status, true,
                                       FormatFingerprint(Ssl.GetCertFingerprintSHA1()));
  // Only an accepted certificate is remembered; after a refusal the next connection goes through
  // the whole check again.
  if (Ok) AcceptedCertificate = Fingerprint;
  return Ok;
}

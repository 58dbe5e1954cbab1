// A back-end over a folder tree in memory for the tests of the traverser and
// the recursive listing: listing texts per folder, folders that cannot be
// entered, the commands it was given, and capability answers the test sets.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/NxUtils_paths.h"
#include "remote/backends/SyncFTP_BaseDM.h"
#include "remote/net/ftpsend.h"

class FakeBackEnd : public TdmSyncFTP_Base {
 public:
  // Listing texts by absolute folder: Plain answers the plain commands,
  // Recursive the recursive ones. A folder without a recursive text answers
  // a recursive command with "FTP Listing Truncated"; one without a plain
  // text fails with a 550 reply.
  std::map<std::string, std::string> Plain;
  std::map<std::string, std::string> Recursive;
  std::set<std::string> Unenterable;
  bool TruncateEverything = false;
  std::vector<std::string> Commands;
  TCanSetTimestamp Timestamps = cstNot;
  bool Switches = false;
  bool Folders = true;  // false: a back-end without folders (an object store)
  std::set<std::string> UnknownSizes;  // names listed without a size
  // Names whose removal the server refuses ("550 Permission denied").
  std::set<std::string> RefusedDeletes;

  void FTPList(const std::string&, bool, bool Append, const std::string& Prefix, const std::string& Command) override {
    Commands.push_back("LIST " + (Command.empty() ? std::string("LIST") : Command) + " " + CurrentFolder);
    if (TruncateEverything) throw ENxFTPIncomplete("FTP Listing Truncated");
    const std::map<std::string, std::string>& Texts = RecursiveRequested ? Recursive : Plain;
    const auto It = Texts.find(CurrentFolder);
    if (It == Texts.end()) {
      if (RecursiveRequested) throw ENxFTPIncomplete("FTP Listing Truncated");
      throw ENxFTPError("FTP Error (550 No such folder) ");
    }
    TFTPList Parsed;
    Parsed.Lines.SetText(It->second);
    Parsed.ParseLines(RecursiveRequested);
    CopyListItems(Parsed, Append, {}, Prefix);
    for (TIdFTPListItem& I : Listing->Items)
      if (UnknownSizes.count(I.FileName)) I.Size = -1;
  }
  TIdFTPListItems* DirectoryListing() override { return Listing.get(); }
  void FTPChangeDir(const std::string& Folder) override {
    const std::string Target =
        Folder.empty() ? "/" : NormalizePath(Folder[0] == '/' ? Folder : JoinPath(CurrentFolder, Folder, "/"), '/');
    Commands.push_back("CWD " + Folder);
    if (Unenterable.count(Target)) throw ENxFTPError("FTP Error (550 " + Folder + ": Permission denied) ");
    CurrentFolder = Target;
  }
  void FTPListDirectory(const std::string& Path, int32_t, bool ListFlag, bool, bool KeepListMode) override {
    ListFolderTree(Path, ListFlag, KeepListMode, false, 0);
  }
  void FTPSetParameters(const std::string&, const std::string&, const std::string&, const std::string&,
                        const std::string&, int32_t, const TFTPSettings& S, bool, bool&) override {
    Settings = S;
  }
  void FTPConnect(int32_t, bool, bool) override {
    MightBeConnected = true;
    CurrentFolder = "/";
  }
  void FTPDisconnect() override { MightBeConnected = false; }
  bool FTPConnected() override { return MightBeConnected; }
  std::string FTPCurrentDir() override { return CurrentFolder; }
  void DeleteFile(const std::string& Name) override {
    if (!RefusedDeletes.count(Name)) return;
    ENxFTPError E("FTP Error (550 " + Name + ": Permission denied) ", FtpReplyKind(550));
    E.ReplyCode = 550;
    throw E;
  }
  void CreateDir(const std::string&) override {}
  void DeleteDir(const std::string&) override {}
  void RenameFile(const std::string&, const std::string&) override {}
  void FTPGetToStream(const std::string&, TStream&, bool) override {}
  void FTPGet(const std::string&, const WideString&, bool) override {}
  void FTPPut(TStream&, int64_t&, int64_t&, const std::string&, int64_t, int64_t, int64_t&) override {}
  void FTPPutFromFile(const WideString&, int64_t&, int64_t&, const std::string&, int64_t, int64_t, int64_t&) override {}
  void FTPAbort() override {}
  int32_t GetBlockSize() override { return 32768; }
  void SetTimeout(int32_t) override {}
  bool ListingTimesExact() override { return false; }
  TCanSetTimestamp CanSetTimestamp() override { return Timestamps; }
  bool SwitchPassiveMode() override { return Switches; }
  bool SupportsFolders() override { return Folders; }
};

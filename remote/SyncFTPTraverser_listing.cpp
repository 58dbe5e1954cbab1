// Remote folder listing of tNxFTPFolderTraverse: FindFirst with its retries,
// reconnects, server dialects (masks ignored, the other listing mode) and the
// mapping of failures to result codes, and the enumeration of flat and
// recursive listings with the folder index and the conversion of listed times.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/profile/SyncProfileBaseClass_descriptions.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/Basics.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_winapi.h"
#include "foundation/WideMasks.h"
#include "remote/SyncFTPTraverser.h"
#include "platform/MainThread.h"
#include "remote/SyncFTPTraverser_internal.h"
#include "remote/net/blcksock.h"

using namespace ftptrav;

namespace {

// FillEntry's answer for an item that gives no entry. FillEntry leaves ListingCursor where it is
// in that case, so NextListed has to step past the item itself. The value stays inside NextListed
// and is not a result code for callers.
constexpr int32_t kSkipItem = -1;


// Names compare with the process's case rule (case-sensitive on Linux).
WideString FoldCase(const WideString& Text) { return CaseSensitiveMode.load() ? Text : WideUpperCase(Text); }

// "//a/b" becomes "a/b". An empty text, or one made of slashes alone, gives an empty result, which
// the folder code below reads as the root.
WideString WithoutLeadingSlashes(WideString Text) {
  const size_t First = Text.find_first_not_of(u'/');
  return First == WideString::npos ? WideString() : Text.substr(First);
}

// A Text shorter than Start does not match, because compare then sees only the shorter part. Case
// counts here, so the index lookups fold both sides first.
bool StartsWith(const WideString& Text, const WideString& Start) { return Text.compare(0, Start.size(), Start) == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Listing

// The state of one FindFirst: its arguments and what the retries learn.
struct tNxFTPFolderTraverse::TListingCall {
  WideString Path;
  std::string Shown;  // the path as the logs show it
  uint32_t Attr = 0;
  int32_t Attempt = 1;
  // Not the number of tries, which comes from RetryLimit(). FindFirstFetch only asks whether this
  // is above 1: a value of 1 keeps it from retrying general failures and from waiting for another
  // round.
  int32_t MaxAttempts = 1;
  bool KeepListMode = false;
  bool PathIsAbsolute = false;
  bool NoRecursiveListing = false;
  WideString Folder;
  WideString Mask;
  // The mask before GetTheListing clears it or changes its blanks, with "*" already turned into
  // empty. Empty therefore means that the whole folder was asked for, even when ServerIgnoresMasks
  // has emptied the mask that was sent.
  WideString SavedMask;
  // Counted when a call starts, so failed calls count too. Setting it to the limit is how a
  // hopeless failure stops the tries that would follow.
  int32_t Attempts = 0;  // listing calls made
  bool FilterLocally = false;
  // Set when a failure switched the listing form, so that FindFirst does not make its own switch
  // on top of it.
  bool ListingModeChanged = false;
  std::string Address = "00000000";
};

// One attempt at the listing: names the folder to the back-end, reuses a recursive listing that
// covers it or else enters the folder and lists it. Failures leave as exceptions, which
// FindFirstFetch retries and FindFirst maps to codes. With CheckConn the connection is checked
// first.
void tNxFTPFolderTraverse::GetTheListing(TListingCall& C, bool CheckConn) {
  CheckCancel();
  // After CheckCancel, so that a canceled call uses up no attempt, and before everything else that
  // can throw, so that each failed try is counted and the retry loop comes to an end.
  ++C.Attempts;
  const bool Logging = EnsureThreadLogFile();
  if (Logging) ThreadLogTimed(std::string("GetTheListing(CheckConn:") + (CheckConn ? "TRUE" : "FALSE") + ")");
  CheckPoint("FTPList1");
  if (CheckConn) {
    try {
      // Only a cancel gets out of this check. Other failures are dropped, because the folder
      // change and listing below go ahead regardless and report their own error to the retry code.
      CheckConnection();
    } catch (const ENxFTPCanceled&) {
      throw;
    } catch (const std::exception&) {
    }
  }
  WideString Target;
  if (C.Folder == u".")
    Target = DecodeRemoteName(BackEnd->CurrentFolder);
  else if (C.PathIsAbsolute && StartsWithServerBasePath(C.Folder))
    Target = C.Folder;
  else
    Target = GetAbsoluteRemotePath(C.Folder);
  // Must be set before a recursive listing is reused below: ListingFolderMatch and
  // LocateListedFolder compare the items with CurrentFolder, so this line alone selects the folder
  // when no command is sent.
  BackEnd->CurrentFolder = EncodeRemoteName(VMSPathMode ? ToVMSPath(Target, false) : Target);
  BackEnd->CurrentFolderValid = false;
  CheckPoint("FTPList2");

  TIdFTPListItems* L = BackEnd->DirectoryListing();
  const WideString Root = DecodeRemoteName(BackEnd->ListedFolder);
  // With a recursive listing of "/data" at hand, a call for "/data/a/b" is answered from it
  // without asking the server. An empty listing, an unknown root, a folder outside the root or a
  // caller that forbids recursion leads to a new listing.
  if (BackEnd->ListingIsRecursive() && !C.NoRecursiveListing && !MicrosoftListing && !BackEnd->ListedFolder.empty() &&
      IsSameOrSubPathW(Target, Root, false) && L && L->Count() > 0) {
    CheckPoint("UsingRecList");
    return;
  }
  // The index holds positions in the old list of items. Dropping it makes FindFirst build a new
  // one; kept, it would send LocateListedFolder to the wrong items.
  FolderIndex.reset();
  CheckPoint("FTPList3");
  DoFTPChangeDir(Target, C.MaxAttempts);
  CheckPoint("FTPList4");
  WideString Mask = C.Mask == u"*" ? WideString() : C.Mask;
  C.SavedMask = Mask;
  // The whole folder is fetched instead. FindFirst still puts the caller's mask into ListingMask,
  // and FindNext drops what does not match.
  if (ServerIgnoresMasks && !Mask.empty()) {
    Mask.clear();
    C.FilterLocally = true;
  } else if (BackEnd->ListPathBlanksAsWildcards() && Mask.find(u' ') != WideString::npos) {
    // "my file.txt" is sent as "my?file.txt", which also fits "my_file.txt". Such extras are
    // removed by FindNext, which compares with the mask as the caller gave it.
    std::replace(Mask.begin(), Mask.end(), u' ', u'?');
    C.FilterLocally = true;
  }
  CheckPoint("FTPList5");
  if (Logging) ThreadLogTimed("GetTheListing calling FTPListDirectory(" + WideToUtf8(Mask) + ")");
  // Runs twice at most: the second pass is asked for only while MicrosoftListing is off, and
  // asking for it turns it on.
  for (bool Again = true; Again;) {
    Again = false;
    // Inside the loop, so that the second pass picks up the switch made in the handler below.
    if (MicrosoftListing) BackEnd->Settings.ListCommand = 7;
    try {
      BackEnd->FTPListDirectory(EncodeRemoteName(Mask), static_cast<int32_t>(C.Attr), true, true, C.KeepListMode);
      if (Logging) ThreadLogTimed("FTPListDirectory returned");
      CheckPoint("FTPList6");
    } catch (const std::exception& E) {
      if (Logging) ThreadLogTimed("FTPListDirectory returned");
      CheckPoint(std::string("FTPListE:") + E.what());
      if (IsSeriousFault(E)) HandleCaughtException(E, "FTP Exception (FTPListDirectory)");
      if (Logging) ThreadLogTimed(std::string("FTPListDirectory exception: ") + E.what());
      const auto* F = dynamic_cast<const ENxFTPError*>(&E);
      // Stays 0 when the exception carries no reply code. Only then is the message searched for
      // "550 " or "450 ", so digits in the text cannot overrule a code that is known.
      const int32_t Code = F ? F->ReplyCode : 0;
      const bool FtpFamily = ProtocolKind >= 0 && ProtocolKind <= 2;
      const bool Canceled = Profile && Profile->CheckCanceled(false, false);
      const bool Refused = Code == 550 || (Code == 0 && Contains(E.what(), "550 "));
      // A folder the server cannot read is never an empty one: every refusal
      // goes on to the retries and the final mapping. The folder could be
      // entered, so a refused listing command (a server without "LIST
      // -alR") is tried once more in the plain form first.
      if (Refused && FtpFamily && BackEnd->Settings.ListCommand == 0 && !MicrosoftListing && !Canceled) {
        // The repeat happens within the same attempt: Attempts is not raised, and the folder is
        // not entered again.
        MicrosoftListing = true;
        C.ListingModeChanged = true;
        Again = true;
        continue;
      }
      if ((Code == 450 || (Code == 0 && Contains(E.what(), "450 "))) && FtpFamily && !MicrosoftListing && !Canceled) {
        // Unlike the refusal above, this one is thrown on. The new form is used by the next
        // attempt, which FindFirstFetch counts and may delay.
        MicrosoftListing = true;
        C.ListingModeChanged = true;
      } else if (BackEnd->Settings.ListCommand == 0 && FtpFamily && !Canceled && !Refused) {
        MicrosoftListing = !MicrosoftListing;
        C.ListingModeChanged = true;
      }
      throw;
    }
  }
  // A folder's whole listing says which working files of earlier uploads
  // lie in it: an upload there asks after no other.
  if (C.SavedMask.empty() && !VMSPathMode && !BackEnd->ListingIsRecursive() && !Target.empty() && Target[0] == u'/') {
    // Only a complete, plain listing may be reported. After a masked one, files that merely did
    // not match would look absent. Folders are left out of the names, symbolic links are kept.
    if (TIdFTPListItems* Listed = BackEnd->DirectoryListing()) {
      std::vector<std::string> Names;
      for (const TIdFTPListItem& Item : Listed->Items)
        if (Item.ItemType != ditDirectory) Names.push_back(Item.FileName);
      Findings->FolderListed(GetAbsoluteRemotePath(Target), Names);
    }
  }
  CheckPoint("FTPListX");
}

// Turns a failed listing into 5 (access denied), 3 (not found) or 59 (everything else) and records
// the texts. Denial is tested first, so a 550 whose text IsAccessDeniedError recognises gives 5,
// while another 550 gives 3 and a 421 gives 59. LastError is left to FindFirst.
int32_t tNxFTPFolderTraverse::MapListingException(const std::exception& E, const std::string& ClassName,
                                                  TListingCall& C) {
  LastConnectError = E.what();
  LastErrorText = E.what();
  int32_t Result = 59;
  const auto* F = dynamic_cast<const ENxFTPError*>(&E);
  if (dynamic_cast<const ENxFTPAccessDenied*>(&E) || IsAccessDeniedError(E.what())) {
    Result = 5;
  } else if (F && F->ReplyCode > 0) {
    // A known reply code settles the matter; the words of the message are examined only when there
    // is none. Timeouts and socket errors skip that as well and stay at 59, since they say nothing
    // about whether the folder exists.
    Result = F->ReplyCode == 550 || F->ReplyCode == 404 ? 3 : 59;
  } else if (!dynamic_cast<const ENxFTPReadTimeout*>(&E) && !dynamic_cast<const ENxFTPSocketError*>(&E)) {
    // The server's words without the folder and name it may quote.
    std::string Text = E.what();
    // A folder called "not found" quoted in the message would otherwise turn any failure into code
    // 3. Texts of one character or none are left alone: removing a single letter would tear up the
    // message, and an empty text is found everywhere, so the loop would not end.
    for (const std::string& Quoted : {EncodeRemoteName(C.Folder), EncodeRemoteName(C.Mask)})
      for (size_t At = Text.find(Quoted); Quoted.size() > 1 && At != std::string::npos; At = Text.find(Quoted, At))
        Text.erase(At, Quoted.size());
    const std::string U = UpperCaseStr(Text);
    if (ContainsAny(U, {"NO SUCH", "NOT FOUND", "404 ", "550 "})) Result = 3;
  }
  // A final failure is kept under folder and mask, and FindFirst repeats it without asking the
  // server. Code 3 is not kept, because a folder missing now may exist at a later lookup.
  if (Result != 3 && !RetryMends(FailureKindOf(E))) {
    ListingFailedForGood = true;
    FinalListingFailures[C.Folder + u"/" + C.Mask] = {Result, LastErrorText};
  }
  const char* Why = Result == 5 ? "ERROR_ACCESS_DENIED" : Result == 3 ? "ERROR_PATH_NOT_FOUND" : "ERROR_UNEXP_NET_ERR";
  const std::string Line = "FindFirst: " + C.Shown + ": Exception " + ClassName + ": \"" + E.what() + "\"\r\n" +
                           "     -> returning " + Why + " (" + std::to_string(Result) + ")";
  ThreadLogTimed(Line);
  RunLogLine(Profile, Line);
  return Result;
}

// Returns 0 or throws. The inner handlers make one quick second try; if that fails too, the outer
// handler waits and starts another round. With RetryLimit() 2 the limit is 3: the first call
// fails, the quick try fails, a wait of 8 steps follows, the third call fails and the server is
// given up.
int32_t tNxFTPFolderTraverse::FindFirstFetch(TListingCall& C) {
  auto Log = [&](const std::string& What, const std::exception& E, bool Address) {
    ThreadLogTimed("FindFirst: " + C.Shown + What + "\"" + E.what() + "\"" + (Address ? " @" + C.Address : ""));
  };
  // A listing is tried RetryLimit() + 1 times in all, whichever way it
  // failed; each try again is one of them (called from a handler: "throw;"
  // passes the failure on once they are spent).
  const int32_t Limit = RetryLimit() + 1;
  // Taken once, before the first round, so GiveUpServer gets the start of all the tries and not
  // that of the last one.
  const auto Start = std::chrono::steady_clock::now();
  // A failure whose kind no retry mends (a refusal, the server's final
  // "no") spends the listing's attempts at once.
  auto TryAgain = [&](const std::exception& E) {
    // Besides ending the tries here, this keeps FindFirst from making its extra try, which needs
    // Attempts below the same limit.
    if (!RetryMends(FailureKindOf(E))) C.Attempts = Limit;
    if (C.Attempts >= Limit) throw;
    GetTheListing(C, true);
  };
  for (;;) {
    try {
      try {
        CheckPoint("FTPFindFirst1");
        GetTheListing(C, false);
        CheckPoint("FTPFindFirst2");
        return 0;
      } catch (const ENxFTPConnClosedGracefully& E) {
        Log(": retrying after ENxFTPConnClosedGracefully ", E, false);
        // No Reconnect here: GetTheListing is called with CheckConn set, so CheckConnection deals
        // with the lost connection before the folder is listed.
        TryAgain(E);
      } catch (const ENxFTPNotConnected& E) {
        Log(": retrying after ENxFTPNotConnected ", E, false);
        TryAgain(E);
      } catch (const ENxFTPReadTimeout& E) {
        Log(": retrying after ENxFTPReadTimeout ", E, false);
        // After a timeout the old connection may still deliver a late reply, which the next
        // command would take for its own. An exception thrown here skips the sibling handlers and
        // reaches the outer one.
        Reconnect();
        CheckPoint("FTPFindFirstRetry5");
        TryAgain(E);
      } catch (const ENxFTPSocketError& E) {
        Log(": retrying after ENxFTPSocketError ", E, false);
        Reconnect();
        CheckPoint("FTPFindFirstRetry6");
        TryAgain(E);
      } catch (const ENxFTPProtocolReplyError& E) {
        if (!RetryMends(FailureKindOf(E))) {
          Log(": re-raising exception ENxFTPProtocolReplyError ", E, false);
          throw;
        }
        Log(": retrying after ENxFTPProtocolReplyError ", E, false);
        TryAgain(E);
      } catch (const ENxFTPAccessDenied&) {
        // Passed on before the general handler below can log it as a failure to retry.
        throw;
      } catch (const ENxFTPCanceled&) {
        throw;
      } catch (const std::exception& E) {
        if (IsSeriousFault(E)) HandleCaughtException(E, "FTP Exception (1a)");
        const bool Canceled = Profile && Profile->CheckCanceled(false, false);
        // Such a failure is marked as spent before it is thrown, so neither the outer handler nor
        // FindFirst tries the listing again.
        if (Canceled || IsFatalError(E, C.Folder + u"/" + C.Mask) || !RetryMends(FailureKindOf(E))) {
          C.Attempts = RetryLimit() + 1;
          Log(": re-raising Exception ", E, true);
          throw;
        }
        Log(": retrying after Exception ", E, true);
        // Tested before Reconnect, so a single-attempt call or a time zone check does not pay for
        // a new connection it will not use.
        if (C.MaxAttempts <= 1 || InTimezoneCheck) throw;
        Reconnect();
        CheckPoint("FTPFindFirstRetry7");
        TryAgain(E);
      }
      // Reached when a handler above got the listing with its second try; control continues here
      // after the handler.
      return 0;
    } catch (const ENxFTPCanceled&) {
      throw;
    } catch (const std::exception& E) {
      if (IsFatalError(E, C.Folder + u"/" + C.Mask) || !RetryMends(FailureKindOf(E)) || C.MaxAttempts <= 1 ||
          InTimezoneCheck)
        throw;
      // Passed() can end the tries early, by the deadline that FindFirst opened around this call,
      // even with attempts left.
      if (C.Attempts >= Limit || TThreadDeadlineScope::Passed()) {
        // Spent: said once, and no layer above lists it again this run.
        (void)GiveUpServer(Start, C.Attempts, E, "the listing of " + C.Shown);
        throw;
      }
      CheckPoint("FTPRetryWait");
      // The wait grows with the calls made and is capped: 4 steps after one call, 12 after three,
      // 40 from the tenth on.
      WaitSteps(std::min(C.Attempts, 10) * 4);
      CheckPoint("FTPRetrying");
      try {
        // A failed check does not end the loop. The next round runs into the same trouble in
        // GetTheListing, where it is counted.
        CheckConnection();
      } catch (const ENxFTPCanceled&) {
        throw;
      } catch (const std::exception&) {
      }
    }
  }
}

// Returns 0 with the first entry, or a code with Entry null: 2 for an empty folder, 18 for no
// match, 3, 5, 55 or 59 for failures. Entry's old value is overwritten without being freed, so it
// must own nothing on the way in. On success the caller goes on with FindNext and frees the entry
// with FindClose. The method calls itself for its two fallbacks.
int32_t tNxFTPFolderTraverse::FindFirst(const WideString& Path, uint32_t AttrMask, PDirType& Entry, bool KeepListMode,
                                        bool PathIsAbsolute, bool NoRecursiveListing, int32_t MaxAttemptsIn,
                                        int32_t AttemptIn) {
  TListingCall C;
  C.Path = Path;
  C.Attr = AttrMask;
  C.Attempt = std::max<int32_t>(AttemptIn, 1);
  C.MaxAttempts = MaxAttemptsIn > 0 ? MaxAttemptsIn : 2;
  C.KeepListMode = KeepListMode;
  C.PathIsAbsolute = PathIsAbsolute;
  C.NoRecursiveListing = NoRecursiveListing;
  C.Shown = DisplayPathAnsi(Path);
  LastSynthesizedFolder.clear();
  Entry = nullptr;
  const bool Logging = EnsureThreadLogFile();
  if (Profile) Profile->SetCheckPoint(std::string("FTPFindFirst"));
  if (Logging) ThreadLog("FTPFindFirst " + C.Shown);
  // Together with LastSynthesizedFolder this suppresses repeated subfolders within one listing.
  // Names left from the previous folder would hide a subfolder of the same name here.
  ListedFolderNames.clear();
  if (!BackEnd) return 55;
  const bool FtpFamily = ProtocolKind >= 0 && ProtocolKind <= 2;
  if (FtpFamily) {
    IsServU = Contains(BackEnd->ServerGreeting, "Serv-U");
    if (Settings.ListCommand == 0 && Contains(BackEnd->ServerGreeting, "Microsoft")) MicrosoftListing = true;
  }
  BackEnd->SetTimeout(FTPTimeout.load() * 1000);
  if (Profile && RunLogOpen() && Logging) {
    (void)RunLog().WriteLn("FindFirst(" + C.Shown + ",Attempt:" + std::to_string(C.Attempt) +
                           ",MaxAttempts:" + std::to_string(C.MaxAttempts) + ")");
    if (!FTPLogNamed) {
      (void)RunLog().WriteLn("FTP Log File Name: " + ThreadLogContext.ProtocolLog.Path());
      FTPLogNamed = true;
    }
  }
  if (Logging)
    ThreadLogTimed("FindFirst(" + C.Shown + ",Attempt:" + std::to_string(C.Attempt) +
                   ",MaxAttempts:" + std::to_string(C.MaxAttempts) + ")");
  LastErrorText.clear();
  if (FirstURL.empty()) FirstURL = Path;

  // The folder and the mask.
  WideString PathPart = Path, Host;
  if (Path.find(u"//") != WideString::npos) {
    WideString Scheme, User, Password;
    SplitURL(Path, false, Scheme, Host, PathPart, User, Password);
  }
  // FillEntry reads this later, on each FindNext, and skips listed folders when the caller did not
  // ask for them.
  FoldersWanted = (AttrMask & faDirectory) != 0;
  C.Folder = Host == u"." ? u"." : (BackEnd->Settings.ExtraFlag || PathIsAbsolute) ? u"/" : u"";
  for (size_t Slash = PathPart.find(u'/'); Slash != WideString::npos; Slash = PathPart.find(u'/')) {
    if (Slash > 0) C.Folder += PathPart.substr(0, Slash + 1);
    PathPart.erase(0, Slash + 1);
  }
  C.Mask = PathPart;
  // The size test keeps the root "/" from becoming empty; only protocol kind 6 takes the root as
  // an empty folder.
  if (C.Folder.size() > 1 && C.Folder.back() == u'/') C.Folder.pop_back();
  if (ProtocolKind == 6 && C.Folder == u"/") C.Folder.clear();
  // An empty mask and "*" mean the same. The flag switches off local filtering and later tells an
  // empty folder (2) from a name that was not found (18).
  const bool WholeFolder = C.Mask.empty() || C.Mask == u"*";
  // A listing of the run's own shows the folder as it is now: the looks
  // kept from before it are made again when a removal needs them.
  if (!BackEnd->ListAfresh && !RemovalLooks.empty()) ForgetRemovalLooks(GetAbsoluteRemotePath(C.Folder));

  // A folder the recursive listing could not list fails at once.
  if (TIdFTPListItems* L = BackEnd->DirectoryListing(); L && L->FolderList) {
    // The key is made absolute, encoded and normalized to compare with the recorded paths. Only
    // the failed folder itself matches, not the folders below it.
    const std::string Key = NormalizePath(EncodeRemoteName(GetAbsoluteRemotePath(C.Folder)), '/');
    for (const TListingFolder& F : *L->FolderList)
      if (F.Message && F.Path == Key) {
        LastErrorText = *F.Message;
        LastError = 59;
        return 59;
      }
  }

  // A listing the server refused for good is not asked for again.
  if (const auto Failed = FinalListingFailures.find(C.Folder + u"/" + C.Mask); Failed != FinalListingFailures.end()) {
    // Code and text are both replayed, so the caller sees the same failure as the first time.
    LastErrorText = Failed->second.second;
    LastError = Failed->second.first;
    return Failed->second.first;
  }
  // A server given up for this run is not waited for again.
  if (ServerGivenUp) {
    LastErrorText = GivenUpText;
    LastError = 59;
    return 59;
  }
  int32_t Result = 0;
  ListingMask.clear();
  // The listing's attempts have one deadline, as a side's connection has
  // (put off while its data flows).
  TThreadDeadlineScope ListingDeadline(ConnectPhaseMs());
  try {
    Result = FindFirstFetch(C);
  } catch (const ENxFTPProtocolReplyError& E) {
    Result = MapListingException(E, "ENxFTPProtocolReplyError", C);
  } catch (const ENxFTPConnClosedGracefully& E) {
    Result = MapListingException(E, "ENxFTPConnClosedGracefully", C);
  } catch (const ENxFTPReadTimeout& E) {
    Result = MapListingException(E, "ENxFTPReadTimeout", C);
  } catch (const ENxFTPSocketError& E) {
    Result = MapListingException(E, "ENxFTPSocketError", C);
  } catch (const ENxFTPNotConnected& E) {
    // Set directly and not through MapListingException, so a lost connection is not remembered as
    // a final failure and the same folder can be listed later.
    Result = 55;
    LastErrorText = E.what();
    ThreadLogTimed("FindFirst: " + C.Shown + ": Exception ENxFTPNotConnected\"" + E.what() +
                   "\"\r\n     -> returning ERROR_DEV_NOT_EXIST (55)");
  } catch (const ENxFTPAccessDenied& E) {
    Result = 5;
    LastErrorText = E.what();
  } catch (const std::exception& E) {
    const std::string Message = E.what();
    ThreadLogTimed("FindFirst: " + C.Shown + ": Exception \"" + Message + "\"");
    RunLogLine(Profile, "FindFirst: " + C.Shown + ": Exception \"" + Message + "\"");
    // A failed or refused listing is never an empty folder; a missing one
    // says so by its reply.
    Result = MapListingException(E, "Exception", C);
    // One last try for failures that FindFirstFetch threw with attempts left, as it does during a
    // time zone check, where it stops after the first call. Code 3, a cancel and a spent count are
    // excluded.
    if (!(Profile && Profile->CheckCanceled(false, false)) && Result != 3 && !IsFatalError(E, C.Folder + u"/" + C.Mask) &&
        RetryMends(FailureKindOf(E)) &&
        C.MaxAttempts > 1 && !dynamic_cast<const ENxFTPCanceled*>(&E) && C.Attempts < RetryLimit() + 1) {
      ThreadLogTimed("FindFirst: " + C.Shown + ": retrying after Exception \"" + Message + "\" @" + C.Address);
      // If this try fails as well, its exception is dropped, and the result and error text of the
      // first failure stand.
      try {
        Reconnect();
        CheckPoint("FTPRetrying2");
        GetTheListing(C, true);
        Result = 0;
        ThreadLogTimed("FindFirst: " + C.Shown + ": retry successful after Exception \"" + Message + "\"");
      } catch (const std::exception&) {
      }
    }
  }

  if (Result == 0) {
    CheckPoint("FTPFindFirst3");
    // The enumeration state starts afresh even when the listing itself is reused, because a
    // recursive listing serves many FindFirst calls for different folders.
    ListingCursor = 0;
    FolderIndexPos = 0;
    FolderIndexPosConsumed = false;
    ItemsDone = false;
    try {
      if (BackEnd->ListingIsRecursive()) {
        // The index survives from call to call while the same recursive listing is in use;
        // GetTheListing drops it when a new one is fetched.
        if (!FolderIndex) BuildFolderIndex();
        ListingCursor = LocateListedFolder();
      }
    } catch (...) {
      // An error while building or searching the index leaves FindFirst as an exception and not as
      // a result code, so Entry is cleared for the caller first.
      delete Entry;
      Entry = nullptr;
      throw;
    }
    CheckPoint("FTPFindFirst4");
    // A recursive listing is filtered here; a plain one was asked for the
    // mask (or for everything, when the server ignores masks).
    ListingMask = WholeFolder ? WideString() : C.Mask;
    // ListingMask has to be in place by now, as FindNext applies it to the first entry too.
    Result = FindNext(Entry);
    CheckPoint("FTPFindFirst5");
    if (Profile && RunLogOpen() && Logging)
      (void)RunLog().WriteLn("FindFirst Result: " + std::to_string(Result) + ", IsMainThread: " +
                             (MainThread().IsMainThread() ? "TRUE" : "FALSE"));
    if (FtpFamily && Result != 0) {
      ThreadLogTimed("FindFirst: " + C.Shown + ": not found: " + WideToUtf8(C.Folder) + "/" + WideToUtf8(C.Mask));
      if ((Result == 18 || Result == 3) && !WholeFolder && !ServerIgnoresMasks) {
        // A server that ignores name masks: list the whole folder and
        // match here; later lookups send no mask.
        ThreadLogTimed("FindFirst: now trying " + WideToUtf8(C.Folder) + "/*");
        // The nested call sets the pointer to null at its start, so the entry that FindNext
        // allocated must be freed before it.
        delete Entry;
        Entry = nullptr;
        const WideString Saved = C.Mask;
        Result = FindFirst((C.Folder.empty() ? WideString() : C.Folder + u"/") + u"*", AttrMask, Entry, KeepListMode,
                           PathIsAbsolute || C.Folder.rfind(u"/", 0) == 0, !BackEnd->ListingIsRecursive(), C.MaxAttempts,
                           1);
        CheckPoint("FTPFindFirst5a");
        while (Result == 0 && !MatchesWideMask(Entry->Name, Saved)) Result = FindNext(Entry);
        // Set only after a match was found locally that the server had not returned for the mask.
        // No match proves nothing, since the file may simply not exist.
        if (Result == 0) ServerIgnoresMasks = true;
        // The nested call listed a whole folder and reports an empty one as 2. The caller asked
        // for a name, for which the answer is 18.
        if (Result == 2) Result = 18;
        CheckPoint("FTPFindFirst5b");
        ThreadLogTimed("FindFirst: tried " + WideToUtf8(C.Folder) + "/*, Result: " + std::to_string(Result));
        // Only now, because the nested FindFirst cleared ListingMask for its "*" listing. From
        // here on FindNext filters the remaining entries by the caller's mask.
        if (Result == 0) ListingMask = Saved;
      }
      if ((Result == 18 || Result == 3) && WholeFolder && !MicrosoftListing && !C.ListingModeChanged &&
          BackEnd->Settings.ListCommand == 0 && !NormalListingWorked && Result == 3) {
        // FindNext answers 3 when there is no listing or reading it failed, while an empty one
        // gives 18 and does not come here. Turning the mode on before the nested call keeps that
        // call from taking this branch again.
        MicrosoftListing = true;
        delete Entry;
        Entry = nullptr;
        return FindFirst(Path, AttrMask, Entry, KeepListMode, PathIsAbsolute, true, C.MaxAttempts, C.Attempt);
      }
    }
    // Once the normal form has worked, a later code 3 no longer makes FindFirst switch the listing
    // form.
    if (Result == 0 && KeepListMode && !MicrosoftListing) NormalListingWorked = true;
    CheckPoint("FTPFindFirst6");
    if (Logging) {
      TIdFTPListItems* L = BackEnd->DirectoryListing();
      ThreadLog(L ? "FindFirst: " + C.Shown + ": " + std::to_string(L->Count()) + " files."
                  : std::string("FTPDirectoryListing not assigned."));
    }
  }
  if (Logging && Entry) ThreadLogTimed("FindFirst result:" + std::to_string(Result) + " Name: " + WideToUtf8(Entry->Name));
  if (Result != 0) {
    // NextListed allocates the entry before it knows whether anything will be found, so a failed
    // lookup usually holds one that must be freed.
    delete Entry;
    Entry = nullptr;
    // The folder could be listed but holds no usable entry: "." and ".." are skipped by FillEntry
    // and do not count.
    if (Result == 18 && WholeFolder) Result = 2;
  }
  LastError = Result;
  return Result;
}

// Converts the item at ListingCursor, which must be in range, and moves the cursor on only when it
// returns 0. On kSkipItem the entry may be partly filled and must not be used.
int32_t tNxFTPFolderTraverse::FillEntry(PDirType& Entry) {
  TIdFTPListItems* L = BackEnd->DirectoryListing();
  TIdFTPListItem& Item = L->Items[static_cast<size_t>(ListingCursor)];
  const bool Recursive = BackEnd->ListingIsRecursive();
  DirType& E = *Entry;
  E.Clear();
  E.Size = Item.Size;
  E.IsSymLink = false;
  switch (Item.ItemType) {
    case ditDirectory:
      if (!FoldersWanted) return kSkipItem;
      E.Attributes = faDirectory;
      break;
    case ditSymbolicLink:
      E.Attributes = faSymLink;
      E.IsSymLink = true;
      break;
    default:
      E.Attributes = faArchive;
      break;
  }
  const std::string& Raw = Item.FileName;
  E.Name = DecodeRemoteName(Raw);
  E.StoredName.clear();
  E.CreationTime = 0;
  if (Recursive) {
    const size_t Slash = E.Name.rfind(u'/');
    // Items of a recursive listing carry their path: "a/b/c.txt" becomes "c.txt".
    if (Slash != WideString::npos) E.Name.erase(0, Slash + 1);
  }
  // The served name is checked after the last change made to it; a listed
  // "." or ".." itself is no entry and passes without a report.
  if (E.Name == u"." || E.Name == u"..") {
    // The name is compared again as it was listed. Only an item really listed as "." or ".." is
    // skipped silently; one that became such a name through decoding goes on to AcceptServedName.
    const size_t Slash = Item.FileName.rfind('/');
    const std::string Listed = Slash == std::string::npos ? Item.FileName : Item.FileName.substr(Slash + 1);
    if (Listed == WideToUtf8(E.Name)) return kSkipItem;
  }
  if (!AcceptServedName(E.Name)) return kSkipItem;
  // NextListed looks here before it derives a subfolder from item paths, so that a folder listed
  // as an item does not appear twice.
  if (Recursive && E.Attributes == faDirectory) ListedFolderNames.push_back(E.Name);
  E.NameFlags = BackEnd->ListingTimesExact() || Item.TimeExact ? 0 : kNameFlagNoSeconds;
  // The Unix convention: a leading dot marks a hidden file or folder.
  if (E.Name[0] == u'.') E.Attributes |= faHidden;
  E.MD5 = Item.MD5;
  // A date out of range becomes 0 in the listing itself, so a later pass over the same items sees
  // the corrected value.
  if (Item.ModifiedDate < 0.0 || Item.ModifiedDate > 500003.0) Item.ModifiedDate = 0.0;
  // The date as listed, before any time zone shift.
  LastListedTime = Item.ModifiedDate;
  E.ModificationTime = ListingTimeToFileTime(Item.ModifiedDate);
  // Any negative size becomes exactly -1, so callers have one value to test for.
  if (Item.Size < 0) E.Size = -1;
  ThreadLogTimed("FTPTrav.FindNext: " + WideToUtf8(E.Name) + " / attr: " + std::to_string(E.Attributes));
  ++ListingCursor;
  return 0;
}

// Entries that fail ListingMask are overwritten by the next one in the same DirType object. An
// empty mask lets everything through.
int32_t tNxFTPFolderTraverse::FindNext(PDirType& Entry) {
  int32_t Result = NextListed(Entry);
  while (Result == 0 && !ListingMask.empty() && !MatchesWideMask(Entry->Name, ListingMask)) {
    ThreadLogTimed("FindFirst: skipping " + WideToUtf8(Entry->Name));
    Result = NextListed(Entry);
  }
  return Result;
}

// Gives the next entry of the folder without regard to the mask. A recursive listing is read in
// two phases: first the items lying in the folder, then the subfolders known only from deeper
// paths. Returns 0, 18 at the end, or 3 when there is no listing or reading it throws. A null
// Entry is allocated here and stays allocated at the end.
int32_t tNxFTPFolderTraverse::NextListed(PDirType& Entry) {
  if (Profile) Profile->SetCheckPoint(std::string("FTPFindNext"));
  if (!Entry) Entry = new DirType();
  TIdFTPListItems* L = BackEnd ? BackEnd->DirectoryListing() : nullptr;
  if (!L) return 3;
  const bool Recursive = BackEnd->ListingIsRecursive();
  // Not for a recursive listing: with its items used up, the subfolder phase may still have
  // entries to give.
  if (ListingCursor >= L->Count() && !Recursive) return 18;
  int32_t Result = 3;
  try {
    for (;;) {
      if (!Recursive) {
        if (ListingCursor >= L->Count()) {
          Result = 18;
          break;
        }
        Result = FillEntry(Entry);
        if (Result == kSkipItem) {
          ++ListingCursor;
          continue;
        }
        break;
      }
      // Stays set between calls, so once the items are through, each further call goes straight to
      // the subfolders.
      if (!ItemsDone) {
        if (ListingCursor >= L->Count()) {
          ItemsDone = true;
        } else {
          for (;;) {
            bool PastEnd = false;
            // Steps over items of other folders. PastEnd ends the search early, which relies on
            // the listing being in path order.
            if (ListingFolderMatch(ListingCursor, L->Items[static_cast<size_t>(ListingCursor)], PastEnd, nullptr))
              break;
            ++ListingCursor;
            if (PastEnd || ListingCursor >= L->Count()) {
              ItemsDone = true;
              break;
            }
          }
        }
        if (!ItemsDone) {
          Result = FillEntry(Entry);
          if (Result == kSkipItem) {
            ++ListingCursor;
            continue;
          }
          break;
        }
      }
      // Subfolders revealed only by item paths (back-ends without folders).
      Result = 18;
      for (;;) {
        // LocateListedFolder leaves the position unconsumed when the entry there still has to be
        // looked at, and -1 when it found none, which becomes 0 here. Otherwise the step moves to
        // the next index entry.
        if (FolderIndexPosConsumed || FolderIndexPos < 0) ++FolderIndexPos;
        FolderIndexPosConsumed = true;
        // Back-ends that list folders as items need no derived ones, except with Serv-U. The end
        // of the index closes the phase with 18.
        if ((BackEnd->SupportsFolders() && !IsServU) || !FolderIndex ||
            FolderIndexPos >= static_cast<int32_t>(FolderIndex->size()))
          break;
        const int32_t N = (*FolderIndex)[static_cast<size_t>(FolderIndexPos)].First;
        bool PastEnd = false;
        WideString Sub;
        ListingFolderMatch(N, L->Items[static_cast<size_t>(N)], PastEnd, &Sub);
        if (PastEnd) break;
        // "a/b/c" and "a/b/d" are two index entries but both give "b" in folder "a"; the second is
        // dropped because it equals the last name given.
        if (!Sub.empty() && Sub != LastSynthesizedFolder &&
            std::find(ListedFolderNames.begin(), ListedFolderNames.end(), Sub) == ListedFolderNames.end()) {
          // Noted before the name is checked, so a refused name is not checked again for each
          // deeper folder that follows directly.
          LastSynthesizedFolder = Sub;
          const WideString& Name = Sub;
          if (!AcceptServedName(Name)) continue;
          Entry->Clear();
          Entry->Attributes = faDirectory;
          Entry->Name = Name;
          Result = 0;
          break;
        }
      }
      break;
    }
  } catch (const std::exception& E) {
    const std::string Line = ErrorLine(std::string(E.what()) + " (reading the listing)");
    ThreadLogTimed(Line);
    RunLogLine(Profile, Line);
    Result = 3;
  }
  return Result;
}

// Frees the entry and sets the pointer to null, so a second call does no harm. The listing is
// kept, as a recursive one may serve the next FindFirst.
void tNxFTPFolderTraverse::FindClose(PDirType& Entry) {
  PendingStatusText.clear();
  StatusPending = false;
  delete Entry;
  Entry = nullptr;
}

// Tells whether an item lies directly in CurrentFolder. For an item deeper down, SubFolder (which
// may be null) gets the child folder leading to it: in "/a", the full path "a/b/c.txt" gives false
// and "b". PastEnd reports that the item sorts behind the folder.
bool tNxFTPFolderTraverse::ListingFolderMatch(int32_t Index, const TIdFTPListItem& Item, bool& PastEnd,
                                              WideString* SubFolder) {
  if (SubFolder) SubFolder->clear();
  PastEnd = false;
  const bool Folders = BackEnd->SupportsFolders();
  const WideString Name = DecodeRemoteName(Item.FileName);
  // Back-ends with folders name items relative to ListedFolder, so the path is put together first;
  // the others list the full path.
  WideString Have = Folders ? JoinPathW(DecodeRemoteName(BackEnd->ListedFolder), Name, u"/") : Name;
  const size_t Slash = Have.rfind(u'/');
  Have = Slash == WideString::npos ? WideString() : Have.substr(0, Slash);
  WideString Want = WithoutLeadingSlashes(DecodeRemoteName(BackEnd->CurrentFolder));
  Have = WithoutLeadingSlashes(Have);
  if (!Have.empty() && Have.back() == u'/') Have.pop_back();
  const bool Result = FoldCase(Want) == FoldCase(Have);
  if (!Result) {
    if (SubFolder) *SubFolder = Name;
    if (!Want.empty()) {
      // One character more than Want is compared, to include the slash. Without it "data2/x" would
      // pass as lying below "data".
      const WideString P = Have.substr(0, Want.size() + 1);
      const WideString W = Want + u"/";
      if (FoldCase(P) != FoldCase(W)) {
        if (SubFolder) SubFolder->clear();
        // The order is compared without case folding. Want "b" against "c" is past the end, while
        // "a" only means that the folder is still to come.
        PastEnd = P > W;
      } else if (SubFolder) {
        if (Folders) {
          WideString Root = Utf8ToWide(BackEnd->ListedFolder);
          if (!Root.empty() && Root[0] == u'/') Root.erase(0, 1);
          if (Want != Root) {
            // Removes the part between the listed root and the wanted folder. With root "pub" and
            // folder "pub/a", two characters go and "a/b/c.txt" leaves "b/c.txt". With the listing
            // at "/", folder "a" removes one character and leaves "/b/c.txt", hence the slash test
            // below.
            SubFolder->erase(0, Want.size() > Root.size() ? Want.size() - Root.size() : 0);
            if (!SubFolder->empty() && (*SubFolder)[0] == u'/') SubFolder->erase(0, 1);
          }
        } else {
          SubFolder->erase(0, Want.size() + 1);
        }
      }
    }
    if (SubFolder && !SubFolder->empty()) {
      // Keeps the first part only: "b/c.txt" gives "b". A rest without a slash names no folder and
      // gives empty.
      const size_t First = SubFolder->find(u'/');
      *SubFolder = First == WideString::npos ? WideString() : SubFolder->substr(0, First);
    }
  }
  if (RunLogOpen() && LogListing.load())
    (void)RunLog().WriteLn("ListingFolderMatch(" + std::to_string(Index) + ", Want=" + WideToUtf8(Want) +
                           ", Have=" + WideToUtf8(Have) + ", Result=" + (Result ? "TRUE" : "FALSE"));
  return Result;
}

// Notes the first item of each run of items in the same folder: "a/x", "a/y", "a/b/z" give "a" at
// 0 and "a/b" at 2. Items at the root get no entry. Throws SoftException without a listing.
void tNxFTPFolderTraverse::BuildFolderIndex() {
  TIdFTPListItems* L = BackEnd ? BackEnd->DirectoryListing() : nullptr;
  if (!L) throw SoftException("No DirectoryListing available");
  FolderIndex = std::make_unique<std::vector<TFolderIndexEntry>>();
  FolderIndexFirst.clear();
  const bool Folders = BackEnd->SupportsFolders();
  const std::string& Root = BackEnd->ListedFolder;
  std::string Previous;
  for (int32_t I = 0; I < L->Count(); ++I) {
    const std::string& Name = L->Items[static_cast<size_t>(I)].FileName;
    const std::string Path = !Folders ? Name : Root == "/" ? "/" + Name : NormalizePath(Root + "/" + Name, '/');
    const size_t Slash = Path.rfind('/');
    std::string Folder = Slash == std::string::npos ? std::string() : Path.substr(0, Slash);
    // For a text without any other character the search gives npos; the min turns that into the
    // full length, so the erase empties it and stays in range.
    Folder.erase(0, std::min(Folder.size(), Folder.find_first_not_of('/')));
    if (Folder != Previous && !Folder.empty()) {
      FolderIndex->push_back({FoldCase(DecodeRemoteName(Folder)), I});
      // emplace keeps an existing key, so a folder whose items are scattered is found at its first
      // run.
      FolderIndexFirst.emplace(FolderIndex->back().Folder, static_cast<int32_t>(FolderIndex->size() - 1));
      Previous = Folder;
    }
  }
}

// Returns the item at which reading CurrentFolder starts and sets FolderIndexPos for the subfolder
// phase. The two can differ, and the root starts both at 0.
int32_t tNxFTPFolderTraverse::LocateListedFolder() {
  FolderIndexPosConsumed = false;
  const WideString Key = FoldCase(WithoutLeadingSlashes(DecodeRemoteName(BackEnd->CurrentFolder)));
  if (Key.empty() || !FolderIndex) {
    FolderIndexPos = 0;
    return 0;
  }
  const std::vector<TFolderIndexEntry>& Index = *FolderIndex;
  const WideString Below = Key + u"/";
  // Each folder of a recursive listing is looked up: by name, not by a
  // walk of the index.
  const auto Own = FolderIndexFirst.find(Key);
  auto Found = Own == FolderIndexFirst.end() ? Index.end() : Index.begin() + Own->second;
  if (Found != Index.end()) {
    // The folder's own entry yields no subfolder, so the phase begins with the one after it.
    FolderIndexPosConsumed = true;
  } else {
    Found = std::find_if(Index.begin(), Index.end(),
                         [&](const TFolderIndexEntry& E) { return StartsWith(E.Folder, Below); });
  }
  FolderIndexPos = Found == Index.end() ? -1 : static_cast<int32_t>(Found - Index.begin());
  // Fixed before the position moves back below. A folder that is not in the index starts at item 0
  // with position -1.
  const int32_t Answer = FolderIndexPos < 0 ? 0 : Index[static_cast<size_t>(FolderIndexPos)].First;
  // Subfolders can be listed before the folder's own files. With "a/b" at item 0 and "a" at item
  // 3, reading starts at 3 while the position goes back to "a/b", unconsumed, so that "b" is still
  // given.
  while (FolderIndexPos > 0 && StartsWith(Index[static_cast<size_t>(FolderIndexPos) - 1].Folder, Below)) {
    --FolderIndexPos;
    FolderIndexPosConsumed = false;
  }
  return Answer;
}

// Two times of day count as "no time known": 00:00:00.999 and anything within the second 00:00:30.
// Plain midnight counts as a real time. Rounding to milliseconds absorbs the error of the day
// fraction.
bool tNxFTPFolderTraverse::HasTimeOfDay(TDateTime T) {
  const double Day = std::floor(T);
  const auto Ms = static_cast<int64_t>(std::llround((T - Day) * 86400000.0));
  return Ms != 999 && Ms / 1000 != 30;
}

int64_t tNxFTPFolderTraverse::ListingTimeToFileTime(TDateTime T) const {
  // A listing tells whole seconds (or milliseconds at most); the day
  // fraction carries a microsecond of rounding error, which would put
  // 12:00:00 at 11:59:59.999999 on a downloaded file. Whole milliseconds.
  const auto Clean = [](int64_t FileTime) { return (FileTime + 5000) / 10000 * 10000; };
  const bool HasTime = HasTimeOfDay(T);
  // Drops the marker, leaving the bare date.
  if (!HasTime) T = std::floor(T);
  const int32_t Offset = Settings.ListingTimezoneOffset;
  if (Settings.Flags & 0x0200) {
    const auto LocalOffset = static_cast<int32_t>(std::lround(TimeZoneBiasDays() * 24 * 60));
    // The offset is in minutes, 1440 to the day. A bare date is shifted only when the offset
    // exactly cancels the local zone's; otherwise it keeps its midnight.
    if (Offset != 0 && (HasTime || Offset == -LocalOffset)) T += Offset / 1440.0;
    return Clean(DateTimeToFileTimeRaw(T));
  }
  // A bare date is not converted to UTC: in a zone two hours ahead, midnight would become 22:00 of
  // the day before.
  if (!HasTime) return Clean(DateTimeToFileTimeRaw(T));
  if (Offset != 0) T += Offset / 1440.0;
  // The offset is added before the conversion. With 60 minutes and a local zone two hours ahead of
  // UTC, a listed 12:00 becomes 13:00 local and 11:00 UTC.
  return Clean(LocalFileTimeToUTC(DateTimeToFileTimeRaw(T)));
}

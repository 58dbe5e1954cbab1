// The document-service back-end: its settings, parameters and log-in, the
// common request headers, the retry and cancel rules, progress, and the run's
// path cache.
#include "remote/backends/SyncFTP_GoogleDM.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_services.h"
#include "filesystem/UiServices.h"
#include "foundation/IEDIXML.h"
#include "foundation/NxAnsiStringUtils_search.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxMacControls_text.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/backends/SyncFTP_GoogleDM_internal.h"

namespace {

// Guards both gSettings and gSettingsLoaded, which all back-ends of the process share. Until a
// load has finished, gSettings holds the defaults of TGoogleDocsSettings, whose two host names are
// empty.
std::mutex gSettingsLock;
bool gSettingsLoaded = false;
TGoogleDocsSettings gSettings;

}  // namespace

namespace gdocs {

void Log(const std::string& Text) { TBlockSocket::LogText(Text); }
// Does nothing while no run log is open, and ignores the result of the write, so callers need no
// check of their own.
void RunLogAny(const std::string& Text) {
  if (RunLogOpen()) (void)RunLog().WriteLn(Text);
}
std::string Upper(std::string S) {
  // The cast to unsigned char is required: std::toupper is undefined for negative values, which
  // bytes above 127 can have where char is signed.
  for (char& C : S) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return S;
}
bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }
// Removes one matching pair of quotes at most: "'abc'" gives "abc", while text with different
// quotes at its two ends comes back unchanged.
std::string StripQuotes(const std::string& Text) {
  if (Text.size() > 2 && Text.front() == '\'' && Text.back() == '\'') return Text.substr(1, Text.size() - 2);
  if (Text.size() > 2 && Text.front() == '"' && Text.back() == '"') return Text.substr(1, Text.size() - 2);
  return Text;
}
std::string Attribute(IXMLDomNode* Node, const std::string& Name) { return StripQuotes(Node->getAttribute(Name)); }
std::string ExtensionOf(const std::string& Name) {
  const size_t Slash = Name.rfind('/');
  const size_t Dot = Name.rfind('.');
  // A dot before the last slash belongs to a folder: "v1.2/readme" has no extension, while
  // "v1.2/a.tar.gz" gives ".gz", with the dot.
  if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return {};
  return Name.substr(Dot);
}
std::string LastComponent(const std::string& Path) {
  const size_t Slash = Path.rfind('/');
  // A path ending in "/" gives an empty name, so pass it without the trailing slash.
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}
// Searches the direct children of the root only and returns the first match, or nullptr when there
// is none; callers have to test for that.
IXMLDomNode* TopElement(IXMLDomDocument& Doc, const std::string& Name) {
  for (IXMLDomNode* N = Doc.Root()->firstChild(); N; N = N->nextSibling())
    if (N->baseName() == Name) return N;
  return nullptr;
}
std::string ReplyStatus(THTTPSend& Http) {
  // A request that reached no server has no status: its words say why.
  if (Http.Sock().LastError() != 0 && !Http.ResultString.empty()) return Http.ResultString;
  return std::to_string(Http.ResultCode);
}

// Collects one entry's fields in a single pass over its children, in whatever order they come.
// Elements with other names are skipped, and a field whose element is absent keeps the default of
// TEntryFields.
TEntryFields ReadEntry(IXMLDomNode* Entry) {
  TEntryFields F;
  for (IXMLDomNode* N = Entry->firstChild(); N; N = N->nextSibling()) {
    const std::string& Name = N->baseName();
    if (Name == "title") {
      F.Title = N->text();
    } else if (Name == "updated") {
      F.Updated = ISO8601ToDateTime(N->text());
    } else if (Name == "link") {
      const std::string Rel = Attribute(N, "rel");
      // The resumable link wins wherever it stands: it overwrites an "edit-media" link found
      // earlier, and a later "edit-media" link is taken only while EditLink is still empty.
      if (Rel == kResumableRel)
        F.EditLink = Attribute(N, "href");
      else if (Rel == "edit-media" && F.EditLink.empty())
        F.EditLink = Attribute(N, "href");
      else if (Rel == "self")
        F.SelfLink = Attribute(N, "href");
      else if (Contains(Rel, "#parent"))
        F.Parents.push_back(Attribute(N, "href"));
    } else if (Name == "content") {
      F.ContentUrl = Attribute(N, "src");
    } else if (Name == "resourceId") {
      F.ResourceId = N->text();
    } else if (Name == "category") {
      // Keeps the whole raw attribute text rather than one value, so users of Category have to
      // search in it.
      if (Contains(N->RawAttributeText(), "#kind")) F.Category = N->RawAttributeText();
    } else if (Name == "size" || (Name == "quotaBytesUsed" && F.Size <= 0)) {
      try {
        size_t Used = 0;
        F.Size = std::stoll(N->text(), &Used);
        // The whole text must be a number. "12 KB" parses as 12 with 2 of 5 characters used, so
        // the size becomes -1, as it does for empty or overflowing text.
        if (Used != N->text().size()) F.Size = -1;
      } catch (const std::exception&) {
        F.Size = -1;
      }
    }
  }
  return F;
}

}  // namespace gdocs

using namespace gdocs;

// ---- Settings -------------------------------------------------------------------

void ReloadGoogleDocsSettings() {
  // Everything is read into a local copy and stored in one step at the end, so no thread sees
  // half-read settings and the lock is not held while reading. A key that is empty or fails to
  // read keeps its default and does not stop the others.
  TGoogleDocsSettings S;
  const auto Read = [](const char* Key, std::string& Into) {
    try {
      const std::string V = ReadSettingsString(Key, "Main");
      if (!V.empty()) Into = V;
    } catch (const std::exception& E) {
      Log(std::string("Reading ") + Key + " failed: " + E.what());
    }
  };
  Read("GoogleDocsDocumentFormat", S.DocumentFormat);
  Read("GoogleDocsSpreadsheetFormat", S.SpreadsheetFormat);
  Read("GoogleDocsPresentationFormat", S.PresentationFormat);
  Read("GoogleDocsConvertableTypes", S.ConvertableTypes);
  Read("GoogleDocsHost", S.DocsHost);
  Read("GoogleLoginHost", S.LoginHost);
  std::lock_guard<std::mutex> Lock(gSettingsLock);
  gSettings = S;
  gSettingsLoaded = true;
}

void LoadGoogleDocsSettings() {
  {
    // This lock has to end before the reload, which takes the same non-recursive mutex and would
    // otherwise deadlock. Two threads arriving together may therefore both read the settings; the
    // later result stays.
    std::lock_guard<std::mutex> Lock(gSettingsLock);
    if (gSettingsLoaded) return;
  }
  ReloadGoogleDocsSettings();
}

// Returns a copy, so a caller works with one consistent set even if another thread reloads
// meanwhile.
TGoogleDocsSettings GoogleDocsSettings() {
  std::lock_guard<std::mutex> Lock(gSettingsLock);
  return gSettings;
}

std::string GoogleSourceVersion(const std::string& Version) {
  std::string V = Version;
  (void)ReplaceTextMatchCase(V, "-", "_");
  (void)ReplaceTextMatchCase(V, " ", "");
  (void)ReplaceTextMatchCase(V, "(", "_");
  (void)ReplaceTextMatchCase(V, ")", "");
  return V;
}

// ---- Object, parameters, log-in -----------------------------------------------

TdmGoogle::TdmGoogle() {
  Listing = std::make_unique<TIdFTPListItems>();
  Http.Sock().SSL().VerifyCert = true;
  // Capturing this is sound because Http is a member and goes away together with the back-end.
  Http.Sock().OnStatus = [this](TBlockSocket*, THookSocketReason Reason, const std::string& Value) {
    StatusEvent(Reason, Value);
  };
}

TdmGoogle::~TdmGoogle() = default;

// The returned reference is not locked: callers take S.Lock themselves before they touch its
// fields.
tSyncProfilePrep::TGoogleDocsRunState& TdmGoogle::RunState() {
  tSyncProfileRun* P = GetProfile();
  if (!P) throw ENxFTPError("The document service needs a running profile");
  return P->GoogleDocs;
}

std::string TdmGoogle::DocsToken() {
  auto& S = RunState();
  std::lock_guard<std::mutex> Lock(S.Lock);
  return S.GoogleDocsToken;
}

namespace {
// The back-end whose request runs in this thread (for the client's cancel
// question, which knows no back-end).
thread_local TdmGoogle* gActive = nullptr;
}  // namespace

// Pending messages are handled first, so that a cancel waiting in the main thread's queue already
// counts in this answer. With no active back-end in the thread the answer is "not cancelled".
bool GoogleCancelQuery() {
  if (IsMainThread()) DoProcessMessages();
  TdmGoogle* B = gActive;
  if (!B) return false;
  tSyncProfileRun* P = B->GetProfile();
  return B->Aborted || (P && P->CheckCanceled(false, false));
}

// Remembers the previous back-end and puts it back at the end, so a nested scope on the same
// thread leaves the outer request's cancel question working.
TGoogleActiveScope::TGoogleActiveScope(TdmGoogle* B) : saved_(gActive) { gActive = B; }
TGoogleActiveScope::~TGoogleActiveScope() { gActive = saved_; }

// Protocol, host and path are ignored: the hosts come from the settings of section "Main". Needs a
// running profile, since RunState raises without one, and has to run before FTPConnect, which uses
// the account and hosts set up here.
void TdmGoogle::FTPSetParameters(const std::string&, const std::string&, const std::string& User,
                                 const std::string& Password, const std::string&, int32_t TimeoutMs,
                                 const TFTPSettings& NewSettings, bool, bool& TimesAreUTC) {
  LoadGoogleDocsSettings();
  TimesAreUTC = true;
  auto& S = RunState();
  {
    std::lock_guard<std::mutex> Lock(S.Lock);
    S.ListsMade = true;
    // The flag is only ever switched on here, so one side that asks for the clean-up turns it on
    // for the whole run.
    if (NewSettings.Flags & 0x4000) S.GoogleCleanUpDuplicates = true;
  }
  Settings = NewSettings;
  Aborted = false;
  AccountName = User;
  AccountPassword = Password;
  Http.Timeout = TimeoutMs;
  if (Settings.ProxyType > 0) {
    Http.ProxyHost = Settings.Proxy;
    Http.ProxyPort = std::to_string(Settings.ProxyPort);
    Http.ProxyUser = Settings.ProxyUser;
    Http.ProxyPass = Settings.ProxyPassword;
  }
  // A plain function pointer carries no object; GoogleCancelQuery finds the back-end through
  // gActive, which Request sets for the length of its call.
  HttpCancelQuery = &GoogleCancelQuery;
  if (CurrentFolder.empty()) CurrentFolder = "/";
}

void TdmGoogle::FTPConnect(int32_t, bool, bool) {
  if (!DocsToken().empty()) return;
  // The log-in runs without the lock, which is taken only to store the token. Back-ends connecting
  // at the same time may each log in, and the token stored last is the one the run uses.
  const std::string Token = GoogleLogin("writely");
  auto& S = RunState();
  std::lock_guard<std::mutex> Lock(S.Lock);
  S.GoogleDocsToken = Token;
}

std::string TdmGoogle::GoogleLogin(const std::string& Service) {
  Aborted = false;
  const TGoogleDocsSettings Config = GoogleDocsSettings();
  if (Config.LoginHost.empty() || Config.DocsHost.empty())
    throw ENxFTPError("The document service is not set up: GoogleDocsHost and GoogleLoginHost of section Main");
  // Holds the password in clear form, so it must not go into a log or an error text. Account and
  // password are URL-encoded because an "&" in either would otherwise start a new field.
  const std::string Body = "accountType=HOSTED_OR_GOOGLE&Email=" + UrlEncodeUntil(AccountName) +
                           "&Passwd=" + UrlEncodeUntil(AccountPassword) + "&service=" + Service +
                           "&source=CorvelleSoftware-" + ShortProductName() + "-" +
                           GoogleSourceVersion(LogVersionText());
  std::string Token;
  try {
    std::string Reply;
    WithRetries([&] {
      // Cleared inside the retried call, so that every attempt starts without headers left from an
      // earlier request.
      Http.Headers().Clear();
      Http.MimeType = "application/x-www-form-urlencoded";
      const bool Ok = Request("POST", "https://" + Config.LoginHost + "/accounts/ClientLogin", &Body, Reply);
      if (Ok && Http.ResultCode >= 200 && Http.ResultCode <= 299) return;
      // A demanded captcha: the prompt gives no answer (none is shown), so it
      // fails like a refusal; outside the main thread it cannot be shown.
      if (Contains(Reply, "Error=CaptchaRequired") && !IsMainThread())
        throw ENxFTPError("Cannot show captcha in background task - please run in foreground");
      if (Contains(Reply, "Error=BadAuthentication"))
        throw ENxFTPRefused(TFailureKind::fkRefusedLogin, "Google Authentication Error (" + ReplyStatus(Http) + "): " + Reply);
      RaiseHttpFailure("Google Authentication Error (" + ReplyStatus(Http) + "): " + Reply + " " + Http.ResultString, Http.ResultCode, Http.Sock().LastError());
    });
    // The reply, without the token, to the thread log.
    std::string Shown;
    size_t Start = 0;
    // Takes the reply line by line, with or without "\r" and also without a final line break.
    // "A=1\r\nAuth=xyz" sets Token to "xyz" and Shown to "A=1\nAuth=(not shown)\n". After the last
    // line Start becomes size + 1, which ends the loop.
    while (Start <= Reply.size()) {
      size_t End = Reply.find('\n', Start);
      if (End == std::string::npos) End = Reply.size();
      std::string Line = Reply.substr(Start, End - Start);
      if (!Line.empty() && Line.back() == '\r') Line.pop_back();
      if (Line.rfind("Auth=", 0) == 0) {
        Token = Line.substr(5);
        Line = "Auth=(not shown)";
      }
      if (!Line.empty()) Shown += Line + "\n";
      Start = End + 1;
    }
    Log("GOOGLE CONNECT REPLY:\n" + Shown);
    // Checked after the logging, so the log shows what a successful reply without an "Auth=" line
    // did contain.
    if (Token.empty()) throw ENxFTPError("Google Authentication Problem");
  } catch (const std::exception& E) {
    Log(std::string("Google Auth exception: ") + E.what());
    throw;
  }
  DoStatus(u"Google Connect Successful", true);
  return Token;
}

// Clears all headers first, so a request's own extra headers must be added after this call.
// Version 3 gives "GData-Version: 3.0".
void TdmGoogle::SetGDataHeaders(bool UseSheetsToken, int32_t Version) {
  std::string Token;
  {
    auto& S = RunState();
    std::lock_guard<std::mutex> Lock(S.Lock);
    Token = UseSheetsToken ? S.GoogleSheetsToken : S.GoogleDocsToken;
  }
  Http.Headers().Clear();
  Http.Headers().Add("GData-Version: " + std::to_string(Version) + ".0");
  Http.Headers().Add("Authorization: GoogleLogin auth=" + Token);
}

// Returns what HttpRequest returned, which callers must not take as success on its own: they also
// check Http.ResultCode, as GoogleLogin does. Reply is filled for error statuses too, and stays
// untouched when the request throws. A null Body attaches no document, an empty one attaches an
// empty stream.
bool TdmGoogle::Request(const std::string& Method, const std::string& Url, const std::string* Body,
                        std::string& Reply) {
  TMemoryStream Send;
  TMemoryStream Received;
  if (Body && !Body->empty()) Send.Write(Body->data(), static_cast<int64_t>(Body->size()));
  Send.SetPosition(0);
  Http.SendDocument = Body ? &Send : nullptr;
  Http.RcvDocument = &Received;
  bool Ok = false;
  TGoogleActiveScope Active(this);
  try {
    Ok = Http.HttpRequest(Method, Url);
  } catch (...) {
    // Both streams are locals of this method; without the reset on this path and the normal one,
    // Http would keep pointers to destroyed objects.
    Http.SendDocument = nullptr;
    Http.RcvDocument = nullptr;
    throw;
  }
  Http.SendDocument = nullptr;
  Http.RcvDocument = nullptr;
  Reply = Received.DataString();
  return Ok;
}

// ---- Retries, cancel, progress --------------------------------------------------------

bool TdmGoogle::ShouldRetry(const std::exception& Error, int32_t Attempt) {
  tSyncProfileRun* P = GetProfile();
  if (Attempt >= 10 || Aborted || (P && P->CheckCanceled(true, true))) return false;
  if (dynamic_cast<const ENxFTPCanceled*>(&Error)) return false;
  // The service answers some requests with 400 that succeed when sent
  // again; otherwise only a failure a retry mends is sent again.
  const auto* F = dynamic_cast<const ENxFTPError*>(&Error);
  if (!(F && F->ReplyCode == 400) && FailureKindOf(Error) != TFailureKind::fkServerBusy) {
    Log(std::string("Not retrying after ") + Error.what());
    return false;
  }
  Waits.push_back((Attempt + 1) * 100);
  if (IsMainThread()) DoProcessMessages();
  // Sleeps in Attempt + 1 short steps instead of one long one, so an abort from another thread is
  // noticed within a step and the main thread keeps handling messages. Attempt 2 records 300 in
  // Waits and sleeps three times RetryStepMs.
  for (int32_t Step = 0; Step <= Attempt && !Aborted; ++Step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(RetryStepMs));
    if (IsMainThread()) DoProcessMessages();
  }
  return !Aborted;
}

// Call may run several times, so it must set up everything it needs on each run. A failure that is
// not repeated leaves with its original type, which callers can still tell apart.
void TdmGoogle::WithRetries(const std::function<void()>& Call) {
  for (int32_t Attempt = 0;; ++Attempt) {
    try {
      Call();
      return;
    } catch (const std::exception& E) {
      if (!ShouldRetry(E, Attempt)) throw;
    }
  }
}

void TdmGoogle::CheckAborted() {
  if (IsMainThread()) DoProcessMessages();
  tSyncProfileRun* P = GetProfile();
  if (Aborted || (P && P->CheckCanceled(true, true))) throw ENxFTPCanceled(WideToUtf8(txtOperationCanceled()));
}

void TdmGoogle::FTPAbort() {
  // Set before the transfer is stopped: the failure this causes then reaches ShouldRetry with
  // Aborted already true and is not sent again.
  Aborted = true;
  Http.StopTransfer();
}

void TdmGoogle::StatusEvent(THookSocketReason Reason, const std::string& Value) {
  if ((Reason == HR_ReadCount || Reason == HR_WriteCount) && Http.InTransfer()) {
    int64_t& Count = Reason == HR_ReadCount ? BytesReceived : BytesSent;
    // A counter at 0 marks the start of a transfer, so the counters have to be back at 0 before
    // the next one for DoWorkBegin to be called again.
    if (Count == 0) DoWorkBegin(1, 0);
    int64_t N = 0;
    try {
      N = std::stoll(Value);
    } catch (const std::exception&) {
      N = 0;
    }
    Count += std::max<int64_t>(N, 0);
    // Only the direction of the payload is reported. In an upload Downloading is false, so written
    // bytes reach DoWork, while the bytes of the server's reply are merely counted.
    if ((Reason == HR_ReadCount) == Downloading) DoWork(1, Count, 0);
  } else if (Reason == HR_Wait) {
    DoStatus(u"Waiting: " + Utf8ToWide(Value), true);
  }
  if (IsMainThread()) DoProcessMessages();
}

// ---- The path cache -----------------------------------------------------------------

std::string TdmGoogle::CachePath(const std::string& Path, bool RelativeToCurrent) const {
  // "a/" with RelativeToCurrent false becomes "/a", and "" becomes "/". The root keeps its slash
  // through the size test. Every cache key has to pass through here, or the same folder could be
  // stored under two spellings.
  std::string P = Path;
  if (RelativeToCurrent && (P.empty() || P[0] != '/')) P = JoinPath(CurrentFolder, P, "/");
  if (P.empty() || P[0] != '/') P.insert(0, "/");
  if (P.size() > 1 && P.back() == '/') P.pop_back();
  return P;
}

std::string TdmGoogle::ResolveResourceId(const std::string& Path, bool RaiseIfMissing, bool RelativeToCurrent) {
  const std::string Key = CachePath(Path, RelativeToCurrent);
  auto& S = RunState();
  {
    std::lock_guard<std::mutex> Lock(S.Lock);
    const auto Found = S.AliasList.find(Key);
    // AliasList gives an index, not the id itself; the same index is valid in ContentUrlList and
    // EditLinkList.
    if (Found != S.AliasList.end()) return S.ResourceIdList[static_cast<size_t>(Found->second)];
  }
  if (!RaiseIfMissing) return {};
  // A path that must be known and is not: its folder may have changed since
  // it was listed. One fresh listing of that folder, then the answer.
  if (!Refreshing && Key != "/" && RefreshCacheFor(Key)) {
    std::lock_guard<std::mutex> Lock(S.Lock);
    const auto Found = S.AliasList.find(Key);
    if (Found != S.AliasList.end()) return S.ResourceIdList[static_cast<size_t>(Found->second)];
  }
  throw ENxFTPNotFound("Resource ID unknown for " + Key);
}

// The caller must hold S.Lock. The three lists run in parallel and must keep equal lengths: the
// first new key gets index 0, the next 1, and storing the first key again rewrites slot 0 in
// place, so existing indexes stay valid.
void StoreInCache(tSyncProfilePrep::TGoogleDocsRunState& S, const std::string& Key, const std::string& Id,
                  const std::string& ContentUrl, const std::string& EditLink) {
  const auto Found = S.AliasList.find(Key);
  if (Found == S.AliasList.end()) {
    const auto N = static_cast<int32_t>(S.ContentUrlList.size());
    S.ContentUrlList.push_back(ContentUrl);
    S.ResourceIdList.push_back(Id);
    S.EditLinkList.push_back(EditLink);
    S.AliasList.emplace(Key, N);
  } else {
    const auto N = static_cast<size_t>(Found->second);
    S.ContentUrlList[N] = ContentUrl;
    S.ResourceIdList[N] = Id;
    S.EditLinkList[N] = EditLink;
  }
}

bool TdmGoogle::AddEntryToCache(const std::string& Reply, const std::string& Path, TDateTime* Updated,
                                bool RelativeToCurrent) {
  IXMLDomDocument Doc;
  Doc.loadXML(Reply);
  IXMLDomNode* Entry = TopElement(Doc, "entry");
  if (!Entry) return false;
  const TEntryFields F = ReadEntry(Entry);
  // Set before the check for a usable entry, so a caller can get the time even when the result is
  // false. An entry without an edit link still counts as usable.
  if (Updated) *Updated = F.Updated;
  if (F.Title.empty() || F.ResourceId.empty() || F.ContentUrl.empty()) return false;
  const std::string Key = CachePath(Path, RelativeToCurrent);
  auto& S = RunState();
  std::lock_guard<std::mutex> Lock(S.Lock);
  StoreInCache(S, Key, F.ResourceId, F.ContentUrl, F.EditLink);
  return true;
}

// ---- Registration -----------------------------------------------------------------------

void RegisterGoogleBackEnd() {
  // The factory ignores both arguments: the class serves this one kind, and it reaches its run
  // later through GetProfile.
  RegisterBackEnd(8, [](int32_t, tSyncProfileRun*) { return std::make_unique<TdmGoogle>(); });
}

// TFSyncMain: the update check. The update-information file is fetched from
// the address of setting "UpdateURL" (section Main; empty: the program's
// own address): plain HTTP only from this computer (127.0.0.1, ::1), else
// HTTPS with the server's certificate verified. A newer version is
// downloaded into a fresh private folder of the cache folder, checked
// against its detached Ed25519 signature (the address + ".sig": 64 bytes,
// raw or Base64, signing the SHA-256 digest of the file) with the keys the
// program trusts, and only then opened with its default application; it is
// never made executable or run by the program itself.
#include <openssl/evp.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxMacControls_text.h"
#include "foundation/NxUtils_exceptions.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_userfolders.h"
#include "foundation/UserIO.h"
#include "gui/Progress.h"
#include "gui/main/SyncMain.h"
#include "host/SchedulerNotice.h"
#include "remote/net/httpsend.h"

namespace {

constexpr int32_t kOwnUpdateNumber = BuildNumber;
constexpr int64_t kMaxInfoBytes = 64 * 1024;
constexpr int64_t kMaxSignatureBytes = 1024;
constexpr int64_t kMaxUpdateBytes = 512LL * 1024 * 1024;
constexpr int32_t kProgressMaxKiB = 16500;

const char* const kDefaultUpdateAddress = "https://corvelle.example/tarvver6mac.txt";
const char* const kRunningLatest = "No update is available.";
const char* const kNoContact = "Could not contact the server";
const char* const kUpdateFailed = "The update failed.";
const char* const kNotVerified = "The downloaded update could not be verified and was deleted.";

// The program's own signing key (Ed25519, raw public key).
const std::vector<uint8_t> kBuiltInUpdateKey = {0xa9, 0xa4, 0xd1, 0x6b, 0xe0, 0x4c, 0xd6, 0x95, 0x39, 0x50, 0x0e,
                                                0x00, 0x16, 0x09, 0xac, 0x29, 0x14, 0x37, 0xb2, 0x6c, 0x66, 0x5f,
                                                0x71, 0xb9, 0xee, 0xf8, 0x7f, 0x05, 0xb0, 0x49, 0x17, 0xdc};

std::vector<std::string> SplitAnswerLines(const std::string& Body) {
  std::vector<std::string> Lines;
  size_t Start = 0;
  while (Start < Body.size()) {
    size_t End = Body.find('\n', Start);
    if (End == std::string::npos) End = Body.size();
    std::string L = Body.substr(Start, End - Start);
    if (!L.empty() && L.back() == '\r') L.pop_back();
    Lines.push_back(L);
    Start = End + 1;
  }
  return Lines;
}

// How often a download that waits for the server hands control to OnIdle.
constexpr int32_t kIdleCallMs = 100;

// GET of URL into Into, at most Limit bytes; false on any failure (Error
// tells a failed contact from a refused answer). OnIdle, when given, is
// called every kIdleCallMs while the request waits (to connect, for the
// answer, for more of the body), so that a Cancel is seen while no byte
// comes; it stops the request through *Running.
bool FetchInto(const std::string& URL, TStream& Into, int64_t Limit, bool& Error,
               const THookSocketStatus& OnStatus = {}, THTTPSend** Running = nullptr,
               const std::function<void()>& OnIdle = {}) {
  Error = false;
  THTTPSend Http;
  Http.MaxBodySize = Limit;
  Http.RcvDocument = &Into;
  Http.KeepAlive = false;
  if (OnStatus) Http.Sock().OnStatus = OnStatus;
  if (OnIdle) {
    Http.Sock().HeartbeatRate = kIdleCallMs;
    Http.Sock().OnHeartbeat = [&OnIdle](TBlockSocket*) { OnIdle(); };
  }
  if (Running) *Running = &Http;
  bool Ok = false;
  try {
    Ok = Http.HttpRequestWithRedirects("GET", URL, nullptr, 2);
  } catch (const std::exception& E) {
    CheckPoint(std::string("Update fetch: ") + E.what());
    Ok = false;
  }
  if (Running) *Running = nullptr;
  if (!Ok) {
    Error = true;
    return false;
  }
  return Http.ResultCode >= 200 && Http.ResultCode <= 207;
}

// The SHA-256 digest of a file; empty when it cannot be read.
std::string FileDigest(const std::string& File) {
  std::FILE* F = std::fopen(File.c_str(), "rb");
  if (F == nullptr) return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(Ctx.get(), EVP_sha256(), nullptr);
  std::vector<unsigned char> Buffer(1 << 16);
  size_t Got;
  while ((Got = std::fread(Buffer.data(), 1, Buffer.size(), F)) > 0) EVP_DigestUpdate(Ctx.get(), Buffer.data(), Got);
  const bool ReadError = std::ferror(F) != 0;
  std::fclose(F);
  if (ReadError) return {};
  unsigned char Out[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  EVP_DigestFinal_ex(Ctx.get(), Out, &Length);
  return std::string(reinterpret_cast<char*>(Out), Length);
}

bool VerifyEd25519(const std::vector<uint8_t>& Key, const std::string& Message, const std::string& Signature) {
  if (Key.size() != 32 || Signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> PKey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, Key.data(), Key.size()), EVP_PKEY_free);
  if (!PKey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (EVP_DigestVerifyInit(Ctx.get(), nullptr, nullptr, nullptr, PKey.get()) != 1) return false;
  return EVP_DigestVerify(Ctx.get(), reinterpret_cast<const unsigned char*>(Signature.data()), Signature.size(),
                          reinterpret_cast<const unsigned char*>(Message.data()), Message.size()) == 1;
}

// Size bytes written as Base64 (blanks and line breaks around and between
// them allowed); empty when Text holds anything else, padding alone too.
std::string Base64Bytes(const std::string& Text, size_t Size) {
  std::string Decoded;
  if (Text.size() > 2 * Size + 16 || !DecodeBase64Text(Text, Decoded)) return {};
  return Decoded.size() == Size ? Decoded : std::string();
}

// A signature file's 64 bytes: raw, or Base64 text around them.
std::string SignatureBytes(const std::string& Text) { return Text.size() == 64 ? Text : Base64Bytes(Text, 64); }

// The host part of URL's authority as it stands (without login, port or
// brackets); empty when the address names none.
std::string WrittenHost(const std::string& URL) {
  const size_t Marker = URL.find("://");
  if (Marker == std::string::npos) return {};
  const size_t Start = Marker + 3;
  std::string Authority = URL.substr(Start, URL.find_first_of("/?#", Start) - Start);
  if (const size_t At = Authority.rfind('@'); At != std::string::npos) Authority.erase(0, At + 1);
  if (!Authority.empty() && Authority[0] == '[') {
    const size_t Close = Authority.find(']');
    return Close == std::string::npos ? std::string() : Authority.substr(1, Close - 1);
  }
  return Authority.substr(0, Authority.find(':'));
}

void RemoveDownload(const std::string& File, const std::string& Folder) {
  if (!File.empty()) ::unlink(File.c_str());
  ::rmdir(Folder.c_str());
}

}  // namespace

bool UpdateAddressAllowed(const std::string& URL) {
  const THttpURL U = ParseURL(URL);
  std::string Prot = U.Prot;
  for (char& C : Prot) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  // The host as written: the parser reads an address without one as
  // "localhost", which no update address may mean by accident.
  const std::string Host = WrittenHost(URL);
  if (Host.empty() || Host != U.Host) return false;
  if (Prot == "https") return true;
  return Prot == "http" && (Host == "127.0.0.1" || Host == "::1");
}

std::vector<std::vector<uint8_t>> TFSyncMain::UpdateSigningKeys() {
  // A distributor's own keys (setting "UpdateSigningKeys" of section Main:
  // raw Ed25519 public keys in Base64, separated by commas or blanks) are
  // trusted besides the program's; a text that is no key is left out.
  std::vector<std::vector<uint8_t>> Keys = {kBuiltInUpdateKey};
  const std::string Setting = ReadSettingsText("UpdateSigningKeys", "Main");
  size_t From = 0;
  while (From < Setting.size()) {
    size_t To = Setting.find_first_of(", \t;", From);
    if (To == std::string::npos) To = Setting.size();
    const std::string Key = Base64Bytes(Setting.substr(From, To - From), 32);
    if (!Key.empty()) {
      Keys.emplace_back(Key.begin(), Key.end());
    } else if (To > From) {
      CheckPoint("UpdateSigningKeys: not a key: " + Setting.substr(From, To - From));
    }
    From = To + 1;
  }
  return Keys;
}

bool TFSyncMain::OpenUpdateFile(const std::string& File) { return OpenDocumentOrURL(File); }

std::string TFSyncMain::UpdateAddress() {
  const std::string Set = ReadMain("UpdateURL");
  return Set.empty() ? std::string(kDefaultUpdateAddress) : Set;
}

void TFSyncMain::acCheckForUpdateExecute() { CheckForUpdate(false); }

void TFSyncMain::CheckForUpdate(bool Unattended) {
  const auto Tell = [&](const std::string& Text) {
    if (Unattended)
      std::fprintf(stderr, "CorvelleSynchronizer: %s\n", Text.c_str());
    else
      UserMessage(Text, true);
  };
  const std::string Address = UpdateAddress();
  if (!UpdateAddressAllowed(Address)) {
    Tell("The update address must be an https:// address: " + Address);
    return;
  }
  TFProgressForm* Progress = GetFProgressForm();
  ShowProgressText(Progress, u"Checking for a software update...", false, u"", false);
  TMemoryStream Body;
  bool Error = false;
  const bool Ok = FetchInto(Address, Body, kMaxInfoBytes, Error);
  HideProgress(Progress, true);
  if (!Ok) {
    Tell(Error ? kNoContact : kRunningLatest);
    return;
  }
  const std::vector<std::string> Lines = SplitAnswerLines(StreamToString(Body));
  if (Lines.size() >= 7 && !Lines[6].empty()) {
    const THttpURL Page = ParseURL(Lines[6]);
    if (UserDecision(u"A new and improved version is available. Would you like to see information about it on our "
                     u"web site?",
                     true, false, true, 0) &&
        (Page.Prot == "https" || Page.Prot == "http"))
      (void)OpenDocumentOrURL(Lines[6]);
    return;
  }
  const int32_t Newest = Lines.empty() ? 0 : std::atoi(Lines[0].c_str());
  if (Lines.size() <= 5 || Newest <= kOwnUpdateNumber) {
    Tell(kRunningLatest);
    return;
  }
  if (!Unattended) {
    const bool Required = Lines[1].find("," + std::to_string(kOwnUpdateNumber) + ",") != std::string::npos;
    const std::string Question =
        "The new version " + Lines[4] + " is available.\r\n\r\n" + Lines[5] + "\r\n\r\n" +
        (Required ? "This update is required. Would you like to install it now?"
                  : "Would you like to download and install the update now?");
    if (!UserDecision(Utf8ToWide(Question), true, false, true, 0)) return;
  }
  DownloadAndRunUpdate(Lines[2], Lines[3], Unattended);
}

void TFSyncMain::DownloadAndRunUpdate(const std::string& URL, const std::string& FileName, bool Unattended) {
  const auto Fail = [&](const std::string& Text) {
    if (Unattended)
      std::fprintf(stderr, "CorvelleSynchronizer: %s\n", Text.c_str());
    else
      UserMessage(Text);
  };
  // Only a plain name is taken from the answer: it lands in our own folder.
  if (FileName.empty() || FileName == "." || FileName == ".." || FileName.find('/') != std::string::npos ||
      FileName.find('\0') != std::string::npos) {
    Fail(std::string(kUpdateFailed) + "\r\nThe update's file name is not acceptable: " + FileName);
    return;
  }
  if (!UpdateAddressAllowed(URL)) {
    Fail(std::string(kUpdateFailed) + "\r\nThe download address must be an https:// address: " + URL);
    return;
  }
  const std::string Cache = GetUserCacheFolder();
  const size_t Slash = Cache.rfind('/');
  if (Slash != std::string::npos && Slash > 0) (void)ForceFolderExists(Utf8ToWide(Cache.substr(0, Slash)));
  if (::mkdir(Cache.c_str(), 0700) != 0 && errno != EEXIST) {
    Fail(std::string(kUpdateFailed) + "\r\nCannot create " + Cache);
    return;
  }
  std::string Template = Cache + "/update-XXXXXX";
  if (::mkdtemp(Template.data()) == nullptr) {
    Fail(std::string(kUpdateFailed) + "\r\nCannot create a folder in " + Cache);
    return;
  }
  const std::string Folder = Template;
  const std::string File = Folder + "/" + FileName;

  // Counted from zero before the progress window pumps events: whatever
  // looks at the count meanwhile sees this download's bytes, not the last.
  DownloadedBytes = 0;
  TFProgressForm* Progress = GetFProgressForm();
  ShowProgressText(Progress, u"Downloading the software update - please wait", true, u"", false);
  StartProgress(Progress, kProgressMaxKiB, true, true, false);
  bool Ok = false, Error = false;
  {
    std::unique_ptr<TFileStream> Out;
    try {
      Out = std::make_unique<TFileStream>(File, fmCreate, 0600);
    } catch (const std::exception& E) {
      CheckPoint(std::string("DownloadAndRunUpdate: ") + E.what());
    }
    if (Out) {
      THTTPSend* Running = nullptr;
      Ok = FetchInto(
          URL, *Out, kMaxUpdateBytes, Error,
          [this, Progress, &Running](TBlockSocket*, THookSocketReason Reason, const std::string& Value) {
            UpdateDownloadProgress(Reason, Value, Progress, Running);
          },
          &Running,
          // While the server sends nothing the window still takes its
          // Cancel (the bar keeps its position).
          [Progress, &Running] {
            if (!UpdateProgress(Progress, -1) && Running != nullptr) Running->StopTransfer();
          });
      try {
        Out.reset();
      } catch (...) {
        Ok = false;
      }
    }
  }
  EndProgress(Progress, false);
  if (!Ok) {
    RemoveDownload(File, Folder);
    Fail(kUpdateFailed);
    return;
  }
  TMemoryStream Signature;
  bool SigError = false;
  const bool SigOk = FetchInto(URL + ".sig", Signature, kMaxSignatureBytes, SigError);
  const std::string Digest = FileDigest(File);
  bool Verified = false;
  std::string Why;
  if (SigOk && !Digest.empty()) {
    // A signature that cannot be read verifies nothing; whatever goes wrong
    // here, the download is deleted and the update ends.
    try {
      const std::string Sig = SignatureBytes(StreamToString(Signature));
      if (Sig.empty()) Why = "The update's signature cannot be read.";
      for (const std::vector<uint8_t>& Key : UpdateSigningKeys())
        if (!Sig.empty() && VerifyEd25519(Key, Digest, Sig)) Verified = true;
    } catch (const std::exception& E) {
      Verified = false;
      CheckPoint(std::string("DownloadAndRunUpdate: ") + E.what());
    }
  }
  if (!Verified) {
    RemoveDownload(File, Folder);
    Fail(Why.empty() ? std::string(kNotVerified) : std::string(kNotVerified) + "\r\n" + Why);
    return;
  }
  if (Unattended && !UserDecision(Utf8ToWide("The update " + FileName +
                                             " has been downloaded and verified. Would you like to open it now?"),
                                  true, false, true, 0))
    return;
  (void)SendSchedulerRecord(SchedulerConfigRecord(kSchedulerEndTimerProcess, ""), false);
  if (OpenUpdateFile(File)) {
    close();
    return;
  }
  Fail(std::string(kUpdateFailed) + "\r\n" + std::strerror(errno));
}

void TFSyncMain::UpdateDownloadProgress(int Reason, const std::string& Value, TFProgressForm* Progress,
                                        THTTPSend* Running) {
  if (Reason != HR_ReadCount) return;
  DownloadedBytes += std::atoll(Value.c_str());
  // A position beyond the maximum keeps the bar at its end.
  if (!UpdateProgress(Progress, static_cast<int32_t>(std::min<int64_t>(DownloadedBytes / 1024, INT32_MAX))) &&
      Running != nullptr)
    Running->StopTransfer();
}

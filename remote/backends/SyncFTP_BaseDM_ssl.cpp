// SSL server trust of TdmSyncFTP_Base: fingerprints, the certificate dump's
// details, the known servers pinned per host and port in KnownSSLServers,
// the trust question on the main thread, and the client certificate list.
#include <algorithm>
#include <mutex>

#include "engine/prepare/QuestionGate.h"
#include "engine/run/SyncProfileRunClass.h"
#include "foundation/Basics.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "platform/MainThread.h"
#include "remote/backends/ServerTrust.h"
#include "remote/backends/SyncFTP_BaseDM.h"
#include "remote/net/blcksock.h"

// Decides whether a server's certificate is accepted, and keeps a numbered list of client
// certificates in the settings. ParseCertificateText picks the fields out of a certificate dump
// and passes them to VerifySSLServer, which tries the fingerprint this object accepted before,
// then the pinned list through LookUp, and last a question. Input and answer of that question
// travel in the members Pending and TrustAnswer, because AskTrustSSLServer may run on the main
// thread for a caller in another thread. A yes reaches the settings through Pin, which shares one
// cached list with LookUp under gKnownMutex.
TCertificates ClientCertificates;

namespace {

constexpr const char* kUnknownServer = "ERROR: SSL Server unknown - run manually to verify server";

// The process's copy of KnownSSLServers. gKnownMutex guards gKnown and
// gKnownLoaded; it is never held while the main thread is waited for.
std::mutex gKnownMutex;
// The list as stored: "URL=fingerprint" items and bare older fingerprints, joined by commas. Pin
// builds it with a leading comma, so readers have to skip empty items.
std::string gKnown;
bool gKnownLoaded = false;

// Changed means that the URL is pinned, but to another fingerprint; the question then opens with a
// warning.
enum class TKnownState { Unknown, Known, Changed };

// Empty pieces are kept: ",a, b" gives "", "a" and "b", and an empty list gives one empty item.
std::vector<std::string> Items(const std::string& List) {
  std::vector<std::string> Out;
  size_t Start = 0;
  for (;;) {
    const size_t Comma = List.find(',', Start);
    Out.push_back(TrimWhite(List.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start)));
    if (Comma == std::string::npos) return Out;
    Start = Comma + 1;
  }
}

bool SameAscii(const std::string& A, const std::string& B) { return UpperCaseStr(A) == UpperCaseStr(B); }

// A fingerprint without separators gets ":" after every second character
// (an odd rest stays together at the end).
std::string WithSeparators(std::string Fingerprint) {
  if (Fingerprint.empty() || Fingerprint.find(':') != std::string::npos) return Fingerprint;
  const size_t Pairs = Fingerprint.size() / 2;
  // Each colon moves the rest along by one, hence 3 * I - 1: "AABBCC" gets colons at index 2 and
  // then 5 and becomes "AA:BB:CC".
  for (size_t I = 1; I < Pairs; ++I) Fingerprint.insert(3 * I - 1, ":");
  return Fingerprint;
}

// The caller must hold gKnownMutex. The settings are read once; gKnown then serves until
// ResetKnownSSLServers drops the flag.
void LoadKnownLocked() {
  if (gKnownLoaded) return;
  gKnown = ReadSettingsString("KnownSSLServers", "Main");
  gKnownLoaded = true;
}

TKnownState LookUp(const std::string& URL, const std::string& Fingerprint, const std::string& OldFingerprint) {
  std::lock_guard<std::mutex> Lock(gKnownMutex);
  LoadKnownLocked();
  bool Changed = false;
  for (const std::string& Item : Items(gKnown)) {
    if (Item.empty()) continue;
    const size_t Eq = Item.find('=');
    if (Eq == std::string::npos) {
      // An older item: a SHA-1 fingerprint for any server.
      if (!OldFingerprint.empty() && Item == OldFingerprint) return TKnownState::Known;
      continue;
    }
    if (!SameAscii(Item.substr(0, Eq), URL)) continue;
    // An empty fingerprint matches no pin, so a pinned URL then comes out as Changed;
    // IsSSLServerTrusted relies on that.
    if (!Fingerprint.empty() && Item.substr(Eq + 1) == Fingerprint) return TKnownState::Known;
    // The scan goes on, since a later item may still match; Changed is the result only when none
    // did.
    Changed = true;
  }
  return Changed ? TKnownState::Changed : TKnownState::Unknown;
}

// Pins URL to Fingerprint, replacing what URL was pinned to.
void Pin(const std::string& URL, const std::string& Fingerprint) {
  // Carries the new list out of the locked block, so that the settings are written with
  // gKnownMutex released.
  std::string Value;
  {
    std::lock_guard<std::mutex> Lock(gKnownMutex);
    LoadKnownLocked();
    for (const std::string& Item : Items(gKnown)) {
      if (Item.empty()) continue;
      const size_t Eq = Item.find('=');
      // Bare fingerprints have no "=" and are kept: pinning h:443 to CC in "h:443=AA,BB" gives
      // ",BB,h:443=CC".
      if (Eq != std::string::npos && SameAscii(Item.substr(0, Eq), URL)) continue;
      Value += "," + Item;
    }
    Value += "," + URL + "=" + Fingerprint;
    gKnown = Value;
  }
  WriteSettingsText("KnownSSLServers", Value, "Main");
}

}  // namespace

std::string TdmSyncFTP_Base::FormatFingerprint(const std::string& Digest) {
  std::string Out;
  // The cast keeps bytes from 0x80 up from becoming negative. The bytes 0x12 0x34 give "12:34"; an
  // empty digest gives an empty text.
  for (size_t I = 0; I < Digest.size(); ++I) Out += (I > 0 ? ":" : "") + ByteToHex(static_cast<uint8_t>(Digest[I]));
  return Out;
}

// Returns whether the server is trusted; with RaiseOnFail a refusal throws ETrustRefused instead
// of returning false.
bool TdmSyncFTP_Base::VerifySSLServer(const std::string& URL, const std::string& Subject, const std::string& IssuedTo,
                                      const std::string& IssuedBy, const std::string& ValidFrom,
                                      const std::string& ValidTo, const std::string& SerialNumber,
                                      const std::string& Fingerprint, const std::string& VerificationStatus,
                                      bool RaiseOnFail, const std::string& OldFingerprint) {
  const std::string FP = WithSeparators(Fingerprint);
  std::string Advice;  // what an unattended refusal tells the administrator
  // A fingerprint accepted earlier through this object passes without a look at the list, so a
  // reconnect does not ask again.
  bool Answer = !FP.empty() && FP == AcceptedFingerprint;
  if (!Answer) {
    const TKnownState State = LookUp(URL, FP, WithSeparators(OldFingerprint));
    Answer = State == TKnownState::Known;
    if (!Answer) {
      // Starts from a blank record, so that no field of an earlier certificate shows up in the
      // question.
      Pending = TPendingCertificate{};
      Pending.URL = URL;
      Pending.Subject = Subject;
      Pending.IssuedTo = IssuedTo;
      const size_t Cn = Subject.find("CN=");
      // Without a name from the caller, all of Subject after "CN=" is taken: "C=US, CN=host" gives
      // "host".
      if (IssuedTo.empty() && Cn != std::string::npos) Pending.IssuedTo = Subject.substr(Cn + 3);
      Pending.IssuedBy = IssuedBy;
      Pending.ValidFrom = ValidFrom;
      Pending.ValidTo = ValidTo;
      Pending.SerialNumber = SerialNumber;
      Pending.Fingerprint = FP;
      Pending.VerificationStatus = VerificationStatus;
      Pending.Changed = State == TKnownState::Changed;
      if (!AnybodyMayBeAsked(GetProfile())) {
        // Nobody may be asked: the server is refused, a replaced
        // certificate above all, and the log says how to trust it.
        const std::string Line = UnattendedTrustAdvice(URL, FP, Pending.Changed, true);
        Advice = Line;
        LogUnaskedQuestion("Should the certificate of " + URL + " be accepted?", "No");
        TBlockSocket::LogText(Line);
        if (RunLogOpen() && RunLog().IsOpen()) (void)RunLog().WriteLn(Line);
        Answer = false;
      } else if (MainThread().IsMainThread()) {
        AskTrustSSLServer();
        Answer = TrustAnswer;
      } else if (CurrentRunThread != nullptr) {
        // TrustAnswer is read on the next line, so this relies on Send coming back only after the
        // question was answered.
        MainThread().Send([this] { AskTrustSSLServer(); });
        Answer = TrustAnswer;
      } else {
        TBlockSocket::LogText("SSL server " + URL + " not trusted: nobody may be asked in this thread");
        Answer = false;
      }
    }
  }
  if (!Answer) {
    if (tSyncProfileRun* Profile = GetProfile()) {
      // Set before the throw below, so the profile has the message whichever way the refusal is
      // reported.
      Profile->ResultMessage = Utf8ToWide(Advice.empty() ? std::string(kUnknownServer) : kUnknownServer + (". " + Advice));
      if (!Advice.empty()) Profile->TrustAdvice = Utf8ToWide(Advice);
    }
    if (RaiseOnFail) throw ETrustRefused(kUnknownServer);
  }
  return Answer;
}

void TdmSyncFTP_Base::AskTrustSSLServer() {
  // No is the standing answer: a fingerprint already refused through this object ends here without
  // a second dialog.
  TrustAnswer = false;
  bool Refused = false;
  for (const std::string& Item : Items(RejectedFingerprints))
    if (!RejectedFingerprints.empty() && Item == Pending.Fingerprint) Refused = true;
  if (!Refused) {
    const std::string Br = "\r\n";
    std::string Question;
    if (Pending.Changed)
      Question +=
          "WARNING: this server showed another certificate when it was accepted before. The "
          "certificate may have been replaced, or someone may be intercepting the connection." +
          Br + Br;
    Question +=
        "The SSL server identity could not be verified. Please check the certificate information and "
        "decide if you want to trust this server." +
        Br + Br;
    Question += "URL: " + Pending.URL + Br;
    Question += "Subject: " + Pending.Subject + Br + Br;
    Question += "Issued To: " + Pending.IssuedTo + Br;
    Question += "Issued By: " + Pending.IssuedBy + Br + Br;
    Question += "Valid From: " + Pending.ValidFrom + Br;
    Question += "Valid To: " + Pending.ValidTo + Br + Br;
    Question += "Serial Number: " + Pending.SerialNumber + Br + Br;
    Question += "SHA-256 fingerprint: " + Pending.Fingerprint + Br + Br + Br;
    Question += "Verification Status: " + Pending.VerificationStatus + "." + Br + Br + Br;
    Question += "Should this certificate be accepted?";
    TrustAnswer = UserDecision(Utf8ToWide(Question), false, false, true, 0);
    if (TrustAnswer) {
      // Nothing identifies a certificate without a fingerprint: it is
      // accepted this once, never pinned.
      if (!Pending.Fingerprint.empty()) Pin(Pending.URL, Pending.Fingerprint);
    } else {
      RejectedFingerprints += "," + Pending.Fingerprint;
    }
  }
  if (TrustAnswer) AcceptedFingerprint = Pending.Fingerprint;
}

// CertificateText is a comma text whose items are the lines of the dump; every line is logged
// before the fields are searched.
bool TdmSyncFTP_Base::ParseCertificateText(const std::string& URL, const std::string& CertificateText,
                                           const std::string& Fingerprint, const std::string& VerificationStatus,
                                           bool RaiseOnFail, const std::string& OldFingerprint) {
  const std::vector<std::string> Lines = SplitCommaText(CertificateText);
  TBlockSocket::LogText("Verifying SSL Server Certificate for URL: " + URL);
  for (const std::string& Line : Lines) TBlockSocket::LogText(Line);
  static const char* const kLabels[] = {"Serial Number:", "Subject:", "Not Before:", "Not After :", "Issuer:"};
  std::string Values[5];
  for (size_t I = 0; I < Lines.size(); ++I) {
    std::string Line = TrimStr(Lines[I]);
    for (int L = 0; L < 5; ++L) {
      const std::string Label = kLabels[L];
      // The first non-empty value of a label wins, so a later line that starts alike does not
      // replace it.
      if (!Values[L].empty() || Line.compare(0, Label.size(), Label) != 0) continue;
      const std::string Rest = TrimStr(Line.substr(Label.size()));
      // A value may stand on the line below its label: "Serial Number:" followed by "04:3F" gives
      // "04:3F".
      Values[L] = !Rest.empty() ? Rest : I + 1 < Lines.size() ? TrimStr(Lines[I + 1]) : std::string();
      Line = Line.substr(Label.size());
    }
  }
  // Values follows the order of kLabels. IssuedTo goes in empty, which makes VerifySSLServer take
  // it from the subject.
  return VerifySSLServer(URL, Values[1], {}, Values[4], Values[2], Values[3], Values[0], Fingerprint,
                         VerificationStatus, RaiseOnFail, OldFingerprint);
}

// Pins without asking. The fingerprint is put into capitals with colons because LookUp compares it
// exactly.
void TrustSSLServer(const std::string& URL, const std::string& Fingerprint) {
  Pin(URL, UpperCaseStr(WithSeparators(Fingerprint)));
}

// Tells whether URL has a pin at all; bare older fingerprints do not count, as no fingerprint is
// given to compare.
bool IsSSLServerTrusted(const std::string& URL) { return LookUp(URL, "", "") != TKnownState::Unknown; }

void ResetKnownSSLServers() {
  // Stored first, cache dropped second: the other way round, a check in between would load the old
  // list again.
  WriteSettingsText("KnownSSLServers", "", "Main");
  // The next check reads the stored value again, which is empty now.
  std::lock_guard<std::mutex> Lock(gKnownMutex);
  gKnown.clear();
  gKnownLoaded = false;
}

// --- Client certificates ---------------------------------------------------------

void TCertificates::Load() {
  entries_.clear();
  for (int32_t N = 1;; ++N) {
    const std::string Number = std::to_string(N);
    const std::string Name = ReadSettingsString("name" + Number, "Certificates").substr(0, 20);
    // The first number without a name ends the list, so the stored numbers must run from 1 without
    // a gap.
    if (Name.empty()) break;
    entries_.push_back({Name, ReadSettingsString("cert" + Number, "Certificates"),
                        ReadSettingsString("key" + Number, "Certificates")});
  }
  savedCount_ = Count();
}

void TCertificates::Save() {
  for (int32_t N = 1; N <= Count(); ++N) {
    const std::string Number = std::to_string(N);
    const TEntry& E = entries_[static_cast<size_t>(N - 1)];
    WriteSettingsText("name" + Number, E.Name, "Certificates");
    WriteSettingsText("cert" + Number, E.CertificateFile, "Certificates");
    WriteSettingsText("key" + Number, E.KeyFile, "Certificates");
  }
  // Clears the numbers left over from a longer list, and at least the one after the last entry, so
  // that Load stops there. With 5 saved and 3 left, 4 and 5 go; with 3 and 3, number 4 goes.
  for (int32_t N = Count() + 1; N <= std::max(savedCount_, Count() + 1); ++N) {
    const std::string Number = std::to_string(N);
    DeleteSettingsValue("name" + Number, "Certificates");
    DeleteSettingsValue("cert" + Number, "Certificates");
    DeleteSettingsValue("key" + Number, "Certificates");
  }
  savedCount_ = Count();
}

void TCertificates::Add(const std::string& Name, const std::string& CertificateFile, const std::string& KeyFile) {
  entries_.push_back({Name.substr(0, 20), CertificateFile, KeyFile});
  Save();
}

void TCertificates::Delete(int32_t Position) {
  // Positions count from 1, as IndexOfName returns them; its 0 for "not found" is ignored here.
  if (Position < 1 || Position > Count()) return;
  entries_.erase(entries_.begin() + (Position - 1));
  Save();
}

int32_t TCertificates::IndexOfName(const std::string& Name) const {
  for (int32_t I = 0; I < Count(); ++I)
    if (SameAscii(entries_[static_cast<size_t>(I)].Name, Name)) return I + 1;
  return 0;
}

// Changes the entry in memory only; Save has to follow to store it. A position outside the list
// makes at() throw std::out_of_range.
void TCertificates::SetFiles(int32_t Position, const std::string& CertificateFile, const std::string& KeyFile) {
  TEntry& E = entries_.at(static_cast<size_t>(Position - 1));
  E.CertificateFile = CertificateFile;
  E.KeyFile = KeyFile;
}

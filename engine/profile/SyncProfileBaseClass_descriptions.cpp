// tSyncProfileBase: descriptions in plain text and HTML, status texts, the
// path-selection test, and the free routines for listing commands and
// logins in stored paths. Paths are shown only through DisplayPath.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_pathvars.h"  // GetDocumentsFolder
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxAnsiStringUtils_encodings.h"
#include "foundation/NxAnsiStringUtils_markup.h"  // EscapeXmlW
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxScramble.h"
#include "foundation/NxUtils_folders.h"  // WriteRunLogLine
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"

namespace {

constexpr char16_t kProtectBegin[] = u"{CRDB}";
constexpr char16_t kProtectEnd[] = u"{CREN}";
constexpr size_t kProtectMarkLength = 6;
// Stands right after "{CREN}" for the whole credentials marker.
constexpr WideChar kMarkerAbbreviation = 0x00FF;
// A last run or success counts only after 9 May 2003.
constexpr double kLastRunPresent = 37750.0;

WideString W(const std::string& Text) { return Utf8ToWide(Text); }

// D in Format, or "" when D is no date the formatter takes.
WideString DateText(const char* Format, TDateTime D) {
  try {
    return W(FormatDateTime(Format, D));
  } catch (const EConvertError&) {
    return WideString();
  }
}
WideString ShortDate(TDateTime D) { return DateText("ddddd", D); }
WideString LongTime(TDateTime D) { return DateText("tt", D); }
WideString ShortTime(TDateTime D) { return DateText("t", D); }

WideString Html(const WideString& Text) { return W(EscapeXmlW(Text)); }

WideString Number(int32_t Value) { return W(std::to_string(Value)); }

bool ContainsNoCase(const WideString& Text, const char16_t* Part) {
  return UpperCaseWide(Text).find(Part) != WideString::npos;
}

// Scrambles a login. Logins of Latin-1 characters keep the one-byte form;
// a login with a character beyond it is scrambled as UTF-8, which
// UnscrambleLogin recognises, so that no character is lost.
WideString ScrambleLogin(const WideString& Login) {
  for (WideChar C : Login)
    if (C > 0xFF) return ScrambleStringW(AnsiToWideRaw(WideToUtf8(Login)), false);
  return ScrambleStringW(Login, false);
}

WideString UnscrambleLogin(const WideString& Scrambled) {
  const WideString Plain = UnscrambleStringW(Scrambled);
  const std::string Bytes = WideToAnsiRaw(Plain);
  if (DiffersAsUTF8(Bytes)) return Plain;  // not well-formed UTF-8
  const WideString Decoded = Utf8ToWide(Bytes);
  for (WideChar C : Decoded)
    if (C > 0xFF) return Decoded;  // only the UTF-8 form can hold such a character
  return Plain;
}

}  // namespace

// ---- Descriptions ----

namespace {

// The schedule paragraph of a description; empty when none applies.
WideString ScheduleParagraph(const tSyncProfileBase& P, bool AsHtml) {
  const WideString End = AsHtml ? u"<br><br>" : u"\r\n\r\n";
  if (P.RunUponShutDown) return u"Run Profile Upon Logout" + End;
  if (P.Monthly) return u"Run Monthly" + End;
  if (P.Days == 0 && (P.Hours > 0 || P.Mins > 0 || P.Secs > 0)) {
    if (P.Hours == 0 && P.Mins == 1 && P.Secs == 0) return u"Run Every Minute" + End;
    WideString Text = u"Run Every ";
    if (P.Hours > 0) Text += Number(P.Hours) + u" Hours" + u" ";
    if (P.Mins > 0) Text += Number(P.Mins) + u" Minutes" + u" ";
    if (P.Secs > 0) Text += Number(P.Secs) + u" Seconds";
    return Text + End;
  }
  const bool Daily = P.Days == 1 && (!AsHtml || (P.Hours == 0 && P.Mins == 0 && P.Secs == 0));
  if (!Daily) return WideString();
  WideString Text = u"Run Daily At " + ShortTime(P.OrigTimeOfDay);
  if (P.NextDateTime > ScheduleNow()) Text += u" (next: " + ShortDate(P.NextDateTime) + u")";
  return Text + End;
}

// Both directions, left to right only, or anything else.
const char16_t* ByDirection(const tSyncProfileBase& P, const char16_t* Both, const char16_t* LeftToRight,
                            const char16_t* Otherwise) {
  if (P.LeftToRight && P.RightToLeft) return Both;
  return P.LeftToRight ? LeftToRight : Otherwise;
}

// A folder of the left folder list as it is shown.
WideString ShownFolder(WideString Item) {
  for (WideChar& C : Item)
    if (C == u'\\') C = u'/';
  if (Item.size() >= 2 && Item.front() == u'"' && Item.back() == u'"') Item = Item.substr(1, Item.size() - 2);
  if (Item == GetDocumentsFolder()) return u"My Documents";
  return DisplayPath(Item, true);
}

}  // namespace

void tSyncProfileBase::GetDescription(WideString& Text, bool IncludeSchedule, bool IncludeLastRun) {
  Text = u"Name: " + Name + u"\r\n";
  Text += ByDirection(*this, u"L <> R\r\n", u"L -> R\r\n", u"L <- R\r\n");
  if (IncludeSchedule && ScheduledNormally) Text += ScheduleParagraph(*this, false);
  if (IncludeLastRun && LastRun != 0)
    Text += u"Last Run: " + ShortDate(LastRun) + u", " + LongTime(LastRun) + u"\r\nResult: " + LastRunResult +
            u"\r\n\r\n";
  if (LeftPath != u"*") {
    Text += u"LEFT SIDE : " + DisplayPath(ExpandedLeftPath, true) + u"\r\n";
  } else {
    PrepareSelection(false);
    const std::vector<WideString>& Folders = Selection->LeftItems;
    if (Folders.size() == 1) {
      Text += u"LEFT SIDE : " + ShownFolder(Folders[0]) + u"\r\n";
    } else {
      Text += u"LEFT FOLDERS:\r\n";
      for (const WideString& F : Folders) Text += ShownFolder(F) + u"\r\n";
      Text += u"\r\n";
    }
  }
  Text += u"RIGHT SIDE: " + DisplayPath(ExpandedRightPath, true) + u"\r\n";
}

void tSyncProfileBase::GetDescriptionHTML(WideString& Text, bool IncludeSchedule) {
  Text = u"Profile Name: " + Html(Name) + u"<br>";
  Text += ByDirection(*this, u"Synchronize<br><br>", u"Copy<br><br>", u"Move<br><br>");
  if (IncludeSchedule && ScheduledNormally) Text += ScheduleParagraph(*this, true);
  if (IncludeSchedule && LastRun != 0)
    Text += u"Last run on " + Html(ShortDate(LastRun)) + u" at " + Html(LongTime(LastRun)) + u"<br>Result: " +
            Html(LastRunResult) + u"<br><br>";
  if (LeftPath != u"*") {
    Text += u"LEFT: " + Html(DisplayPath(LeftPath, true));
  } else {
    PrepareSelection(false);
    const std::vector<WideString>& Folders = Selection->LeftItems;
    if (Folders.size() == 1) {
      Text += u"LEFT: " + Html(ShownFolder(Folders[0]));
    } else {
      Text += u"LEFT FOLDERS:<br>";
      for (const WideString& F : Folders) Text += Html(ShownFolder(F)) + u"<br>";
    }
  }
  Text += u"<br>RIGHT SIDE: " + Html(DisplayPath(RightPath, true)) + u"<br>";
}

void tSyncProfileBase::DirectionArrow(std::string& Text) const {
  if (LeftToRight && RightToLeft)
    Text = "<->";
  else if (LeftToRight)
    Text = "-->";
  else if (RightToLeft)
    Text = "<--";
  else
    Text = " & ";
}

void tSyncProfileBase::GetLastRunText(WideString& Text) const {
  if (LastRun <= kLastRunPresent) {
    Text = u"Last Run: never";
    return;
  }
  Text = u"Last Run: " + ShortDate(LastRun) + u" " + LongTime(LastRun);
  if (LastRunResult != u"Running") Text += u" (" + LastRunResult + u")";
}

void tSyncProfileBase::GetLastSuccessText(WideString& Text) const {
  Text.clear();
  if (LastSuccessfulRun > kLastRunPresent && ShortDate(LastSuccessfulRun) != ShortDate(LastRun))
    Text = u"Last Success: " + ShortDate(LastSuccessfulRun);
}

void tSyncProfileBase::GetCheckPointsText(std::string& Text) const {
  Text = "Checkpoints: " + ProfileCheckPoint.Get() + "/" + GlobalCheckPoint();
}

int32_t tSyncProfileBase::HoursOldInSeconds() const {
  const double Seconds = HoursOld * 3600;
  const double Rounded = std::trunc(Seconds > 0 ? Seconds + 0.5 : Seconds - 0.5);
  if (!(Rounded >= std::numeric_limits<int32_t>::min() && Rounded <= std::numeric_limits<int32_t>::max()))
    throw ERangeError("HoursOld in seconds out of range");
  return static_cast<int32_t>(Rounded);
}

// ---- Selection test ----

void tSyncProfileBase::GetRunBaseFolders(WideString& Left, WideString& Right) const {
  if (Selection) {
    Left = Selection->LeftBasePath;
    Right = Selection->RightBasePath;
  } else {
    Left = ExpandedLeftPath;
    Right = ExpandedRightPath;
  }
}

void tSyncProfileBase::GetPathReplacement(bool, WideString& Source, WideString& Replacement) const {
  Source.clear();
  Replacement.clear();
}

bool tSyncProfileBase::IsPathSelected(const WideString& Path) {
  const bool Log = LogSelection && RunLogOpen();
  WideString Path2 = Path;
  for (bool Right : {false, true}) {
    WideString Source, Replacement;
    GetPathReplacement(Right, Source, Replacement);
    if (!Source.empty() && Source != Replacement && Path2.size() >= Source.size() &&
        UpperCaseWide(Path2.substr(0, Source.size())) == UpperCaseWide(Source))
      Path2 = NormalizePathW(Replacement + u"/" + Path2.substr(Source.size(), 1000));
  }
  WideString LeftBase, RightBase;
  GetRunBaseFolders(LeftBase, RightBase);
  auto Inside = [&](const WideString& P, const WideString& Base) {
    return !Base.empty() && IsSameOrSubPathW(P, Base, false);
  };
  bool RightSide;
  if (Inside(Path, LeftBase) || Inside(Path2, LeftBase))
    RightSide = false;
  else if (Inside(Path, RightBase) || Inside(Path2, RightBase))
    RightSide = true;
  else
    return false;
  if (Log) WriteRunLogLine("Evaluating folder selection for " + WideToUtf8(Path) + " / " + WideToUtf8(Path2));
  WideString Rel, Rel2;
  if (RightSide) {
    MakeRelativeRight(Rel, Path, 0);
    MakeRelativeRight(Rel2, Path2, 0);
  } else {
    MakeRelativeLeft(Rel, Path, 0);
    MakeRelativeLeft(Rel2, Path2, 0);
  }
  if (Log) WriteRunLogLine("Paths after removing base path: " + WideToUtf8(Rel) + " / " + WideToUtf8(Rel2));
  if (!UseSubfolderSelection) return true;
  if (!Selection) PrepareSelection(true);
  auto Ask = [&](const WideString& P) {
    const size_t Slash = P.rfind(u'/');
    const WideString Folder = Slash == WideString::npos ? WideString() : P.substr(0, Slash);
    const WideString Item = Slash == WideString::npos ? P : P.substr(Slash + 1);
    const bool Selected =
        Selection->SelectedLevel(Folder, Item, u"", u"", false, false, RightSide, false) != tSyncSelection::LevelOutside;
    if (Log) WriteRunLogLine("Selection for " + WideToUtf8(P) + " is " + (Selected ? "TRUE" : "FALSE"));
    return Selected;
  };
  return Ask(Rel) || Ask(Rel2);
}

// ---- Listing commands ----

void GetFTPListCommand(WideString& Command, int32_t Mode, bool& Recursive, tSyncProfileBase* Profile) {
  Recursive = false;
  if (Profile != nullptr && !Profile->Subfolders) {
    if (Mode == 0 || Mode == 2) Mode = 1;
    if (Mode == 4) Mode = 3;
  }
  switch (Mode) {
    case 1: Command = u"LIST -al"; return;
    case 2: Command = u"LIST -alR"; Recursive = true; return;
    case 3: Command = u"LS -al"; return;
    case 4: Command = u"LS -alR"; Recursive = true; return;
    case 7: Command = u"LIST"; return;
    case 5:
      if (Profile == nullptr) {
        Command = u"LIST -alR";
        Recursive = true;
        return;
      }
      if (Profile->FTPListCommand.empty()) {
        Profile->FTPListCommand = W(ReadSettingsString("FTPCommand", "Main"));
        if (Profile->FTPListCommand.empty()) Profile->FTPListCommand = u"LIST";
      }
      Command = Profile->FTPListCommand;
      Recursive = ContainsNoCase(Command, u"-R") || ContainsNoCase(Command, u"LR") ||
                  ContainsNoCase(Command, u"AR") || ContainsNoCase(Command, u"/R");
      return;
    default: Command = u"LIST -alR"; Recursive = true; return;
  }
}

void NonRecursiveListingMode(int32_t& Mode) {
  if (Mode < 0)
    Mode = 7;
  else if (Mode <= 2)
    Mode = 1;
  else if (Mode <= 4)
    Mode = 3;
  else
    Mode = 7;
}

// ---- Logins in URLs and stored paths ----

WideString InsertCredentialsIntoURL(const WideString& URL, const WideString& User, const WideString& Password) {
  WideString Scheme, Host, Path, OldUser, OldPassword;
  SplitURL(URL, false, Scheme, Host, Path, OldUser, OldPassword);
  WideString Result = Scheme + User + u":" + Password + CredentialsMarker + Host;
  if (!Path.empty()) Result += (!Result.empty() && Result.back() == u'/') ? Path : u"/" + Path;
  return Result;
}

void EncodeStoredCredentials(WideString& Result, const WideString& Path, bool Protect) {
  Result = Path;
  if (!Protect || !IsRemotePath(Path)) return;
  WideString URL, Credentials;
  SplitURLCredentials(Path, URL, Credentials);
  if (Credentials.empty()) return;
  Result = InsertURLCredentials(URL, kProtectBegin + ScrambleLogin(Credentials) + kProtectEnd);
}

void DecodeStoredCredentials(WideString& Result, const WideString& Path) {
  const size_t B = Path.find(kProtectBegin);
  const size_t E = Path.find(kProtectEnd);
  if (B == WideString::npos || E == WideString::npos || E < B + kProtectMarkLength) {
    Result = Path;
    return;
  }
  const WideString Credentials =
      UnscrambleLogin(Path.substr(B + kProtectMarkLength, E - B - kProtectMarkLength));
  const size_t After = E + kProtectMarkLength;
  if (After < Path.size() && Path[After] == kMarkerAbbreviation)
    Result = Path.substr(0, B) + Credentials + CredentialsMarker + Path.substr(After + 1);
  else
    Result = Path.substr(0, B) + Credentials + Path.substr(After);
}

bool URLHasUserAndPassword(const WideString& URL) {
  WideString Scheme, Host, Path, User, Password;
  SplitURL(URL, false, Scheme, Host, Path, User, Password);
  return !User.empty() && !Password.empty();
}

// ---- Value converters ----

uint8_t LowByte(uint32_t Value) { return static_cast<uint8_t>(Value & 0xFF); }

void DecodeStoredCharValue(WideChar Ch, uint8_t& Value) {
  const uint32_t C = Ch;
  Value = static_cast<uint8_t>((C / 64) * 32 + (C % 32));
}

void DecodeStoredCharValue(char Ch, uint8_t& Value) {
  DecodeStoredCharValue(static_cast<WideChar>(static_cast<unsigned char>(Ch)), Value);
}

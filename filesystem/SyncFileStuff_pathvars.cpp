// Path and user variables, volume names and relative paths. User variables
// come from the settings reader, questions go through UserIO on the main
// thread, mounted volumes from NxUtils_volumes.
#include "filesystem/SyncFileStuff_pathvars.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxAnsiStringUtils_markup.h"  // GetEnvironmentVar
#include "foundation/NxAnsiStringUtils_search.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"  // FSyncMain
#include "foundation/NxUtils_datetexts.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_tempfiles.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/NxUtils_volumes.h"
#include "foundation/NxUtils_winapi.h"
#include "foundation/UserIO.h"
#include "platform/MainThread.h"
#include "foundation/NxUtils_userfolders.h"

// Rewrites path texts in three independent ways: it fills in variables, turns a "Name:rest" path
// into a path below that volume's mount folder, and expresses one path relative to another.
// Variable expansion sets URL credentials aside, then replaces #user# variables, date and folder
// variables, and finally environment paths, so a user variable's value may itself contain the
// later kinds. Expansion does not resolve volume names; that is a separate call. Remembered
// choices, the last missing volume and the window hooks are shared between threads under one
// mutex, which is released before a question is asked.
std::atomic<bool> AskOnceForMissingVolume{false};
// Takes effect only together with ResolveVolumeName's Interactive: both must be true for the
// question that offers to continue, otherwise the plain box appears.
std::atomic<bool> TimedVolumeQuestion{true};

namespace {

// gStateMutex guards the volume question's values, the window hooks and the
// remembered choices. It is never held while a question is asked.
std::mutex gStateMutex;
WideString gLastMissingVolume;
// Recomputed whenever a volume is not found; a successful lookup leaves the old value standing.
bool gLastMissingVolumeRepeated = false;
TVolumeQuestionWindow gWindow;
// Variable names (upper-cased) with the item number chosen for them.
std::vector<std::pair<WideString, int32_t>> gChoices;

WideString W(const std::string& Text) { return Utf8ToWide(Text); }

bool IsAsciiLetter(WideChar C) { return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z'); }

// Position of the first Find in S ignoring letter case; npos when absent.
size_t FindNoCase(const WideString& S, const WideString& Find) {
  // ReplaceRotation applies the returned position to the original text, so upper-casing must not
  // change the number of characters before the match.
  const WideString US = WideUpperCase(S), UF = WideUpperCase(Find);
  return US.find(UF);
}

// Returns 0 for a name without a choice, which cannot clash with an item number because items
// count from 1. The number is stored, not the item's text, so reordering the list in the settings
// changes what a remembered choice yields.
int32_t RememberedChoice(const WideString& Name) {
  const WideString Key = WideUpperCase(Name);
  std::lock_guard<std::mutex> Lock(gStateMutex);
  for (const auto& [Stored, Choice] : gChoices)
    if (Stored == Key) return Choice;
  return 0;
}

void RememberChoice(const WideString& Name, int32_t Choice) {
  const WideString Key = WideUpperCase(Name);
  std::lock_guard<std::mutex> Lock(gStateMutex);
  for (auto& Entry : gChoices) {
    if (Entry.first == Key) {
      Entry.second = Choice;
      return;
    }
  }
  gChoices.emplace_back(Key, Choice);
}

// The result has at least one item: an empty text gives one empty item, and "a,,b" gives three
// with an empty middle one. Spaces around commas are kept.
std::vector<WideString> SplitAtCommas(const WideString& Text) {
  std::vector<WideString> Items;
  size_t Start = 0;
  for (;;) {
    const size_t Comma = Text.find(u',', Start);
    Items.push_back(Text.substr(Start, Comma == WideString::npos ? WideString::npos : Comma - Start));
    if (Comma == WideString::npos) return Items;
    Start = Comma + 1;
  }
}

// The value of a choice variable: the remembered item, else the one the user
// picks (item 1 where nobody can be asked); empty without a choice.
WideString ChooseItem(const WideString& Name, const WideString& ItemText) {
  const std::vector<WideString> Items = SplitAtCommas(ItemText);
  const int32_t Count = static_cast<int32_t>(Items.size());
  int32_t Choice = RememberedChoice(Name);
  if (Choice < 1 || Choice > Count) {  // never asked, or the list got shorter
    Choice = AskChoiceList(u"Please choose " + Name, Items, false, 1);
    // Nothing is remembered here, so the next use of the variable asks again.
    if (Choice < 1 || Choice > Count) return WideString();
    RememberChoice(Name, Choice);
  }
  return Items[static_cast<size_t>(Choice - 1)];
}

// The letters of a "[a:,b:]" form that starts at Open, and its length; false
// when the text there does not have that form.
bool ParseRotationLetters(const WideString& Path, size_t Open, std::string& Letters, size_t& Length) {
  // Open equals the text's length when the variable ends the path, so the bound is checked before
  // the character is read.
  if (Open >= Path.size() || Path[Open] != u'[') return false;
  Letters.clear();
  size_t I = Open + 1;
  for (;;) {
    // Each group needs a letter and a colon, which also rejects "[]". Letters may already be
    // partly filled on failure, so callers use it only after true.
    if (I + 1 >= Path.size() || !IsAsciiLetter(Path[I]) || Path[I + 1] != u':') return false;
    Letters.push_back(static_cast<char>(Path[I]));
    I += 2;
    if (I < Path.size() && Path[I] == u',') ++I;
    if (I < Path.size() && Path[I] == u']') {
      if (Path[I - 1] == u',') return false;  // a comma only stands between groups
      // For "[a:,b:]" the closing bracket is at offset 6, which gives a length of 7, both brackets
      // included.
      Length = I + 1 - Open;
      return true;
    }
  }
}

// "$DWMQ": a bracketed letter list right after the first one becomes the
// letter the rotation picks; otherwise the first one becomes the rotation
// text.
void ReplaceRotation(WideString& Path, TDateTime Date) {
  const size_t P = FindNoCase(Path, u"$DWMQ");
  if (P == WideString::npos) return;
  std::string Letters;
  size_t Length = 0;
  if (ParseRotationLetters(Path, P + 5, Letters, Length)) {
    // In "$DWMQ[a:,b:]/x" the 5 + 7 characters before "/x" give way to the bare letter; no colon
    // is added.
    Path.replace(P, 5 + Length, WideString(1, static_cast<WideChar>(RotationLetter(Letters, Date))));
    return;
  }
  ReplaceTextMatchCaseW(Path, u"$DWMQ", W(RotationText(Date)), true, true);
}

}  // namespace

WideString LastMissingVolume() {
  std::lock_guard<std::mutex> Lock(gStateMutex);
  return gLastMissingVolume;
}

bool LastMissingVolumeRepeated() {
  std::lock_guard<std::mutex> Lock(gStateMutex);
  return gLastMissingVolumeRepeated;
}

void SetVolumeQuestionWindow(const TVolumeQuestionWindow& Window) {
  std::lock_guard<std::mutex> Lock(gStateMutex);
  gWindow = Window;
}

WideString GetDocumentsFolder() { return W(GetEnvironmentVar("HOME")) + u"/Documents"; }

// ---- Expansion ------------------------------------------------------------------

void ExpandUserVariables(WideString& Path) {
  size_t I = 0;
  while (I + 1 < Path.size()) {
    const size_t Open = Path.find(u'#', I);
    if (Open == WideString::npos) return;
    const size_t Close = Path.find(u'#', Open + 1);
    // An unpaired "#" or an empty "##" ends the expansion, and the rest of the path stays as it
    // is.
    if (Close == WideString::npos || Close == Open + 1) return;
    const WideString Name = Path.substr(Open + 1, Close - Open - 1);
    WideString Value = W(ReadSettingsString(WideToUtf8(Name), "Variables"));
    if (Value.empty()) {
      // An unknown or empty variable stays in the text with both its "#". Going on behind the
      // closing one keeps it from being taken as an opening: in "#a#b#c#" with a unknown, c is
      // looked up next, not b.
      I = Close + 1;
      continue;
    }
    // "?x,y" is a list to choose from; "?x" without a comma is inserted literally, question mark
    // included. If no choice is made, the variable is replaced by nothing.
    if (Value[0] == u'?' && Value.find(u',') != WideString::npos) Value = ChooseItem(Name, Value.substr(1));
    Path.replace(Open, Close - Open + 1, Value);
    // Continues behind the inserted value, so a value that contains its own "#name#" cannot expand
    // endlessly.
    I = Open + Value.size();
  }
}

void ForgetUserVariableChoices() {
  std::lock_guard<std::mutex> Lock(gStateMutex);
  gChoices.clear();
}

void ExpandDateAndFolderVariables(WideString& Path, TDateTime Date) {
  if (Date == 0) Date = NowLocal();
  ExpandUserVariables(Path);
  if (Path.find(u'$') != WideString::npos || Path.find(u'%') != WideString::npos) {
    // One day earlier, so the $YD variables cross month and year ends correctly: on 1 March
    // $YDMONTHNUM gives February.
    const TDateTime Yesterday = Date - 1;
    const WideString Home = W(GetEnvironmentVar("HOME"));
    // Replaces the first occurrence only. Whole-word matching matters where one name begins
    // another, such as $MONTH and $MONTHNUM.
    auto Once = [&Path](const char16_t* Var, const WideString& Value, bool WholeWord = true) {
      if (FindNoCase(Path, Var) != WideString::npos) ReplaceTextMatchCaseW(Path, Var, Value, true, WholeWord);
    };
    // Replaces each occurrence and makes the value only when the variable occurs in the path.
    auto All = [&Path](const char16_t* Var, const auto& MakeValue) {
      if (FindNoCase(Path, Var) != WideString::npos) ReplaceTextMatchCaseW(Path, Var, W(MakeValue()), false, true);
    };
    Once(u"$MYDOCUMENTS", GetDocumentsFolder());
    Once(u"$USERPROFILE", Home);
    Once(u"%TEMP%", GetTempFolderW(false), false);
    Once(u"%TMP%", GetTempFolderW(false), false);
    Once(u"%APPDATA%", Utf8ToWide(GetAppDataFolder()));
    All(u"$2WEEKSDAYS", [&] { return TwoWeekDayText(Date); });
    All(u"$WEEKDAY", [&] { return EnglishDayName(Date); });
    All(u"$WEEKDAYNUM", [&] { return WeekdayNumberText(Date); });
    All(u"$MONTHWEEKNUM", [&] { return MonthWeekNumberText(Date); });
    All(u"$WEEKOFYEAR", [&] { return WeekOfYearText(Date); });
    All(u"$YDMONTHWEEKNUM", [&] { return MonthWeekNumberText(Yesterday); });
    All(u"$YDWEEKOFYEAR", [&] { return WeekOfYearText(Yesterday); });
    All(u"$HOUR", [&] { return HourText(Date); });
    All(u"$MONTH", [&] { return EnglishMonthName(Date); });
    All(u"$MONTHNUM", [&] { return MonthNumberText(true, Date); });
    All(u"$MONTHNUMSD", [&] { return MonthNumberText(false, Date); });
    All(u"$MONTHDAY", [&] { return DayOfMonthText(Date); });
    All(u"$DAYOFMONTH", [&] { return DayOfMonthText(Date); });
    // The round trip through a number drops a leading zero: "05" becomes "5".
    All(u"$DAYOFMONTHSD", [&] { return std::to_string(std::stoi(DayOfMonthText(Date))); });
    All(u"$YEAR", [&] { return YearText(Date); });
    All(u"$YESTERDAY", [&] { return DayOfMonthText(Yesterday); });
    All(u"$YESTERDAYSD", [&] { return std::to_string(std::stoi(DayOfMonthText(Yesterday))); });
    All(u"$YDMONTHNUM", [&] { return MonthNumberText(true, Yesterday); });
    All(u"$YDMONTHNUMSD", [&] { return MonthNumberText(false, Yesterday); });
    All(u"$YDYEAR", [&] { return YearText(Yesterday); });
    All(u"$YDWEEKDAY", [&] { return EnglishDayName(Yesterday); });
    ReplaceRotation(Path, Date);
    Once(u"$PROGDRIVE", WideString());  // no drives on this platform
    Once(u"$DATE", MakeValidFileNameW(W(DateToISOText(Date)), true));
    // Uses the current time even when the caller passed a Date, unlike $HOUR.
    if (FindNoCase(Path, u"$TIME") != WideString::npos) {
      const WideString Time = W(FormatDateTime("tt", NowLocal()));
      Once(u"$TIME", MakeValidFileNameW(MakeValidFileNameW(Time, true), true));
    }
  }
  // Runs for paths without "$" or "%" too, and last, so %TEMP% and the others above already have
  // their values from here.
  ExpandEnvironmentPathInPlace(Path);
}

void ExpandPathVariables(WideString& Result, const WideString& Path, TDateTime Date) {
  WideString URL, Credentials;
  // Credentials are taken out first so that "#", "$" or "%" in a password is not read as a
  // variable.
  SplitURLCredentials(Path, URL, Credentials);
  ExpandDateAndFolderVariables(URL, Date);
  Result = InsertURLCredentials(URL, Credentials);
}

WideString ExpandPathVariables(const WideString& Path, TDateTime Date) {
  WideString Result;
  ExpandPathVariables(Result, Path, Date);
  return Result;
}

// ---- Volumes ----------------------------------------------------------------------

namespace {

// Asks on the main thread to insert the volume; true for yes. The window is
// brought forward for the question and put back as it was afterwards.
bool AskForVolume(const WideString& VolumeName, bool Interactive) {
  // Working on a copy lets the hooks run without the mutex held.
  TVolumeQuestionWindow Window;
  {
    std::lock_guard<std::mutex> Lock(gStateMutex);
    Window = gWindow;
  }
  bool Yes = false;
  // The lambda writes to locals by reference and Yes is read right afterwards, so Send must not
  // return before the lambda has finished.
  MainThread().Send([&] {
    if (Window.SaveWindowVisibility) Window.SaveWindowVisibility();
    try {
      if (Window.BringProgramToFront) Window.BringProgramToFront();
      if (TimedVolumeQuestion && Interactive)
        Yes = UserDecision(u"Please insert the volume named\r\n" + VolumeName + u"\r\n\r\nWould you like to continue?",
                           false, false, true, 60);
      else
        Yes = UserDecisionBox(u"Please insert the volume named\r\n" + VolumeName, false, false, true, -1);
    } catch (...) {
      if (Window.RestoreWindowVisibility) Window.RestoreWindowVisibility();
      throw;
    }
    if (Window.RestoreWindowVisibility) Window.RestoreWindowVisibility();
  });
  return Yes;
}

}  // namespace

void ResolveVolumeName(WideString& Path, bool Ask, bool Interactive) {
  for (;;) {
    if (Path.empty() || Path[0] == u'/' || Path.find(u"://") != WideString::npos) return;
    const size_t Colon = Path.find(u':');
    // A colon at position 0 or 1 is no volume name, so "C:/x" stays unchanged.
    if (Colon == WideString::npos || Colon < 2) return;
    const WideString VolumeName = Path.substr(0, Colon);
    const WideString Mount = FindVolumePathByName(VolumeName);
    if (!Mount.empty()) {
      WideString Rest = Path.substr(Colon + 1);
      if (Rest.empty()) {
        Path = Mount;
        return;
      }
      // One "/" between the mount folder and the rest, also for "Name:x".
      if (Rest[0] != u'/') Rest.insert(Rest.begin(), u'/');
      // A volume mounted at "/" would otherwise give "//x".
      Path = Mount == u"/" ? Rest : Mount + Rest;
      return;
    }
    bool Repeated;
    {
      std::lock_guard<std::mutex> Lock(gStateMutex);
      // Only the last missing name is kept: with volumes A, B, A missing in turn, A is asked about
      // again.
      Repeated = AskOnceForMissingVolume && WideUpperCase(VolumeName) == WideUpperCase(gLastMissingVolume);
      gLastMissingVolumeRepeated = Repeated;
    }
    // After a yes the loop searches again, and it keeps asking until the volume is found or the
    // user declines.
    if (Ask && FSyncMain.load() != nullptr && !Repeated && AskForVolume(VolumeName, Interactive)) continue;
    {
      std::lock_guard<std::mutex> Lock(gStateMutex);
      // Recorded after the comparison above, so the first failure counts as new and the next one
      // for the same name as repeated.
      gLastMissingVolume = VolumeName;
    }
    throw EVolumeNotFound("Could not find a volume named " + WideToUtf8(VolumeName));
  }
}

// ---- Relative paths -------------------------------------------------------------------

void MakeRelativePath(WideString& Result, const WideString& Target, const WideString& Base, WideChar Delimiter) {
  const WideString A = NormalizePathW(Target, Delimiter);
  WideString B = NormalizePathW(Base, Delimiter);
  // Equal paths have no relative text here; callers must rule them out or handle the exception.
  if (A == B) throw SoftException("MakeRelativePath error, a=b=" + WideToUtf8(A));
  const size_t L = std::min(A.size(), B.size());
  WideString Common;
  // True when one path is the other or a folder above it. The delimiter tests keep "/a/b" from
  // counting as a parent of "/a/bc".
  if (A.compare(0, L, B, 0, L) == 0 && (A.size() == L || A[L] == Delimiter) && (B.size() == L || B[L] == Delimiter)) {
    Common = A.substr(0, L);
  } else {
    size_t LastDelimiter = WideString::npos;
    for (size_t I = 0; I < L && A[I] == B[I]; ++I)
      if (A[I] == Delimiter) LastDelimiter = I;
    // Only the root in common is no common folder: Target stays absolute.
    if (LastDelimiter != WideString::npos && LastDelimiter > 0) Common = A.substr(0, LastDelimiter + 1);
  }
  if (Common.empty()) {
    Result = A;
    return;
  }
  if (Common.back() != Delimiter) Common.push_back(Delimiter);
  // Target and Base are not read after the normalized copies are made, so Result may be the same
  // object as either.
  Result.clear();
  // Each pass removes one folder from B and adds one "..". Target "/a/x/y" with Base "/a/b/c" has
  // "/a/" in common, B shrinks to "/a/b/" and then "/a/", and the result is "../../x/y".
  while (Common.size() < B.size()) {
    if (!B.empty() && B.back() == Delimiter) B.pop_back();
    const size_t Cut = B.rfind(Delimiter);
    B = Cut == WideString::npos ? WideString() : B.substr(0, Cut + 1);
    Result += u"..";
    Result.push_back(Delimiter);
  }
  // When Target is a folder above Base, Common is longer than A by the added delimiter and substr
  // would throw; the result is then just the ".." steps.
  if (A.size() > Common.size()) Result += A.substr(Common.size());
}

// Small file-name, time and text services; see SyncFileStuff_services.h.
#include "filesystem/SyncFileStuff_services.h"

#include <cmath>
#include <cstdio>

#include "filesystem/MacintoshFile.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_errortexts.h"

std::atomic<int64_t> SizeUnitKB{1000};
std::atomic<int64_t> SizeUnitMB{1000000};
std::atomic<int64_t> SizeUnitGB{1000000000};
std::atomic<int64_t> SizeUnitTB{1000000000000};

namespace {

constexpr int64_t kMsPerDay = 86400000;

// Only a to z are folded, so the extension test in ZipPartFileName does not depend on a locale.
WideChar UpperAscii(WideChar C) { return C >= u'a' && C <= u'z' ? static_cast<WideChar>(C - 32) : C; }

bool IsDigit(WideChar C) { return C >= u'0' && C <= u'9'; }

// The decimal number of Length characters at Pos; 0 when any is no digit.
int32_t Number(const std::string& Text, size_t Pos, size_t Length) {
  // Pos + Length must lie within Text, as nothing here checks it; ISO8601ToDateTime tests the
  // length before it calls.
  int32_t Value = 0;
  for (size_t I = Pos; I < Pos + Length; ++I) {
    if (Text[I] < '0' || Text[I] > '9') return 0;
    Value = Value * 10 + (Text[I] - '0');
  }
  return Value;
}

// Name without its folder, split at the last "." into base and extension.
void SplitName(const WideString& Name, WideString& Base, WideString& Ext) {
  // The dot stays with the extension, so Base + Ext always gives Name back: "report.txt" splits
  // into "report" and ".txt".
  const size_t Dot = Name.rfind(u'.');
  if (Dot == WideString::npos) {
    Base = Name;
    Ext.clear();
  } else {
    Base = Name.substr(0, Dot);
    Ext = Name.substr(Dot);
  }
}

}  // namespace

WideString ZipPartFileName(const WideString& Name, int32_t Part) {
  WideString Ext = ExtractFileExtW(Name);
  for (WideChar& C : Ext) C = UpperAscii(C);
  if (Ext != u".ZIP") {
    bool Valid = Ext.size() >= 2 && Ext[0] == u'.' && Ext[1] == u'Z';
    // The loop stops at the first character that is no digit. Ext was folded to upper case above,
    // so one test covers "z" and "Z".
    for (size_t I = 2; Valid && I < Ext.size(); ++I) Valid = IsDigit(Ext[I]);
    if (!Valid) throw SoftException("Not zip");
  }
  // Name up to and including the "z" of its extension, in its own case.
  const WideString Stem = Name.substr(0, Name.size() - Ext.size() + 2);
  // For "Backup.ZIP" the stem is the first 10 - 4 + 2 = 8 characters, "Backup.Z".
  if (Part <= 0) return Stem + u"ip";
  std::string Digits = std::to_string(Part);
  // Two digits are a minimum, not a limit: part 7 gives "07" and part 100 stays "100".
  if (Digits.size() < 2) Digits.insert(0, 1, '0');
  return Stem + Utf8ToWide(Digits);
}

TDateTime ISO8601ToDateTime(const std::string& Text) {
  const size_t N = Text.size();
  if (N <= 19 || Text[10] != 'T') return 0;
  // 20 characters carry no fraction; 22 to 24 leave room for a point and one to three digits. The
  // fraction is accepted but not read, so ".900" does not change the result.
  if ((N != 20 && N != 22 && N != 23 && N != 24) || Text.back() != 'Z') return 0;
  const int32_t Year = Number(Text, 0, 4), Month = Number(Text, 5, 2), Day = Number(Text, 8, 2);
  const int32_t Hour = Number(Text, 11, 2), Minute = Number(Text, 14, 2), Second = Number(Text, 17, 2);
  if (Year == 0 || Month == 0 || Day == 0) return 0;
  TDateTime Date = 0, Time = 0;
  if (!TryEncodeDate(Year, Month, Day, Date) || !TryEncodeTime(Hour, Minute, Second, 0, Time)) return 0;
  return Date + Time;
}

std::string DateTimeToISO8601Text(TDateTime Time) {
  uint16_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MSec = 0;
  DecodeDate(Time, Year, Month, Day);
  DecodeTime(Time, Hour, Minute, Second, MSec);
  char Text[64];
  // Milliseconds are dropped, not rounded. "2024-05-01T10-20-30Z" has 20 characters and its digits
  // where ISO8601ToDateTime looks for them, so that function reads this text back.
  std::snprintf(Text, sizeof Text, "%04u-%02u-%02uT%02u-%02u-%02uZ", unsigned{Year}, unsigned{Month}, unsigned{Day},
                unsigned{Hour}, unsigned{Minute}, unsigned{Second});
  return Text;
}

std::string NextRunTimeToText(bool SchedulerOff, bool Html, TDateTime NextRun, bool WithSeconds) {
  // These markers are whole numbers that a double holds exactly, so == is reliable. They must be
  // tested before the date code below, which would take 500000 for a day number.
  if (NextRun == kNextRunWaitingForAvailability) return SchedulerOff ? "Scheduler OFF" : "Waiting For Availability";
  if (NextRun == kNextRunMonitoringFolders) return SchedulerOff ? "Scheduler OFF" : "Monitoring Folders";
  if (NextRun == kNextRunWaitingForLogOn) return "Waiting For Log-On";
  if (NextRun == kNextRunWaitingForLogOff) return "Waiting For Log-Off";

  const TDateTime Now = NowLocal();
  const double Today = std::trunc(Now);
  // Rounding must come before the day is taken: 23:59:59 today becomes 0:00 of the next day and so
  // reads "Tomorrow". NextRun is a copy, so the caller's value stays as it was.
  RoundNearFullMinute(NextRun);
  const double Day = std::trunc(NextRun);
  if (Day < 35000) return {};
  try {
    std::string Text = Html ? "<html>" : "";
    if (SchedulerOff) {
      if (Now >= NextRun) return "Scheduler OFF";
      Text += "Scheduler OFF (";
      if (Today < Day) Text += FormatDateTime("ddddd", NextRun) + " ";
      WithSeconds = false;
    } else {
      if (Day == Today)
        Text += "Today";
      else if (Day == Today + 1)
        Text += "Tomorrow";
      else if (Day == Today - 1)
        Text += "Yesterday";
      else
        Text += FormatDateTime("ddddd", NextRun);
      Text += ", ";
    }
    if (Html) Text += "<font color=\"#AA5500\">";
    Text += TimeToStrSecondsOptional(WithSeconds, NextRun);
    if (SchedulerOff) {
      if (Html) Text += "</font>";
      Text += ")";
    }
    return Text;
  } catch (const EConvertError&) {
    // A date beyond the calendar has no text.
    return {};
  }
}

bool RoundNearFullMinute(TDateTime& Time) {
  // Written as a negation so that NaN is turned away along with negative times.
  if (!(Time >= 0)) return false;
  double Day = std::trunc(Time);
  // Rounding to whole milliseconds absorbs the error of the floating-point fraction. A time just
  // short of midnight can round to the full 86400000, which the next step carries into the day.
  int64_t Ms = std::llround((Time - Day) * static_cast<double>(kMsPerDay));
  if (Ms >= kMsPerDay) {
    Ms -= kMsPerDay;
    Day += 1;
  }
  const int64_t Seconds = Ms / 1000;
  int64_t Hour = Seconds / 3600, Minute = Seconds / 60 % 60, Second = Seconds % 60;
  // For 23:59:59 the minute becomes 60, and 23 * 3600 + 60 * 60 = 86400 seconds, exactly one day
  // added to Day.
  if (Second == 59) {
    Second = 0;
    ++Minute;  // a minute of 60 carries into the hour and the day below
  } else if (Second == 1) {
    Second = 0;
  }
  const int64_t NewSeconds = Hour * 3600 + Minute * 60 + Second;
  // A time already on a whole second that needs no move is left untouched; rebuilding it from
  // seconds could alter its last bits and report a change.
  if (NewSeconds == Seconds && Ms % 1000 == 0 && Day == std::trunc(Time)) return false;
  const TDateTime Old = Time;
  Time = Day + static_cast<double>(NewSeconds) / 86400.0;
  return Time != Old;
}

bool IsNumberedTempNameOf(const WideString& Name, const WideString& Plain) {
  WideString Base, Outer;
  SplitName(ExtractFileNameW(Name), Base, Outer);
  WideString Inner, Tag, Ext;
  // "report.$2$.txt" still has a dot in Base, so the second split gives "report" and ".$2$" with
  // ".txt" as Ext. "report.$2$" has none left, so its only ending is the tag and Ext stays empty.
  if (Base.find(u'.') != WideString::npos) {
    SplitName(Base, Inner, Tag);
    Ext = Outer;
  } else {
    Inner = Base;
    Tag = Outer;
  }
  // Only Name had its folder removed, so Plain must be a bare file name; the comparison respects
  // letter case.
  if (Plain != Inner + Ext) return false;
  if (Tag.size() < 4 || Tag[0] != u'.' || Tag[1] != u'$' || Tag.back() != u'$') return false;
  // Looking for one digit other than 0 avoids converting the number, so a tag of any length cannot
  // overflow; ".$0$" and ".$00$" are refused.
  bool NonZero = false;
  for (size_t I = 2; I + 1 < Tag.size(); ++I) {
    if (!IsDigit(Tag[I])) return false;
    NonZero = NonZero || Tag[I] != u'0';
  }
  return NonZero;
}

bool StripCommonEnding(const WideString& A, const WideString& B, WideString& RestA, WideString& RestB) {
  // Equal texts need their own case, because the loop below would stop with one character left in
  // each.
  if (A == B) {
    RestA.clear();
    RestB.clear();
    return false;
  }
  RestA = A;
  RestB = B;
  // The size tests also protect back() and pop_back() from an empty text. With "ab" and "b"
  // nothing is cut, since the second is already down to one character.
  while (RestA.size() > 1 && RestB.size() > 1 && RestA.back() == RestB.back()) {
    RestA.pop_back();
    RestB.pop_back();
  }
  return !RestA.empty();
}

bool CopyFileMetadata(const WideString& Source, const WideString& Dest, bool TimesOnly) {
  try {
    auto From = CreateLocalFile();
    auto To = CreateLocalFile();
    From->FileName = Source;
    To->FileName = Dest;
    std::unique_ptr<tNxFileStat> Stat = From->GetFileStat();
    if (!Stat) return false;
    // The result of ApplyFileStat is ignored, so a status it reports as not applied does not keep
    // the dates from being set. An exception from it does: control then goes to the handler and
    // the function returns false.
    if (!TimesOnly) (void)To->ApplyFileStat(*Stat, kApplyAll);
    return To->SetFileTimes(*Stat);
  } catch (...) {
    return false;
  }
}

int64_t GetFindDataSize(const _WIN32_FIND_DATAW& FindData) {
  if (FindData.nFileSizeHigh == 0xFFFFFFFFu) return -1;
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  return static_cast<int64_t>((static_cast<uint64_t>(FindData.nFileSizeHigh) << 32) | FindData.nFileSizeLow);
}

void KeepOnlyLatestBackupFiles(void* /*Owner*/, const WideString& /*Path*/) {
  DebugMessage("KeepOnlyLatestBackupFiles", 0);
}

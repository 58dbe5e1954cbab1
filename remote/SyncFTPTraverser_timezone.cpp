// Remote time-zone detection: the listing offset and the timestamp-setting
// offset measured with empty probe files, and the per-connect preparation of
// servers that change their listed times after the first time-setting
// command. The probes are removed whatever happens.
#include <cmath>
#include <cstdio>

#include "filesystem/SysUtilsW.h"
#include "foundation/Basics.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_exceptions.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/TnTClasses.h"
#include "platform/Process.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/SyncFTPTraverser_internal.h"

using namespace ftptrav;

int32_t NearestQuarterHour(double Minutes) {
  const auto Rounded = static_cast<int32_t>(Minutes > 0 ? std::trunc(Minutes + 7.5) : std::trunc(Minutes - 7.5));
  return Rounded / 15 * 15;
}

namespace {

// A time without time of day: the listing's marks (999 ms, or 30 s).
bool WithoutTime(TDateTime T) { return !tNxFTPFolderTraverse::HasTimeOfDay(T); }

// An offset of a full day or more is a wrong measurement.
int32_t Plausible(int32_t Offset) { return std::abs(Offset) >= 1440 ? 0 : Offset; }

std::string TimeText(TDateTime T) { return FormatDateTime("yyyy-mm-dd hh:nn:ss", T); }

// The offset between an expected and a listed time, rounded to quarter
// hours, with its thread-log line.
int32_t MeasuredOffset(const char* What, TDateTime Expected, TDateTime Listed) {
  const double Minutes = (Expected - Listed) * 1440.0;
  const int32_t Offset = Plausible(NearestQuarterHour(Minutes));
  char Unrounded[32];
  std::snprintf(Unrounded, sizeof Unrounded, "%.2f", Minutes);
  ftptrav::ThreadLog(std::string(What) + " UTC=" + TimeText(Expected) + ", got " + TimeText(Listed) +
                     " => minute offset = " + std::to_string(Offset) + ", rounded from " + Unrounded);
  return Offset;
}

// Sets InTimezoneCheck for a scope.
struct TimezoneScope {
  TimezoneScope() { InTimezoneCheck = true; }
  ~TimezoneScope() { InTimezoneCheck = false; }
  TimezoneScope(const TimezoneScope&) = delete;
  TimezoneScope& operator=(const TimezoneScope&) = delete;
};

class TimezoneAbort : public SoftException {
 public:
  using SoftException::SoftException;
};

}  // namespace

namespace {

std::string ProbeName(int32_t Number) {
  WideString Computer = StoredComputerName();
  if (Computer.empty()) Computer = LocalHostName();
  return "tarv.tz.check." + WideToUtf8(Computer) + "." + std::to_string(CurrentThreadId()) +
         std::to_string(Number) + ".$$$";
}

}  // namespace

bool tNxFTPFolderTraverse::DetectTimezone(const WideString& FolderIn) {
  bool Result = true;
  Settings.ListingTimezoneOffset = 0;
  Settings.SettingTimezoneOffset = 0;
  if (UTCTimes) return true;
  StatusNotice(u"Detecting Timezone ...   0%", false);
  RunLogAny("Detecting Timezone");
  BackEnd->Settings.Flags |= 0x0200;
  Settings.Flags |= 0x0200;
  BackEnd->Settings.ListingTimezoneOffset = BackEnd->Settings.SettingTimezoneOffset = 0;
  TimezoneScope Scope;

  WideString Folder = ChangeFolders ? FolderIn : WideString();
  if (!Folder.empty()) {
    try {
      DoFTPChangeDir(GetAbsoluteRemotePath(Folder), 1);
    } catch (const std::exception&) {
      ThreadLog("Could not CWD into " + WideToUtf8(Folder) + ", now using the home folder for timezone detection.");
      Folder.clear();
    }
  }
  const WideString Absolute = GetAbsoluteRemotePath(Folder);
  const std::string Names[2] = {ProbeName(1), ProbeName(2)};
  auto FullPath = [&](int I) { return (Absolute == u"/" ? WideString(u"/") : Absolute + u"/") + Utf8ToWide(Names[I]); };
  Settings.Flags &= ~0x0800;
  const bool TwoProbes = BackEnd->CanSetTimestamp() > cstNot;
  bool Uploaded[2] = {false, false};
  std::string CancelText;  // a cancel ends the detection after the clean-up

  auto Upload = [&](int I) {
    TMemoryStream Empty;
    int64_t Modified = 0, Created = 0, ServerTime = 0;
    DoFTPChangeDir(Absolute, 1);
    Uploaded[I] = true;  // a half-made probe is removed too
    BackEnd->FTPPut(Empty, Modified, Created, EncodeRemoteName(Utf8ToWide(Names[I])), 0, 0, ServerTime);
  };
  // Size and listed time of a probe; false when it is not the empty file
  // just written or has no time.
  auto Query = [&](int I, TDateTime& Listed) {
    LastEntryTime = 0;
    const int64_t Size = QueryEntrySize(FullPath(I), false, 1, true);
    if (Size != 0 || LastEntryTime == 0) return false;
    Listed = FileTimeToDateTimeRaw(LastEntryTime);
    if (WithoutTime(LastListedTime)) {
      const std::string Text = "Received timestamp without time, aborting timezone detection.";
      ThreadLog(Text);
      RunLogAny(Text);
      throw TimezoneAbort(Text);
    }
    return true;
  };

  try {
    Upload(0);
    StatusNotice(u"Detecting Timezone ...  10%", false);
    if (TwoProbes) Upload(1);
    const TDateTime T0 = NowUTC();
    StatusNotice(u"Detecting Timezone ...  20%", false);
    TDateTime Listed = 0;
    if (!Query(0, Listed)) {
      Result = false;
    } else {
      StatusNotice(u"Detecting Timezone ...  30%", false);
      Settings.ListingTimezoneOffset = MeasuredOffset("Testing upload timestamps, expected", T0, Listed);
      Settings.SettingTimezoneOffset = 0;
      if (TwoProbes) {
        try {
          const TDateTime T1 = T0 - 3.5;
          try {
            (void)BackEnd->SetTimestamp(EncodeRemoteName(Utf8ToWide(Names[0])), DateTimeToFileTimeRaw(T1), 0);
          } catch (const std::exception&) {
          }
          StatusNotice(u"Detecting Timezone ...  40%", false);
          if (!Query(0, Listed)) {
            Result = false;
          } else {
            StatusNotice(u"Detecting Timezone ...  50%", false);
            Settings.SettingTimezoneOffset = MeasuredOffset("Set timestamp to", T1, Listed);
            if (Query(1, Listed)) {
              StatusNotice(u"Detecting Timezone ...  60%", false);
              const int32_t D = Plausible(NearestQuarterHour((T0 - Listed) * 1440.0));
              if (D != 0) {
                Settings.Flags |= 0x0800;
                Settings.ListingTimezoneOffset += D;
                Settings.SettingTimezoneOffset -= D;
              }
            }
          }
        } catch (const ENxFTPCanceled&) {
          throw;
        } catch (const std::exception&) {
          Settings.SettingTimezoneOffset = 0;
          Result = false;
        }
      }
    }
  } catch (const ENxFTPCanceled& E) {
    CancelText = E.what();
    Settings.ListingTimezoneOffset = Settings.SettingTimezoneOffset = 0;
    Result = false;
  } catch (const std::exception& E) {
    ThreadLog(std::string("Timezone detection failed: ") + E.what());
    Settings.ListingTimezoneOffset = Settings.SettingTimezoneOffset = 0;
    Result = false;
  }

  // Every probe that may exist goes, also after a failure above.
  for (int I = 0; I < 2; ++I) {
    if (!Uploaded[I]) continue;
    if (I == 1) StatusNotice(u"Detecting Timezone ...  70%", false);
    for (int Try = 0; Try < 2; ++Try) {
      try {
        if (Try > 0) CheckConnection();
        DoFTPChangeDir(Absolute, 1);
        BackEnd->DeleteFile(EncodeRemoteName(Utf8ToWide(Names[I])));
        break;
      } catch (const std::exception& E) {
        ThreadLog("Removing the time-zone probe " + Names[I] + " failed: " + E.what());
      }
    }
  }
  StatusNotice(u"Detecting Timezone ...  80%", false);
  BackEnd->Settings.Flags = Settings.Flags;
  BackEnd->Settings.ListingTimezoneOffset = Settings.ListingTimezoneOffset;
  BackEnd->Settings.SettingTimezoneOffset = Settings.SettingTimezoneOffset;

  ThreadLog(std::string("Timezone Detection Finished. Result: ") + (Result ? "TRUE" : "FALSE") +
            ", Listing Ofs: " + std::to_string(Settings.ListingTimezoneOffset) +
            " minutes, Setting Ofs: " + std::to_string(Settings.SettingTimezoneOffset) +
            ", Flags: " + std::to_string(Settings.Flags));
  RunLogAny("Timezone detected: listing offset " + std::to_string(Settings.ListingTimezoneOffset) +
            ", timestamp setting offset " + std::to_string(Settings.SettingTimezoneOffset));
  if (Settings.Flags & 0x0800) RunLogAny("This server needs to be prepared for UTC times on each run.");
  StatusNotice(u"Detecting Timezone ... 100%", false);
  if (!CancelText.empty()) throw ENxFTPCanceled(CancelText);
  return Result;
}

void tNxFTPFolderTraverse::PrepareTimezone(const WideString& FolderIn) {
  if (BackEnd->CanSetTimestamp() == cstNot) {
    (void)DetectTimezone(FolderIn);
    return;
  }
  StatusNotice(u"Preparing Timezone", false);
  std::string Line = "Preparing the server for UTC times ...";
  bool Redo = false;
  std::string CancelText;
  {
    TimezoneScope Scope;
    WideString Folder = ChangeFolders ? FolderIn : WideString();
    try {
      DoFTPChangeDir(GetAbsoluteRemotePath(Folder), 1);
    } catch (const std::exception&) {
      Folder.clear();
    }
    const WideString Absolute = GetAbsoluteRemotePath(Folder);
    const std::string Name = ProbeName(1);
    bool Uploaded = false;
    try {
      TMemoryStream Empty;
      int64_t Modified = 0, Created = 0, ServerTime = 0;
      DoFTPChangeDir(Absolute, 1);
      Uploaded = true;
      BackEnd->FTPPut(Empty, Modified, Created, EncodeRemoteName(Utf8ToWide(Name)), 0, 0, ServerTime);
      const TDateTime Tp = NowUTC() - 1.5;
      (void)BackEnd->SetTimestamp(EncodeRemoteName(Utf8ToWide(Name)), DateTimeToFileTimeRaw(Tp), 0);
      LastEntryTime = 0;
      const WideString Full = (Absolute == u"/" ? WideString(u"/") : Absolute + u"/") + Utf8ToWide(Name);
      const int64_t Size = QueryEntrySize(Full, false, 1, true);
      Redo = Size != 0 || LastEntryTime == 0 ||
             NearestQuarterHour((Tp - FileTimeToDateTimeRaw(LastEntryTime)) * 1440.0) != 0;
    } catch (const ENxFTPCanceled& E) {
      CancelText = E.what();
    } catch (const std::exception&) {
      Redo = true;
    }
    if (Uploaded) {
      try {
        DoFTPChangeDir(Absolute, 1);
        BackEnd->DeleteFile(EncodeRemoteName(Utf8ToWide(Name)));
      } catch (const std::exception& E) {
        ThreadLog("Removing the time-zone probe " + Name + " failed: " + E.what());
      }
    }
  }
  if (!CancelText.empty()) throw ENxFTPCanceled(CancelText);
  // Only this run's copy changes; the stored settings keep their values.
  if (Redo) (void)DetectTimezone(FolderIn);
  RunLogAny(Line + " preparation complete.");
}

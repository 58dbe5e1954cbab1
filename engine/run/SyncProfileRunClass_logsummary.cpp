// The SUMMARY section that closes a run log (WriteRunLogSummary): why nothing
// was carried out, ZIP package errors, the short result, times, the results'
// report and the profile's changed settings (no secret among them); then the log is
// closed and a one-log-per-run file renamed after its result or deleted.
#include <cstdio>

#include "engine/prepare/SyncProfilePrepClass_runlog.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_folders.h"

std::atomic<bool> tSyncProfileRun::DeleteNothingToDoLogs{false};

namespace {

const std::string kDashes(66, '-');

}  // namespace

bool tSyncProfileRun::EnsureRunLogWritable(bool& Reopened) {
  TTextLog& Log = RunLog();
  const bool Named = !TrimW(Utf8ToWide(Log.Path())).empty();
  bool Writable = RunLogOpen() && (Log.IsOpen() || Named);
  Reopened = Writable && !Log.IsOpen();
  if (Reopened) {
    if (!Log.Append(Log.Path())) {
      (void)IOResult();
      Writable = false;
      Reopened = false;
    }
  }
  return Writable;
}

void tSyncProfileRun::WriteRunLogSummary(bool CarriedOut) {
  TTextLog& Log = RunLog();
  if (!RunLogOpen() || !Log.IsOpen()) return;
  const TFormatSettings& FS = DefaultFormatSettings();
  (void)Log.WriteLn();
  if (TimingInfoLog.load() && DatabaseTime > 0) {
    char Buf[48];
    std::snprintf(Buf, sizeof Buf, "%.1f", static_cast<double>(DatabaseTime) / 1000.0);
    std::string Seconds = Buf;
    for (char& C : Seconds)
      if (C == '.') C = FS.DecimalSeparator;
    (void)Log.WriteLn("UpdateDatabase=" + Seconds + "s");
    (void)Log.WriteLn();
  }
  if (!CarriedOut) {
    if (TrimW(ErrorMessage).empty()) ErrorMessage = u"No further information is available";
    (void)Log.WriteLn("The synchronization was prepared but not carried out.\r\n" + WideToUtf8(ErrorMessage) +
                      ".\r\n\r\n");
    if (!ResultTextSet) LastRunResult = u"Not started: " + ErrorMessage;
  }
  if (CancelCutRunShort()) {
    (void)Log.WriteLn(OutOfDiskSpace ? std::string("Operation canceled due to lack of disk space")
                                     : WideToUtf8(txtOperationCanceled()));
    (void)Log.WriteLn();
  }
  RunEndTime = NowLocal();
  (void)Log.WriteLn("SUMMARY\r\n" + kDashes);
  if (UseZIPPackages) {
    const char* Text = nullptr;
    if (PackageCopyFailed)
      Text = ZipPackagingOff ? "Error creating ZIP package(s) and copying to destination. Operation may be incomplete!"
                             : "Error copying ZIP package(s) to destination. Operation incomplete!";
    else if (ZipPackagingOff)
      Text = "Error creating ZIP package(s). Operation may be incomplete!";
    if (Text != nullptr) {
      (void)Log.WriteLn(Text);
      (void)Log.WriteLn();
    }
    if (PackagesCopied > 0) (void)Log.WriteLn("Number of ZIP packages copied to destination: " + std::to_string(PackagesCopied));
  }
  (void)Log.WriteLn("Short Results: " + WideToUtf8(LastRunResult));
  (void)Log.WriteLn("Operation completed at " + FormatDateTime(FS.LongTimeFormat, RunEndTime, FS) + " on " +
                    FormatDateTime(FS.ShortDateFormat, RunEndTime, FS));
  if (AttemptNumber > 1) {
    (void)Log.WriteLn("Total duration: " + FormatDuration(RunEndTime - AttemptStartTime, FS) + " (Run Number " +
                      std::to_string(AttemptNumber) + ")");
    (void)Log.WriteLn("Total duration: " + FormatDuration(RunEndTime - RunStartTime, FS) + " (All Runs)");
  } else {
    (void)Log.WriteLn("Total duration: " + FormatDuration(RunEndTime - RunStartTime, FS));
  }
  WideString Report;
  CopyResults.GetReportText(Report);
  if (Report != u"Nothing to be done") (void)Log.WriteLn("\r\n" + WideToUtf8(Report) + "\r\n");
  (void)Log.WriteLn(kDashes + "\r\n");
  (void)Log.WriteLn("Profile Settings");
  (void)Log.WriteLn();
  try {
    // Only this profile's changed settings, INI-style: passwords are written
    // empty and logins in URLs left out by the export's text forms.
    TNonDefaultFieldMarksLock Marks;
    ResetNonDefaultFieldMarks();
    ExportProfile(nxefINIStyle, false, false, false, false, false, true, Log);
  } catch (const std::exception& E) {
    (void)Log.WriteLn(std::string("(settings not available: ") + E.what() + ")");
  }
  (void)Log.WriteLn("\r\n" + kDashes + "\r\n\r\n");
  DescribeEmailNotification(Log);

  const std::string FileName = Log.Path();
  (void)Log.Close();
  (void)IOResult();
  if (Destroying || (GetLoggingOptions() & 15) != 3 || FileName.empty()) return;
  const WideString File = Utf8ToWide(FileName);
  if (DeleteNothingToDoLogs.load() && LastRunResult == u"Nothing to be done") {
    if (DeleteFileW(File)) RunLogHold.Close();
    return;
  }
  const WideString Ext = Utf8ToWide(LogFileExtension());
  const size_t Cut = File.size() >= Ext.size() ? File.size() - Ext.size() : File.size();
  // One line of the result text, without any login a URL in it held, and a
  // name the file system takes.
  WideString Result = MakeValidFileNameW(Utf8ToWide(RemoveUrlCredentials(WideToUtf8(LastRunResult))), true);
  for (char16_t& C : Result)
    if (C < u' ' || C == 0x7F) C = u' ';
  const WideString Long = File.substr(0, Cut) + u" - " + Result + File.substr(Cut);
  const WideString Folder = ExtractFilePathW(Long);
  const WideString Renamed =
      Folder + Utf8ToWide(CutNameComponent(WideToUtf8(Long.substr(Folder.size())), WideToUtf8(Ext)));
  if (RenameFileW(File, Renamed)) {
    // Its name tells its result now: no later run takes it for a killed one's.
    RunLogHold.Close();
    RunLogFileName = Renamed;
    LogFileName = Renamed;
    // The closed log stays bound to its new name, for a later reopening.
    if (Log.Append(WideToUtf8(Renamed))) (void)Log.Close();
    (void)IOResult();
  }
}

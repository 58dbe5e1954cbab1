// The program settings dialog: its pages, filling from the main window's
// values, the handlers that store a setting the moment it changes, the
// close that stores the rest, and Cancel, which puts all of it back.
#include "gui/settings/TarvProgramSettings.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "engine/database/SyncDatabase.h"
#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_pathvars.h"
#include "foundation/NxUtils_userfolders.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_exceptions.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/UserIO.h"
#include "foundation/NxUtils_settings.h"
#include "gui/SyncEmailForm.h"
#include "gui/main/MainProgram.h"
#include "gui/main/SyncMain.h"
#include "gui/settings/TarvAbout.h"
#include "gui/Decision.h"
#include "gui/NxMacControls.h"  // QtDisplayFormat
#include "gui/QtMainThread.h"
#include "host/SchedulerNotice.h"
#include "host/SyncThreads.h"
#include "foundation/NxFormatSettings.h"
#include "remote/backends/SyncFTP_BaseDM.h"
#include "remote/backends/SyncFTP_SSHBase.h"

namespace {

// Text as a number (surrounding blanks allowed); Default when it is none or
// out of the 64-bit range.
int64_t NumberOr(const std::string& Text, int64_t Default) {
  // B and E close in on the text from both ends. If they meet, the text was empty or blank and the
  // default applies, before strtoll could turn it into 0.
  size_t B = 0, E = Text.size();
  while (B < E && Text[B] == ' ') ++B;
  while (E > B && Text[E - 1] == ' ') --E;
  if (B == E) return Default;
  const std::string T = Text.substr(B, E - B);
  char* End = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would make a
  // good number look bad without this reset.
  errno = 0;
  const long long V = std::strtoll(T.c_str(), &End, 10);
  // The number has to use up the whole text: " 42 " gives 42, while "42 MB" stops at the blank and
  // gives the default, as does a value beyond 64 bits.
  return errno != 0 || End == nullptr || *End != '\0' ? Default : V;
}
int32_t Int32Or(const std::string& Text, int32_t Default) {
  // Reads with 64 bits first, so a number too large for 32 bits is noticed and replaced by the
  // default instead of being cut: "5000000000" with default 3 gives 3.
  const int64_t V = NumberOr(Text, Default);
  return V < std::numeric_limits<int32_t>::min() || V > std::numeric_limits<int32_t>::max() ? Default
                                                                                           : static_cast<int32_t>(V);
}
std::string Utf8(const QString& S) { return S.toStdString(); }
std::string Utf8(const QLineEdit* E) { return E->text().toStdString(); }

// Blanks and control characters off both ends.
WideString Trimmed(const WideString& S) {
  // The comparison with a blank also catches tabs and line ends, since their codes lie below it. A
  // text of nothing else leaves B equal to E and gives an empty string.
  size_t B = 0, E = S.size();
  while (B < E && S[B] <= u' ') ++B;
  while (E > B && S[E - 1] <= u' ') --E;
  return S.substr(B, E - B);
}

QTime TimeOfDay(double DayFraction) {
  // Rounds to the nearest minute because a stored fraction rarely hits one exactly: 8:30 is 510 /
  // 1440, and multiplying back may land just under 510. The mask and the remainder keep the result
  // within one day, so 1.0 gives 1440, then 0:00.
  const int Minutes = static_cast<int>(std::llround(DayFraction * 1440.0)) & 2047;
  return QTime(0, 0).addSecs(60 * (Minutes % 1440));
}
// The inverse of TimeOfDay at whole minutes; seconds are dropped. 18:00 gives 1080 / 1440 = 0.75.
double DayFraction(const QTime& T) { return (T.hour() * 60 + T.minute()) / 1440.0; }

constexpr int64_t kMB = 1048576;

}  // namespace

// Turns the megabytes typed into bytes between 5 MB and 5120 MB. No number gives 512 MB, "3" gives
// 5 MB (5242880 bytes) and "9000" gives 5120 MB (5368709120 bytes).
int64_t S3PartSizeFromText(const std::string& Text) {
  int64_t Mb = NumberOr(Text, 512);
  // The megabytes are limited before the multiplication, so even the largest 64-bit input cannot
  // overflow the byte count.
  if (Mb < 0) Mb = 0;
  if (Mb > 5120) Mb = 5120;  // beyond 5 GB anyway
  int64_t V = Mb * kMB;
  if (V < 5 * kMB) V = 5 * kMB;
  if (V > 5120 * kMB) V = 5120 * kMB;
  return V;
}

// Keeps the interval within 1 to 59 seconds: "60" gives 59, while "0", a negative number and text
// that is no number give 1.
int32_t ReportingIntervalFromText(const std::string& Text) {
  int32_t V = Int32Or(Text, 1);
  if (V >= 60) V = 59;
  if (V <= 0) V = 1;
  return V;
}

// The shown value is never below 64, and division drops the rest: 100000 bytes show as 97.
int64_t MinPartialSizeShownKb(int64_t Bytes) { return (Bytes < 65536 ? 65536 : Bytes) / 1024; }

// Builds the pages and connects the handlers, but loads no values: the controls get them in
// FillFromWindow each time Execute opens the dialog. The lambdas below give each control its
// parent, its object name and its caption in one call.
TFOptions::TFOptions(TFSyncMain& Window, QWidget* Parent) : TNxDialog(Parent), window_(Window) {
  setObjectName(QStringLiteral("FOptions"));
  setWindowTitle(QStringLiteral("Preferences"));
  Pages = new QTabWidget(this);
  Pages->setObjectName(QStringLiteral("PageControl1"));
  auto Page = [this](const char* Name, const char* Caption) {
    auto* P = new QWidget;
    P->setObjectName(QString::fromLatin1(Name));
    Pages->addTab(P, QString::fromLatin1(Caption));
    return P;
  };
  auto Box = [](QWidget* Parent, const char* Name, const char* Caption) {
    auto* B = new QCheckBox(QString::fromUtf8(Caption), Parent);
    B->setObjectName(QString::fromLatin1(Name));
    return B;
  };
  auto Edit = [](QWidget* Parent, const char* Name, int MaxLength = 0) {
    auto* E = new QLineEdit(Parent);
    E->setObjectName(QString::fromLatin1(Name));
    // Zero stands for no limit of its own and leaves the length that QLineEdit has by default.
    if (MaxLength > 0) E->setMaxLength(MaxLength);
    return E;
  };
  auto Button = [](QWidget* Parent, const char* Name, const char* Caption) {
    auto* B = new TNxButton(Parent);
    B->setObjectName(QString::fromLatin1(Name));
    B->setText(QString::fromUtf8(Caption));
    // Push buttons in a dialog are auto-default unless told otherwise, so Enter in a field could
    // press whichever one comes next. With this off, Enter goes to btClose, which is made the
    // default further down.
    B->setAutoDefault(false);
    return B;
  };
  auto Label = [](QWidget* Parent, const char* Name, const char* Caption) {
    auto* L = new TELLabel(QString::fromUtf8(Caption), Parent);
    L->setObjectName(QString::fromLatin1(Name));
    return L;
  };
  auto Row = [](QLayout* Into, std::initializer_list<QWidget*> Widgets) {
    auto* H = new QHBoxLayout;
    for (QWidget* W : Widgets) H->addWidget(W);
    H->addStretch();
    // The cast is unchecked, so Into has to be a box layout. The Advanced page uses a form layout
    // and for that reason builds its speed limit row by hand.
    static_cast<QBoxLayout*>(Into)->addLayout(H);
  };
  auto Combo = [](QWidget* Parent, const char* Name, const QStringList& Items) {
    auto* C = new QComboBox(Parent);
    C->setObjectName(QString::fromLatin1(Name));
    C->addItems(Items);
    return C;
  };

  // ---- Prefs
  tsPrefs = Page("tsPrefs", "Prefs");
  auto* PrefsLayout = new QVBoxLayout(tsPrefs);
  rgNewPrefsLocation = new QGroupBox(QStringLiteral(" Store Preferences And Profiles In "), tsPrefs);
  rgNewPrefsLocation->setObjectName(QStringLiteral("rgNewPrefsLocation"));
  auto* LocLayout = new QVBoxLayout(rgNewPrefsLocation);
  // The position in this list is the location index used by PrefsLocationIndex, ShowLocationChoice
  // and the window's LocationChoice. btSelectINIClick counts on the other config file being item
  // 2.
  for (const char* Item : {"common config file in /etc/CorvelleSynchronizer", "config file in user-specific Preferences folder",
                           "other config file..."}) {
    auto* R = new QRadioButton(QString::fromLatin1(Item), rgNewPrefsLocation);
    LocLayout->addWidget(R);
    PrefsLocationItems.push_back(R);
  }
  PrefsLayout->addWidget(rgNewPrefsLocation);
  lbIniFileLocation = Label(tsPrefs, "lbIniFileLocation", "selected config file location: ");
  lbIniFileLocation->setCursor(Qt::PointingHandCursor);
  // A label has no clicked signal, so eventFilter watches its mouse events and treats a click on
  // the path like the button that selects a config file.
  lbIniFileLocation->installEventFilter(this);
  PrefsLayout->addWidget(lbIniFileLocation);
  btSavePrefs = Button(tsPrefs, "btSavePrefs", "Export All Settings...");
  btLoadPrefs = Button(tsPrefs, "btLoadPrefs", "Merge Settings From......");
  btSelectINI = Button(tsPrefs, "btSelectINI", "Select Config File...");
  Row(PrefsLayout, {btSavePrefs, btLoadPrefs, btSelectINI});
  PrefsLayout->addStretch();

  // ---- Startup
  tsStartup = Page("tsStartup", "Startup");
  auto* StartLayout = new QVBoxLayout(tsStartup);
  // The index is stored as AutostartChoice, and the handler below takes index 1 as on, so the
  // order has to stay.
  cbAutostart = Combo(tsStartup, "cbAutostart",
                      {"Turn Auto-Start On When Needed", "Auto-Start With Login ON", "Never Auto-Start"});
  Row(StartLayout, {Label(tsStartup, "lbAutostart", "Vespertask"), cbAutostart});
  cbSchedulerIdleTime = Box(tsStartup, "cbSchedulerIdleTime", "Scheduler Idle Time After Startup:");
  edSchedulerIdleTime = Edit(tsStartup, "edSchedulerIdleTime", 4);
  Row(StartLayout, {cbSchedulerIdleTime, edSchedulerIdleTime, Label(tsStartup, "lbSchedulerIdle", "Minutes")});
  StartLayout->addStretch();

  // ---- Logs
  tsLogs = Page("tsLogs", "Logs");
  auto* LogLayout = new QVBoxLayout(tsLogs);
  edLogPath = Edit(tsLogs, "edLogPath");
  btBrowseLogPath = Button(tsLogs, "btBrowseLogPath", "Browse...");
  hllLogPath = Button(tsLogs, "hllLogPath", "Open Log Folder");
  Row(LogLayout, {Label(tsLogs, "lbLogPath", "Path for logging"), edLogPath, btBrowseLogPath, hllLogPath});
  edLogPath->setMinimumWidth(300);
  rgLogging = new QGroupBox(QStringLiteral(" Log Files "), tsLogs);
  rgLogging->setObjectName(QStringLiteral("rgLogging"));
  auto* LoggingLayout = new QVBoxLayout(rgLogging);
  // The position of a button is the number kept in the low four bits of Logging. New modes belong
  // at the end; another order would change the meaning of stored settings.
  for (const char* Item : {"&none", "&one common log file", "&separate log file for each profile",
                           "s&eparate log file for each run", "separate log file for each day (per profile)"}) {
    auto* R = new QRadioButton(QString::fromLatin1(Item), rgLogging);
    LoggingLayout->addWidget(R);
    LoggingItems.push_back(R);
  }
  LogLayout->addWidget(rgLogging);
  cbKeepLogFiles = Box(tsLogs, "cbKeepLogFiles", "Number Of Log Files To Keep:");
  edKeepLogFiles = Edit(tsLogs, "edKeepLogFiles");
  Row(LogLayout, {cbKeepLogFiles, edKeepLogFiles, Label(tsLogs, "lbPerProfile", "Per Profile")});
  cbAbbreviatedLogs = Box(tsLogs, "cbAbbreviatedLogs", "Abbreviated logs");
  cbLogTiming = Box(tsLogs, "cbLogTiming", "With Timing Info");
  cbLogTimingDetails = Box(tsLogs, "cbLogTimingDetails", "Detailed");
  Row(LogLayout, {cbAbbreviatedLogs, cbLogTiming, cbLogTimingDetails});
  auto* Extra = new QGroupBox(QStringLiteral("Additional Logging (for troubleshooting)"), tsLogs);
  Extra->setObjectName(QStringLiteral("ElGroupBox3"));
  auto* ExtraLayout = new QGridLayout(Extra);
  cbLogFTP = Box(Extra, "cbLogFTP", "Internet Protocol Logging");
  cbDetailedLodestate = Box(Extra, "cbDetailedLodestate", "Lodestate Details");
  cbDetailedFileList = Box(Extra, "cbDetailedFileList", "File List Building Details");
  cbDetailedSecurity = Box(Extra, "cbDetailedSecurity", "Security && Metadata Copying Details");
  cbLogTimestamps = Box(Extra, "cbLogTimestamps", "Destination Time Stamp Setting Details");
  cbLogShares = Box(Extra, "cbLogShares", "File Share Details");
  // The hidden box still takes part: FillFromWindow sets it from bit 2048 and rgLoggingClick puts
  // the bit back. Without it, a change of any other logging option would drop that bit.
  cbLogShares->hide();
  cbSyntheticDetails = Box(Extra, "cbSyntheticDetails", "Synthetic Details");
  int N = 0;
  // Two columns, filled row by row: the fourth box has N = 3 and goes to row 1, column 1. The
  // hidden share box is left out so that it makes no gap.
  for (QCheckBox* B : {cbLogFTP, cbDetailedLodestate, cbDetailedFileList, cbDetailedSecurity, cbLogTimestamps,
                       cbSyntheticDetails}) {
    ExtraLayout->addWidget(B, N / 2, N % 2);
    ++N;
  }
  LogLayout->addWidget(Extra);
  cbLogRealtimeStatus = Box(tsLogs, "cbLogRealtimeStatus", "Log Real-Time Monitoring Status Every");
  edLogRealtimeStatus = Edit(tsLogs, "edLogRealtimeStatus");
  Row(LogLayout, {cbLogRealtimeStatus, edLogRealtimeStatus, Label(tsLogs, "lbLogRealtimeStatus", "Minutes")});
  cbDeleteNothingToDoLogs = Box(tsLogs, "cbDeleteNothingToDoLogs", "Delete Logs With \"Nothing To Be Done\"");
  LogLayout->addWidget(cbDeleteNothingToDoLogs);

  // ---- Notify
  tsEmail = Page("tsEmail", "Notify");
  auto* MailLayout = new QVBoxLayout(tsEmail);
  cbEmail = new QGroupBox(QStringLiteral("Send email when tasks complete "), tsEmail);
  cbEmail->setObjectName(QStringLiteral("cbEmail"));
  cbEmail->setCheckable(true);
  auto* EmailLayout = new QVBoxLayout(cbEmail);
  cbScheduledEmail = Box(cbEmail, "cbScheduledEmail", "For scheduled tasks");
  cbManualEmail = Box(cbEmail, "cbManualEmail", "For manually started tasks");
  cbEmailLogfile = Box(cbEmail, "cbEmailLogfile", "Attach log file");
  cbEmailEmpty = Box(cbEmail, "cbEmailEmpty", "Send email even when nothing was done");
  cbEmailOnlyWhenError = Box(cbEmail, "cbEmailOnlyWhenError", "Send email only when an error has occurred");
  cbEmailWhenFileReplaced = Box(cbEmail, "cbEmailWhenFileReplaced", "Send email when a file has been replaced");
  cbEmailConflict = Box(cbEmail, "cbEmailConflict", "Send email upon conflict");
  cbIncludeCopiedFiles = Box(cbEmail, "cbIncludeCopiedFiles", "Include List Of Copied Files And Other Actions");
  cbNoEmailIfVolumeMissing = Box(cbEmail, "cbNoEmailIfVolumeMissing", "No email if specified volume is missing");
  for (QCheckBox* B : {cbScheduledEmail, cbManualEmail, cbEmailLogfile, cbEmailEmpty, cbEmailOnlyWhenError,
                       cbEmailWhenFileReplaced, cbEmailConflict, cbIncludeCopiedFiles, cbNoEmailIfVolumeMissing})
    EmailLayout->addWidget(B);
  // The index plus one is stored as EmailModeForRetries, so the 14 entries stand for 1 to 14 and
  // their order is fixed.
  cbEmailModeForRetries =
      Combo(cbEmail, "cbEmailModeForRetries",
            {"Each failing run / attempt", "Last run only", "1st run, then every other run",
             "2nd run, then every other run", "1st run and last run only", "2nd run and last run only",
             "3rd run and last run only", "5th run and last run only", "10th run and last run only",
             "1st, 4th, 8th, 16th, 32nd run, etc. until last run", "2nd, 5th, 10th, 20th, 40th run, etc. until last run",
             "3rd, 8th, 16th, 32nd run, etc. until last run", "5th, 10th, 20th, 40th run, etc. until last run",
             "10th, 25th, 50th, 100th run, etc. until last run"});
  Row(EmailLayout, {Label(cbEmail, "lbEmailModeForRetries", "Failing Jobs Being Retried: Send Email After"),
                    cbEmailModeForRetries});
  cbNoEmailIfRerunSucceeds = Box(cbEmail, "cbNoEmailIfRerunSucceeds", "No email if re-run is successful");
  EmailLayout->addWidget(cbNoEmailIfRerunSucceeds);
  // The index plus one is stored as DigestInterval, with 0 for no digest. Nine entries in minutes,
  // eleven from 2 to 12 hours and four more make 24, which is the upper bound that FillFromWindow
  // checks.
  QStringList Intervals = {"5 minutes",  "10 minutes", "15 minutes", "20 minutes", "30 minutes",
                           "40 minutes", "45 minutes", "60 minutes", "90 minutes"};
  for (int H = 2; H <= 12; ++H) Intervals << QStringLiteral("%1 hours").arg(H);
  Intervals << "15 hours" << "18 hours" << "21 hours" << "day";
  cbDigests = Box(cbEmail, "cbDigests", "Send Emails In A Digest Every");
  cbDigestInterval = Combo(cbEmail, "cbDigestInterval", Intervals);
  Row(EmailLayout, {cbDigests, cbDigestInterval});
  lbFirstDigest = Label(cbEmail, "lbFirstDigest", "Send first email digest at:");
  dtFirstDigest = new QTimeEdit(cbEmail);
  dtFirstDigest->setObjectName(QStringLiteral("dtFirstDigest"));
  dtFirstDigest->setDisplayFormat(QtDisplayFormat(DefaultFormatSettings().ShortTimeFormat));
  Row(EmailLayout, {lbFirstDigest, dtFirstDigest});
  cbErrorsNotInDigest = Box(cbEmail, "cbErrorsNotInDigest", "Send high importance emails immediately (not in digest)");
  cbEmailFilteredItems = Box(cbEmail, "cbEmailFilteredItems", "List filtered items");
  EmailLayout->addWidget(cbErrorsNotInDigest);
  EmailLayout->addWidget(cbEmailFilteredItems);
  MailLayout->addWidget(cbEmail);
  cbDailySummary = Box(tsEmail, "cbDailySummary", "Send Daily Summary At");
  dtDailySummary = new QTimeEdit(tsEmail);
  dtDailySummary->setObjectName(QStringLiteral("dtDailySummary"));
  dtDailySummary->setDisplayFormat(QtDisplayFormat(DefaultFormatSettings().ShortTimeFormat));
  btSendSummaryNow = Button(tsEmail, "btSendSummaryNow", "Send Now");
  Row(MailLayout, {cbDailySummary, dtDailySummary, btSendSummaryNow});
  cbHTMLEmails = Box(tsEmail, "cbHTMLEmails", "Use HTML Format");
  btEmailSettings = Button(tsEmail, "btEmailSettings", "Email Settings...");
  Row(MailLayout, {cbHTMLEmails, btEmailSettings});

  // ---- Misc
  tsMisc = Page("tsMisc", "Misc");
  auto* MiscLayout = new QVBoxLayout(tsMisc);
  edDiffTool = Edit(tsMisc, "edDiffTool");
  btBrowseDiffTool = Button(tsMisc, "btBrowseDiffTool", "...");
  MiscLayout->addWidget(Label(tsMisc, "lbDiffTool", "Program used to compare files from the Sync Preview:"));
  Row(MiscLayout, {edDiffTool, btBrowseDiffTool});
  edDiffTool->setMinimumWidth(300);
  MiscLayout->addWidget(Label(tsMisc, "lbDiffToolExample", "For example: /usr/bin/meld"));
  lbRsyncPath = Label(tsMisc, "lbRsyncPath", "");
  btRsyncPath = Button(tsMisc, "btRsyncPath", "...");
  MiscLayout->addWidget(Label(tsMisc, "lbRsyncProgram", "The rsync program used for rsync sides:"));
  Row(MiscLayout, {lbRsyncPath, btRsyncPath});
  edTempPath = Edit(tsMisc, "edTempPath");
  btBrowseTemp = Button(tsMisc, "btBrowseTemp", "...");
  MiscLayout->addWidget(Label(tsMisc, "lbTempPath", "Path For Temporary Files"));
  Row(MiscLayout, {edTempPath, btBrowseTemp});
  edDatabasePath = Edit(tsMisc, "edDatabasePath");
  btDatabasePath = Button(tsMisc, "btDatabasePath", "...");
  MiscLayout->addWidget(Label(tsMisc, "lbDatabasePath", " Path For Lodestate and Caching Database "));
  Row(MiscLayout, {edDatabasePath, btDatabasePath});
  for (QLineEdit* E : {edTempPath, edDatabasePath}) E->setMinimumWidth(300);
  cbSchedulerCanPromptForVolumes =
      Box(tsMisc, "cbSchedulerCanPromptForVolumes", "Scheduler may prompt to turn on and connect missing drives");
  cbFailIfRemoteListingFails =
      Box(tsMisc, "cbFailIfRemoteListingFails", "Avoid direct folder scans if a remote listing fails");
  MiscLayout->addWidget(cbSchedulerCanPromptForVolumes);
  MiscLayout->addWidget(cbFailIfRemoteListingFails);
  cbRealTimeKeepAlive = Box(tsMisc, "cbRealTimeKeepAlive", "Test and Keep Alive Real-Time Notifications After");
  edRealTimeKeepAliveSeconds = Edit(tsMisc, "edRealTimeKeepAliveSeconds");
  Row(MiscLayout, {cbRealTimeKeepAlive, edRealTimeKeepAliveSeconds, Label(tsMisc, "lbRealTimeKeepAlive", "Second Silence")});
  edS3PartSize = Edit(tsMisc, "edS3PartSize");
  Row(MiscLayout, {Label(tsMisc, "lbS3PartSize", "Maximum Part Size For Upload to Amazon S3:"), edS3PartSize,
                   Label(tsMisc, "lbS3PartSizeMB", "MB")});
  edShutdownWait = Edit(tsMisc, "edShutdownWait", 4);
  edShutdownWait->hide();
  MiscLayout->addStretch();

  // ---- Advanced
  tsAdvanced = Page("tsAdvanced", "Advanced");
  auto* AdvLayout = new QFormLayout(tsAdvanced);
  edBufSize = Edit(tsAdvanced, "edBufSize");
  edMemSize = Edit(tsAdvanced, "edMemSize");
  edMaxThreads = Edit(tsAdvanced, "edMaxThreads", 4);
  edMaxSimultaneous = Edit(tsAdvanced, "edMaxSimultaneous");
  edReportingInterval = Edit(tsAdvanced, "edReportingInterval", 4);
  // Shown from highest to lowest, while the stored value counts the other way: index 0 is 3 and
  // index 3 is 0.
  cbThreadPriority = Combo(tsAdvanced, "cbThreadPriority", {"Normal", "Lower", "Lowest", "Idle"});
  AdvLayout->addRow(QStringLiteral("Buffer size for copying files (kB):"), edBufSize);
  AdvLayout->addRow(QStringLiteral("Maximum memory to use (MB):"), edMemSize);
  cbNeverSplitJobs = Box(tsAdvanced, "cbNeverSplitJobs", "Never split jobs due to low memory");
  AdvLayout->addRow(cbNeverSplitJobs);
  AdvLayout->addRow(QStringLiteral("Max. running profile threads per process:"), edMaxThreads);
  AdvLayout->addRow(QStringLiteral("Max. simultaneous jobs:"), edMaxSimultaneous);
  AdvLayout->addRow(QStringLiteral("Progress reporting interval for parallel jobs (seconds):"), edReportingInterval);
  AdvLayout->addRow(QStringLiteral("Thread Priority:"), cbThreadPriority);
  cbIgnoreWeekdays = Box(tsAdvanced, "cbIgnoreWeekdays", "Ignore Weekday Restrictions In All Profiles");
  cbNeverShareDatabase = Box(tsAdvanced, "cbNeverShareDatabase", "Never allow two profiles to share the same database");
  AdvLayout->addRow(cbIgnoreWeekdays);
  AdvLayout->addRow(cbNeverShareDatabase);
  cbGlobalSpeedLimit = Box(tsAdvanced, "cbGlobalSpeedLimit", "Global Speed Limit For All Profiles:");
  edGlobalSpeedLimit = Edit(tsAdvanced, "edGlobalSpeedLimit");
  lbGlobalSpeedLimit = Label(tsAdvanced, "lbGlobalSpeedLimit", "MegaBytes/second");
  {
    auto* SpeedRow = new QHBoxLayout;
    SpeedRow->addWidget(cbGlobalSpeedLimit);
    SpeedRow->addWidget(edGlobalSpeedLimit);
    SpeedRow->addWidget(lbGlobalSpeedLimit);
    SpeedRow->addStretch();
    AdvLayout->addRow(SpeedRow);
  }
  btResetKnownCerts = Button(tsAdvanced, "btResetKnownCerts", "Reset Known SSL/SSH Servers");
  AdvLayout->addRow(btResetKnownCerts);
  cbUseWindowsAPI = Box(tsAdvanced, "cbUseWindowsAPI", "Use Macintosh API File Copying Function (slower)");
  // Stays in the dialog without being shown, so that filling and the handler still have a control
  // to work with.
  cbUseWindowsAPI->hide();

  // ---- Types, Limits
  tsTypesAndLimits = Page("tsTypesAndLimits", "Types, Limits");
  auto* TypesLayout = new QVBoxLayout(tsTypesAndLimits);
  auto Memo = [&](const char* Name, const char* Caption) {
    TypesLayout->addWidget(new QLabel(QString::fromLatin1(Caption), tsTypesAndLimits));
    auto* M = new QPlainTextEdit(tsTypesAndLimits);
    M->setObjectName(QString::fromLatin1(Name));
    TypesLayout->addWidget(M);
    return M;
  };
  edGlobalExcludeMasks = Memo("edGlobalExcludeMasks", "Global Exclusion Masks (separate with semicolon or Enter)");
  // The two buttons share one parent, and Qt makes such radio buttons exclude each other. Checking
  // one therefore switches the other off, and the handler on the second sees both changes.
  rbGlobalMasksDontCopy = new QRadioButton(QStringLiteral("Don't Copy"), tsTypesAndLimits);
  rbGlobalMasksDontCopy->setObjectName(QStringLiteral("rbGlobalMasksDontCopy"));
  rbGlobalMasksIgnoreTotally = new QRadioButton(QStringLiteral("Ignore Totally"), tsTypesAndLimits);
  rbGlobalMasksIgnoreTotally->setObjectName(QStringLiteral("rbGlobalMasksIgnoreTotally"));
  Row(TypesLayout, {rbGlobalMasksDontCopy, rbGlobalMasksIgnoreTotally});
  edNotToZipMasks = Memo("edNotToZipMasks", "File masks which should not be zipped (unless encryption is also chosen)");
  edNotForPartialMasks =
      Memo("edNotForPartialMasks", "File masks which should not be updated partially (and no Synthetic Backup)");
  edMinPartialSize = Edit(tsTypesAndLimits, "edMinPartialSize");
  Row(TypesLayout, {Label(tsTypesAndLimits, "lbMinPartialSize", "Minimum file size for partial updating / Synthetic Backup:"),
                    edMinPartialSize, Label(tsTypesAndLimits, "lbMinPartialSizeKB", "kB")});

  // ---- Buttons: Close stores, Cancel puts everything back.
  btClose = Button(this, "btClose", "Close");
  btClose->setText(QStr(txtClose()));
  btClose->setDefault(true);
  btCancel = Button(this, "btCancel", "Cancel");
  btCancel->setText(QStr(txtCancel()));
  // Neither button stores anything itself. Execute looks at the result of the modal run and then
  // either stores the rest or writes the old values back.
  connect(btClose, &QPushButton::clicked, this, &QDialog::accept);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(Pages);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(btClose);
  Buttons->addWidget(btCancel);
  Buttons->addStretch();
  Layout->addLayout(Buttons);
  // The first page to be seen. The form is kept between openings, so later it comes up on the page
  // used last, unless FillFromWindow has to leave a disabled Prefs page.
  Pages->setCurrentWidget(tsStartup);

  // ---- Handlers (code and user run the same ones; SettingsUpdating guards)
  auto Guarded = [this](auto Fn) {
    // Takes whatever arguments a signal sends and drops them, so one handler fits toggled(bool),
    // textChanged(QString) and clicked alike. Handlers read the state from the controls instead.
    return [this, Fn](auto&&...) { RunGuarded([&] { Fn(); }, "TFOptions"); };
  };
  // Enabling comes before the test of SettingsUpdating, so the field follows its box even while
  // the program fills the page; only storing is held back. Unchecked is stored as "0", and the
  // number typed stays in the field.
  const auto IdleTime = Guarded([this] {
    ApplyEnabling();
    if (!SettingsUpdating) StoreMain("SchedulerIdleStartup", cbSchedulerIdleTime->isChecked() ? Utf8(edSchedulerIdleTime) : "0");
  });
  connect(cbSchedulerIdleTime, &QCheckBox::toggled, this, IdleTime);
  connect(edSchedulerIdleTime, &QLineEdit::textChanged, this, IdleTime);
  // Box plus number field: the number (default -1) while checked, else -1.
  auto NumberBox = [this, Guarded](QCheckBox* B, QLineEdit* E, const std::string& Key,
                                   int32_t TSyncMainSession::*Field) {
    // B, E, Key and Field are captured by value because the handler outlives this call. The member
    // pointer lets one routine serve three settings of the window.
    const auto Store = Guarded([this, B, E, Key, Field] {
      ApplyEnabling();
      if (SettingsUpdating) return;
      // Unchecking gives -1, and so does a checked box with an empty field. With "20" typed,
      // checking the box stores 20.
      const int32_t V = B->isChecked() ? Int32Or(Utf8(E), -1) : -1;
      window_.*Field = V;
      StoreMain(Key, std::to_string(V));
    });
    connect(B, &QCheckBox::toggled, this, Store);
    connect(E, &QLineEdit::textChanged, this, Store);
  };
  NumberBox(cbKeepLogFiles, edKeepLogFiles, "KeepMaxLogs", &TSyncMainSession::KeepMaxLogs);
  NumberBox(cbLogRealtimeStatus, edLogRealtimeStatus, "LogRealtimeStatusMinutes",
            &TSyncMainSession::LogRealtimeStatusMinutes);
  NumberBox(cbRealTimeKeepAlive, edRealTimeKeepAliveSeconds, "RealtimeKeepAliveSeconds",
            &TSyncMainSession::RealtimeKeepAliveSeconds);
  // textChanged comes with each keystroke, so a number on its way is stored too: typing "12"
  // stores 1, then 12. An emptied field stores the default of 20 until something is typed.
  connect(edMaxThreads, &QLineEdit::textChanged, this, Guarded([this] {
            if (SettingsUpdating) return;
            window_.MaxThreadsPerProcess = Int32Or(Utf8(edMaxThreads), 20);
            StoreMain("MaxThreadsPerProcess", std::to_string(window_.MaxThreadsPerProcess));
          }));
  connect(edShutdownWait, &QLineEdit::textChanged, this, Guarded([this] {
            if (SettingsUpdating) return;
            window_.ShutdownWaitSecs = Int32Or(Utf8(edShutdownWait), 300);
            StoreMain("ShutdownWaitSecs", std::to_string(window_.ShutdownWaitSecs));
          }));
  // Stored under the same name as the window's field, with 3 for text that is no number.
  connect(edMaxSimultaneous, &QLineEdit::textChanged, this, Guarded([this] {
            if (SettingsUpdating) return;
            window_.SeparateProcesses = Int32Or(Utf8(edMaxSimultaneous), 3);
            StoreMain("SeparateProcesses", std::to_string(window_.SeparateProcesses));
          }));
  connect(cbNeverSplitJobs, &QCheckBox::toggled, this, Guarded([this] {
            TGlobalProgramSettings& G = GlobalProgramSettings;
            // Leaves when the box already agrees with the setting, so no entry goes into before_
            // for a change that did not happen. Execute looks for this key on Cancel.
            if (SettingsUpdating || cbNeverSplitJobs->isChecked() == G.NeverSplitJobs) return;
            G.NeverSplitJobs = cbNeverSplitJobs->isChecked();
            StoreMain("NeverSplitJobs", G.NeverSplitJobs ? "1" : "0");
          }));
  connect(cbUseWindowsAPI, &QCheckBox::toggled, this, Guarded([this] { cbUseWindowsAPIClick(); }));
  connect(cbThreadPriority, &QComboBox::currentIndexChanged, this, Guarded([this] {
            if (SettingsUpdating) return;
            const int I = cbThreadPriority->currentIndex();
            // Reverses the index, so "Lower" (1) gives 2. No selection (-1) counts as Normal,
            // which is 3.
            const int32_t V = I >= 0 && I <= 3 ? 3 - I : 3;
            GlobalProgramSettings.ThreadPriority = V;
            // Runs read this separate atomic copy, so it has to change together with the setting.
            // Execute sets it back after Cancel.
            RunThreadPriority.store(V);
            StoreMain("ThreadPriority", std::to_string(V));
          }));
  // Changes values in memory without StoreMain, so before_ holds nothing for it. FormClose reads
  // the box again before the main settings are saved, and the box for shared databases works in
  // the same way.
  connect(cbIgnoreWeekdays, &QCheckBox::toggled, this, Guarded([this] {
            if (SettingsUpdating) return;
            GlobalProgramSettings.IgnoreWeekdays = cbIgnoreWeekdays->isChecked();
            IgnoreWeekdayRestrictions = cbIgnoreWeekdays->isChecked();
          }));
  connect(cbNeverShareDatabase, &QCheckBox::toggled, this, Guarded([this] {
            if (!SettingsUpdating) NeverShareDatabase = cbNeverShareDatabase->isChecked();
          }));
  connect(edReportingInterval, &QLineEdit::textChanged, this, Guarded([this] {
            if (!SettingsUpdating)
              StoreMain("MultiComProgressInterval", std::to_string(ReportingIntervalFromText(Utf8(edReportingInterval))));
          }));
  connect(rgLogging, &QGroupBox::toggled, this, Guarded([this] { rgLoggingClick(); }));
  // A change of mode toggles two buttons, the one going off and the one coming on, so the handler
  // runs twice. That does no harm, as it builds the value anew from the controls.
  for (QRadioButton* R : LoggingItems) connect(R, &QRadioButton::toggled, this, Guarded([this] { rgLoggingClick(); }));
  for (QCheckBox* B : {cbAbbreviatedLogs, cbLogTiming, cbLogFTP, cbDetailedLodestate, cbDetailedFileList,
                       cbDetailedSecurity, cbLogTimestamps, cbLogShares, cbSyntheticDetails, cbLogTimingDetails,
                       cbDeleteNothingToDoLogs})
    connect(B, &QCheckBox::toggled, this, Guarded([this] { rgLoggingClick(); }));
  // These three follow their control even while the program fills them.
  connect(cbFailIfRemoteListingFails, &QCheckBox::toggled, this,
          [](bool On) { GlobalProgramSettings.FailIfRemoteListingFails = On; });
  connect(cbHTMLEmails, &QCheckBox::toggled, this, [this](bool On) { window_.Email.HTMLEmails = On; });
  connect(rbGlobalMasksIgnoreTotally, &QRadioButton::toggled, this,
          [](bool On) { GlobalProgramSettings.GlobalMasksDontCopy = On; });  // GlobalSettings bit 4
  // The cast relies on the three being check boxes. These are the boxes that the rules in
  // UpdateEmailControls depend on besides the email group itself.
  for (QWidget* W : std::initializer_list<QWidget*>{cbEmailOnlyWhenError, cbDigests, cbDailySummary})
    connect(static_cast<QCheckBox*>(W), &QCheckBox::toggled, this, [this] { UpdateEmailControls(); });
  connect(cbEmail, &QGroupBox::toggled, this, [this] { UpdateEmailControls(); });
  connect(cbGlobalSpeedLimit, &QCheckBox::toggled, this, [this] { ApplyEnabling(); });
  for (QRadioButton* R : PrefsLocationItems)
    connect(R, &QRadioButton::toggled, this, Guarded([this, R] {
              // The button being switched off sends toggled as well. Without this test, one click
              // would run the switch of the config file twice.
              if (R->isChecked()) rgNewPrefsLocationClick();
            }));
  connect(btSelectINI, &QPushButton::clicked, this, Guarded([this] { btSelectINIClick(); }));
  connect(btSavePrefs, &QPushButton::clicked, this, Guarded([this] { window_.btSavePrefsClick(); }));
  connect(btLoadPrefs, &QPushButton::clicked, this, Guarded([this] {
            if (!window_.btLoadPrefsClick()) return;
            // The merged file is the settings now: nothing of the dialog
            // goes over it, and the program closes.
            merged_ = true;
            // With no old values left and merged_ set, Execute neither writes anything back nor
            // stores the controls, although reject gives the same result as Cancel.
            before_.clear();
            reject();
          }));
  // activated is sent for a choice made by the user and not for setCurrentIndex, so filling the
  // dialog cannot switch the auto-start entry. Index 1 switches it on, the other two switch it
  // off.
  connect(cbAutostart, &QComboBox::activated, this, Guarded([this] {
            if (SettingsUpdating) return;
            if (cbAutostart->currentIndex() == 1)
              AutoRunOn();
            else
              AutoRunOff();
          }));
  connect(btBrowseLogPath, &QPushButton::clicked, this, Guarded([this] {
            BrowseFolder(edLogPath, u"Please choose base folder for log files:", "LogFolder");
          }));
  connect(btBrowseTemp, &QPushButton::clicked, this, Guarded([this] { BrowseFolder(edTempPath, txtChooseFolder(), "TempPath"); }));
  connect(btDatabasePath, &QPushButton::clicked, this,
          Guarded([this] { BrowseFolder(edDatabasePath, txtChooseFolder(), "DatabasePath"); }));
  connect(hllLogPath, &QPushButton::clicked, this, Guarded([this] { hllLogPathClick(); }));
  connect(btRsyncPath, &QPushButton::clicked, this, Guarded([this] { btRsyncPathClick(); }));
  connect(btBrowseDiffTool, &QPushButton::clicked, this, Guarded([this] {
            const QString File = QFileDialog::getOpenFileName(this, QStringLiteral("Diff Tool"), edDiffTool->text());
            if (File.isEmpty()) return;
            // The field, the setting in memory and the stored value change together. An empty name
            // means the file dialog was cancelled, and all three stay as they are.
            edDiffTool->setText(File);
            GlobalProgramSettings.DiffTool = Utf8(File);
            StoreMain("DiffTool", Utf8(File));
          }));
  connect(btEmailSettings, &QPushButton::clicked, this, Guarded([this] {
            // The pointer is read once into a local, and with no email module the button does
            // nothing.
            if (TFSyncEmail* Email = FSyncEmail.load()) {
              TFSyncEmailForm Form(*Email, this);
              (void)Form.OpenModal();
            }
          }));
  connect(btSendSummaryNow, &QPushButton::clicked, this, Guarded([] {
            if (TFSyncEmail* Email = FSyncEmail.load()) Email->SendDailySummary(NowLocal());
          }));
  connect(btResetKnownCerts, &QPushButton::clicked, this, Guarded([this] {
            const std::string File = window_.StoreFileName();
            // Asks first, because this does not go through StoreMain and before_ therefore has
            // nothing to bring the entries back on Cancel.
            if (!GetDec(Utf8ToWide("Forget every known SSL server and SSH host key stored in " + File + "?"), false,
                        false, 0))
              return;
            ResetKnownSSLServers();
            ClearKnownSSHHosts();
          }));
}

void TFOptions::StoreMain(const std::string& Key, const std::string& Value) {
  // Remembers the value from before the first change only. If KeepMaxLogs goes from 50 to 5 to 20,
  // before_ still says 50, and Cancel writes that. A setting written with WriteMain directly would
  // be missing from the undo.
  if (before_.find(Key) == before_.end()) before_[Key] = ReadMain(Key);
  WriteMain(Key, Value);
}

void TFOptions::cbUseWindowsAPIClick() {
  TGlobalProgramSettings& G = GlobalProgramSettings;
  // Does nothing while filling or when the box already matches the setting, so before_ gets an
  // entry for a real change only.
  if (SettingsUpdating || cbUseWindowsAPI->isChecked() == G.UseWindowsAPI) return;
  G.UseWindowsAPI = cbUseWindowsAPI->isChecked();
  StoreMain("UseWindowsAPI", G.UseWindowsAPI ? "1" : "0");
}

std::vector<std::pair<QCheckBox*, int32_t>> TFOptions::LoggingBits() const {
  // The table used for both directions, by FillFromWindow to set the boxes and by rgLoggingClick
  // to collect them. The bits start at 16 and leave 0 to 15 for the log file mode.
  return {{cbAbbreviatedLogs, 16},    {cbLogTiming, 32},          {cbLogFTP, 64},          {cbDetailedLodestate, 128},
          {cbDetailedFileList, 256},  {cbDetailedSecurity, 512},  {cbLogTimestamps, 1024}, {cbLogShares, 2048},
          {cbSyntheticDetails, 4096}, {cbLogTimingDetails, 8192}, {cbDeleteNothingToDoLogs, 16384}};
}

void TFOptions::rgLoggingClick() {
  // Comes before the guard so that the box for details is right while the dialog is being filled
  // as well.
  cbLogTimingDetails->setEnabled(cbLogTiming->isChecked());
  if (SettingsUpdating) return;
  // Mode in the low bits, options above: separate files per profile (2) with timing (32) and
  // protocol logging (64) give 98. With no button checked the mode is 0.
  int32_t V = 0;
  for (size_t I = 0; I < LoggingItems.size(); ++I)
    if (LoggingItems[I]->isChecked()) V = static_cast<int32_t>(I);
  for (const auto& [Box, Bit] : LoggingBits())
    if (Box->isChecked()) V |= Bit;
  // The window keeps the number in two fields, and the flags below are copies of single bits for
  // code that reads them on their own. They have to change together here, or the dialog and the
  // running program would disagree.
  window_.Logging = V;
  window_.LogOptions = V;
  StoreMain("Logging", std::to_string(V));
  TGlobalProgramSettings& G = GlobalProgramSettings;
  G.DetailedLodestate = (V & 128) != 0;
  G.DetailedFileList = (V & 256) != 0;
  G.DetailedSecurity = (V & 512) != 0;
  G.LogTimestamps = (V & 1024) != 0;
  G.LogShares = (V & 2048) != 0;
  LogSyntheticDetails = (V & 4096) != 0;
  G.DeleteNothingToDoLogs = (V & 16384) != 0;
  tSyncProfileRun::DeleteNothingToDoLogs = G.DeleteNothingToDoLogs;
}

// Sets the state of the fields from their boxes alone and stores nothing, so it may run at any
// time, also during filling.
void TFOptions::ApplyEnabling() {
  edSchedulerIdleTime->setEnabled(cbSchedulerIdleTime->isChecked());
  edKeepLogFiles->setEnabled(cbKeepLogFiles->isChecked());
  edLogRealtimeStatus->setEnabled(cbLogRealtimeStatus->isChecked());
  edRealTimeKeepAliveSeconds->setEnabled(cbRealTimeKeepAlive->isChecked());
  edGlobalSpeedLimit->setEnabled(cbGlobalSpeedLimit->isChecked());
  lbGlobalSpeedLimit->setEnabled(cbGlobalSpeedLimit->isChecked());
  cbLogTimingDetails->setEnabled(cbLogTiming->isChecked());
}

int32_t TFOptions::PrefsLocationIndex() const {
  // The first checked button counts, and with none checked the answer is 0, the common config
  // file.
  for (size_t I = 0; I < PrefsLocationItems.size(); ++I)
    if (PrefsLocationItems[I]->isChecked()) return static_cast<int32_t>(I);
  return 0;
}

void TFOptions::ShowLocationChoice(int32_t Index) {
  // An index outside the list falls back to item 0 instead of reaching past the end of the vector.
  if (Index < 0 || Index >= static_cast<int32_t>(PrefsLocationItems.size())) Index = 0;
  // Checks the button without running the switch of the config file, which its toggled signal
  // would otherwise start. The old state of the flag is put back rather than false, so a call made
  // during filling does not end the guard early.
  const bool Was = SettingsUpdating;
  SettingsUpdating = true;
  PrefsLocationItems[static_cast<size_t>(Index)]->setChecked(true);
  SettingsUpdating = Was;
}

void TFOptions::SettingsReloaded() {
  // The remembered values belong to what was loaded before. If they stayed, Cancel would write
  // them over the settings just read; after this, it undoes only what is stored from here on.
  before_.clear();
  FillFromWindow();
}

void TFOptions::rgNewPrefsLocationClick() {
  // Only the user's clicks switch: not while the program fills the group.
  if (SettingsUpdating || !isVisible()) return;
  window_.rgPrefsLocationClick();
}

void TFOptions::btSelectINIClick() {
  // Checking a button that is checked already sends no signal, so in that case the switch has to
  // be called directly. This is how the user goes from one other config file to the next.
  if (PrefsLocationItems[2]->isChecked())
    window_.rgPrefsLocationClick();
  else
    PrefsLocationItems[2]->setChecked(true);  // its click runs the switch
}

bool TFOptions::eventFilter(QObject* Watched, QEvent* Event) {
  // The label has its filter on even when the Prefs page is disabled, so that state is tested
  // here. Returning true ends the handling of the release; other events go on to the base class.
  if (Watched == lbIniFileLocation && Event->type() == QEvent::MouseButtonRelease && tsPrefs->isEnabled()) {
    RunGuarded([this] { btSelectINIClick(); }, "TFOptions");
    return true;
  }
  return TNxDialog::eventFilter(Watched, Event);
}

// The sign of the stored number says whether the limit is on: "50" is an active limit of 50, and
// "-50" is switched off but remembers 50. Text that is no finite number gives the defaults of the
// struct.
TGlobalSpeedLimitSetting ParseGlobalSpeedLimit(const std::string& Text) {
  bool Ok = false;
  const double V = QString::fromStdString(Text).trimmed().toDouble(&Ok);
  TGlobalSpeedLimitSetting S;
  if (!Ok || !std::isfinite(V)) return S;
  S.Active = V > 0;
  S.Limit = std::fabs(V);
  return S;
}

std::string GlobalSpeedLimitText(const TGlobalSpeedLimitSetting& Setting) {
  // Writes up to 15 significant digits and puts a minus in front when the limit is off, so
  // ParseGlobalSpeedLimit gets back the number as well as the state.
  const std::string Number = QString::number(Setting.Limit, 'g', 15).toStdString();
  return Setting.Active ? Number : "-" + Number;
}

void TFOptions::UpdateEmailControls() {
  const bool M = cbEmail->isChecked();
  // A checkable group box disables its children when unchecked; the rules
  // below decide each one again.
  for (QWidget* W : std::initializer_list<QWidget*>{cbScheduledEmail, cbManualEmail, cbEmailLogfile, cbEmailFilteredItems,
                                                    cbEmailEmpty, cbEmailOnlyWhenError, cbIncludeCopiedFiles,
                                                    cbNoEmailIfVolumeMissing, cbEmailModeForRetries, cbDigests})
    W->setEnabled(M);
  // These three apply only together with the choice to send mail on errors, so they need that box
  // as well as the group.
  for (QWidget* W : std::initializer_list<QWidget*>{cbEmailWhenFileReplaced, cbEmailConflict, cbNoEmailIfRerunSucceeds})
    W->setEnabled(M && cbEmailOnlyWhenError->isChecked());
  // Has to come after the loop that enables cbDigests, since it reads that state. The controls for
  // the digest then follow this one value.
  const bool Digest = M && cbDigests->isChecked() && cbDigests->isEnabled();
  cbDigestInterval->setEnabled(Digest);
  cbErrorsNotInDigest->setEnabled(Digest);
  lbFirstDigest->setEnabled(Digest);
  dtFirstDigest->setEnabled(Digest);
  // Lies outside the email group and serves the daily summary too, so it is available when either
  // of them is on.
  cbHTMLEmails->setEnabled(M || cbDailySummary->isChecked());
  dtDailySummary->setEnabled(cbDailySummary->isChecked());
  btEmailSettings->setEnabled(true);
}

// Reads the controls without changing the window; FormClose takes the result over. Disabled boxes
// are read like the others, so an option keeps its value while the group is switched off.
TEmailOptionFields TFOptions::EmailFieldsFromControls() const {
  TEmailOptionFields F;
  F.EmailEnabled = cbEmail->isChecked();
  F.ScheduledEmail = cbScheduledEmail->isChecked();
  F.ManualEmail = cbManualEmail->isChecked();
  F.EmailLogfile = cbEmailLogfile->isChecked();
  F.EmailEmpty = cbEmailEmpty->isChecked();
  F.EmailOnlyWhenError = cbEmailOnlyWhenError->isChecked();
  F.EmailWhenFileReplaced = cbEmailWhenFileReplaced->isChecked();
  F.EmailConflict = cbEmailConflict->isChecked();
  F.IncludeCopiedFiles = cbIncludeCopiedFiles->isChecked();
  F.NoEmailIfVolumeMissing = cbNoEmailIfVolumeMissing->isChecked();
  // This box is on the Misc page, but its value is kept with the email options and is filled from
  // there too.
  F.SchedulerCanPromptForVolumes = cbSchedulerCanPromptForVolumes->isChecked();
  F.EmailModeForRetries = cbEmailModeForRetries->currentIndex() + 1;
  F.NoEmailIfRerunSucceeds = cbNoEmailIfRerunSucceeds->isChecked();
  // Switching the digest off stores 0 and so gives up the interval chosen; index 0, "5 minutes",
  // is stored as 1.
  F.DigestInterval = cbDigests->isChecked() ? cbDigestInterval->currentIndex() + 1 : 0;
  F.FirstDigestTime = DayFraction(dtFirstDigest->time());
  F.HTMLEmails = cbHTMLEmails->isChecked();
  F.ErrorsNotInDigest = cbErrorsNotInDigest->isChecked();
  F.DailySummaryTime = DayFraction(dtDailySummary->time());
  F.DailySummary = cbDailySummary->isChecked();
  F.EmailFilteredItems = cbEmailFilteredItems->isChecked();
  return F;
}

// Copies the window's and the program's settings into the controls. Setting a control sends the
// same signals as a user's change, so SettingsUpdating is on from the first control to the last,
// or filling the dialog would store values.
void TFOptions::FillFromWindow() {
  TFSyncMain& W = window_;
  const TGlobalProgramSettings& G = GlobalProgramSettings;
  SettingsUpdating = true;
  // Prefs: off while "/INI=" names the settings file.
  tsPrefs->setEnabled(W.IniFileParam.empty());
  if (W.LocationChoice >= 0 && W.LocationChoice < static_cast<int32_t>(PrefsLocationItems.size()))
    PrefsLocationItems[W.LocationChoice]->setChecked(true);
  lbIniFileLocation->setText(QStringLiteral("Current config file: ") + QString::fromStdString(W.StoreFileName()));
  // Moves off the Prefs page when it has just been disabled, so the dialog does not open on a page
  // that cannot be used.
  if (!tsPrefs->isEnabled() && Pages->currentWidget() == tsPrefs) Pages->setCurrentWidget(tsStartup);
  // Startup
  cbAutostart->setCurrentIndex(W.AutostartChoice >= 0 && W.AutostartChoice <= 2 ? W.AutostartChoice : 2);
  const std::string Idle = ReadMain("SchedulerIdleStartup");
  // Both "0" and a missing value mean no idle time. The box is then off and the field offers 10,
  // which is stored only once the box is checked.
  cbSchedulerIdleTime->setChecked(Idle != "0" && !Idle.empty());
  edSchedulerIdleTime->setText(Idle != "0" && !Idle.empty() ? QString::fromStdString(Idle) : QStringLiteral("10"));
  // Logs
  edLogPath->setText(QStr(W.LogFolder));
  const int32_t L = W.Logging;
  // Takes the mode from the low four bits, and the second remainder keeps it inside the list of
  // five: 98 gives 2, and a stored 7 also gives 2.
  LoggingItems[static_cast<size_t>((L % 16) % static_cast<int32_t>(LoggingItems.size()))]->setChecked(true);
  for (const auto& [Box, Bit] : LoggingBits()) Box->setChecked((L & Bit) != 0);
  // Here 0 counts as switched on and only negative values as off, unlike the minutes for the
  // real-time status below, where 0 is off. When off, the field offers 50.
  cbKeepLogFiles->setChecked(W.KeepMaxLogs >= 0);
  edKeepLogFiles->setText(QString::number(W.KeepMaxLogs >= 0 ? W.KeepMaxLogs : 50));
  cbLogRealtimeStatus->setChecked(W.LogRealtimeStatusMinutes > 0);
  edLogRealtimeStatus->setText(QString::number(W.LogRealtimeStatusMinutes > 0 ? W.LogRealtimeStatusMinutes : 10));
  // Notify
  const TEmailOptionFields& E = W.Email;
  cbEmail->setChecked(E.EmailEnabled);
  cbScheduledEmail->setChecked(E.ScheduledEmail);
  cbManualEmail->setChecked(E.ManualEmail);
  cbEmailLogfile->setChecked(E.EmailLogfile);
  cbEmailEmpty->setChecked(E.EmailEmpty);
  cbEmailOnlyWhenError->setChecked(E.EmailOnlyWhenError);
  cbEmailWhenFileReplaced->setChecked(E.EmailWhenFileReplaced);
  cbEmailConflict->setChecked(E.EmailConflict);
  cbIncludeCopiedFiles->setChecked(E.IncludeCopiedFiles);
  cbNoEmailIfVolumeMissing->setChecked(E.NoEmailIfVolumeMissing);
  cbSchedulerCanPromptForVolumes->setChecked(E.SchedulerCanPromptForVolumes);
  // A value outside 1 to 14 shows index 7, "5th run and last run only". Mode 1 shows index 0.
  cbEmailModeForRetries->setCurrentIndex(E.EmailModeForRetries >= 1 && E.EmailModeForRetries <= 14
                                             ? E.EmailModeForRetries - 1
                                             : 7);
  cbNoEmailIfRerunSucceeds->setChecked(E.NoEmailIfRerunSucceeds);
  const bool Digests = E.DigestInterval > 0;
  cbDigests->setChecked(Digests);
  // With no digest or an interval above 24, the list shows index 7, which is "60 minutes". An
  // interval of 24 shows the last entry, "day".
  cbDigestInterval->setCurrentIndex(Digests && E.DigestInterval <= 24 ? E.DigestInterval - 1 : 7);
  // Midnight and a time never set are both 0, so 0 is replaced by 8:00 only while digests are off.
  // With digests on, 0 is shown as midnight.
  dtFirstDigest->setTime(!Digests && E.FirstDigestTime == 0 ? QTime(8, 0) : TimeOfDay(E.FirstDigestTime));
  cbHTMLEmails->setChecked(E.HTMLEmails);
  cbErrorsNotInDigest->setChecked(E.ErrorsNotInDigest);
  dtDailySummary->setTime(TimeOfDay(E.DailySummaryTime));
  cbDailySummary->setChecked(E.DailySummary);
  cbEmailFilteredItems->setChecked(E.EmailFilteredItems);
  // Misc
  edDiffTool->setText(QString::fromStdString(G.DiffTool));
  lbRsyncPath->setText(QString::fromStdString(G.RsyncPath));
  edTempPath->setText(QStr(G.TempPath));
  edDatabasePath->setText(QStr(G.DatabasePath));
  cbFailIfRemoteListingFails->setChecked(G.FailIfRemoteListingFails);
  cbRealTimeKeepAlive->setChecked(W.RealtimeKeepAliveSeconds > 0);
  edRealTimeKeepAliveSeconds->setText(QString::number(W.RealtimeKeepAliveSeconds > 0 ? W.RealtimeKeepAliveSeconds : 120));
  // Shown in whole megabytes: 536870912 bytes show as 512.
  edS3PartSize->setText(QString::number(G.S3PartSize / kMB));
  edShutdownWait->setText(QString::number(W.ShutdownWaitSecs));
  // Advanced
  edBufSize->setText(QString::fromStdString(W.BufSizeText));
  edMemSize->setText(QString::fromStdString(W.MemSizeText));
  cbNeverSplitJobs->setChecked(G.NeverSplitJobs);
  cbUseWindowsAPI->setChecked(G.UseWindowsAPI);
  edMaxThreads->setText(QString::number(W.MaxThreadsPerProcess));
  edMaxSimultaneous->setText(QString::number(W.SeparateProcesses));
  edReportingInterval->setText(QString::number(Int32Or(ReadMain("MultiComProgressInterval"), 1)));
  // The reverse of the handler's rule: priority 3 shows index 0. Values outside 0 to 3 show
  // Normal.
  cbThreadPriority->setCurrentIndex(G.ThreadPriority >= 0 && G.ThreadPriority <= 3 ? 3 - G.ThreadPriority : 0);
  cbIgnoreWeekdays->setChecked(G.IgnoreWeekdays);
  cbNeverShareDatabase->setChecked(NeverShareDatabase.load());
  // Types, Limits
  edGlobalExcludeMasks->setPlainText(QStr(W.GlobalExcludeMasks));
  edNotToZipMasks->setPlainText(QStr(W.NotToZipMasks));
  edNotForPartialMasks->setPlainText(QStr(W.NotForPartialMasks));
  (G.GlobalMasksDontCopy ? rbGlobalMasksIgnoreTotally : rbGlobalMasksDontCopy)->setChecked(true);
  // Raises the window's own value too, not just the text, so the field and the setting agree. The
  // smallest number shown is therefore 64.
  if (W.MinPartialSize < 65536) W.MinPartialSize = 65536;  // the run's lower bound as well
  edMinPartialSize->setText(QString::number(MinPartialSizeShownKb(W.MinPartialSize)));
  // The global speed limit (a limit of 0 or less shows the default).
  const TGlobalSpeedLimitSetting Speed = ParseGlobalSpeedLimit(ReadMain("GlobalSpeedLimit"));
  cbGlobalSpeedLimit->setChecked(Speed.Active);
  edGlobalSpeedLimit->setText(QString::number(Speed.Limit > 0 ? Speed.Limit : 100, 'g', 15));
  // The rules run once more at the end, because a box that kept its state sent no signal and its
  // field might still have the state of an earlier opening.
  ApplyEnabling();
  UpdateEmailControls();
  // Cleared last. From here on, changes in the controls count as the user's and are stored.
  SettingsUpdating = false;
}

// Returns false with a text for the user in Why when the folder is not set, cannot be made or
// cannot be opened. On success Why is left as it was.
bool OpenLogFolderInFileManager(const WideString& Folder, std::string& Why) {
  const WideString Text = Trimmed(Folder);
  if (Text.empty()) {
    Why = "No log folder is set.";
    return false;
  }
  // The setting may contain path variables, which are filled in with the current time. The folder
  // made and opened is thus the one that the text stands for now.
  const WideString Path = ExpandPathVariables(Text, NowLocal());
  if (!ForceFolderExists(Path)) {
    Why = "The log folder " + WideToUtf8(Path) + " could not be created: " + LastErrorText(true, GetLastError());
    return false;
  }
  if (!OpenDocumentOrURL(WideToUtf8(Path))) {
    Why = "The log folder is " + WideToUtf8(Path) +
          "\r\n\r\nIt could not be opened: no program that opens folders (xdg-open) was found.";
    return false;
  }
  return true;
}

void TFOptions::hllLogPathClick() {
  const WideString Text = Trimmed(Wide(edLogPath->text()));
  // The trimmed text goes back into the field, and the folder opened is the one in the field, even
  // if it has not been stored yet. An empty field does nothing.
  edLogPath->setText(QString::fromStdU16String(Text));
  if (Text.empty()) return;
  std::string Why;
  if (!OpenLogFolderInFileManager(Text, Why)) UserMessage(Why);
}

void TFOptions::btRsyncPathClick() {
  TGlobalProgramSettings& G = GlobalProgramSettings;
  QFileDialog Dialog(this, QStringLiteral("Find rsync"), QString::fromStdString(G.RsyncPath));
  Dialog.setObjectName(QStringLiteral("OpenDialogRsync"));
  Dialog.setFileMode(QFileDialog::ExistingFile);
  // If ChooseRsyncFile is set, it is asked in place of the modal dialog, and false from it counts
  // as cancelled. Otherwise the dialog runs as usual.
  if (ChooseRsyncFile ? !ChooseRsyncFile(Dialog) : Dialog.exec() != QDialog::Accepted) return;
  const QStringList Files = Dialog.selectedFiles();
  if (Files.isEmpty()) return;
  G.RsyncPath = Utf8(Files.first());
  lbRsyncPath->setText(Files.first());
  StoreMain("RsyncPath", G.RsyncPath);
}

void TFOptions::PathExits() {
  TGlobalProgramSettings& G = GlobalProgramSettings;
  const WideString Diff = Trimmed(Wide(edDiffTool->text()));
  // An empty field keeps the tool set before, in memory and in the file. The log folder below is
  // treated alike, while the database and temp paths may be stored empty.
  if (!Diff.empty()) {
    G.DiffTool = WideToUtf8(Diff);
    StoreMain("DiffTool", G.DiffTool);
  }
  G.DatabasePath = Trimmed(Wide(edDatabasePath->text()));
  StoreMain("DatabasePath", WideToIniValue(G.DatabasePath));
  const WideString Log = Trimmed(Wide(edLogPath->text()));
  if (!Log.empty()) {
    window_.LogFolder = Log;
    // The user's own default folder is stored as "", so that the file names
    // no folder of one user for another.
    StoreMain("LogFolder", Log == Utf8ToWide(GetUserLogFolder()) ? std::string() : WideToIniValue(Log));
  }
  G.TempPath = Wide(edTempPath->text());  // as typed
  StoreMain("TempPath", WideToIniValue(G.TempPath));
}

// Key is both the name the folder is stored under and the choice of which setting in memory
// changes. On cancel nothing is touched. A new key needs its own branch here, or only the field
// and the stored value change.
void TFOptions::BrowseFolder(QLineEdit* Edit, const WideString& Title, const std::string& Key) {
  WideString Folder;
  if (!BrowseForFolder(this, Wide(Edit->text()), Title, Folder)) return;
  Edit->setText(QStr(Folder));
  TGlobalProgramSettings& G = GlobalProgramSettings;
  if (Key == "LogFolder") {
    window_.LogFolder = Folder;
    G.LogFolderPath = WideToUtf8(Folder);
    // Tells the running program about the folder as well, so the choice applies at once and not
    // only after the dialog is closed.
    SetProgramLogFolder(G.LogFolderPath);
  } else if (Key == "TempPath") {
    G.TempPath = Folder;
  } else if (Key == "DatabasePath") {
    G.DatabasePath = Folder;
  }
  StoreMain(Key, WideToIniValue(Folder));
}

// Runs after OK and stores what the handlers did not store during editing. The paths come first,
// since later steps use them; the window's fields are set before SaveMainSettings, which takes its
// values from the window.
void TFOptions::FormClose() {
  TFSyncMain& W = window_;
  TGlobalProgramSettings& G = GlobalProgramSettings;
  PathExits();
  // An empty database folder becomes the default one; the folder is made.
  G.DatabasePath = tSyncProfilePrep::GetDatabasePath();
  edDatabasePath->setText(QStr(G.DatabasePath));
  W.Email = EmailFieldsFromControls();
  W.EmailOptions = PackEmailOptions(W.Email);
  // Decodes the packed number again, so the window holds exactly what the next start will read
  // from the file, including anything the packing limits.
  W.Email = DecodeEmailOptions(W.EmailOptions);
  StoreMain("EmailOptions", std::to_string(W.EmailOptions));
  G.IgnoreWeekdays = cbIgnoreWeekdays->isChecked();
  IgnoreWeekdayRestrictions = G.IgnoreWeekdays;
  NeverShareDatabase = cbNeverShareDatabase->isChecked();
  W.AutostartChoice = cbAutostart->currentIndex();
  if (W.LogPathParam.empty()) W.LogFolder = Wide(edLogPath->text());
  W.SetBufferSize(Utf8(edBufSize));
  W.SetMemorySize(Utf8(edMemSize), false);
  for (const char* Key : {"BufSize", "MemSize", "GlobalSettings", "LogFolder"})
    if (before_.find(Key) == before_.end()) before_[Key] = ReadMain(Key);
  W.SaveMainSettings();
  if (W.EmailModule) {
    try {
      // A failure to send is noted and goes no further, so the masks, the part size and the speed
      // limit below are still stored.
      W.EmailModule->SendDigest(false, true, false, NowLocal());
    } catch (const std::exception& E) {
      CheckPoint(std::string("TFOptions digest: ") + E.what());
    }
  }
  W.GlobalExcludeMasks = Wide(edGlobalExcludeMasks->toPlainText());
  W.NotToZipMasks = Wide(edNotToZipMasks->toPlainText());
  W.NotForPartialMasks = Wide(edNotForPartialMasks->toPlainText());
  // The field is in kB and the setting in bytes: "512" gives 524288, and so does text that is no
  // number.
  W.MinPartialSize = NumberOr(Utf8(edMinPartialSize), 512) * 1024;
  G.S3PartSize = S3PartSizeFromText(Utf8(edS3PartSize));
  StoreMain("GlobalExcludeMasks", WideToIniValue(W.GlobalExcludeMasks));
  StoreMain("NotToZipMasks", WideToIniValue(W.NotToZipMasks));
  StoreMain("NotForPartialMasks", WideToIniValue(W.NotForPartialMasks));
  StoreMain("MinPartialSize", std::to_string(W.MinPartialSize));
  StoreMain("S3PartSize", std::to_string(G.S3PartSize));
  // The global speed limit: a text that is no positive number gives 100.
  TGlobalSpeedLimitSetting Speed;
  // The box and the number are stored as one text: 100 with the box off becomes "-100", so the
  // number is there again when the limit is switched on later.
  Speed.Active = cbGlobalSpeedLimit->isChecked();
  bool SpeedOk = false;
  const double Limit = edGlobalSpeedLimit->text().trimmed().toDouble(&SpeedOk);
  Speed.Limit = SpeedOk && std::isfinite(Limit) && Limit > 0 ? Limit : 100;
  StoreMain("GlobalSpeedLimit", GlobalSpeedLimitText(Speed));
  // Hands the size and the masks to the code that does the partial updates. It comes last because
  // both values have to be final by then.
  SetPartialUpdateLimits(W.MinPartialSize, W.NotForPartialMasks);
}

// One opening from start to end: fill, run, then store or undo. The form lives on between
// openings, so before_ and merged_ are reset first, or an earlier run could affect this one.
int TFOptions::Execute() {
  before_.clear();
  merged_ = false;
  FillFromWindow();
  const int Result = exec();
  // Tested before the result, since a merge leaves through reject too and must not be taken for
  // Cancel. The file then keeps the merged settings.
  if (merged_) {
    merged_ = false;
  } else if (Result == QDialog::Accepted) {
    RunGuarded([this] { FormClose(); }, "TFOptions.FormClose");
  } else {
    // Everything stored meanwhile goes back, and the window reads it again.
    for (const auto& [Key, Value] : before_) WriteMain(Key, Value);
    // Has to follow the writes above: it reads the restored values back into the window and the
    // program, which the handlers had already changed.
    window_.ReadGlobalSettings(false);
    // RunThreadPriority is a copy of its own, so it is set again from the priority just read.
    if (before_.count("NeverSplitJobs") || before_.count("UseWindowsAPI") || before_.count("ThreadPriority"))
      RunThreadPriority.store(GlobalProgramSettings.ThreadPriority);
  }
  before_.clear();
  return Result;
}

TFOptions* GetOptionsForm(TFSyncMain& Window) {
  // One form is made on first use and kept. The QPointer becomes null if the form is destroyed,
  // for example together with its parent window, and the next call then makes a new one.
  static QPointer<TFOptions> Form;
  if (Form.isNull()) {
    TFOptions* Made = nullptr;
    // Made stays null if no form could be made, and so does the result. Callers have to test for
    // that.
    SafeCreateForm(Made, Window, &Window);
    Form = Made;
  }
  return Form.data();
}

void ShowProgramOptions(TFSyncMain& Window) {
  TFOptions* Form = GetOptionsForm(Window);
  if (Form == nullptr) return;
  (void)Form->Execute();
  // Runs after Cancel too, as the old values written back have to reach the file as well. It comes
  // before the scheduler is told, so the file is up to date by then.
  FlushSettingsFile(true, false);
  if (!Window.LogFTPParam) {
    // Bit 64 is the protocol logging box. The log is opened or closed to match the settings as
    // they now stand, unless LogFTPParam is set, which leaves it alone.
    if ((Window.Logging & 64) != 0)
      Window.OpenFTPLog();
    else
      Window.CloseFTPLog();
  }
  NotifySchedulerConfigChanged(false);
  Window.ArmDisplayTimer(250);
}

// The program's e-mail module TFSyncEmail (one object per process, FSyncEmail):
// the SMTP delivery settings in section Main, delivery over our SMTP client
// (remote/net/smtpsend.h) with progress and cancel, the run notification built
// from a run summary, the digest queue, the daily summary and the
// service-problem e-mail. Its settings window lives in gui/ (TFSyncEmailForm).
// No window is touched here: the main window is reached as tSyncMainFormBase.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/profile/ProfileSummary.h"
#include "filesystem/UiServices.h"
#include "foundation/Basics.h"
#include "platform/WideString.h"
#include "remote/net/blcksock.h"

class tSyncMainFormBase;
class tSyncProfileRun;

// The nine delivery settings (keys "Email" + name in section Main).
struct TEmailSettings {
  std::string Recipients;  // comma text: entries with blanks, commas or quotes quoted
  std::string SenderName = "Corvelle File Synchronizer";
  std::string SenderEmail;
  std::string SMTPServer;
  std::string SMTPPort = "25";
  std::string SMTPUser;
  std::string SMTPPassword;
  bool SMTPAuth = false;
  int32_t SSLIndex = 0;  // 0 "No SSL" .. 4 "TLS v1"

  // Implicit TLS: SSLIndex at least 1 or the port "465".
  bool ImplicitTLS() const { return SSLIndex >= 1 || SMTPPort == "465"; }
  // SMTPServer + ":" + SMTPPort.
  std::string HostText() const { return SMTPServer + ":" + SMTPPort; }
  // The credentials a delivery uses: none while SMTPAuth is off.
  std::string DeliveryUser() const { return SMTPAuth ? SMTPUser : std::string(); }
  std::string DeliveryPassword() const { return SMTPAuth ? SMTPPassword : std::string(); }
};

// ---- Delivery (any thread)

// The calling thread's reason of its last failed delivery.
std::string LastSmtpError();
// Socket status hook of a delivery (the e-mail object's StatusUpdate).
using TSmtpStatusHook = THookSocketStatus;
// Delivers Lines (header lines, an empty line, the body) as they are to the
// comma-separated Recipients (a comma inside double quotes does not
// separate; an entry is reduced to the address in angle brackets). Host is
// "server[:port]" (port 25 when none). With ImplicitTLS, TLS right after
// connecting; otherwise STARTTLS whenever the server offers it. User empty:
// no authentication; otherwise the credentials go over TLS only, and a
// server that offers no encryption fails the delivery before any AUTH, with
// a LastSmtpError that names it. False with LastSmtpError on failure; an empty entry
// before any accepted address, or a refused one, fails before the data.
// Exceptions of the status hook (a cancel) pass on after the session ended.
bool SendMailRaw(const std::string& Sender, const std::string& Recipients, const std::string& Host,
                 bool ImplicitTLS, const TSmtpStatusHook& Status, const std::string& Password,
                 const std::string& User, const std::vector<std::string>& Lines);
// From, To, Date, Subject (RFC 2047 when not ASCII), the extra header line
// when not empty, an empty line, then Body; CR and LF never reach a header.
bool SendMailWithHeaders(const std::string& Sender, const std::string& Recipients, const std::string& Subject,
                         const std::string& ExtraHeader, bool ImplicitTLS, const TSmtpStatusHook& Status,
                         const std::string& Password, const std::string& User, const std::vector<std::string>& Body,
                         const std::string& Host);
// The server and port of a host text "server[:port]": the part before the
// first colon (trimmed), and the part after it (trimmed) unless that is
// empty; port "25" otherwise.
void SplitSmtpHost(const std::string& Host, std::string& Server, std::string& Port);
// The addresses of a recipients text, in order (empty entries kept as "").
std::vector<std::string> SplitRecipients(const std::string& Recipients);

// ---- Message pieces (exposed for the tests)

// Text with &, <, >, " escaped for HTML.
std::string HtmlEscape(const std::string& Text);
// A header value: CR and LF removed; RFC 2047 (UTF-8, base64) when it holds
// bytes outside printable ASCII.
std::string EncodeHeaderValue(const std::string& Value);
// Quoted-printable (RFC 2045) of UTF-8 Text with CR LF line ends.
std::string EncodeQuotedPrintable(const std::string& Text);
// A text line for an HTML body: each pair of blanks "&nbsp;&nbsp;", "<br>"
// before each line feed, "<BR>" at the end.
std::string HtmlFromText(const std::string& Text);
// The five head lines of an HTML message body ("<html>" ... "<body><font ...>").
const std::vector<std::string>& HtmlHeadLines();
// "Thu, 17 Dec 2026 22:40:00 +0100": the local time in RFC 822 form.
std::string Rfc822Date(TDateTime Local);

// The program's e-mail module. LoadEmailSettings and SendNotificationEmail
// may run on any thread; the window handlers, SendDigest and
// SendDailySummary run on the main thread. settingsMutex_ guards the
// settings; DigestLock guards the queue and NotificationCounter.
class TFSyncEmail {
 public:
  // MainWindow: the main window whose e-mail options apply (may be null:
  // no options, HTML digests).
  explicit TFSyncEmail(tSyncMainFormBase* MainWindow);
  // Sends what the digest queue holds (forced) first; never throws.
  ~TFSyncEmail();

  tSyncMainFormBase* MainWindow() const { return mainWindow_; }
  void SetMainWindow(tSyncMainFormBase* W) { mainWindow_ = W; }

  // ---- Settings
  TEmailSettings Settings() const;
  void SetSettings(const TEmailSettings& S);
  std::string SettingsSource() const;
  // Reads the nine keys of section Main (a nested call returns at once);
  // with neither recipients nor sender, imports from the registry emulation
  // and saves.
  void LoadEmailSettings();
  void SaveEmailSettings();
  void ReadRegistryEmailSettings();
  // "Email Delivery Settings:" and the lines after it into Log (the password
  // never); Recipients lines only when given.
  void DescribeEmailDeliverySettings(TTextLog& Log, const std::vector<std::string>* Recipients);
  // The test message of the window with S (not saved). Returns the text to
  // show: "Test email sent successfully." or "Email could not be sent. " +
  // the reason.
  std::string SendTestEmail(const TEmailSettings& S, const std::string& VersionText);

  // ---- Progress of a delivery on the main thread
  // The socket status hook: a write count moves BytesSent and IdSMTP1Work.
  void StatusUpdate(TBlockSocket* Sender, THookSocketReason Reason, const std::string& Value);
  // Moves the progress bar; a cancel in the progress window aborts the
  // socket and throws the cancel text. Main thread only.
  void IdSMTP1Work(TBlockSocket* Sender, int64_t Count);
  TSmtpStatusHook StatusHook();
  TNxProgressBar* ProgressBar = nullptr;
  int32_t ExpectedBytes = 0;
  int32_t BytesSent = 0;

  // ---- The run notification
  // Builds the notification of Info from Summary and sends or queues it;
  // problems go to the calling thread's run log (and a box where stated).
  // Never throws. Profile: the running profile (its checkpoints), or null.
  void SendNotificationEmail(tProfileRunInfo& Info, tProfileSummaryInfo& Summary, TNxProgressBar* Bar,
                             tSyncProfileRun* Profile);
  // The scheduler status text; sets HighImportance when it is not running.
  std::string ScheduledProfilesReport(bool& HighImportance);
  std::string HorizontalRule() const;
  bool HTMLMode = true;

  // ---- Digest, daily summary, service problems
  // Sends the digest when due (or Force); with Daily first the daily
  // summary when its time has come. Main thread only, not nested.
  void SendDigest(bool Force, bool Recompute, bool Daily, TDateTime Now);
  TDateTime NextDigestTime(TDateTime Now) const;
  bool IsDigestEmpty();
  int32_t DigestCount();
  void SendDailySummary(TDateTime Now);
  // Returns whether the delivery succeeded (false also without recipients).
  bool SendServiceProblemEmail(bool CouldNotBeStarted, bool WasStopped, const std::string& Details);
  // What the digest queue holds, for the tests.
  std::vector<std::string> DigestSubjects();
  std::vector<std::string> DigestRecipientList();
  TDateTime DigestDue = 0;
  TDateTime LastDailySummary = 0;
  // Minutes of a digest interval index (0: none; outside 0..24: 60).
  static int32_t DigestIntervalMinutes(int32_t Index);

 private:
  struct TDigestEntry {
    std::string Body, Profile, Subject;
    bool HTML = false;
    TDateTime Time = 0;
  };
  std::string ProductName() const;
  std::string VersionText() const;
  void ClearDigest();

  tSyncMainFormBase* mainWindow_;
  mutable std::mutex settingsMutex_;
  TEmailSettings settings_;
  std::string settingsSource_;
  std::atomic<bool> loadBusy_{false};

  std::recursive_mutex DigestLock;
  std::vector<TDigestEntry> digest_;
  std::vector<std::string> digestRecipients_;  // sorted, unique
  bool digestAnyHTML_ = false;
  int32_t digestFailures_ = 0;
  bool digestBusy_ = false;
  int32_t notificationCounter_ = 0;
};

// The process's e-mail object (set by the main window's start-up), or null.
extern std::atomic<TFSyncEmail*> FSyncEmail;
// The computer name of "Running on : " (HOSTNAME, else the system's name);
// empty until the first run log header or digest.
WideString EmailComputerName();
// Serialises notifications sent from worker threads.
extern std::mutex EmailSendLock;

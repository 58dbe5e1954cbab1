// The digest queue and its message, the daily summary of every stored
// profile, and the service-problem e-mail.
#include <algorithm>
#include <cmath>

#include "engine/profile/SyncProfileBaseClass_optionstring.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/UserIO.h"
#include "host/TarvProfile.h"
#include "host/notify/SyncEmail.h"

namespace {

// The setting stores a position from 1 to 24, not minutes: position 7 stands for 45 minutes and
// position 24 for a whole day.
constexpr int32_t kIntervalMinutes[24] = {5,   10,  15,  20,  30,  40,  45,  60,  90,   120,  180,  240,
                                          300, 360, 420, 480, 540, 600, 660, 720, 900, 1080, 1260, 1440};
constexpr int32_t kMaxDigestFailures = 5;
// Built on floor, so the result lies from 0 up to but not including 1 for negative values too:
// -0.25 gives 0.75.
double Frac(double D) { return D - std::floor(D); }

// Tells a cancelled delivery from a failed one, so that no error message follows the user's own
// cancel. Outside the main thread it answers false without looking for the window.
bool CancelInProgressWindow() {
  TFProgress* W = IsMainThread() ? UsableProgressWindow() : nullptr;
  return W != nullptr && W->Cancelled.load();
}

// Goes in as the extra header of SendMailWithHeaders, which writes the body unencoded and does not
// name a character set itself.
std::string ContentTypeLine(bool Html) {
  return std::string("Content-type: text/") + (Html ? "html" : "plain") + "; charset=\"UTF-8\"";
}

struct TTemplates {
  std::string RowStart, RowEnd, CellSep, RightAlign, LineBreak;
};

// The text variant leaves the markup empty and separates cells with " / ", so the same code builds
// both forms.
TTemplates TemplatesFor(bool Html) {
  if (Html) return {"<tr><td>", "</td></tr>", " &nbsp;</td><td>&nbsp; ", "<p align=\"right\">", "<br>"};
  return {"", "", " / ", "", ""};
}

}  // namespace

int32_t TFSyncEmail::DigestIntervalMinutes(int32_t Index) {
  // 0 means that no digest is collected. Positions outside the table fall back to an hour.
  if (Index == 0) return 0;
  if (Index < 1 || Index > 24) return 60;
  return kIntervalMinutes[Index - 1];
}

TDateTime TFSyncEmail::NextDigestTime(TDateTime Now) const {
  const int32_t Index = mainWindow_ != nullptr ? mainWindow_->Email.DigestInterval : 0;
  // With digests off or no main window the answer is Now, so whatever is queued is due at once.
  // Leaving here also keeps the zero interval away from the division below.
  if (Index == 0) return Now;
  const double D = std::floor(Now);
  const double T = Now - D;
  const double F = mainWindow_->Email.FirstDigestTime;
  // Before today's first digest time, that time is the next one whatever the interval is.
  if (T < F) return D + F;
  // Whole minutes since F (rounded, so that 09:05 is 65 minutes after 08:00).
  const int64_t M = static_cast<int64_t>(std::floor(Frac(Now - F) * 24 * 60 + 1e-6));
  const int64_t I = DigestIntervalMinutes(Index);
  // The next multiple of the interval counted from F, strictly later than M. With F at 08:00, now
  // 09:05 and 60 minutes, M is 65 and 125 / 60 * 60 = 120, so 10:00; at exactly 09:00 it is 10:00
  // as well. The sum may run into the next day, where the count starts again at F.
  return D + F + static_cast<double>(((M + I) / I) * I) / 1440.0;
}

bool TFSyncEmail::IsDigestEmpty() {
  std::lock_guard<std::recursive_mutex> Lock(DigestLock);
  return digest_.empty();
}

int32_t TFSyncEmail::DigestCount() {
  std::lock_guard<std::recursive_mutex> Lock(DigestLock);
  return static_cast<int32_t>(digest_.size());
}

std::vector<std::string> TFSyncEmail::DigestSubjects() {
  std::lock_guard<std::recursive_mutex> Lock(DigestLock);
  std::vector<std::string> Out;
  // The subjects are copied under the lock, so the caller can use the list while other threads
  // queue more.
  for (const TDigestEntry& E : digest_) Out.push_back(E.Subject);
  return Out;
}

std::vector<std::string> TFSyncEmail::DigestRecipientList() {
  std::lock_guard<std::recursive_mutex> Lock(DigestLock);
  return digestRecipients_;
}

// Takes no lock itself; SendDigest calls it while holding DigestLock. The failure count goes back
// to zero too, so the next digest gets its full number of attempts.
void TFSyncEmail::ClearDigest() {
  digest_.clear();
  digestRecipients_.clear();
  digestFailures_ = 0;
  digestAnyHTML_ = false;
}

// Force ignores the due time, Recompute picks up a changed interval, and Daily lets the daily
// summary go out first when its time has come.
void TFSyncEmail::SendDigest(bool Force, bool Recompute, bool Daily, TDateTime Now) {
  // A delivery processes window messages, so a second call can arrive on the same thread while the
  // first one is still sending. DigestLock is recursive and would let it in; this flag does not.
  if (!IsMainThread() || digestBusy_) return;
  digestBusy_ = true;
  // Clears the flag on every way out, also when a cancel leaves as an exception.
  struct TUnbusy {
    bool& Flag;
    ~TUnbusy() { Flag = false; }
  } Unbusy{digestBusy_};
  if (mainWindow_ != nullptr && mainWindow_->Email.DailySummary && Daily) {
    const double At = mainWindow_->Email.DailySummaryTime;
    // Due once a day. With At at 18:00 and the last summary yesterday at 18:05, a call at 18:01
    // sends; the next call today finds the last one later than today's 18:00 and does not.
    if (Frac(Now) >= At && LastDailySummary < std::floor(Now) + At) {
      SendDailySummary(Now);
      // Set also when the delivery only reported an error, so the next attempt is on the following
      // day.
      LastDailySummary = Now;
    }
  }
  // Held until the delivery has ended. A thread that wants to queue waits meanwhile, so
  // ClearDigest cannot remove an entry the sent message did not contain.
  std::lock_guard<std::recursive_mutex> Lock(DigestLock);
  if (digest_.empty()) return;
  // A recomputed time can only bring the digest forward, not push it back. With the interval set
  // to 0 the due time becomes 0, and what is still queued goes out now.
  if (Recompute && mainWindow_ != nullptr) {
    if (mainWindow_->Email.DigestInterval == 0)
      DigestDue = 0;
    else if (NextDigestTime(Now) < DigestDue)
      DigestDue = NextDigestTime(Now);
  }
  if (!Force && DigestDue > Now) return;

  // HorizontalRule reads this member, so it has to be set before the first line is built. One HTML
  // entry is enough to make the whole digest HTML.
  HTMLMode = mainWindow_ == nullptr || mainWindow_->Email.HTMLEmails || digestAnyHTML_;
  const bool Html = HTMLMode;
  const TTemplates T = TemplatesFor(Html);
  std::vector<std::string> B;
  if (Html) B = HtmlHeadLines();
  B.push_back((Html ? HtmlEscape(ProductName()) : ProductName()) + " v" + VersionText() + " Digest" + T.LineBreak);
  B.push_back(T.LineBreak);
  const std::string Computer = WideToUtf8(LearnComputerName());
  if (!Computer.empty()) B.push_back("Running on : " + (Html ? HtmlEscape(Computer) : Computer) + T.LineBreak);
  B.push_back(T.LineBreak);
  if (Html) {
    // The name "ov" is the target of the link in each entry's heading; the overview rows link to
    // "de" plus the entry's index in the same way.
    B.push_back(HorizontalRule() + "<a name=\"ov\">DIGEST OVERVIEW</a>:<br>");
    B.push_back("<table border=\"0\">");
  } else {
    B.push_back(HorizontalRule() + "DIGEST OVERVIEW:");
  }
  // Every second entry is coloured, beginning with the second. SendNotificationEmail picks the
  // colour of an entry's own text by the same order.
  auto Colored = [Html](size_t I, const std::string& S) {
    return Html && I % 2 == 1 ? "<font color=\"#800000\">" + S + "</font>" : S;
  };
  for (size_t I = 0; I < digest_.size(); ++I) {
    const TDigestEntry& E = digest_[I];
    const std::string When = FormatDateTime("c", E.Time);
    const std::string Subject = Html ? HtmlEscape(E.Subject) : E.Subject;
    B.push_back(T.RowStart + Colored(I, std::to_string(I + 1)) + T.CellSep +
                (Html ? "<a href=\"#de" + std::to_string(I) + "\">" + When + "</a>" : When) + T.CellSep +
                Colored(I, Subject) + T.RowEnd);
  }
  // Also closes the font opened by HtmlHeadLines, because each entry below brings its own.
  if (Html) B.push_back("</table></font>");
  for (size_t I = 0; I < digest_.size(); ++I) {
    const TDigestEntry& E = digest_[I];
    const std::string When = FormatDateTime("c", E.Time);
    B.push_back(HorizontalRule());
    if (I > 0) B.push_back(HorizontalRule());
    if (Html) {
      B.push_back(std::string("<br><font ") + (I % 2 == 1 ? "color=\"#800000\" " : "") +
                  "face=\"Courier New,Courier\"><b>" + std::to_string(I + 1) + " &nbsp; &nbsp; <a  id=\"de" +
                  std::to_string(I) + "\" href=\"#ov\">" + When + "</a> &nbsp; &nbsp; " + HtmlEscape(E.Subject) +
                  "</b></font><br><br>");
    } else {
      std::string Number = std::to_string(I + 1);
      // Right-aligns the number to three places, so that entries 7 and 12 line up.
      if (Number.size() < 3) Number = std::string(3 - Number.size(), ' ') + Number;
      B.push_back(Number + "     " + When + "     " + E.Subject);
    }
    // An HTML entry was escaped and converted when it was queued and goes in unchanged. A text
    // entry is escaped first and converted second; the other way round, the new tags would be
    // escaped and shown as text.
    B.push_back(Html && !E.HTML ? HtmlFromText(HtmlEscape(E.Body)) : E.Body);
  }
  B.push_back(T.LineBreak);
  B.push_back(HorizontalRule());
  B.push_back(Html ? "<font face=\"Courier New,Courier\">End of digest.</font>" : "End of digest.");
  B.push_back(T.LineBreak);
  if (Html) B.push_back("</body></html>");

  // The digest goes to the program's recipients and to every recipient a
  // queued notification named.
  const TEmailSettings S = Settings();
  std::vector<std::string> To = SplitCommaText(S.Recipients);
  // Addresses are compared as exact text, so an address already in the program's list is not added
  // again.
  for (const std::string& A : digestRecipients_)
    if (std::find(To.begin(), To.end(), A) == To.end()) To.push_back(A);
  // Without a bar IdSMTP1Work shows no percentage, which would rest on the byte count expected for
  // an earlier notification. The cancel check works all the same.
  ProgressBar = nullptr;
  const bool Ok = SendMailWithHeaders(S.SenderEmail, JoinCommaText(To), "Digest from " + ProductName() + " v" + VersionText(),
                                      ContentTypeLine(Html), S.ImplicitTLS(), StatusHook(), S.DeliveryPassword(),
                                      S.DeliveryUser(), B, S.HostText());
  if (Ok) {
    ClearDigest();
    return;
  }
  // Copied at once, because the next delivery on this thread clears the text.
  const std::string Reason = LastSmtpError();
  if (!CancelInProgressWindow()) UserMessage("ERROR " + Reason, false);
  // Below the limit the queue stays as it is and a later call tries again. The fifth failure in a
  // row gives the entries up, so that an unreachable server does not let the queue grow without
  // end.
  if (++digestFailures_ >= kMaxDigestFailures) {
    // Counted before ClearDigest empties the queue.
    const size_t Dropped = digest_.size();
    // Nothing of it is lost without a trace: the timer log and the
    // protocol log say how many e-mails went.
    const std::string Note = "Digest of " + std::to_string(Dropped) + " e-mail(s) dropped after " +
                             std::to_string(kMaxDigestFailures) + " failed deliveries: " + Reason;
    TimerLog(FormatDateTime("c", NowLocal()) + " " + Note);
    if (ThreadLogContext.ProtocolLogInUse) (void)ThreadLogContext.ProtocolLog.WriteLn(Note);
    ClearDigest();
  }
}

void TFSyncEmail::SendDailySummary(TDateTime Now) {
  const TEmailSettings S = Settings();
  // Only checks that there is text with an "@" in it; the addresses are not examined further.
  if (S.Recipients.empty() || S.Recipients.find('@') == std::string::npos) {
    // Vespertask has nobody to ask: it sends nothing and says nothing.
    if (IsMainThread() && !IsSchedulerProgram()) UserMessage("Please specify the email recipients.", false);
    return;
  }
  std::lock_guard<std::recursive_mutex> Lock(DigestLock);
  HTMLMode = mainWindow_ == nullptr || mainWindow_->Email.HTMLEmails;
  const bool Html = HTMLMode;
  const TTemplates T = TemplatesFor(Html);
  // Escapes only for HTML. It is applied to names and results, not to the finished rows, whose
  // tags have to survive.
  auto E = [Html](const std::string& X) { return Html ? HtmlEscape(X) : X; };

  // Every stored profile sorted by what happened to it in the last day.
  std::vector<std::string> Fine, Errors, NotRun, Unscheduled;
  const TDateTime SummaryStart = Now;
  EnumProfiles(mainWindow_, nullptr, false, [&](const WideString& Name, const std::string& Opt, void*) {
    const std::string Result = WideToUtf8(OptStrLastResultText(Opt, Name));
    const TDateTime Last = OptStrGetLastRun(Opt);
    // A last run at or below day 30000 counts as no date, and its column stays blank.
    const std::string When = Last > 30000 ? FormatDateTime("c", Last) : std::string();
    const std::string Entry = When + T.CellSep + E(WideToUtf8(Name)) + T.CellSep + E(Result);
    // Disabled profiles and those that do not run by themselves count as unscheduled, whatever
    // their last result was.
    if (!OptStrIsDisabled(Opt) && OptStrRunsAutomatically(Opt)) {
      // Times are counted in days, so a run 23 hours ago gives about 0.96 and belongs to the last
      // day. The last result text then decides between fine and with errors.
      if (SummaryStart - Last < 1)
        (ResultTextIndicatesProblem(Result) ? Errors : Fine).push_back(Entry);
      else
        NotRun.push_back(Entry);
    } else {
      Unscheduled.push_back(Entry);
    }
  });

  std::vector<std::string> B;
  if (Html) B = HtmlHeadLines();
  B.push_back(E(ProductName()) + " v" + VersionText() + " Daily Summary" + T.LineBreak);
  B.push_back(T.LineBreak);
  const std::string Computer = WideToUtf8(HeaderComputerName());
  if (!Computer.empty()) B.push_back("Running on : " + E(Computer) + T.LineBreak);
  B.push_back(T.LineBreak);
  B.push_back("Statistics On Last 24 Hours:" + T.LineBreak);
  // The order matters: the first three lists are written out in detail below, the last one appears
  // only with its count.
  const std::pair<const char*, std::vector<std::string>*> Categories[] = {
      {"Jobs Run Fine", &Fine}, {"Jobs Run With Errors", &Errors}, {"Scheduled Jobs Not Run", &NotRun},
      {"Unscheduled Jobs", &Unscheduled}};
  if (Html) B.push_back("<table border=\"0\">");
  for (const auto& [Title, List] : Categories) {
    const std::string Count = std::to_string(List->size());
    if (Html) {
      B.push_back(T.RowStart + Title + ": " + T.CellSep + Count + T.RowEnd);
    } else {
      std::string Padded = Title;
      // 22 is the length of the longest title, "Scheduled Jobs Not Run", so the counts line up and
      // no title is cut.
      Padded.resize(22, ' ');
      B.push_back(Padded + ": " + Count + T.LineBreak);
    }
  }
  if (Html) B.push_back("</table>");
  B.push_back(T.LineBreak);
  // Stops before the unscheduled jobs; a category without entries gets no heading either.
  for (size_t C = 0; C < 3; ++C) {
    const auto& [Title, List] = Categories[C];
    if (List->empty()) continue;
    const std::string Count = std::to_string(List->size());
    if (Html) {
      B.push_back(HorizontalRule() + "<a name=\"ov\">" + Title + "</a>: " + Count + "<br>");
      B.push_back("<table border=\"0\">");
    } else {
      B.push_back(HorizontalRule() + Title + ": " + Count);
    }
    for (size_t I = 0; I < List->size(); ++I)
      B.push_back(T.RowStart + (Html && I % 2 == 1 ? "<font color=\"#800000\">" : "") + (*List)[I] +
                  (Html && I % 2 == 1 ? "</font>" : "") + T.RowEnd);
    if (Html) B.push_back("</table>");
  }
  // Closes the font opened by HtmlHeadLines.
  if (Html) B.push_back("</font>");
  B.push_back(HorizontalRule());
  B.push_back(T.LineBreak);
  B.push_back(Html ? "<font face=\"Courier New,Courier\">End of Summary</font>" : "End of Summary");
  B.push_back(T.LineBreak);
  if (Html) B.push_back("</body></html>");
  ProgressBar = nullptr;
  // The digest queue is left alone: what it holds goes out with the next
  // digest.
  if (!SendMailWithHeaders(S.SenderEmail, S.Recipients, "Daily Summary From " + ProductName() + " v" + VersionText(),
                           ContentTypeLine(Html), S.ImplicitTLS(), StatusHook(), S.DeliveryPassword(),
                           S.DeliveryUser(), B, S.HostText()) &&
      !CancelInProgressWindow())
    UserMessage("ERROR " + LastSmtpError(), false);
}

bool TFSyncEmail::SendServiceProblemEmail(bool CouldNotBeStarted, bool WasStopped, const std::string& Details) {
  // The settings are loaded before Settings() is read, so the caller need not have done it.
  LoadEmailSettings();
  const TEmailSettings S = Settings();
  // No delivery is attempted here, so LastSmtpError does not explain this false.
  if (S.Recipients.empty()) return false;
  const std::string Computer = WideToUtf8(HeaderComputerName());
  // Carries its own leading space, so the subject has no gap when the computer name is empty.
  const std::string On = Computer.empty() ? std::string() : " On " + Computer;
  ProgressBar = nullptr;
  std::string Subject;
  // A failed start decides the subject even when WasStopped is set too; the sentence about the
  // stop below depends on WasStopped alone.
  if (CouldNotBeStarted)
    Subject = "Halvory Service" + On + " Could Not Be Started";
  else if (WasStopped)
    Subject = "Halvory Service" + On + " Was Stopped";
  else
    Subject = "Halvory Service Problem" + On;
  // The pieces carry line breaks of their own besides the ones that join them, which makes the
  // blank lines between the paragraphs.
  std::vector<std::string> Body = {ProductName() + " v" + VersionText() + " Report\r\n\r\n"};
  if (!Computer.empty()) Body.push_back("Running on : " + Computer + "\r\n");
  if (!Details.empty()) Body.push_back(Details + "\r\n\r\n");
  if (WasStopped) Body.push_back("This email is to inform you that the Halvory Service was stopped.");
  // The empty extra header means that no Content-type line is written, so the message is read as
  // plain text.
  return SendMailWithHeaders(S.SenderEmail, S.Recipients, Subject, "", S.ImplicitTLS(), StatusHook(),
                             S.DeliveryPassword(), S.DeliveryUser(), Body, S.HostText());
}

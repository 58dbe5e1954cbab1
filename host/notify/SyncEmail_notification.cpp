// The run notification e-mail: built from a run summary as HTML or text, sent
// at once as a MIME message with the run logs attached, or queued for the
// digest; and the scheduler status text it may carry.
#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_services.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/UserIO.h"
#include "foundation/NxAnsiStringUtils_encodings.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxMacControls_text.h"
#include "host/TarvProfile.h"
#include "host/notify/SyncEmail.h"

namespace {

// Compared with the whole result text of a run: on an exact match no log file is attached and a
// failed delivery is not reported to the user.
const std::string kNothing = "Nothing to be done";
std::string DateTimeText(TDateTime T) { return FormatDateTime("c", T); }

// Text longer than the width comes back uncut. The width counts bytes.
std::string PadLeftTo(const std::string& S, size_t Width) {
  return S.size() >= Width ? S : std::string(Width - S.size(), ' ') + S;
}

// A Max of 0 lists everything, while 100 shows the first 100 of 250 entries. A missing list gives
// an empty text.
std::string ListText(const TElWideStrings* L, int32_t Max) {
  std::string Out;
  if (L == nullptr) return Out;
  const int32_t N = Max > 0 ? std::min(L->Count(), Max) : L->Count();
  for (int32_t I = 0; I < N; ++I) Out += WideToUtf8(L->Get(I)) + "\r\n";
  return Out;
}

// Tests by opening, so a file that exists but cannot be read counts as missing.
bool FileExists(const std::string& Path) {
  std::ifstream F(Path, std::ios::binary);
  return !Path.empty() && F.good();
}

std::string ReadWholeFile(const std::string& Path, bool& Ok) {
  std::ifstream F(Path, std::ios::binary);
  std::ostringstream S;
  S << F.rdbuf();
  // In effect tells whether the file could be opened. An empty file gives true and an empty
  // string.
  Ok = F.good() || F.eof();
  return S.str();
}

// The "=_" cannot occur in the encoded parts: in quoted-printable a "=" is followed by hex digits
// or a line break, and base64 has no underscore. The random digits make a match with other text
// unlikely.
std::string Boundary() {
  std::random_device R;
  char Buffer[40];
  std::snprintf(Buffer, sizeof Buffer, "=_Corvelle_%08X%08X", R(), R());
  return Buffer;
}

std::string Base64Lines(const std::string& Bytes) {
  const std::string B = EncodeBase64Text(Bytes);
  std::string Out;
  // 57 bytes make a full line of 76 characters. All lines are returned as one string, each with
  // its line break.
  for (size_t I = 0; I < B.size(); I += 76) Out += B.substr(I, 76) + "\r\n";
  return Out;
}

// Keeps what follows the last slash, or the whole text without one. Quotes are removed because the
// name is written between quotes in the part's headers.
std::string AttachmentName(const std::string& Path) {
  std::string Name = Path.substr(Path.rfind('/') == std::string::npos ? 0 : Path.rfind('/') + 1);
  Name.erase(std::remove(Name.begin(), Name.end(), '"'), Name.end());
  return EncodeHeaderValue(Name);
}

}  // namespace

// Depends on the HTMLMode member, so each message has to set that before it asks for its first
// rule.
std::string TFSyncEmail::HorizontalRule() const { return HTMLMode ? "<hr>" : std::string(78, '-') + "\r\n"; }

// HighImportance is only ever raised here, so what the caller had already found stays in force.
std::string TFSyncEmail::ScheduledProfilesReport(bool& HighImportance) {
  if (mainWindow_ == nullptr || !mainWindow_->SchedulerRunning()) {
    HighImportance = true;
    return "Scheduler is NOT running.\r\n";
  }
  std::string Text;
  // Cutting off the fraction gives today's midnight. A next run from before today shows as "(to be
  // updated)", one from earlier today still with its time.
  const TDateTime Today = static_cast<double>(static_cast<int64_t>(NowLocal()));
  bool First = true;
  for (const tSyncMainFormBase::TScheduledProfile& P : mainWindow_->ScheduledProfiles()) {
    std::string When;
    // Special values have to be recognised first, because the comparison with today would take
    // them for real dates.
    if (IsSpecialNextRunTime(P.NextRun))
      When = NextRunTimeToText(false, false, P.NextRun, true);
    else if (P.NextRun < Today)
      When = "(to be updated)";
    else
      When = FormatDateTime(DefaultFormatSettings().ShortDateFormat, P.NextRun) + " at " +
             FormatDateTime(DefaultFormatSettings().LongTimeFormat, P.NextRun);
    // The heading waits for the first profile because its column is as wide as that profile's time
    // text: with 16 characters, "Next Run" gets 8 spaces behind it. Without profiles the report is
    // empty.
    if (First) {
      std::string Head = "Next Run";
      const size_t W = std::min<size_t>(When.size(), 255);
      Head = Head.size() >= W ? Head.substr(0, W) : Head + std::string(W - Head.size(), ' ');
      Text += "These profiles are currently scheduled:\r\n" + Head + "  Profile Name\r\n";
      First = false;
    }
    Text += When + "  " + WideToUtf8(P.Name) + "\r\n";
  }
  return Text;
}

// Reports the records of Summary that have not been reported yet. The text is built first, then
// either queued for the digest or sent at once; every exit closes the log opened here and lets go
// of the bar.
void TFSyncEmail::SendNotificationEmail(tProfileRunInfo& Info, tProfileSummaryInfo& Summary, TNxProgressBar* Bar,
                                        tSyncProfileRun* Profile) {
  const TEmailOptionFields Options = mainWindow_ != nullptr ? mainWindow_->Email : TEmailOptionFields{};
  if (Profile != nullptr) Profile->SetCheckPoint(std::string("PrepEmail"));
  // Set before any text is built, since HorizontalRule reads it.
  HTMLMode = Options.HTMLEmails;
  const bool Html = HTMLMode;
  // Each piece of foreign text passes through here exactly once, while the tags are added around
  // the result.
  auto E = [Html](const std::string& S) { return Html ? HtmlEscape(S) : S; };
  auto EW = [&E](const WideString& S) { return E(WideToUtf8(S)); };
  Summary.UpdateTotals();
  LoadEmailSettings();
  const TEmailSettings S = Settings();

  // Recipients: the profile's own, then (when asked) the program's.
  std::vector<std::string> R;
  const std::string Own = WideToUtf8(Summary.OverrideRecipients);
  auto AddAll = [&R](const std::string& Text) {
    for (const std::string& A : SplitCommaText(Text))
      if (!A.empty()) R.push_back(A);
  };
  if (!Own.empty()) {
    AddAll(Own);
    if (Summary.AddRecipients) AddAll(S.Recipients);
  } else {
    AddAll(S.Recipients);
  }
  // The comma form serves the envelope and the log, RShown with a space after each comma is for
  // the To header.
  const std::string RComma = JoinCommaText(R);
  std::string RShown;
  for (size_t I = 0; I < R.size(); ++I) RShown += (I > 0 ? ", " : "") + R[I];

  // The run log: used as it is when open, else opened for appending while
  // the notification writes; left as found.
  TTextLog& Log = RunLog();
  // An open log is used and stays open. Otherwise it is opened only if it is not bound and its
  // file exists, so the notification does not create a log. LogLine does nothing when there is
  // none.
  const bool WasOpen = RunLogOpen() && Log.IsOpen();
  bool Usable = WasOpen;
  if (!Usable && !Log.IsBound() && FileExists(Log.Path())) Usable = Log.Append(Log.Path());
  auto LogLine = [&](const std::string& Line) {
    if (Usable) (void)Log.WriteLn(Line);
  };
  struct TLogRestore {
    TTextLog& Log;
    bool WasOpen;
    bool& Usable;
    // Closes only what was opened here, also on the early returns.
    ~TLogRestore() {
      if (!WasOpen && Usable && Log.IsOpen()) (void)Log.Close();
    }
  } Restore{Log, WasOpen, Usable};

  LogLine("");
  LogLine("The Notification Email is now being prepared.");
  LogLine("Recipients : " + RComma);
  // Leaves before the records are marked as reported, so a later notification still contains them.
  if (R.empty()) {
    if (!Summary.Unattended) UserMessage("No Recipients specified for the status email.", false);
    LogLine("** ERROR ** : No Recipients specified for the status email.");
    return;
  }

  const bool ScheduledNoLonger =
      Summary.Scheduled && !Summary.RunsAutomatically && (mainWindow_ == nullptr || !mainWindow_->SchedulerStartedProcess);
  // Provisional: building the text can still raise it, after the choice between digest and direct
  // delivery has been made.
  bool High = Summary.HadProblems || Summary.DeletionsDisabled || Summary.InaccessiblePaths || ScheduledNoLonger;
  bool Digest = false;
  // The digest needs an interval, a main window, and a run that is not important enough to be kept
  // out of it.
  if (Options.DigestInterval != 0 && !(High && Options.ErrorsNotInDigest) && mainWindow_ != nullptr) {
    const tSyncMainFormBase& W = *mainWindow_;
    // Beyond that, the run must be one of several or an automatic one. A single profile on the
    // command line is sent directly, two go to the digest; for a thread runner one is enough.
    Digest = (Summary.Scheduled && W.SchedulerExists() && W.SchedulerRunning()) ||
             (W.SchedulerStartedProcess && W.ThreadRunner) || W.BatchRun ||
             W.CommandLineProfileCount() > (W.ThreadRunner ? 0 : 1);
  }

  // Workers build and send one after the other. The main thread does not take the lock, so it does
  // not wait here for a worker's delivery. Every exit releases it.
  std::unique_lock<std::mutex> SendLock(EmailSendLock, std::defer_lock);
  if (!IsMainThread()) {
    LogLine("Waiting to send email at " + FormatDateTime(DefaultFormatSettings().LongTimeFormat, NowLocal()));
    SendLock.lock();
    LogLine("Now sending email at " + FormatDateTime(DefaultFormatSettings().LongTimeFormat, NowLocal()));
  }
  int32_t N;
  size_t QueuedBefore;
  {
    std::lock_guard<std::recursive_mutex> Lock(DigestLock);
    // The number goes into the anchor names, such as "ov3" and "de3_0", so that several
    // notifications in one digest do not link into each other.
    N = notificationCounter_++;
    QueuedBefore = digest_.size();
  }
  ProgressBar = Bar;
  // The bar belongs to the caller, so the member must not point to it after this method has
  // returned.
  struct TBarClear {
    TFSyncEmail& Self;
    ~TBarClear() { Self.ProgressBar = nullptr; }
  } BarClear{*this};

  // Subject and heading.
  std::string Subject = WideToUtf8(Summary.ProfileName) + ": " + ReplaceUmlautsW(Info.ResultText);
  // A result text of several lines gives only its first line to the subject.
  if (const size_t Cr = Subject.find_first_of("\r\n"); Cr != std::string::npos) Subject.erase(Cr);
  std::vector<std::string> B;
  if (Html && !Digest) B = HtmlHeadLines();
  // A digest entry gets no HTML head, as SendDigest writes one for all. The colour follows the
  // place in the queue: the first is plain, the second coloured, just as in the digest's overview.
  if (Html && Digest)
    B.push_back((QueuedBefore + 1) % 2 == 1 ? "<font face=\"Courier New,Courier\">"
                                            : "<font color=\"#800000\" face=\"Courier New,Courier\">");
  // The pieces before this index are pure markup and are left out of the conversion to HTML
  // further down.
  const size_t FirstConverted = B.size();
  if (!Digest) {
    B.push_back(E(ProductName()) + " v" + E(VersionText()) + " Report\r\n");
    const std::string Computer = WideToUtf8(HeaderComputerName());
    if (!Computer.empty()) B.push_back("Running on : " + E(Computer) + "\r\n");
  }
  B.push_back("Profile   : " + EW(Summary.ProfileName));
  if (Summary.StartTime > 30000) B.push_back("Start time: " + DateTimeText(Summary.StartTime));
  // Without a usable end time the present moment is shown.
  B.push_back("Completed : " + DateTimeText(Summary.EndTime > Summary.StartTime ? Summary.EndTime : NowLocal()));
  if (ScheduledNoLonger)
    B.push_back("\r\nWARNING: This profile is no longer scheduled!\r\n         This can have several causes. Please "
                "check the\r\n         scheduling settings for this profile.\r\n");

  // Overview of several runs.
  const std::string AnchorEnd = Html ? "</a>" : "";
  const size_t Count = Summary.RunInfos.size();
  // The first pass is named by its run number, later ones by their pass: "Run Number 2", then
  // "Attempt 3" or "PART 3".
  auto Label = [](const tProfileRunInfo& I) {
    if (I.PassNumber == 1) return "Run Number " + std::to_string(I.RunNumber);
    return std::string(I.IsAttempt ? "Attempt " : "PART ") + std::to_string(I.PassNumber);
  };
  if (Count > 1) {
    const std::string RowStart = Html ? "<tr><td>" : "", RowEnd = Html ? "</td></tr>" : "",
                      CellSep = Html ? "</td><td>" : "", RightAlign = Html ? "<p align=\"right\">" : "";
    B.push_back("");
    if (Html) {
      B.push_back(HorizontalRule() + "<a name=\"ov" + std::to_string(N) + "\">Overview</a>:");
      B.push_back("<table border=\"0\">");
    } else {
      B.push_back(HorizontalRule() + "Overview:");
    }
    bool AnyAttempt = false, AnyPart = false;
    for (size_t I = 0; I < Count; ++I) {
      const tProfileRunInfo& Ri = *Summary.RunInfos[I];
      // Leads to the details of this record, whose heading links back to the overview.
      const std::string AnchorStart =
          Html ? "<a href=\"#de" + std::to_string(N) + "_" + std::to_string(I) + "\">" : "";
      if (Ri.PassNumber == 1) {
        B.push_back(RowStart + AnchorStart + Label(Ri) + " at " + DateTimeText(Ri.StartTime) + AnchorEnd + ": " +
                    CellSep + EW(Ri.ResultText) + RowEnd);
      } else {
        (Ri.IsAttempt ? AnyAttempt : AnyPart) = true;
        B.push_back(RowStart + RightAlign + AnchorStart + PadLeftTo(Label(Ri), 35) + AnchorEnd + ": " + CellSep +
                    EW(Ri.ResultText) + RowEnd);
      }
    }
    if (Html) B.push_back("</table>");
    B.push_back(HorizontalRule());
    // One repeated attempt is enough for "Attempts", even when there are parts too: three records
    // give " (3 Attempts)".
    Subject += " (" + std::to_string(Count) + " " + (AnyAttempt ? "Attempts" : AnyPart ? "Parts" : "Runs") + ")";
  }

  // Details of the records not reported yet.
  std::vector<std::string> Attachments;
  for (size_t I = 0; I < Count; ++I) {
    tProfileRunInfo& Ri = *Summary.RunInfos[I];
    // Skipped records still count in the index, so the links of the overview keep matching the
    // details.
    if (Ri.Reported) continue;
    if (Count > 1) {
      B.push_back("");
      B.push_back((Html ? "<a id=\"de" + std::to_string(N) + "_" + std::to_string(I) + "\" href=\"#ov" +
                              std::to_string(N) + "\">"
                        : std::string()) +
                  Label(Ri) + AnchorEnd);
      if (Ri.PassNumber == 1) {
        if (Ri.StartTime > 30000) B.push_back("Start time: " + DateTimeText(Ri.StartTime));
        if (Ri.EndTime > Ri.StartTime) B.push_back("Completed : " + DateTimeText(Ri.EndTime));
      }
    }
    // Only the last record can announce another run; an earlier one has already been followed by
    // it.
    if (I + 1 == Count && Ri.WillBeRerun) Subject += " - is being run again";
    B.push_back("\r\nShort Results: " + EW(Ri.ResultText));
    if (Ri.ReportProblems) {
      B.push_back(EW(Ri.ProblemText));
      B.push_back(EW(Ri.ProblemDetails));
    } else if (Ri.ResultText.find(u"Not started") != WideString::npos) {
      B.push_back(EW(Ri.ProblemDetails));
    }
    if (Ri.NotAllCopiedToMedia) {
      B.push_back("Not all files could be copied to the media.\r\n");
      // Comes after the choice for the digest, so a queued notification can still turn out to be
      // important.
      High = true;
    }
    if (Ri.InaccessiblePaths && Ri.InaccessiblePaths->Count() > 0) {
      B.push_back("Access to these paths was not possible:");
      for (int32_t K = 0; K < Ri.InaccessiblePaths->Count(); ++K) B.push_back(EW(Ri.InaccessiblePaths->Get(K)));
      B.push_back("");
    }
    if (Ri.DeletionsDisabled)
      B.push_back("\r\nWARNING: the profile was run with deletions disabled due to Special Safety settings.");
    WideString Detailed;
    Ri.GetDetailedResults(Detailed);
    std::string Details = "\r\nDetailed Results\r\n-----------------------\r\n" + EW(Detailed);
    // The exception report belongs to the current run, so it is added only to the very record
    // passed as Info.
    if (&Ri == &Info && Profile != nullptr && !Profile->ExceptionReport.empty())
      Details += "\r\n" + E(Profile->ExceptionReport);
    B.push_back(Details);
    // The window's text is read on the main thread only.
    if (IsMainThread() && mainWindow_ != nullptr) {
      const std::string Caption = WideToUtf8(mainWindow_->CopyingResultErrorText());
      if (!Caption.empty() && Caption != "last error msg") B.push_back(E(Caption) + "\r\n\r\n");
    }
    // Either list may be missing and then counts as zero.
    const int32_t Problems = (Ri.Errors ? Ri.Errors->Count() : 0) + (Ri.AccessProblems ? Ri.AccessProblems->Count() : 0);
    if (Problems > 0) {
      B.push_back("Errors / Access problems with :");
      // At most 100 entries of each list are shown, which bounds the size of the message.
      for (const TElWideStrings* L : {Ri.Errors.get(), Ri.AccessProblems.get()})
        if (L != nullptr && L->Count() > 0) B.push_back(E(ListText(L, 100)));
    }
    if (Summary.ListActions && Ri.Actions && Ri.Actions->Count() > 0)
      B.push_back("\r\nActions Performed\r\n-----------------------\r\n" + E(ListText(Ri.Actions.get(), 0)));
    const std::string LogName = WideToUtf8(Ri.LogFileName);
    // The file has to exist now, and a run that had nothing to do attaches no log.
    if (Options.EmailLogfile && !Summary.NoLogFileAttach && WideToUtf8(Ri.ResultText) != kNothing &&
        !LogName.empty() && FileExists(LogName)) {
      // A digest carries no attachments, so the text does not promise one there.
      if (!Digest) B.push_back("Log File Attached.");
      // Several runs can share a log file, which is attached once.
      if (std::find(Attachments.begin(), Attachments.end(), LogName) == Attachments.end())
        Attachments.push_back(LogName);
    }
    if (Count > 1) {
      B.push_back("");
      B.push_back(HorizontalRule());
    }
  }

  B.push_back("\r\nProfile Description\r\n-----------------------\r\n" + EW(Summary.Description) + "\r\n");
  if (Summary.ExtraLines.Count() > 0) B.push_back(E(ListText(&Summary.ExtraLines, 0)));
  // The first match decides, so the list of scheduled profiles appears only for a scheduled run
  // outside a process started by the scheduler. Building that list can raise High.
  if (Summary.LogonJob)
    B.push_back("\r\nThe profile is running as a log-on job.");
  else if (Summary.LogoffJob)
    B.push_back("\r\nThe profile is running as a log-off job.");
  else if (mainWindow_ != nullptr && mainWindow_->SchedulerStartedProcess)
    B.push_back("\r\nThe profile is executed by the scheduler in a separate thread.");
  else if (Summary.Scheduled)
    B.push_back("\r\nScheduler Status\r\n-----------------------\r\n" + E(ScheduledProfilesReport(High)) + "\r\n");
  else
    B.push_back("\r\nProfile was started manually.");
  if (Options.EmailFilteredItems && Info.FilteredItems && Info.FilteredItems->Count() > 0)
    B.push_back("\r\nFiltered Items (skipped by a filter, not by a mask)\r\n" + std::string(51, '-') + "\r\n" +
                E(ListText(Info.FilteredItems.get(), 0)));
  if (Html) {
    B.push_back(Digest ? "</font>" : "</font></body></html>");
    bool InTable = false;
    // The closing tags are the last piece and stay unchanged. Table rows are skipped because a
    // break between them would not belong to any cell. The comparison needs exactly the table tags
    // pushed above.
    for (size_t I = FirstConverted; I + 1 < B.size(); ++I) {
      if (B[I] == "<table border=\"0\">") {
        InTable = true;
        continue;
      }
      if (B[I] == "</table>") {
        InTable = false;
        continue;
      }
      if (!InTable) B[I] = HtmlFromText(B[I]);
    }
  }
  // Marked before the outcome is known: a failed delivery is not repeated by the next
  // notification.
  for (const std::unique_ptr<tProfileRunInfo>& Ri : Summary.RunInfos) Ri->Reported = true;

  if (Digest) {
    {
      // Held only for the queueing and released before SendDigest takes it again.
      std::lock_guard<std::recursive_mutex> Lock(DigestLock);
      std::string Body;
      for (size_t I = 0; I < B.size(); ++I) Body += (I > 0 ? "\r\n" : "") + B[I];
      digest_.push_back({Body, WideToUtf8(Summary.ProfileName), Subject, Html, NowLocal()});
      // Adds each address once. upper_bound needs a sorted list, and inserting at its position
      // keeps it sorted.
      for (const std::string& A : R)
        if (std::find(digestRecipients_.begin(), digestRecipients_.end(), A) == digestRecipients_.end())
          digestRecipients_.insert(std::upper_bound(digestRecipients_.begin(), digestRecipients_.end(), A), A);
      // The first entry starts the wait. Later ones leave the due time alone, so steady new e-mail
      // cannot put the digest off.
      if (digest_.size() == 1) {
        DigestDue = NextDigestTime(NowLocal());
        digestAnyHTML_ = Html;
      } else if (Html) {
        digestAnyHTML_ = true;
      }
    }
    LogLine("Email has been added to the digest.");
    // Reached when the importance was found only while the text was being built. The entry is
    // already queued, so the whole digest goes out now; on a worker thread SendDigest returns at
    // once and the entry waits.
    if (High && Options.ErrorsNotInDigest) {
      LogLine("Sending digest now due to high importance.");
      SendDigest(true, false, false, NowLocal());
    }
    return;
  }

  // The MIME message.
  const std::string Mark = Boundary();
  // The headers end at the first empty element. The sentence after it is seen only by readers
  // without MIME support, and the first part begins at the mark.
  std::vector<std::string> Lines = {"X-Mailer: " + EncodeHeaderValue(ProductName()),
                                    "From: " + EncodeHeaderValue(S.SenderEmail),
                                    "To: " + EncodeHeaderValue(RShown),
                                    "Subject: " + EncodeHeaderValue(Subject),
                                    "Date: " + Rfc822Date(NowLocal()),
                                    "MIME-Version: 1.0",
                                    "Content-Type: multipart/mixed; boundary=\"" + Mark + "\"",
                                    "",
                                    "This is a multi-part message in MIME format.",
                                    "",
                                    "--" + Mark,
                                    std::string("Content-Type: ") + (Html ? "text/html" : "text/plain") +
                                        "; charset=UTF-8",
                                    "Content-Transfer-Encoding: quoted-printable",
                                    ""};
  std::string BodyText;
  // The text is joined before it is encoded, so that line ends and trailing spaces are handled
  // across the pieces.
  for (size_t I = 0; I < B.size(); ++I) BodyText += (I > 0 ? "\r\n" : "") + B[I];
  Lines.push_back(EncodeQuotedPrintable(BodyText));
  if (Options.EmailLogfile) {
    for (const std::string& File : Attachments) {
      bool Ok = false;
      // Read before the delivery, so the lines logged from here on are not in the attached copy.
      const std::string Bytes = ReadWholeFile(File, Ok);
      if (!Ok) continue;  // an attachment that cannot be read is left out
      Lines.push_back("--" + Mark);
      Lines.push_back("Content-Type: application/octet-stream; name=\"" + AttachmentName(File) + "\"");
      Lines.push_back("Content-Transfer-Encoding: base64");
      Lines.push_back("Content-Disposition: attachment; filename=\"" + AttachmentName(File) + "\"");
      Lines.push_back("");
      Lines.push_back(Base64Lines(Bytes));
    }
  }
  // The two dashes after the mark end the message; without them a reader would expect another
  // part.
  Lines.push_back("--" + Mark + "--");

  if (Profile != nullptr) Profile->SetCheckPoint(std::string("Sending Email"));
  // Only the main thread touches the bar. It goes from 10 to 20 here, up to 90 during the data in
  // IdSMTP1Work, then to 95 and 100.
  const bool BarHere = Bar != nullptr && IsMainThread();
  if (BarHere) {
    Bar->SetMax(100);
    Bar->SetPosition(10);
  }
  std::string Failure;
  bool Canceled = false;
  auto CancelRequested = [] {
    TFProgress* W = IsMainThread() ? UsableProgressWindow() : nullptr;
    return W != nullptr && W->Cancelled.load();
  };
  try {
    LogLine("Connecting to " + S.SMTPServer);
    if (CancelRequested()) {
      Canceled = true;
    } else {
      if (BarHere) {
        DoProcessMessages();
        Bar->SetPosition(20);
      }
      const int64_t LogSize = Usable ? GetFileSizeW(Utf8ToWide(Log.Path())) : 0;
      // Base64 with its line breaks adds about 37 percent, so 7 / 5 is a little above it, and 1000
      // covers the text: a log of 50000 bytes gives 71000. A negative size counts as zero, and the
      // upper bound makes the value fit its 32 bits.
      ExpectedBytes = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(LogSize, 0) * 7 / 5 + 1000, INT32_MAX));
      // StatusUpdate adds to this count, so it has to begin at zero for each delivery.
      BytesSent = 0;
      // Asked again because the messages processed since the first check may have contained the
      // click on Cancel.
      Canceled = CancelRequested();
      if (!Canceled) {
        LogLine("Sending Email.");
        // A refusal becomes an exception, so it ends in the same handler as a cancel or a network
        // error.
        if (!SendMailRaw(S.SenderEmail, RComma, S.HostText(), S.ImplicitTLS(), StatusHook(), S.DeliveryPassword(),
                         S.DeliveryUser(), Lines))
          throw SoftException(LastSmtpError());
        LogLine("Email sent successfully.");
      }
    }
  } catch (const std::exception& X) {
    Failure = std::string("Sending email failed! \r\n") + X.what();
    // The cancel thrown during the data arrives here as well. Reading the flag again keeps it from
    // being reported to the user as an error, though the log still records it.
    Canceled = CancelRequested();
    LogLine(Failure);
  }
  if (BarHere) {
    Bar->SetPosition(95);
    DoProcessMessages();
  }
  if (!Canceled) {
    if (BarHere) Bar->SetPosition(100);
    // The long report needs a usable log and a run that did something; the message to the user
    // depends on the same condition.
    if (!Failure.empty() && Usable && WideToUtf8(Info.ResultText) != kNothing) {
      std::string OneLine;
      // Joins the reason into one line for the log, the message and the results window.
      for (char C : Failure)
        if (C != '\r' && C != '\n') OneLine += C;
      LogLine("\r\n*** SENDING STATUS EMAIL FAILED ***\r\nSender: " + S.SenderEmail + "\r\nRecipients:\r\n" +
              S.Recipients + "\r\nError message: " + OneLine + "\"\r\n");
      if (!Summary.Unattended && IsMainThread())
        UserMessage("Error sending email: " + OneLine, false);
      // The results window's last-message line shows it as well.
      if (Profile != nullptr && IsMainThread()) Profile->AddRunMessage(Utf8ToWide("Error sending email: " + OneLine));
    }
  }
  // Closes this notification's section in the log, after a cancel too.
  LogLine("\r\n" + std::string(66, '-') + "\r\n\r\n");
  if (Profile != nullptr && !Canceled) Profile->SetCheckPoint(std::string("Email Sent"));
}

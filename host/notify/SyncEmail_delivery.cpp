// SMTP delivery of the e-mail module: SendMailRaw and SendMailWithHeaders
// over TSMTPSend, the per-thread error text and socket, the send progress and
// the cancel from the progress window; and the encoders the messages need.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxMacControls_text.h"
#include "host/notify/SyncEmail.h"
#include "remote/net/smtpsend.h"

namespace {

// Kept per thread, so deliveries on the main thread and on a worker do not overwrite each other's
// text. SendMailRaw clears it on entry, so a caller has to read it on the same thread before
// sending again.
thread_local std::string tLastSmtpError;
// Set only while MailData runs. It points into a local of SendMailRaw, so it must be null again
// before that local is destroyed; IdSMTP1Work uses it to abort the connection.
thread_local TBlockSocket* tCurrentSmtpSocket = nullptr;

std::string Trim(const std::string& S) {
  size_t B = 0, E = S.size();
  while (B < E && (S[B] == ' ' || S[B] == '\t')) ++B;
  while (E > B && (S[E - 1] == ' ' || S[E - 1] == '\t')) --E;
  return S.substr(B, E - B);
}

// The address inside angle brackets, else the whole text.
std::string AddressOf(const std::string& Entry) {
  // Searching from the right lets a display name contain brackets itself: "Ops <night> <box>"
  // gives "box". Without a proper pair the trimmed entry is taken as the address.
  const size_t L = Entry.rfind('<');
  const size_t R = Entry.rfind('>');
  if (L != std::string::npos && R != std::string::npos && R > L) return Trim(Entry.substr(L + 1, R - L - 1));
  return Trim(Entry);
}

// A line break inside a header value would begin a new header line, so values lose theirs before
// they are written.
std::string StripLineBreaks(const std::string& S) {
  std::string Out;
  for (char C : S)
    if (C != '\r' && C != '\n') Out += C;
  return Out;
}

}  // namespace

std::string LastSmtpError() { return tLastSmtpError; }

void SplitSmtpHost(const std::string& Host, std::string& Server, std::string& Port) {
  // The first colon splits: "mail:587" gives "mail" and "587". Without a colon substr takes the
  // whole text as server, and a missing or blank port becomes 25.
  const size_t Colon = Host.find(':');
  Server = Trim(Host.substr(0, Colon));
  Port = Colon == std::string::npos ? std::string() : Trim(Host.substr(Colon + 1));
  if (Port.empty() || Port == Host) Port = "25";
}

std::vector<std::string> SplitRecipients(const std::string& Recipients) {
  std::vector<std::string> Out;
  std::string Entry;
  bool Quoted = false;
  for (char C : Recipients) {
    // The quote only toggles the state and still goes into Entry, so a comma in a quoted display
    // name does not split: "Ops, Night" <n>, d with those quotes gives the two addresses n and d.
    if (C == '"') Quoted = !Quoted;
    if (C == ',' && !Quoted) {
      Out.push_back(AddressOf(Entry));
      Entry.clear();
      continue;
    }
    Entry += C;
  }
  // The last entry has no comma behind it and is added here. Empty input gives an empty list, not
  // a list with one empty address.
  if (!Recipients.empty()) Out.push_back(AddressOf(Entry));
  return Out;
}

// Runs one whole SMTP session. A refusal returns false with the reason in tLastSmtpError; an
// exception, such as the cancel thrown by IdSMTP1Work, is passed on after the reason has been
// recorded.
bool SendMailRaw(const std::string& Sender, const std::string& Recipients, const std::string& Host,
                 bool ImplicitTLS, const TSmtpStatusHook& Status, const std::string& Password,
                 const std::string& User, const std::vector<std::string>& Lines) {
  tLastSmtpError.clear();
  // The report of a cancelled run still goes out: the run's cancel does not
  // reach this session (its own time-outs and deadline bound it).
  TSocketCancelScope NotCancelled(nullptr);
  TSMTPSend Smtp;
  // Declared after Smtp and so destroyed before it: the socket pointer is cleared while the socket
  // still exists, also when an exception unwinds.
  struct TClear {
    ~TClear() { tCurrentSmtpSocket = nullptr; }
  } ClearSocket;
  bool Result = false;
  bool LoggedIn = false;
  // The first recorded reason wins, later calls return at once. A socket error takes precedence
  // over the server's reply, because the reply explains the failure only when the connection
  // itself had none.
  auto Finish = [&] {
    if (Result || !tLastSmtpError.empty()) return;
    TTCPBlockSocket& Sock = Smtp.Sock();
    if (!Sock.LastErrorText().empty() && Sock.LastError() != 0) {
      tLastSmtpError = Sock.LastErrorText();
      if (Sock.LastError() == 43) tLastSmtpError += " (possibly no Internet connection)";
    } else if (Sock.LastError() != 0) {
      tLastSmtpError = "Socket error " + std::to_string(Sock.LastError());
    } else {
      tLastSmtpError = Smtp.FullResultText();
    }
  };
  try {
    Smtp.FullSSL = ImplicitTLS;
    SplitSmtpHost(Host, Smtp.TargetHost, Smtp.TargetPort);
    Smtp.UserName = User;
    Smtp.Password = Password;
    LoggedIn = Smtp.Login();
    if (LoggedIn) {
      std::string Text;
      // Joined only to learn the message size announced in MailFrom; MailData gets the lines
      // themselves. The lines "ab" and "c" count 2 + 2 + 1 = 5 bytes.
      for (size_t I = 0; I < Lines.size(); ++I) Text += (I > 0 ? "\r\n" : "") + Lines[I];
      if (Smtp.MailFrom(AddressOf(Sender), static_cast<int64_t>(Text.size()))) {
        bool Accepted = false;
        // One refused recipient ends the loop, and the message is then sent to nobody.
        for (const std::string& To : SplitRecipients(Recipients)) {
          if (!To.empty()) Accepted = Smtp.MailTo(To);
          if (!Accepted) break;
        }
        if (Accepted) {
          // Attached only for the message data, so the login dialogue does not count as progress
          // and QUIT cannot run into the cancel check.
          Smtp.Sock().OnStatus = Status;
          tCurrentSmtpSocket = &Smtp.Sock();
          Result = Smtp.MailData(Lines);
          tCurrentSmtpSocket = nullptr;
          Smtp.Sock().OnStatus = nullptr;
        }
      }
      // A failed QUIT after the message does not undo the delivery.
      if (Result)
        (void)Smtp.Logout();
      else {
        // The reason is taken before QUIT, whose own exchange could replace the socket error and
        // the server's reply.
        Finish();
        (void)Smtp.Logout();
      }
    }
  } catch (...) {
    // Smtp is declared outside the try block, so its socket can still be asked here.
    Finish();
    throw;
  }
  // Covers the failed login; after a success or a recorded reason it does nothing.
  Finish();
  return Result;
}

std::string Rfc822Date(TDateTime Local) {
  const std::time_t Now = std::time(nullptr);
  std::tm Tm{};
  localtime_r(&Now, &Tm);
  // The date-time's own fields, the zone of the running system.
  uint16_t Year, Month, Day, Hour, Minute, Second, Ms;
  DecodeDate(Local, Year, Month, Day);
  DecodeTime(Local, Hour, Minute, Second, Ms);
  static const char* const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Adding 6 puts day 0 on index 6, "Sat", and day 1 on 7 % 7 = 0, "Sun".
  const int32_t Dow = (static_cast<int64_t>(Local) + 6) % 7;  // 1899-12-30 was a Saturday
  // tm_gmtoff is in seconds east of UTC. An offset of -12600 gives -210 minutes, printed as a
  // minus sign, 210 / 60 = 3 and 210 % 60 = 30, so "-0330".
  const long Off = Tm.tm_gmtoff / 60;
  char Buffer[64];
  // The names come from fixed English tables because mail headers do not follow the locale. The
  // second modulo keeps the index in range for dates before day 0, where Dow is negative.
  std::snprintf(Buffer, sizeof Buffer, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld", Days[(Dow + 7) % 7], Day,
                Months[std::clamp<int>(Month, 1, 12) - 1], Year, Hour, Minute, Second, Off < 0 ? '-' : '+',
                std::labs(Off) / 60, std::labs(Off) % 60);
  return Buffer;
}

// Does not escape: tags pass through unchanged, so plain text must go through HtmlEscape first.
// Spaces are replaced in pairs, so three in a row become two fixed spaces and an ordinary one.
std::string HtmlFromText(const std::string& Text) {
  std::string Out;
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] == ' ' && I + 1 < Text.size() && Text[I + 1] == ' ') {
      Out += "&nbsp;&nbsp;";
      ++I;
    } else if (Text[I] == '\n') {
      Out += "<br>\n";
    } else {
      Out += Text[I];
    }
  }
  // Every converted piece ends with its own break, so an empty piece shows as a blank line.
  return Out + "<BR>";
}

// Leaves the body and font elements open; whoever starts a message with these lines has to close
// both.
const std::vector<std::string>& HtmlHeadLines() {
  static const std::vector<std::string> Lines = {
      "<html>", "<head>", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">", "</head>",
      "<body><font face=\"Courier New,Courier\">"};
  return Lines;
}

// Each character is looked at once, so the "&" of an entity written here is not escaped again. A
// second call on the result would do that: "&lt;" would become "&amp;lt;".
std::string HtmlEscape(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (char C : Text) {
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '"': Out += "&quot;"; break;
      default: Out += C;
    }
  }
  return Out;
}

std::string EncodeHeaderValue(const std::string& Value) {
  const std::string Clean = StripLineBreaks(Value);
  const bool Plain = std::all_of(Clean.begin(), Clean.end(), [](char C) {
    // char may be signed, and bytes from 0x80 up would then compare as negative numbers.
    const auto U = static_cast<unsigned char>(C);
    return U >= 32 && U < 127;
  });
  if (Plain) return Clean;
  // Encoded words of at most 45 bytes of text each, never splitting a UTF-8
  // sequence.
  std::string Out;
  size_t I = 0;
  while (I < Clean.size()) {
    // 45 bytes make 60 base64 characters, and with the 12 of the frame 72, below the limit of 75
    // for an encoded word. If byte 45 continues a character begun at 44, the cut moves back to 44.
    size_t E = std::min(Clean.size(), I + 45);
    while (E < Clean.size() && E > I && (static_cast<unsigned char>(Clean[E]) & 0xC0) == 0x80) --E;
    // A line break followed by a space folds the header. Readers drop the white space between two
    // encoded words, so the text joins up again.
    if (!Out.empty()) Out += "\r\n ";
    Out += "=?UTF-8?B?" + EncodeBase64Text(Clean.substr(I, E - I)) + "?=";
    I = E;
  }
  return Out;
}

std::string EncodeQuotedPrintable(const std::string& Text) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string Out;
  size_t LineLength = 0;
  // Breaks the line before a piece that would pass column 75, which leaves room for the "=" of the
  // soft break and keeps a triplet whole. At length 74, "=3D" would reach 77 and moves to the next
  // line.
  auto Put = [&](const std::string& Piece) {
    if (LineLength + Piece.size() > 75) {
      Out += "=\r\n";
      LineLength = 0;
    }
    Out += Piece;
    LineLength += Piece.size();
  };
  for (size_t I = 0; I < Text.size(); ++I) {
    const auto C = static_cast<unsigned char>(Text[I]);
    // The CR is dropped because the LF behind it writes both characters; a bare LF thus becomes
    // CRLF as well. A lone CR is encoded as =0D.
    if (C == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') continue;
    if (C == '\n') {
      Out += "\r\n";
      LineLength = 0;
      continue;
    }
    // A space at the end of a line is written as =20, since transports may strip trailing blanks.
    const bool AtLineEnd = I + 1 == Text.size() || Text[I + 1] == '\n' || Text[I + 1] == '\r';
    const bool Literal = (C >= 33 && C <= 126 && C != '=') || (C == ' ' && !AtLineEnd);
    // A "." opening a line is encoded too, so that no transport sees it as
    // the end of the data.
    if (Literal && !(C == '.' && LineLength == 0))
      Put(std::string(1, static_cast<char>(C)));
    else
      Put(std::string{'=', Hex[C >> 4], Hex[C & 15]});
  }
  return Out;
}

bool SendMailWithHeaders(const std::string& Sender, const std::string& Recipients, const std::string& Subject,
                         const std::string& ExtraHeader, bool ImplicitTLS, const TSmtpStatusHook& Status,
                         const std::string& Password, const std::string& User, const std::vector<std::string>& Body,
                         const std::string& Host) {
  std::vector<std::string> Lines;
  Lines.push_back("From: " + EncodeHeaderValue(Sender));
  Lines.push_back("To: " + EncodeHeaderValue(Recipients));
  Lines.push_back("Date: " + Rfc822Date(NowLocal()));
  Lines.push_back("Subject: " + EncodeHeaderValue(Subject));
  // The extra header is a complete line with name and value, so it only loses its line breaks and
  // is not encoded.
  if (!ExtraHeader.empty()) Lines.push_back(StripLineBreaks(ExtraHeader));
  // The empty line ends the headers; a header added after it would become body text.
  Lines.emplace_back();
  Lines.insert(Lines.end(), Body.begin(), Body.end());
  return SendMailRaw(Sender, Recipients, Host, ImplicitTLS, Status, Password, User, Lines);
}

// ---------------------------------------------------------------------------
// Progress and cancel

TSmtpStatusHook TFSyncEmail::StatusHook() {
  // The hook holds this object by pointer, so the object has to outlive the delivery.
  return [this](TBlockSocket* Sender, THookSocketReason Reason, const std::string& Value) {
    StatusUpdate(Sender, Reason, Value);
  };
}

void TFSyncEmail::StatusUpdate(TBlockSocket* Sender, THookSocketReason Reason, const std::string& Value) {
  if (Reason != HR_WriteCount) return;
  // Value holds the size of one write as decimal text, while IdSMTP1Work expects the running
  // total.
  BytesSent += static_cast<int32_t>(std::strtol(Value.c_str(), nullptr, 10));
  IdSMTP1Work(Sender, BytesSent);
}

void TFSyncEmail::IdSMTP1Work(TBlockSocket* /*Sender*/, int64_t Count) {
  // Worker threads leave here, so the bar, the message loop and the cancel check belong to main
  // thread deliveries.
  if (!IsMainThread()) return;
  if (ExpectedBytes > 0 && Count > 1000) {
    // Maps the data phase to 20 to 90: with 10000 bytes expected, 5000 sent give 20 + 35 = 55.
    // Once more than expected has gone out, the bar stays where it is.
    const int64_t Percent = 20 + Count * 70 / ExpectedBytes;
    if (Percent <= 90 && ProgressBar != nullptr && Percent >= 0) ProgressBar->SetPosition(static_cast<int32_t>(Percent));
  }
  // Lets a click on Cancel be handled before the flag is read.
  DoProcessMessages();
  TFProgress* Window = UsableProgressWindow();
  if (Window != nullptr && Window->Cancelled.load()) {
    // The connection is dropped first, then the exception leaves through the catch in SendMailRaw.
    if (tCurrentSmtpSocket != nullptr && tCurrentSmtpSocket->Socket() >= 0) tCurrentSmtpSocket->AbortSocket();
    throw SoftException(WideToUtf8(txtOperationCanceled()));
  }
}

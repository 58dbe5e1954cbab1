// TSMTPSend: the SMTP session on the blocking socket layer (see smtpsend.h).
#include "remote/net/smtpsend.h"

#include <algorithm>
#include <cctype>

#include "foundation/NxUtils_exceptions.h"
#include "remote/net/synacode.h"

namespace {

// Pieces of the message data handed to the socket at once, so that the
// status hook sees progress on large messages.
constexpr size_t kDataPiece = 16384;

std::string Upper(std::string S) {
  for (char& C : S) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return S;
}

bool HasLineBreak(const std::string& S) { return S.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// The EHLO name: the host name when it is a plain domain name, else the
// local address as an address literal.
std::string HeloName(TTCPBlockSocket& Sock) {
  const std::string Name = WideToUtf8(LocalHostName());
  const bool Plain = !Name.empty() && std::all_of(Name.begin(), Name.end(), [](char C) {
    return std::isalnum(static_cast<unsigned char>(C)) || C == '-' || C == '.';
  });
  if (Plain) return Name;
  const std::string Ip = Sock.GetLocalSinIP();
  if (Ip.find(':') != std::string::npos) return "[IPv6:" + Ip + "]";
  return "[" + (Ip.empty() ? std::string("127.0.0.1") : Ip) + "]";
}

}  // namespace

TSMTPSend::TSMTPSend() {
  TargetPort = "25";
  Timeout = 60000;
  // Reply lines are short (512 bytes by the protocol); a line without end
  // fails the reply instead of filling memory.
  sock_.MaxLineLength = 65536;
}

TSMTPSend::~TSMTPSend() {
  try {
    // An aborted or broken connection is dropped, not ended politely.
    if (sock_.StopFlag.load() || sock_.LastError() != 0)
      sock_.ReleaseSocket();
    else
      sock_.CloseConnection();
  } catch (...) {
  }
}

void TSMTPSend::FailLocally(const std::string& Text) {
  ResultCode = 0;
  ResultString = Text;
  FullResult.assign(1, Text);
}

std::string TSMTPSend::FullResultText() const {
  std::string Text;
  for (size_t I = 0; I < FullResult.size(); ++I) Text += (I > 0 ? "\r\n" : "") + FullResult[I];
  return Text;
}

bool TSMTPSend::HasExtension(const std::string& Keyword) const {
  const std::string K = Upper(Keyword);
  for (const std::string& E : extensions_)
    if (E == K || E.rfind(K + " ", 0) == 0 || E.rfind(K + "=", 0) == 0) return true;
  return false;
}

bool TSMTPSend::ReadResult() {
  ResultCode = 0;
  ResultString.clear();
  FullResult.clear();
  TSocketDeadline Deadline(sock_, Timeout);
  for (;;) {
    std::string Line = sock_.ReceiveLine(Timeout);
    if (sock_.LastError() != 0) return false;
    TBlockSocket::LogText("<- " + Line);
    if (static_cast<int32_t>(FullResult.size()) >= MaxReplyLines) {
      // A reply without end: nothing after it can be trusted.
      sock_.CloseConnection();
      FailLocally("Reply too long (more than " + std::to_string(MaxReplyLines) + " lines)");
      return false;
    }
    FullResult.push_back(Line);
    const bool Code = Line.size() >= 3 && std::isdigit(static_cast<unsigned char>(Line[0])) &&
                      std::isdigit(static_cast<unsigned char>(Line[1])) &&
                      std::isdigit(static_cast<unsigned char>(Line[2]));
    if (!Code) {
      sock_.CloseConnection();
      FailLocally("Unexpected reply: " + Line);
      return false;
    }
    if (Line.size() > 3 && Line[3] == '-') continue;
    ResultCode = std::stoi(Line.substr(0, 3));
    ResultString = Line;
    return true;
  }
}

bool TSMTPSend::Command(const std::string& Text, const std::string& Shown) {
  if (HasLineBreak(Text)) {
    FailLocally("Refused to send a command holding a line break");
    return false;
  }
  TBlockSocket::LogText("-> " + (Shown.empty() ? Text : Shown));
  sock_.SendText(Text + "\r\n");
  if (sock_.LastError() != 0) return false;
  return ReadResult();
}

bool TSMTPSend::Ehlo() {
  extensions_.clear();
  const std::string Name = HeloName(sock_);
  if (Command("EHLO " + Name) && ResultCode / 100 == 2) {
    // A line that is only the code ("250") names no extension.
    for (size_t I = 1; I < FullResult.size(); ++I)
      if (FullResult[I].size() > 4) extensions_.push_back(Upper(FullResult[I].substr(4)));
    return true;
  }
  if (sock_.LastError() != 0) return false;
  return Command("HELO " + Name) && ResultCode / 100 == 2;
}

bool TSMTPSend::StartTls() {
  TCustomSSL& Ssl = sock_.SSL();
  Ssl.HandshakeTimeout = Timeout;
  sock_.SSLDoConnect();
  if (sock_.LastError() == 0) return true;
  FailLocally("TLS handshake failed: " + Ssl.LastErrorText());
  return false;
}

bool TSMTPSend::Authenticate() {
  if (!TLSActive()) {
    // Credentials cross only an encrypted connection: a server that offers
    // no STARTTLS never sees an AUTH command, whatever it announces.
    (void)Command("QUIT");
    sock_.CloseConnection();
    const std::string Server = BracketedHost(TargetHost) + ":" + TargetPort;
    FailLocally("The SMTP server " + Server +
                " offers no encryption (neither STARTTLS nor SSL); the user name and password were not sent. "
                "Choose SSL or a server that offers STARTTLS, or turn authentication off");
    TBlockSocket::LogLine(ResultString);
    return false;
  }
  std::string Mechanisms;
  for (const std::string& E : extensions_)
    if (E.rfind("AUTH ", 0) == 0 || E.rfind("AUTH=", 0) == 0) Mechanisms += " " + E.substr(5) + " ";
  const bool Plain = Mechanisms.find(" PLAIN ") != std::string::npos;
  const bool LoginMech = Mechanisms.find(" LOGIN ") != std::string::npos;
  if (!Plain && !LoginMech) {
    FailLocally("The SMTP server offers no authentication this program supports (PLAIN or LOGIN)");
    return false;
  }
  if (Plain) {
    const std::string Token = EncodeBase64(std::string(1, '\0') + UserName + std::string(1, '\0') + Password);
    return Command("AUTH PLAIN " + Token, "AUTH PLAIN ***") && ResultCode == 235;
  }
  if (!Command("AUTH LOGIN") || ResultCode != 334) return false;
  if (!Command(EncodeBase64(UserName), "***") || ResultCode != 334) return false;
  return Command(EncodeBase64(Password), "***") && ResultCode == 235;
}

bool TSMTPSend::Login() {
  sock_.CloseConnection();
  sock_.StopFlag = false;
  FailLocally({});
  extensions_.clear();
  sock_.ConnectTimeout = Timeout > 0 ? Timeout : -1;
  sock_.BindLocal(IPInterface, "0");
  if (sock_.LastError() == 0) sock_.Connect(TargetHost, TargetPort);
  if (sock_.LastError() != 0) return false;
  if (FullSSL && !StartTls()) return false;
  if (!ReadResult() || ResultCode / 100 != 2) return false;
  if (!Ehlo()) return false;
  if (!FullSSL && HasExtension("STARTTLS")) {
    // Offered means used: a refused or failed upgrade ends the session.
    if (!Command("STARTTLS") || ResultCode != 220) return false;
    if (!StartTls()) return false;
    if (!Ehlo()) return false;
  }
  if (UserName.empty()) return true;
  return Authenticate();
}

bool TSMTPSend::MailFrom(const std::string& Address, int64_t Size) {
  std::string Text = "MAIL FROM:<" + Address + ">";
  if (HasExtension("SIZE") && Size > 0) Text += " SIZE=" + std::to_string(Size);
  return Command(Text) && ResultCode / 100 == 2;
}

bool TSMTPSend::MailTo(const std::string& Address) {
  return Command("RCPT TO:<" + Address + ">") && ResultCode / 100 == 2;
}

bool TSMTPSend::MailData(const std::vector<std::string>& Lines) {
  if (!Command("DATA") || ResultCode != 354) return false;
  std::string Data;
  auto Flush = [this, &Data](bool Force) {
    if (Data.empty() || (!Force && Data.size() < kDataPiece)) return true;
    sock_.SendText(Data);
    Data.clear();
    return sock_.LastError() == 0;
  };
  auto AddLine = [&](const std::string& Line) {
    if (!Line.empty() && Line[0] == '.') Data += '.';
    Data += Line;
    Data += "\r\n";
    return Flush(false);
  };
  // The lines joined with line breaks; every CR LF, CR or LF in that text
  // ends a line.
  std::string Text;
  for (size_t I = 0; I < Lines.size(); ++I) Text += (I > 0 ? "\r\n" : "") + Lines[I];
  size_t Start = 0;
  for (size_t I = 0; I <= Text.size() && !Lines.empty(); ++I) {
    if (I < Text.size() && Text[I] != '\r' && Text[I] != '\n') continue;
    if (!AddLine(Text.substr(Start, I - Start))) return false;
    if (I + 1 < Text.size() && Text[I] == '\r' && Text[I + 1] == '\n') ++I;
    Start = I + 1;
  }
  Data += ".\r\n";
  if (!Flush(true)) return false;
  TBlockSocket::LogText("-> (message data) .");
  return ReadResult() && ResultCode / 100 == 2;
}

bool TSMTPSend::Logout() {
  const bool Ok = Command("QUIT") && ResultCode / 100 == 2;
  sock_.CloseConnection();
  return Ok;
}

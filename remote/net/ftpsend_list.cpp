// TFTPList: the listing parser of the FTP client for Unix "ls -l" lines and
// DOS/IIS lines, with the folder headers and missed folders of recursive
// listings.
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>

#include "foundation/NxFormatSettings.h"
#include "remote/net/ftpsend.h"

namespace {

// Time of day of an entry whose listing gives only a date (00:00:00.999).
constexpr double kDateOnlyMark = 999.0 / 86400000.0;

struct TToken {
  size_t Start;
  size_t End;
};

std::vector<TToken> Tokens(const std::string& Line, size_t MaxTokens) {
  std::vector<TToken> Out;
  size_t I = 0;
  while (I < Line.size() && Out.size() < MaxTokens) {
    while (I < Line.size() && Line[I] == ' ') ++I;
    if (I >= Line.size()) break;
    const size_t Start = I;
    while (I < Line.size() && Line[I] != ' ') ++I;
    Out.push_back({Start, I});
  }
  return Out;
}

bool IsNumber(const std::string& S) {
  if (S.empty() || S.size() > 18) return false;
  for (const char C : S)
    if (!std::isdigit(static_cast<unsigned char>(C))) return false;
  return true;
}

// The decimal digits of S as a number of at most Max; false for anything
// else (no sign, no blank, nothing larger). Never throws.
template <typename T>
bool Digits(const std::string& S, T Max, T& Value) {
  if (!IsNumber(S)) return false;
  int64_t V = 0;
  const auto [End, Err] = std::from_chars(S.data(), S.data() + S.size(), V);
  if (Err != std::errc() || End != S.data() + S.size() || V > static_cast<int64_t>(Max)) return false;
  Value = static_cast<T>(V);
  return true;
}

// Listing fields are small numbers; sizes are 64-bit.
constexpr int32_t kMaxField = 99999;

int32_t MonthNumber(const std::string& S) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  if (S.size() != 3) return 0;
  std::string L;
  for (const char C : S) L += static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  for (int32_t M = 0; M < 12; ++M)
    if (L == kMonths[M]) return M + 1;
  return 0;
}

bool IsUnixMode(const std::string& S) {
  if (S.size() < 10 || std::strchr("-dlbcpsD", S[0]) == nullptr) return false;
  for (size_t I = 1; I < 10; ++I)
    if (std::strchr("rwxsStTlL-", S[I]) == nullptr) return false;
  return true;
}

// "Mon DD HH:MM" (year guessed: not more than a day ahead of Now) or
// "Mon DD YYYY" (a date without a time).
bool UnixDate(int32_t Month, const std::string& Day, const std::string& TimeOrYear, TDateTime Now, TDateTime& Out) {
  int32_t D = 0;
  if (!Digits(Day, kMaxField, D)) return false;
  if (int32_t Y = 0; TimeOrYear.size() == 4 && Digits(TimeOrYear, kMaxField, Y)) {
    TDateTime Date = 0;
    if (!TryEncodeDate(Y, Month, D, Date)) return false;
    Out = Date + kDateOnlyMark;
    return true;
  }
  const size_t Colon = TimeOrYear.find(':');
  if (Colon == std::string::npos) return false;
  const std::string H = TimeOrYear.substr(0, Colon);
  const std::string M = TimeOrYear.substr(Colon + 1);
  int32_t Hour = 0, Minute = 0;
  if (H.size() > 2 || M.size() != 2 || !Digits(H, kMaxField, Hour) || !Digits(M, kMaxField, Minute)) return false;
  TDateTime Time = 0;
  if (!TryEncodeTime(Hour, Minute, 0, 0, Time)) return false;
  uint16_t Year = 0, NowMonth = 0, NowDay = 0;
  DecodeDate(Now, Year, NowMonth, NowDay);
  TDateTime Date = 0;
  if (!TryEncodeDate(Year, Month, D, Date)) {
    if (!TryEncodeDate(Year - 1, Month, D, Date)) return false;  // Feb 29
  } else if (Date > Now + 1.0) {
    if (!TryEncodeDate(Year - 1, Month, D, Date)) return false;
  }
  Out = Date + Time;
  return true;
}

bool ParseUnix(const std::string& Line, TDateTime Now, TFTPListRec& Rec) {
  const std::vector<TToken> T = Tokens(Line, 12);
  if (T.size() < 5) return false;
  const std::string Mode = Line.substr(T[0].Start, T[0].End - T[0].Start);
  if (!IsUnixMode(Mode)) return false;
  auto Text = [&](size_t I) { return Line.substr(T[I].Start, T[I].End - T[I].Start); };
  for (size_t M = 2; M + 2 < T.size(); ++M) {
    const int32_t Month = MonthNumber(Text(M));
    int64_t Size = 0;
    if (Month == 0 || !Digits(Text(M - 1), std::numeric_limits<int64_t>::max(), Size)) continue;
    TDateTime When = 0;
    if (!UnixDate(Month, Text(M + 1), Text(M + 2), Now, When)) continue;
    // The name is everything after the one blank behind the time or year.
    const size_t NameStart = T[M + 2].End + 1;
    if (NameStart >= Line.size()) return false;
    std::string Name = Line.substr(NameStart);
    Rec = TFTPListRec{};
    Rec.FileSize = Size;
    Rec.FileTime = When;
    Rec.Directory = Mode[0] == 'd' || Mode[0] == 'D';
    if (Mode[0] == 'l') {
      const size_t Arrow = Name.find(" -> ");
      if (Arrow != std::string::npos) {
        Rec.LinkTarget = Name.substr(Arrow + 4);
        Name.erase(Arrow);
      }
      if (Rec.LinkTarget.empty()) Rec.LinkTarget = "?";
    }
    Rec.FileName = Name;
    return !Name.empty();
  }
  return false;
}

// "MM-DD-YY[YY]  HH:MM[AM|PM]  <DIR>|size  name".
bool ParseDos(const std::string& Line, TFTPListRec& Rec) {
  const std::vector<TToken> T = Tokens(Line, 3);
  if (T.size() < 3) return false;
  auto Text = [&](size_t I) { return Line.substr(T[I].Start, T[I].End - T[I].Start); };
  const std::string Date = Text(0);
  std::string Time = Text(1);
  const std::string What = Text(2);
  if (Date.size() < 8 || Date[2] != '-' || Date[5] != '-') return false;
  const std::string Mo = Date.substr(0, 2), Da = Date.substr(3, 2), Ye = Date.substr(6);
  int32_t Month = 0, Day = 0, Year = 0;
  if (!Digits(Mo, kMaxField, Month) || !Digits(Da, kMaxField, Day) || (Ye.size() != 2 && Ye.size() != 4) ||
      !Digits(Ye, kMaxField, Year))
    return false;
  if (Ye.size() == 2) Year += Year < 70 ? 2000 : 1900;
  bool Pm = false, Am = false;
  if (Time.size() > 2) {
    const std::string Suffix = Time.substr(Time.size() - 2);
    Pm = Suffix == "PM" || Suffix == "pm";
    Am = Suffix == "AM" || Suffix == "am";
    if (Pm || Am) Time.erase(Time.size() - 2);
  }
  const size_t Colon = Time.find(':');
  if (Colon == std::string::npos) return false;
  const std::string H = Time.substr(0, Colon), M = Time.substr(Colon + 1);
  int32_t Hour = 0, Minute = 0;
  if (!Digits(H, kMaxField, Hour) || !Digits(M, kMaxField, Minute)) return false;
  if (Pm && Hour < 12) Hour += 12;
  if (Am && Hour == 12) Hour = 0;
  TDateTime D = 0, Tm = 0;
  if (!TryEncodeDate(Year, Month, Day, D) || !TryEncodeTime(Hour, Minute, 0, 0, Tm))
    return false;
  Rec = TFTPListRec{};
  Rec.FileTime = D + Tm;
  if (What == "<DIR>") {
    Rec.Directory = true;
  } else if (int64_t Size = 0; Digits(What, std::numeric_limits<int64_t>::max(), Size)) {
    Rec.FileSize = Size;
  } else {
    return false;
  }
  size_t NameStart = T[2].End;
  while (NameStart < Line.size() && Line[NameStart] == ' ') ++NameStart;
  if (NameStart >= Line.size()) return false;
  Rec.FileName = Line.substr(NameStart);
  return true;
}

std::string Lower(std::string S) {
  for (char& C : S) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return S;
}

// "YYYYMMDDHHMMSS" with an optional "." and fraction digits, UTC; the
// fraction is dropped.
bool MachineTime(const std::string& Text, TDateTime& Out) {
  if (Text.size() < 14 || (Text.size() > 14 && (Text[14] != '.' || Text.size() == 15))) return false;
  for (size_t I = 0; I < Text.size(); ++I)
    if (I != 14 && !std::isdigit(static_cast<unsigned char>(Text[I]))) return false;
  auto Field = [&](size_t At, size_t Width) { return std::stoi(Text.substr(At, Width)); };
  TDateTime Date = 0, Time = 0;
  if (!TryEncodeDate(Field(0, 4), Field(4, 2), Field(6, 2), Date) ||
      !TryEncodeTime(Field(8, 2), Field(10, 2), Field(12, 2), 0, Time))
    return false;
  Out = Date + Time;
  return true;
}

bool IsTotalLine(const std::string& Line) {
  if (Line.compare(0, 6, "total ") != 0) return false;
  std::string Rest = Line.substr(6);
  while (!Rest.empty() && Rest.back() == ' ') Rest.pop_back();
  return IsNumber(Rest);
}

}  // namespace

bool TFTPList::ParseLine(const std::string& Line, TDateTime Now, TFTPListRec& Rec) {
  return ParseUnix(Line, Now, Rec) || ParseDos(Line, Rec);
}

bool TFTPList::ParseMachineLine(const std::string& Line, TFTPListRec& Rec, bool& Listed) {
  Listed = false;
  const size_t Blank = Line.find(' ');
  if (Blank == std::string::npos || Blank + 1 >= Line.size()) return false;
  const std::string Facts = Line.substr(0, Blank);
  if (!Facts.empty() && Facts.back() != ';') return false;
  std::string Type, Size, Modify;
  bool HasType = false, HasSize = false, HasModify = false;
  for (size_t Start = 0; Start < Facts.size();) {
    const size_t End = Facts.find(';', Start);
    const std::string Fact = Facts.substr(Start, End - Start);
    Start = End + 1;
    const size_t Equals = Fact.find('=');
    if (Equals == std::string::npos || Equals == 0) return false;
    const std::string Name = Lower(Fact.substr(0, Equals));
    const std::string Value = Fact.substr(Equals + 1);
    auto Take = [&](bool& Seen, std::string& Into) {
      if (Seen) return false;
      Seen = true;
      Into = Value;
      return true;
    };
    if (Name == "type" && !Take(HasType, Type)) return false;
    if (Name == "size" && !Take(HasSize, Size)) return false;
    if (Name == "modify" && !Take(HasModify, Modify)) return false;
  }
  if (!HasType || !HasModify) return false;
  TFTPListRec Out;
  Out.FileName = Line.substr(Blank + 1);
  if (!MachineTime(Modify, Out.FileTime)) return false;
  Out.TimeExact = true;
  const std::string Kind = Lower(Type);
  if (Kind == "cdir" || Kind == "pdir") return true;
  if (Kind == "dir") {
    Out.Directory = true;
  } else if (Kind.compare(0, 13, "os.unix=slink") == 0 || Kind.compare(0, 15, "os.unix=symlink") == 0) {
    const size_t Colon = Type.find(':');
    Out.LinkTarget = Colon == std::string::npos || Colon + 1 == Type.size() ? "?" : Type.substr(Colon + 1);
  } else if (Kind != "file") {
    return false;
  }
  if (HasSize && !Digits(Size, std::numeric_limits<int64_t>::max(), Out.FileSize)) return false;
  if (Kind == "file" && !HasSize) return false;
  Rec = std::move(Out);
  Listed = true;
  return true;
}

bool TFTPList::ParseMachineLines() {
  Items.clear();
  MissedFolders.clear();
  for (int32_t I = 0; I < Lines.Count(); ++I) {
    std::string Line = Lines.Strings(I);
    while (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (Line.empty()) continue;
    TFTPListRec Rec;
    bool Listed = false;
    if (!ParseMachineLine(Line, Rec, Listed)) {
      Items.clear();
      return false;
    }
    if (Listed) Items.push_back(std::move(Rec));
  }
  return true;
}

void TFTPList::ParseLines(bool Recursive) {
  Items.clear();
  MissedFolders.clear();
  const TDateTime Now = NowLocal();
  std::string Prefix;
  bool FolderHasEntries = true;
  bool SawDotEntry = false;
  std::vector<std::string> Empty;  // announced folders without entry lines
  auto EndFolder = [&] {
    if (!Prefix.empty() && !FolderHasEntries) Empty.push_back(Prefix.substr(0, Prefix.size() - 1));
  };
  for (int32_t I = 0; I < Lines.Count(); ++I) {
    std::string Line = Lines.Strings(I);
    while (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (Line.empty() || IsTotalLine(Line)) continue;
    TFTPListRec Rec;
    if (ParseLine(Line, Now, Rec)) {
      if (Rec.FileName == "." || Rec.FileName == "..") SawDotEntry = true;
      FolderHasEntries = true;
      Rec.FileName = Prefix + Rec.FileName;
      Items.push_back(std::move(Rec));
      continue;
    }
    if (Recursive && Line.back() == ':') {
      EndFolder();
      std::string Folder = Line.substr(0, Line.size() - 1);
      if (Folder.compare(0, 2, "./") == 0) Folder.erase(0, 2);
      if (Folder == ".") Folder.clear();
      Prefix = Folder.empty() ? std::string() : Folder + "/";
      FolderHasEntries = false;
    }
  }
  EndFolder();
  // Without any "." or ".." entry an empty folder and a folder left out look
  // the same: nothing is taken as missed then.
  if (SawDotEntry) MissedFolders = std::move(Empty);
}

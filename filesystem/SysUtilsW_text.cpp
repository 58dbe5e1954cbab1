// The text side of the wide-name file layer: path splitting, the 8-bit code
// page conversions, comparisons and small compatibility routines. Nothing
// here touches the disk.
#include "filesystem/SysUtilsW.h"
#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_encodings.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_urltext.h"

namespace {

// ---- Code pages --------------------------------------------------------------

// Mac Roman 0x80..0xFF.
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

// A code page: bytes below Start are ASCII, Start..Start+Count-1 come from
// High, the rest keep their Latin-1 value.
struct CodePage {
  const char16_t* High;
  unsigned Start;
  unsigned Count;
};
const CodePage kCp1252{Cp1252HighChars, 0x80, 32};
constexpr CodePage kMacRoman{kMacRomanHigh, 0x80, 128};

char16_t FromCodePage(unsigned char B, const CodePage& Page) {
  return (B >= Page.Start && B < Page.Start + Page.Count) ? Page.High[B - Page.Start] : B;
}

// The input up to its first zero byte (the conversions read zero-terminated
// text).
std::string CutAtZero(const std::string& Text) { return Text.substr(0, Text.find('\0')); }

// Both code pages lie in the Basic Multilingual Plane, so one UTF-16 unit
// per byte.
std::string CodePageToUtf8(const std::string& Text, const CodePage& Page) {
  WideString Wide;
  for (unsigned char B : CutAtZero(Text)) Wide += static_cast<WideChar>(FromCodePage(B, Page));
  return WideToUtf8(Wide);
}

// False when a character has no byte in the code page or the input is not
// UTF-8 (an invalid sequence does not survive the round trip through UTF-16).
bool Utf8ToCodePage(const std::string& Text, const CodePage& Page, std::string& Out) {
  const std::string In = CutAtZero(Text);
  const WideString Wide = Utf8ToWide(In);
  if (WideToUtf8(Wide) != In) return false;
  Out.clear();
  for (WideChar C : Wide) {
    int Found = -1;
    for (unsigned B = 0; B < 256 && Found < 0; ++B)
      if (FromCodePage(static_cast<unsigned char>(B), Page) == C) Found = static_cast<int>(B);
    if (Found < 0) return false;
    Out += static_cast<char>(Found);
  }
  return true;
}

// The failed input goes to the thread's run log (when open) and its own
// thread log (when in use); write errors of the logs are ignored.
void NoteConversionError(const char* Routine, const std::string& Text) {
  const std::string Line = std::string("String conversion error (") + Routine + "):" + Text;
  if (RunLogOpen()) RunLog().WriteLn(Line);
  if (EnsureThreadLogFile()) ThreadLogContext.ProtocolLog.WriteLn(Line);
}

}  // namespace

// ---------------------------------------------------------------------------
// Path splitting

int32_t LastDelimiterW(const WideString& Delimiters, const WideString& Text) {
  // UTF-16 has no trail units that could pose as "/" or ".", so a plain
  // backward scan is exact; a character 0 never matches.
  for (size_t K = Text.size(); K-- > 0;) {
    const WideChar C = Text[K];
    if (C != 0 && Delimiters.find(C) != WideString::npos) return static_cast<int32_t>(K + 1);
  }
  return 0;
}

WideString ExtractFilePathW(const WideString& Path) {
  if (IsRemotePath(Path)) return ExtractURLFolderPartW(Path);
  const int32_t I = LastDelimiterW(u"/", Path);
  // No "/" at all: no folder part (also for one-character names).
  return I > 0 ? Path.substr(0, static_cast<size_t>(I)) : WideString();
}

WideString ExtractFileDirW(const WideString& Path) {
  int32_t I = LastDelimiterW(u"/", Path);
  if (I > 1 && Path[I - 1] == u'/' && Path[I - 2] != u'/') --I;
  return Path.substr(0, static_cast<size_t>(I));
}

WideString ExtractFileDriveW(const WideString& Path) {
  if (IsRemotePath(Path)) return u"/";
  if (Path.size() >= 9 && SameTextPrefixW(Path, u"/VOLUMES/", 9)) {
    const size_t Next = Path.find(u'/', 9);
    return Next == WideString::npos ? Path : Path.substr(0, Next);
  }
  const size_t Colon = Path.find(u":/");
  if (Colon != WideString::npos && Path.find(u'/') == Colon + 1) return Path.substr(0, Colon + 1);
  return u"/";
}

WideString ExtractFileNameW(const WideString& Path) {
  if (IsRemotePath(Path)) return ExtractURLLastPartW(Path);
  return Path.substr(static_cast<size_t>(LastDelimiterW(u"/", Path)));
}

WideString ExtractFileExtW(const WideString& Path) {
  if (IsRemotePath(Path)) return ExtractURLFileExtW(Path);
  const int32_t I = LastDelimiterW(u"./", Path);
  if (I > 0 && Path[I - 1] == u'.') return Path.substr(static_cast<size_t>(I - 1));
  return {};
}

WideString ChangeFileExtW(const WideString& Path, const WideString& Extension) {
  int32_t I = LastDelimiterW(u"./", Path);
  if (I == 0 || Path[I - 1] != u'.') I = static_cast<int32_t>(Path.size()) + 1;
  return Path.substr(0, static_cast<size_t>(I - 1)) + Extension;
}

const WideChar* StrScanW(const WideChar* Text, WideChar C) {
  if (!Text) return nullptr;
  for (; *Text; ++Text)
    if (*Text == C) return Text;
  return C == 0 ? Text : nullptr;
}

// ---------------------------------------------------------------------------
// Normalisation and conversions

WideString FileNameToMacForm(const WideString& Text) { return DecomposeWide(Text); }

WideString HFSUniStr255ToWide(uint16_t Length, const WideChar* Units) {
  if (Length > 255) throw SoftException("HFSUniStr255ToWide: length " + std::to_string(Length) + " above 255");
  if (Length == 0 || Units == nullptr) return {};
  return WideString(Units, Length);
}

std::string WideToUTF8(const WideString& Text) { return WideToUtf8(Text); }
std::string WideToAnsi(const WideString& Text) { return WideToUtf8(Text); }

std::string Ansi2Utf8(const std::string& Text) {
  return Cp1252ToUtf8(CutAtZero(Text));
}

std::string Utf8ToAnsi(const std::string& Text) {
  std::string Out;
  if (Utf8ToCodePage(Text, kCp1252, Out)) return Out;
  NoteConversionError("Utf8ToAnsi", Text);
  return Text;
}

std::string MacRomanToUtf8(const std::string& Text) { return CodePageToUtf8(Text, kMacRoman); }

std::string Utf8ToMacRoman(const std::string& Text) {
  std::string Out;
  return Utf8ToCodePage(Text, kMacRoman, Out) ? Out : Text;
}

// ---------------------------------------------------------------------------
// Comparison

int32_t CompareStrW(const WideString& A, const WideString& B) { return CompareStrW(A.c_str(), B.c_str()); }
int32_t CompareTextNoCaseW(const WideString& A, const WideString& B) {
  return CompareTextZW(A.c_str(), B.c_str());
}
bool SameStrW(const WideString& A, const WideString& B) { return CompareStrW(A, B) == 0; }
int32_t StrCompW(const WideChar* A, const WideChar* B) { return CompareStrW(A, B); }
int32_t StrICompW(const WideChar* A, const WideChar* B) { return CompareTextZW(A, B); }
bool StrSameW(const WideChar* A, const WideChar* B) { return CompareStrW(A, B) == 0; }
bool StrSameTextW(const WideChar* A, const WideChar* B) { return CompareTextZW(A, B) == 0; }
int32_t CompareLatin1CharNoCase(WideChar A, WideChar B) { return CompareWideCharNoCase(A, B); }

int32_t CompareAnsiW(const WideChar* A, const WideChar* B, uint32_t Flags) {
  std::string SA = A ? WideToUtf8(A) : std::string();
  std::string SB = B ? WideToUtf8(B) : std::string();
  if (Flags & 1) {
    for (char& C : SA) if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 32);
    for (char& C : SB) if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 32);
  }
  const int R = SA.compare(SB);
  return R < 0 ? -1 : R > 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Small routines

WideString TrimW(const WideString& Text) { return TrimWhiteW(Text); }

namespace {
std::atomic<MessageBoxHandler> gMessageBoxHandler{nullptr};
}

void SetMessageBoxHandler(MessageBoxHandler Handler) { gMessageBoxHandler.store(Handler); }

int32_t MessageBoxW(void*, const WideString& Text, const WideString& Caption, uint32_t Flags) {
  const MessageBoxHandler Handler = gMessageBoxHandler.load();
  if (!Handler) return 1;  // no window system: the OK answer
  return Handler(WideToUtf8(Text), WideToUtf8(Caption), Flags);
}

size_t StrLenW(const WideChar* Text) {
  size_t N = 0;
  if (Text)
    while (Text[N]) ++N;
  return N;
}

WideChar* StrPLCopyW(WideChar* Dest, const WideString& Source, size_t MaxLen) {
  const size_t N = Source.size() < MaxLen ? Source.size() : MaxLen;
  for (size_t K = 0; K < N; ++K) Dest[K] = Source[K];
  Dest[N] = 0;
  return Dest;
}

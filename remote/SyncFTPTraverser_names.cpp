// The remote name encoding of tNxFTPFolderTraverse: the character
// replacements and the server's character set (UTF-8, Windows Latin-1 or
// Mac Roman), both ways.
#include "filesystem/SysUtilsW.h"
#include "foundation/NxAnsiStringUtils_encodings.h"
#include "foundation/NxAnsiStringUtils_search.h"
#include "foundation/NxGlobal.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/net/blcksock.h"

namespace {

constexpr int32_t kNamesUTF8 = 0x0001;
constexpr int32_t kConversionOn = 0x0010;
constexpr int32_t kColonReplacement = 0x0020;
constexpr int32_t kNamesLatin1 = 0x0080;
constexpr int32_t kCustomReplacements = 0x0100;

// The local forms of ":" and "*" on the server.
constexpr char16_t kDivisionSign[] = u"\u00F7";
constexpr char16_t kMultiplicationSign[] = u"\u00D7";

}  // namespace

std::string tNxFTPFolderTraverse::EncodeRemoteName(const WideString& Name) const {
  const int32_t Flags = Settings.Flags;
  WideString N = Name;
  if (Flags & kConversionOn) {
    if (Flags & kColonReplacement) {
      ReplaceAllW(N, kDivisionSign, u":");
      ReplaceAllW(N, kMultiplicationSign, u"*");
    }
    if ((Flags & kCustomReplacements) && CustomReplacements) {
      const std::vector<WideString>& L = *CustomReplacements;
      for (size_t I = 0; I + 1 < L.size(); I += 2) ReplaceAllW(N, L[I], L[I + 1]);
    }
  }
  std::string Result;
  if (Flags & kNamesLatin1) {
    Result = Utf8ToAnsi(WideToUtf8(N));
  } else if ((Flags & kNamesUTF8) || (BackEnd && BackEnd->AlwaysUTF8Names())) {
    Result = WideToUtf8(N);
  } else {
    Result = Utf8ToMacRoman(WideToUtf8(DecomposeWide(N)));
    if (Result.find('?') != std::string::npos && N.find(u'?') == WideString::npos) Result = WideToUtf8(N);
  }
  if (Result.empty() && !N.empty()) Result = WideToLatin1(N);
  return Result;
}

WideString tNxFTPFolderTraverse::DecodeRemoteName(const std::string& Name) const {
  const int32_t Flags = Settings.Flags;
  WideString Result;
  if (Flags & kNamesLatin1) {
    Result = Utf8ToWide(Ansi2Utf8(Name));
  } else if ((Flags & kNamesUTF8) || (BackEnd && BackEnd->AlwaysUTF8Names())) {
    // Bytes that are no valid UTF-8 are taken as Mac Roman.
    Result = DiffersAsUTF8(Name) ? Utf8ToWide(MacRomanToUtf8(Name)) : Utf8ToWide(Name);
    const bool Log = EnsureThreadLogFile();
    if (Log) TBlockSocket::LogText("Decoding " + Name + " -> " + WideToUtf8(Result));
    Result = PrecomposeWide(Result);
    if (Log) TBlockSocket::LogText("Normalized for Tarv -> " + WideToUtf8(Result));
  } else {
    Result = PrecomposeWide(Utf8ToWide(MacRomanToUtf8(Name)));
  }
  if (Result.empty() && !Name.empty()) Result = Latin1ToWide(Name);
  return RestoreReplacedCharacters(Result);
}

WideString tNxFTPFolderTraverse::RestoreReplacedCharacters(const WideString& Name) const {
  const int32_t Flags = Settings.Flags;
  WideString Result = Name;
  if (!(Flags & kConversionOn)) return Result;
  if (Flags & kColonReplacement) {
    ReplaceAllW(Result, u":", kDivisionSign);
    ReplaceAllW(Result, u"*", kMultiplicationSign);
  }
  if ((Flags & kCustomReplacements) && CustomReplacements) {
    const std::vector<WideString>& L = *CustomReplacements;
    for (size_t I = 0; I + 1 < L.size(); I += 2) ReplaceAllW(Result, L[I + 1], L[I]);
  }
  return Result;
}

bool tNxFTPFolderTraverse::AcceptServedName(const WideString& Name) const {
  // Checked last, after every decoding and replacement, which can yield "/".
  // Blanks around a name are its own (" lead space" is a file of its own),
  // but " .." or ". " is taken for a dot entry a server padded, never for
  // a name: it is left out as well.
  const size_t First = Name.find_first_not_of(u' ');
  const WideString Bare =
      First == WideString::npos ? WideString() : Name.substr(First, Name.find_last_not_of(u' ') - First + 1);
  if (!Bare.empty() && Bare != u"." && Bare != u".." && Name.find(u'/') == WideString::npos &&
      Name.find(u'\0') == WideString::npos)
    return true;
  return TdmSyncFTP_Base::ReportUnsafeName(WideToUtf8(Name));
}

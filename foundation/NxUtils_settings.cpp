// Setting value encodings: the 160 escape of stored values, the 255 escape of
// keys and the X markers.
#include "foundation/NxUtils_settings.h"

#include "foundation/NxUtils_codes.h"
#include "foundation/UserIO.h"

namespace {
constexpr unsigned char ValueEscape = 160;
constexpr unsigned char NulMarker = 128;
}  // namespace

void EscapeSettingValue(std::string& Result, const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size() + 8);
  for (size_t I = 0; I < Text.size(); ++I) {
    const unsigned char B = static_cast<unsigned char>(Text[I]);
    const bool FinalSpace = B == ' ' && I + 1 == Text.size();
    if (B == 0) {
      Out.push_back(static_cast<char>(NulMarker));
    } else if (B < 32 || B == NulMarker || B == ValueEscape || FinalSpace) {
      Out.push_back(static_cast<char>(ValueEscape));
      Out.push_back(static_cast<char>(B + 32));
    } else {
      Out.push_back(static_cast<char>(B));
    }
  }
  Result = std::move(Out);
}

void UnescapeSettingValue(std::string& Result, const std::string& Value) {
  std::string Out;
  Out.reserve(Value.size());
  for (size_t I = 0; I < Value.size(); ++I) {
    const unsigned char B = static_cast<unsigned char>(Value[I]);
    if (B == NulMarker) {
      Out.push_back('\0');
    } else if (B == ValueEscape) {
      if (I + 1 < Value.size()) Out.push_back(static_cast<char>(static_cast<unsigned char>(Value[++I]) - 32));
    } else {
      Out.push_back(static_cast<char>(B));
    }
  }
  Result = std::move(Out);
}

void IniValueToWide(WideString& Result, const std::string& Value) {
  std::string Plain;
  UnescapeSettingValue(Plain, Value);
  Result = Utf8ToWide(Plain);
}

WideString IniValueToWide(const std::string& Value) {
  WideString Result;
  IniValueToWide(Result, Value);
  return Result;
}

void WideToIniValue(std::string& Result, const WideString& Text, int32_t) {
  EscapeSettingValue(Result, WideToUtf8(Text));
  if (IniValueToWide(Result) != Text) UserMessage("WideString for INI conversion error");
}

std::string WideToIniValue(const WideString& Text) {
  std::string Result;
  WideToIniValue(Result, Text);
  return Result;
}

void EncodeIniKey(std::string& Result, const WideString& Text) {
  Result = EscapeKeyChars8(WideToUtf8(Text));
}

std::string EncodeIniKey(const WideString& Text) {
  std::string Result;
  EncodeIniKey(Result, Text);
  return Result;
}

void DecodeIniKey(WideString& Result, const std::string& Key) {
  std::string Out;
  Out.reserve(Key.size());
  size_t I = 0;
  // The last byte is never the start of a pair.
  for (; I + 1 < Key.size(); ++I) {
    if (Key[I] != '\xFF') {
      Out.push_back(Key[I]);
      continue;
    }
    const char Next = Key[I + 1];
    if (Next == '\xFE') {
      Out.push_back('=');
      ++I;
    } else if (Next == '\xFF') {
      Out.push_back('\xFF');
      ++I;
    } else {
      Out.push_back('=');
    }
  }
  if (I < Key.size()) Out.push_back(Key[I]);
  Result = Utf8ToWideReplacing(Out);
}

WideString DecodeIniKey(const std::string& Key) {
  WideString Result;
  DecodeIniKey(Result, Key);
  return Result;
}

void AddXMarkers(std::string& Result, const std::string& Text) { Result = "X" + Text + "X"; }

void StripXMarkers(std::string& Result, const std::string& Value) {
  if (Value.size() >= 2 && Value.front() == 'X' && Value.back() == 'X')
    Result = Value.substr(1, Value.size() - 2);
  else
    Result = Value;
}

void FitWideNameForStorage(WideString&) {}

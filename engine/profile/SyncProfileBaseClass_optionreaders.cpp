// The quick readers of a stored option string: single values read from their
// positions without loading a profile. They never read outside the string.
#include <cmath>
#include <string_view>

#include "engine/profile/SyncProfileBaseClass.h"
#include "engine/profile/SyncProfileBaseClass_optionfields.h"
#include "engine/profile/SyncProfileBaseClass_optionstring.h"
#include "filesystem/SyncFileStuff_services.h"
#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_codes.h"
#include "foundation/NxUtils_datetexts.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"

std::atomic<int32_t> GlobalSettings{0};

namespace {

// A date-time counts as present only after 2003-05-09.
constexpr TDateTime PresentAfter = 37750.0;

uint8_t Ch(const std::string& S, int32_t Pos) { return OptionStringReader{S}.C(Pos); }
bool Yes(const std::string& S, int32_t Pos) { return OptionStringReader{S}.Y(Pos); }
std::string Part(const std::string& S, int32_t Pos, int32_t Width) { return OptionStringReader{S}.Part(Pos, Width); }
uint8_t Version(const std::string& S) { return Ch(S, OptionStringVersionPos); }

WideString GetPath(const std::string& S, int32_t Pos) {
  if (S.size() < static_cast<size_t>(Pos + 254)) return WideString();
  const std::string Raw = Part(S, Pos, 255);
  WideString Path;
  if (Version(S) >= '!') {
    Path = IniValueToWide(TrimWhite(Raw));
  } else {
    Path = TrimWhiteW(Utf8ToWideReplacing(Raw));
  }
  WideString Result;
  DecodeStoredCredentials(Result, Path);
  return Result;
}

bool Present(TDateTime D) { return D > PresentAfter; }

}  // namespace

bool IsReadableOptionString(const std::string& Text) {
  if (Text.size() < 1067) return false;
  if (Text.size() >= static_cast<size_t>(OptionStringVersionPos)) return true;
  for (const char C : Text)
    if (C != '\0' && static_cast<uint8_t>(C) < 32) return false;
  for (const int32_t Pos : {1021, 1022, 1024, 1025, 1066}) {
    const char C = Text[static_cast<size_t>(Pos - 1)];
    if (std::string_view("JNYjny10").find(C) == std::string_view::npos) return false;
  }
  // Days, hours and minutes: a right-aligned decimal or blanks.
  for (const int32_t Pos : {1046, 1050, 1054}) {
    const std::string_view Field(Text.data() + Pos - 1, 4);
    const size_t Digits = Field.find_first_not_of(' ');
    if (Digits != std::string_view::npos &&
        Field.find_first_not_of("0123456789", Digits) != std::string_view::npos)
      return false;
  }
  return true;
}

WideString OptStrGetLeftPath(const std::string& S) { return GetPath(S, 1); }
WideString OptStrGetRightPath(const std::string& S) { return GetPath(S, 256); }

void OptStrGetDirections(const std::string& S, bool& LeftToRight, bool& RightToLeft) {
  LeftToRight = Yes(S, 1069);
  RightToLeft = Yes(S, 1068);
}

bool OptStrGetScheduled(const std::string& S) { return Yes(S, 1024); }

bool OptStrIsDisabled(const std::string& S) {
  if (Version(S) <= '@') return false;
  return (Ch(S, 1070) & 4) != 0;
}

bool OptStrExactMirrorDeletes(const std::string& S) {
  const uint8_t C = Ch(S, 1072);
  return C == 'D' || C == 'J';
}

TDateTime OptStrGetLastRun(const std::string& S) {
  const std::string Text = TrimWhite(Part(S, 1088, 20));
  if (Text.empty()) return 0.0;
  try {
    // A number outside the dates of the years 1 to 9999 is no time of a
    // run (and would not fit its field when the profile is saved again):
    // never run.
    const double V = StrToFloatAnyDecimal(Text);
    return std::isfinite(V) && V >= -693593.0 && V < 2958466.0 ? V : 0.0;
  } catch (const std::exception&) {
  }
  try {
    return StrToDateTimeSafe(Text);
  } catch (const std::exception&) {
  }
  return 0.0;
}

TDateTime OptStrGetNextRun(const std::string& S) {
  if (S.size() < 1067) return 0.0;
  if (Version(S) >= ' ') return DecodeCompactDateTime(Part(S, 1026, 5), false);
  const std::string D = Part(S, 1026, 10);
  std::string T = Part(S, 1036, 10);
  try {
    return StrToDateSafe(D) + StrToTimeSafe(T);
  } catch (const std::exception&) {
  }
  if (T.size() == 10) {
    if (T[9] == 'A' || T[9] == 'P') {
      T += "M";
    } else if ((T[8] == 'a' || T[8] == 'p') && T[9] == '.') {
      T += "m.";
    } else if (T[9] == 'a' || T[9] == 'p') {
      T += ".m.";
    }
  }
  try {
    return StrToDateSafe(D) + StrToTimeSafe(T);
  } catch (const std::exception&) {
  }
  return std::floor(NowLocal()) + 1.0;
}

TDateTime OptStrGetLastSuccess(const std::string& S) {
  if (S.size() < 1253) return 0.0;
  return DecodeCompactDateTime(Part(S, 1249, 5), false);
}

bool OptStrRunsAutomatically(const std::string& S) {
  if (S.size() < 1360) return false;
  if (OptStrGetScheduled(S)) return true;
  const uint8_t C = Ch(S, 1360);
  bool Result = (C == 'J' || C == 'N') ? Yes(S, 1360) : (C & 3) != 0;
  if (!Result && Version(S) >= '?') Result = (Ch(S, 1256) & 3) != 0;
  return Result;
}

bool OptStrRunsUponShutdown(const std::string& S) {
  if (S.size() < 1360 || OptStrIsDisabled(S)) return false;
  const uint8_t C = Ch(S, 1360);
  if (Version(S) >= ':') return (C & 1) != 0;
  if (C == 'J') return true;
  if (C == 'N') return false;
  return (C & 1) != 0;
}

bool OptStrRunsUponStartup(const std::string& S) {
  if (S.size() < 1360 || OptStrIsDisabled(S)) return false;
  return Version(S) >= ':' && (Ch(S, 1360) & 2) != 0;
}

bool OptStrIsRealtime(const std::string& S) {
  if (S.size() < 1256) return false;
  const uint8_t V = Version(S);
  if (V < ';' || (Ch(S, 1256) & 2) == 0) return false;
  return V >= '?' || OptStrGetScheduled(S);
}

std::string OptStrLastRunText(const std::string& S, bool Html) {
  const TDateTime Last = OptStrGetLastRun(S);
  if (!Present(Last)) return std::string();
  try {
    return NextRunTimeToText(false, Html, Last, false);
  } catch (const std::exception&) {
    return std::string();
  }
}

std::string OptStrNextRunText(const std::string& S, bool Html) {
  if (!OptStrRunsAutomatically(S)) return std::string();
  const TDateTime Next = OptStrGetNextRun(S);
  if (!Present(Next)) return std::string();
  try {
    return NextRunTimeToText(IsUsingSchedulerProgram(), Html, Next, true);
  } catch (const std::exception&) {
    return std::string();
  }
}

WideString OptStrLastResultText(const std::string& S, const WideString& Name) {
  if (!Present(OptStrGetLastRun(S))) return WideString();
  return Utf8ToWideReplacing(ReadSettingsText("rep_" + EncodeIniKey(Name), "Reports"));
}

std::string OptStrLastSuccessText(const std::string& S) {
  const TDateTime Success = OptStrGetLastSuccess(S);
  if (!Present(Success) || std::floor(Success) == std::floor(OptStrGetLastRun(S))) return std::string();
  try {
    return "Last Success: " + FormatDateTime("ddddd", Success);
  } catch (const std::exception&) {
    return std::string();
  }
}

bool OptStrOldZipEncodedPartial(const std::string& S) {
  if (S.size() < 1792) return false;
  return Version(S) <= 'P' && Yes(S, 1792) && Ch(S, 1791) == 'J' && Yes(S, 712);
}

bool OptStrOldEncryptedResume(const std::string& S) {
  if (S.size() < 1793 || Version(S) >= 'U') return false;
  const uint8_t Digit = Ch(S, 1793);
  if (!(Digit >= '1' && Digit <= '9')) return false;
  const int32_t Flags = static_cast<int32_t>(Ch(S, 1175)) - 65;
  if (Flags < 0 || (Flags & 32) == 0) return false;
  const uint8_t Protocol = Ch(S, 1009);
  if (Protocol >= 128 && Protocol <= 131) return true;
  return !IsRemotePath(OptStrGetRightPath(S));
}

// Size texts and the size parser, mask lists, next-run markers and small
// predicates.
#include "filesystem/SyncFileStuff_sizes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <exception>

#include "filesystem/SyncFileStuff_services.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_winapi.h"

bool IsSpecialNextRunTime(TDateTime NextRun) {
  return NextRun == kNextRunWaitingForAvailability || NextRun == kNextRunMonitoringFolders ||
         NextRun == kNextRunWaitingForLogOn || NextRun == kNextRunWaitingForLogOff;
}

bool IsAvailabilityOrMonitoringTime(TDateTime NextRun) {
  return NextRun == kNextRunWaitingForAvailability || NextRun == kNextRunMonitoringFolders;
}

bool NeedsURLEncoding(const std::string& Text) {
  return Text.find_first_of(" #<>") != std::string::npos;
}

// ---------------------------------------------------------------------------
// Size texts

namespace {

// The grouped five-place number of a value X: X as a whole number (rounded
// as the foundation's grouped formatter rounds X / 1000 with 3 decimals),
// the thousands separator between every group of three digits, right-aligned
// in five places. The formatter alone separates only the last group where
// "," separates thousands ("5242,880" for 5,242,880 kB), so its digits are
// grouped again here.
std::string GroupedNumber(double X) {
  const std::string Text = FloatToGroupedStr(X / 1000.0, 5, 3);
  const char Separator = DefaultFormatSettings().ThousandSeparator;
  std::string Digits;
  for (const char C : Text) {
    if (C >= '0' && C <= '9')
      Digits += C;
    else if (C != Separator && C != ' ')
      return Text;  // not a plain grouped number: shown as the formatter made it
  }
  if (Digits.empty()) return Text;
  std::string Grouped;
  for (size_t I = 0; I < Digits.size(); ++I) {
    if (I > 0 && (Digits.size() - I) % 3 == 0) Grouped += Separator;
    Grouped += Digits[I];
  }
  return Grouped.size() < 5 ? std::string(5 - Grouped.size(), ' ') + Grouped : Grouped;
}

std::string TrimBlanks(const std::string& S) {
  const size_t B = S.find_first_not_of(' ');
  if (B == std::string::npos) return std::string();
  return S.substr(B, S.find_last_not_of(' ') - B + 1);
}

std::string UnknownSizeText() { return " " + WideToUtf8(txtUnknown()) + " "; }

// The value of a unit as a double; a unit that was never set counts as 1.
double Unit(int64_t Value) { return Value > 0 ? static_cast<double>(Value) : 1.0; }

// The largest unit Magnitude reaches, kB at the least.
double PickUnit(double Magnitude, const char*& UnitName) {
  if (Magnitude >= Unit(SizeUnitTB)) {
    UnitName = "TB";
    return Unit(SizeUnitTB);
  }
  if (Magnitude >= Unit(SizeUnitGB)) {
    UnitName = "GB";
    return Unit(SizeUnitGB);
  }
  if (Magnitude >= Unit(SizeUnitMB)) {
    UnitName = "MB";
    return Unit(SizeUnitMB);
  }
  UnitName = "kB";
  return Unit(SizeUnitKB);
}

}  // namespace

std::string SizeToTextOrUnknown(int64_t Size, bool ShowBytes, int32_t Mode) {
  if (Size < 0) return UnknownSizeText();
  try {
    const uint64_t U = static_cast<uint64_t>(Size);
    std::string Text;
    // The whole size serves where only its lower 32 bits once did: a file of
    // 4 GB or more shown in kB or bytes keeps its real value.
    const double Whole = static_cast<double>(U);
    if (Mode >= 2 || (Mode < 0 && Whole >= 1000000.0 * Unit(SizeUnitKB))) {
      const double G = Whole / Unit(SizeUnitGB);
      if (Mode == 3 || (Mode < 0 && G >= 9.99))
        Text = GroupedNumber(G) + " GB";
      else
        Text = GroupedNumber(G * Unit(SizeUnitKB)) + " MB";
    } else if (Mode == 1 || (Mode < 0 && Whole >= 1000000.0)) {
      Text = GroupedNumber(Whole / Unit(SizeUnitKB)) + " kB";
    } else {
      Text = GroupedNumber(Whole) + (ShowBytes ? " Bytes" : "     ");
    }
    if (Text.compare(0, 2, "0.") == 0) Text.erase(0, 2);
    while (!Text.empty() && Text[0] == '0' && TrimBlanks(Text).size() > 1) Text.erase(0, 1);
    return Text;
  } catch (const std::exception&) {
    return std::string();
  }
}

std::string SizeToText(int64_t Size, const std::string& Separator) {
  // The magnitude is taken unsigned so that the most negative size works too.
  const uint64_t Magnitude = Size < 0 ? 0 - static_cast<uint64_t>(Size) : static_cast<uint64_t>(Size);
  const double M = static_cast<double>(Magnitude);
  // Less than a kilobyte is told in bytes: "0.0 kB" would hide a small file.
  if (M < Unit(SizeUnitKB)) return (Size < 0 ? "-" : "") + std::to_string(Magnitude) + Separator + "Bytes";
  const char* UnitName = "kB";
  const double U = PickUnit(M, UnitName);
  // One string, built in place (a copy's log line has one).
  std::string Text = FloatToStrLocal(M / U, 0, 1);
  if (Size < 0) Text.insert(Text.begin(), '-');
  return Text.append(Separator).append(UnitName);
}

std::string SizeToTextRounded(int64_t Size, const std::string& Separator) {
  const double S = static_cast<double>(Size);
  if (Size >= 0 && S < Unit(SizeUnitKB)) return std::to_string(Size) + Separator + "Bytes";
  const char* UnitName = "kB";
  const double U = PickUnit(S, UnitName);
  return FloatToStrLocal(S / U, 0, 0) + Separator + UnitName;
}

std::string SizeLabelText(int64_t Size, bool Whole) {
  return Whole ? SizeToTextRounded(Size, " ") : SizeToText(Size, " ");
}

std::string SizeToCompactText(int64_t Size, int32_t Mode) {
  std::string Text = TrimBlanks(SizeToTextOrUnknown(Size, false, Mode));
  const size_t B = Text.find('B');
  if (B != std::string::npos) Text.erase(B, 1);
  return Text;
}

std::string SizeToTextWithBytes(int64_t Size) {
  std::string Text = TrimBlanks(SizeToTextOrUnknown(Size, false, -1));
  if (Text.find('B') == std::string::npos) Text += " Bytes";
  return Text;
}

int64_t SizeTextToBytes(const std::string& Text, int64_t Default) {
  std::string T = UpperCaseStr(TrimBlanks(Text));
  // A byte count written with its word ("512 Bytes", as SizeToTextWithBytes
  // shows it) is plain bytes; without this the "T" of "BYTES" would read as
  // terabytes.
  for (const char* Word : {"BYTES", "BYTE"}) {
    const std::string W = Word;
    if (T.size() >= W.size() && T.compare(T.size() - W.size(), W.size(), W) == 0) {
      T.erase(T.size() - W.size());
      break;
    }
  }
  double Multiplier = 1;
  for (const auto& [Letter, UnitValue] : {std::pair<char, int64_t>{'K', SizeUnitKB}, {'M', SizeUnitMB},
                                          {'G', SizeUnitGB}, {'T', SizeUnitTB}}) {
    const size_t P = T.find(Letter);
    if (P == std::string::npos) continue;
    Multiplier = static_cast<double>(UnitValue);
    T.erase(P, 10);
    break;
  }
  T = TrimBlanks(T);
  const char Thousands = DefaultFormatSettings().ThousandSeparator;
  if (Thousands != DefaultFormatSettings().DecimalSeparator) {
    for (size_t P = T.find(Thousands); P != std::string::npos; P = T.find(Thousands)) T.erase(P, 1);
  }
  if (T.empty()) return Default;
  double Value;
  try {
    Value = StrToFloatTrim(T);
  } catch (const std::exception&) {
    return Default;
  }
  const double Bytes = std::trunc(Value * Multiplier);
  // A number beyond the 64-bit range is no size either.
  if (!std::isfinite(Bytes) || Bytes >= 9.2233720368547758e18 || Bytes < -9.2233720368547758e18) return Default;
  return static_cast<int64_t>(Bytes);
}

// ---------------------------------------------------------------------------
// Mask lists

namespace {

bool IsMaskSeparator(WideChar C) { return C == u';' || C == u'\r' || C == u'\n'; }

// Without leading and trailing blanks and control characters.
WideString TrimMask(const WideString& S) {
  size_t B = 0, E = S.size();
  while (B < E && S[B] <= u' ') ++B;
  while (E > B && S[E - 1] <= u' ') --E;
  return S.substr(B, E - B);
}

bool SameMaskWord(const WideString& Mask, const char16_t* Word) { return CompareTextW(Mask, Word) == 0; }

// A path mask (in its PathMaskForm) against a path: both count from the
// base folder, so one leading "/" of either is left out; the common
// beginning is compared ignoring case; a mask used up where the path goes on
// into a folder ("/") names that folder; what remains goes to the wildcard
// matcher.
bool MatchesPathMask(const WideString& Path, const WideString& Mask) {
  const size_t PathStart = !Path.empty() && Path[0] == u'/' ? 1 : 0;
  const size_t MaskStart = !Mask.empty() && Mask[0] == u'/' ? 1 : 0;
  const WideString P = WideUpperCase(Path.substr(PathStart)), M = WideUpperCase(Mask.substr(MaskStart));
  size_t I = 0;
  while (I < P.size() && I < M.size() && P[I] == M[I]) ++I;
  if (I == M.size() && (I == P.size() || P[I] == u'/')) return true;
  return MatchesWideMask(Path.substr(PathStart + I), Mask.substr(MaskStart + I));
}

}  // namespace

bool IsPathMaskText(const WideString& Mask) { return Mask.find_first_of(u"/\\") != WideString::npos; }

WideString PathMaskForm(const WideString& Mask) {
  WideString Form;
  Form.reserve(Mask.size() + 1);
  if (Mask.empty() || (Mask[0] != u'/' && Mask[0] != u'\\')) Form.push_back(u'/');
  for (const WideChar C : Mask) Form.push_back(C == u'\\' ? u'/' : C);
  while (!Form.empty() && Form.back() == u'/') Form.pop_back();
  return Form;
}

bool MatchesMaskList(const WideString& FileName, const WideString& Path, const WideString& MaskList,
                     const WideString& DefaultMasks) {
  WideString Rest = TrimMask(MaskList);
  if (Rest.empty()) Rest = DefaultMasks;
  while (!Rest.empty()) {
    size_t Cut = 0;
    while (Cut < Rest.size() && !IsMaskSeparator(Rest[Cut])) ++Cut;
    WideString Mask = TrimMask(Rest.substr(0, Cut));
    Rest = Cut < Rest.size() ? Rest.substr(Cut + 1) : WideString();
    if (Mask.empty()) continue;
    if (SameMaskWord(Mask, u"(all)") || SameMaskWord(Mask, u"(alle)")) return true;
    if (SameMaskWord(Mask, u"(none)") || SameMaskWord(Mask, u"(keine)")) return false;
    if (IsPathMaskText(Mask) && !Path.empty()) {
      const WideString Form = PathMaskForm(Mask);
      if (!Form.empty() && MatchesPathMask(Path, Form)) return true;
      continue;
    }
    if (Mask[0] == u'.' && Mask.find_first_of(u"*?") == WideString::npos) Mask.insert(0, u"*");
    if (MatchesWideMask(FileName, Mask)) return true;
  }
  return false;
}

namespace {

bool ItemMatches(const TMaskListItem& Item, const WideString& Name, const WideString& Path) {
  const WideString& Text = Item.Mask && Item.Text.empty() ? Item.Mask->MaskText : Item.Text;
  const bool IsPathMask = Item.Mask ? Item.Mask->HasSlash : IsPathMaskText(Text);
  if (IsPathMask && !Path.empty()) return MatchesPathMask(Path, Text);
  return Item.Mask ? Item.Mask->Matches(Name) : MatchesWideMask(Name, Text);
}

// Text folded to ASCII lower case; false for a character outside ASCII (or 0).
bool FoldAscii(const char16_t* Text, size_t Length, std::string& Out) {
  Out.clear();
  for (size_t I = 0; I < Length; ++I) {
    const char16_t C = Text[I];
    if (C == 0 || C >= 0x80) return false;
    Out.push_back(static_cast<char>(C >= u'A' && C <= u'Z' ? C + 32 : C));
  }
  return true;
}

}  // namespace

bool MatchesMaskItems(const WideString& Name, const WideString& Path, const TMaskList* MaskItems,
                      int32_t& Value, bool Default) {
  Value = 0;
  if (MaskItems == nullptr || MaskItems->empty()) return Default;
  for (const TMaskListItem& Item : *MaskItems) {
    if (ItemMatches(Item, Name, Path)) {
      Value = Item.Mask ? Item.Mask->OwnerTag : 0;
      return true;
    }
  }
  return false;
}

TMaskMatcher::TMaskMatcher(const TMaskList& List) : list_(&List), size_(List.size()) {
  std::string Key;
  if (const TMaskObject* First = List.empty() ? nullptr : List.front().Mask.get();
      First != nullptr && !First->HasSlash && !First->MaskText.empty() &&
      First->MaskText.find_first_not_of(u'*') == WideString::npos)
    firstTakesAll_ = true;
  for (size_t I = 0; I < List.size(); ++I) {
    const TMaskObject* M = List[I].Mask.get();
    const WideString* T = M != nullptr ? &M->MaskText : nullptr;
    // Only a mask matched on the name alone, without sets, in ASCII: its
    // case-blind test is then a comparison of folded texts.
    const bool Simple = M != nullptr && !M->HasSlash && !M->HasBrackets && !T->empty() &&
                        FoldAscii(T->data(), T->size(), Key);
    const size_t Wild = Simple ? T->find_first_of(u"*?") : WideString::npos;
    if (Simple && !M->HasWildcards && Wild == WideString::npos) {
      whole_.emplace(Key, I);
    } else if (Simple && Wild == 0 && (*T)[0] == u'*' && T->find_first_of(u"*?", 1) == WideString::npos) {
      if (suffixes_.emplace(Key.substr(1), I).second) suffixLengths_.push_back(Key.size() - 1);
      if (Key.size() > 1) suffixEnds_.Add(static_cast<unsigned char>(Key.back()));
    } else if (Simple && Wild == T->size() - 1 && T->back() == u'*') {
      if (prefixes_.emplace(Key.substr(0, Key.size() - 1), I).second) prefixLengths_.push_back(Key.size() - 1);
      if (Key.size() > 1) prefixStarts_.Add(static_cast<unsigned char>(Key.front()));
    } else {
      // Each literal of the mask takes one character of the name that folds
      // to the same ASCII character: a name without it cannot match.
      TOther Other{I, Simple, {}};
      if (Simple)
        for (const char C : Key)
          if (C != '*' && C != '?') Other.Needs.Add(static_cast<unsigned char>(C));
      others_.push_back(Other);
    }
  }
  for (auto* Lengths : {&suffixLengths_, &prefixLengths_}) {
    std::sort(Lengths->begin(), Lengths->end());
    Lengths->erase(std::unique(Lengths->begin(), Lengths->end()), Lengths->end());
  }
}

void TMaskMatcher::Take(const TIndex& Index, std::string_view Key, const WideString& Name, size_t& Best) const {
  const auto It = Index.find(Key);
  // The mask itself confirms what its folded text found.
  if (It != Index.end() && It->second < Best && (*list_)[It->second].Mask->Matches(Name)) Best = It->second;
}

bool TMaskMatcher::Matches(const WideString& Name, const WideString& Path, int32_t& Value, bool Default) const {
  Value = 0;
  if (size_ == 0) return Default;
  if (firstTakesAll_) {
    Value = list_->front().Mask->OwnerTag;
    return true;
  }
  // The folded name: on the stack for the names of every day.
  char Short[256];
  std::string Long;
  char* Folded = Short;
  if (Name.size() > sizeof Short) {
    Long.resize(Name.size());
    Folded = Long.data();
  }
  TAsciiSet Present;
  for (size_t I = 0; I < Name.size(); ++I) {
    char16_t C = Name[I];
    // A name outside ASCII may match a simple mask in ways folding ASCII
    // does not see: every mask in order.
    if (C == 0 || C >= 0x80) return MatchesMaskItems(Name, Path, list_, Value, Default);
    if (C >= u'A' && C <= u'Z') C = static_cast<char16_t>(C + 32);
    Folded[I] = static_cast<char>(C);
    Present.Add(static_cast<unsigned char>(C));
  }
  const std::string_view F(Folded, Name.size());
  size_t Best = SIZE_MAX;
  if (!whole_.empty()) Take(whole_, F, Name, Best);
  if (!suffixLengths_.empty()) {
    const bool EndKnown = !F.empty() && suffixEnds_.Has(static_cast<unsigned char>(F.back()));
    for (const size_t L : suffixLengths_) {
      if (L > F.size() || (L > 0 && !EndKnown)) break;
      Take(suffixes_, F.substr(F.size() - L), Name, Best);
    }
  }
  if (!prefixLengths_.empty()) {
    const bool StartKnown = !F.empty() && prefixStarts_.Has(static_cast<unsigned char>(F.front()));
    for (const size_t L : prefixLengths_) {
      if (L > F.size() || (L > 0 && !StartKnown)) break;
      Take(prefixes_, F.substr(0, L), Name, Best);
    }
  }
  for (const TOther& Other : others_) {
    if (Other.Index >= Best) break;
    if (Other.Filtered && !Other.Needs.Within(Present)) continue;
    if (ItemMatches((*list_)[Other.Index], Name, Path)) {
      Best = Other.Index;
      break;
    }
  }
  if (Best == SIZE_MAX) return false;
  const TMaskListItem& Item = (*list_)[Best];
  Value = Item.Mask ? Item.Mask->OwnerTag : 0;
  return true;
}

bool LocalFolderExists(const WideString& Path) { return DirectoryExistsW(Path); }

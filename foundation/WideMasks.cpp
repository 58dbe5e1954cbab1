// File-name wildcard masks: compiling into elements and matching with an
// explicit, fixed-size stack of resume points.
#include "foundation/WideMasks.h"

#include <string>

#include "foundation/NxAnsiStringUtils_compare.h"

namespace {

constexpr size_t kSetWords = 65536 / 64;

void AddToSet(uint64_t* Set, char16_t Ch) { Set[Ch >> 6] |= uint64_t{1} << (Ch & 63); }

void AddRangeToSet(uint64_t* Set, char16_t From, char16_t To) {
  for (uint32_t C = From; C <= To; ++C) AddToSet(Set, static_cast<char16_t>(C));
}

bool InSet(const uint64_t* Set, char16_t Ch) { return (Set[Ch >> 6] >> (Ch & 63)) & 1; }

bool Accepts(const TMaskElement& E, char16_t Ch) {
  switch (E.Kind) {
    case mekLiteral:
      return Ch == E.LowerChar || Ch == E.UpperChar;
    case mekAnyChar:
      return true;
    case mekCharSet:
      return InSet(E.CharSet.get(), Ch) != E.Negated;
  }
  return false;
}

bool HasWildcardChars(const WideString& Mask) {
  return Mask.find_first_of(u"*?") != WideString::npos;
}

bool HasBothBrackets(const WideString& Mask) {
  return Mask.find(u'[') != WideString::npos && Mask.find(u']') != WideString::npos;
}

}  // namespace

TWideMask::TWideMask(const WideString& Mask, bool SetsEnabled, bool CaseSensitive)
    : caseSensitive_(CaseSensitive) {
  // Counting first keeps the element block one allocation; set faults are
  // found by the counting pass, the star limit by the filling pass.
  const int32_t Count = Compile(Mask, SetsEnabled, false);
  elements_.resize(static_cast<size_t>(Count));
  Compile(Mask, SetsEnabled, true);
  PrepareQuickReject();
}

void TWideMask::PrepareQuickReject() {
  const size_t Count = elements_.size();
  minLength_ = Count - 1;
  tailStart_ = 0;
  hasStar_ = false;
  headCount_ = 0;
  // The elements before the first star, the closing one left out.
  while (headCount_ + 1 < Count && !elements_[headCount_].AfterStar) ++headCount_;
  for (size_t I = 0; I < Count; ++I) {
    if (elements_[I].AfterStar) {
      hasStar_ = true;
      tailStart_ = I;
    }
  }
  // Of the literals between head and tail, one other than '.' (which most
  // names hold) where there is one.
  middle_ = nullptr;
  for (size_t I = headCount_; hasStar_ && I < tailStart_; ++I) {
    const TMaskElement& E = elements_[I];
    if (E.Kind != mekLiteral || E.LowerChar == 0) continue;
    if (middle_ == nullptr || middle_->LowerChar == u'.') middle_ = &E;
  }
}

bool TWideMask::QuickReject(const char16_t* Name, size_t Length) const {
  if (Length < minLength_ || (!hasStar_ && Length != minLength_)) return true;
  // The head before the first "*" stands at the start ("~*", "atmp????").
  for (size_t I = 0; I < headCount_; ++I)
    if (!Accepts(elements_[I], Name[I])) return true;
  // A literal between the stars stands somewhere between the head and the
  // tail ("*.$?$.*" needs a '$').
  if (middle_ != nullptr) {
    const size_t End = Length - (elements_.size() - 1 - tailStart_);
    size_t P = headCount_;
    while (P < End && !Accepts(*middle_, Name[P])) ++P;
    if (P >= End) return true;
  }
  // The tail, last character first: most names differ there ("*.tmp").
  const size_t Last = elements_.size() - 1;  // the closing element
  for (size_t I = Last; I > tailStart_; --I)
    if (!Accepts(elements_[I - 1], Name[Length - (Last - (I - 1))])) return true;
  return false;
}

int32_t TWideMask::Compile(const WideString& Mask, bool SetsEnabled, bool Fill) {
  const size_t Len = Mask.size();
  int32_t Count = 0;
  int Stars = 0;
  bool PendingStar = false;
  bool PendingNegated = false;
  std::unique_ptr<uint64_t[]> PendingSet;

  auto Fail = [&Mask](size_t Position) {
    throw EWideMaskException("\"" + WideToUtf8(Mask) + "\" is not a valid mask at (" +
                             std::to_string(Position) + ")");
  };
  // Position is the 1-based place of the character being read.
  auto Write = [&](TMaskElementKind Kind, char16_t Ch, size_t Position) {
    if (Fill) {
      if (PendingStar && ++Stars > kMaxStarRuns) Fail(Position);
      TMaskElement& E = elements_[static_cast<size_t>(Count)];
      E.AfterStar = PendingStar;
      E.Kind = Kind;
      if (Kind == mekLiteral && Ch != 0) {
        E.LowerChar = caseSensitive_ ? Ch : LowerCaseWideChar(Ch);
        E.UpperChar = caseSensitive_ ? Ch : UpperCaseWideChar(Ch);
      }
      if (Kind == mekCharSet) {
        E.Negated = PendingNegated;
        E.CharSet = std::move(PendingSet);
      }
    }
    ++Count;
    PendingStar = false;
    PendingNegated = false;
    PendingSet.reset();
  };

  size_t I = 0;
  while (I < Len) {
    const char16_t Ch = Mask[I];
    if (Ch == u'*') {
      PendingStar = true;
    } else if (Ch == u'?') {
      if (!PendingStar) Write(mekAnyChar, 0, I + 1);  // "*?" compiles like "*"
    } else if (Ch == u'[' && SetsEnabled) {
      ++I;
      if (I < Len && Mask[I] == u'!') {
        PendingNegated = true;
        ++I;
      }
      if (Fill) PendingSet.reset(new uint64_t[kSetWords]());
      uint64_t* Set = PendingSet.get();
      bool HaveMember = false;
      char16_t Last = 0;
      while (I < Len && Mask[I] != u']') {
        if (Mask[I] == u'-') {
          if (!HaveMember) Fail(I + 1);
          ++I;
          if (I >= Len) Fail(Len + 1);
          if (Set && caseSensitive_) {
            AddRangeToSet(Set, Last, Mask[I]);
          } else if (Set) {
            AddRangeToSet(Set, LowerCaseWideChar(Last), LowerCaseWideChar(Mask[I]));
            AddRangeToSet(Set, UpperCaseWideChar(Last), UpperCaseWideChar(Mask[I]));
          }
        } else {
          Last = Mask[I];
          HaveMember = true;
          if (Set && caseSensitive_) {
            AddToSet(Set, Last);
          } else if (Set) {
            AddToSet(Set, UpperCaseWideChar(Last));
            AddToSet(Set, LowerCaseWideChar(Last));
          }
        }
        ++I;
      }
      if (I >= Len) Fail(Len + 1);  // not closed with "]"
      if (!HaveMember) Fail(I + 1);  // "[]" or "[!]"
      Write(mekCharSet, 0, I + 1);
    } else {
      Write(mekLiteral, Ch, I + 1);
    }
    ++I;
  }
  // The closing element takes a pending star, so a trailing "*" accepts any rest.
  Write(mekLiteral, 0, Len + 1);
  return Count;
}

bool TWideMask::Matches(const WideString& Name) const {
  // "*" alone (a star, then the closing element) takes every name unasked.
  if (elements_.size() == 1 && elements_[0].AfterStar && elements_[0].Kind == mekLiteral &&
      elements_[0].LowerChar == 0)
    return true;
  // Every element takes exactly one character (the closing one takes the end),
  // so when the elements after the latest run of "*" cannot be placed at any
  // later position, placing an earlier run further right cannot help either.
  // Keeping only the latest resume point therefore gives the answers of full
  // backtracking, in time bounded by name length times element count rather
  // than exponential in the number of runs.
  const char16_t* S = Name.c_str();  // ends at the first character 0
  if (QuickReject(S, std::char_traits<char16_t>::length(S))) return false;
  const int32_t Count = ElementCount();
  bool HaveResume = false;
  size_t ResumePos = 0;
  int32_t ResumeIndex = 0;
  size_t Pos = 0;
  int32_t Index = 0;
  for (;;) {
    bool Failed = false;
    for (; Index < Count; ++Index) {
      const TMaskElement& E = elements_[static_cast<size_t>(Index)];
      if (E.AfterStar) {
        while (S[Pos] != 0 && !Accepts(E, S[Pos])) ++Pos;
        HaveResume = S[Pos] != 0;
        ResumePos = Pos + 1;
        ResumeIndex = Index;
      }
      // "?" and a negated set accept the end of the name; only the closing
      // element may match there.
      if (!Accepts(E, S[Pos]) || (S[Pos] == 0 && Index != Count - 1)) {
        Failed = true;
        break;
      }
      ++Pos;
    }
    if (!Failed) return true;
    if (!HaveResume) return false;
    Pos = ResumePos;
    Index = ResumeIndex;
  }
}

TMaskObject::TMaskObject(const WideString& Mask)
    : HasSlash(Mask.find(u'/') != WideString::npos),
      HasWildcards(HasWildcardChars(Mask)),
      HasBrackets(HasBothBrackets(Mask)),
      MaskText(Mask) {
  PlainMask = std::make_unique<TWideMask>(Mask, false);
  if (HasBrackets) SetMask = std::make_unique<TWideMask>(Mask, true);
}

bool TMaskObject::Matches(const WideString& Name) const {
  if (!HasWildcards) return CompareTextW(Name, MaskText) == 0;
  if (PlainMask->Matches(Name)) return true;
  return HasBrackets && SetMask->Matches(Name);
}

bool MatchesWideMask(const WideString& Name, const WideString& Mask) {
  if (!HasWildcardChars(Mask)) return CompareTextW(Name, Mask) == 0;
  try {
    if (TWideMask(Mask, false).Matches(Name)) return true;
  } catch (...) {
    // An invalid mask counts as no match for this attempt.
  }
  if (!HasBothBrackets(Mask)) return false;
  try {
    return TWideMask(Mask, true).Matches(Name);
  } catch (...) {
    return false;
  }
}

bool MatchesWideMaskCaseSensitive(const WideString& Name, const WideString& Mask) {
  return TNameMask(Mask, true).Matches(Name);
}

TNameMask::TNameMask(const WideString& Mask, bool CaseSensitive)
    : text_(Mask), caseSensitive_(CaseSensitive), hasWildcards_(HasWildcardChars(Mask)) {
  if (!hasWildcards_) return;
  try {
    plain_ = std::make_unique<TWideMask>(Mask, false, CaseSensitive);
  } catch (const EWideMaskException&) {
    // Too many runs of "*": this form matches nothing.
  }
  if (!HasBothBrackets(Mask)) return;
  try {
    set_ = std::make_unique<TWideMask>(Mask, true, CaseSensitive);
  } catch (const EWideMaskException&) {
    // An unclosed or empty set: only the plain form takes part.
  }
}

bool TNameMask::Matches(const WideString& Name) const {
  if (!hasWildcards_) return caseSensitive_ ? Name == text_ : CompareTextW(Name, text_) == 0;
  return (plain_ && plain_->Matches(Name)) || (set_ && set_->Matches(Name));
}

// A slow reference of the mask rules for the differential tests: compiling
// and matching one wildcard mask, the mask object of a list, a mask list text,
// a profile's inclusion and exclusion texts turned into lists, and the
// selection's verdict on one listed item. Written step by step from the rules
// as documented, sharing no code with the production matcher; only the
// platform's one-character case conversion is borrowed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/NxAnsiStringUtils_compare.h"  // UpperCaseWideChar, LowerCaseWideChar
#include "platform/WideString.h"

namespace maskref {

using Str = std::u16string;

// ---- Comparing without regard to case ----

// Two characters that differ and both lie in 65..254 are compared folded:
// a-z and 0xE0..0xFE are lowered by 32.
inline char16_t Fold(char16_t C) {
  return (C >= u'a' && C <= u'z') || (C >= 0xE0 && C <= 0xFE) ? static_cast<char16_t>(C - 32) : C;
}
inline bool SameText(const Str& A, const Str& B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    if (A[I] == B[I]) continue;
    if (A[I] < 65 || A[I] > 254 || B[I] < 65 || B[I] > 254 || Fold(A[I]) != Fold(B[I])) return false;
  }
  return true;
}
inline bool Has(const Str& S, char16_t C) { return S.find(C) != Str::npos; }
inline bool HasWild(const Str& S) { return Has(S, u'*') || Has(S, u'?'); }
inline bool HasBothBrackets(const Str& S) { return Has(S, u'[') && Has(S, u']'); }

// ---- One compiled mask ----

enum Kind { Literal, AnyChar, CharSet };
struct Element {
  bool AfterStar = false;
  Kind K = Literal;
  char16_t Lower = 0, Upper = 0;  // both 0: the closing element
  bool Negated = false;
  std::shared_ptr<std::vector<bool>> Set;  // 65,536 members
};
struct Compiled {
  bool Valid = true;
  std::vector<Element> Elements;
};

inline Compiled Compile(const Str& Mask, bool Sets) {
  Compiled Out;
  bool PendingStar = false, PendingNegated = false;
  std::shared_ptr<std::vector<bool>> PendingSet;
  int Stars = 0;
  auto Write = [&](Kind K, char16_t C) {
    Element E;
    E.AfterStar = PendingStar;
    E.K = K;
    if (K == Literal && C != 0) {
      E.Lower = LowerCaseWideChar(C);
      E.Upper = UpperCaseWideChar(C);
    }
    E.Negated = PendingNegated;
    E.Set = PendingSet;
    if (E.AfterStar && ++Stars > 30) Out.Valid = false;
    Out.Elements.push_back(E);
    PendingStar = PendingNegated = false;
    PendingSet.reset();
  };
  for (size_t I = 0; I < Mask.size() && Out.Valid; ++I) {
    const char16_t C = Mask[I];
    if (C == u'*') {
      PendingStar = true;
    } else if (C == u'?') {
      if (!PendingStar) Write(AnyChar, 0);  // after a star the "?" is dropped
    } else if (C == u'[' && Sets) {
      ++I;
      if (I < Mask.size() && Mask[I] == u'!') {
        PendingNegated = true;
        ++I;
      }
      auto Set = std::make_shared<std::vector<bool>>(65536, false);
      auto AddRange = [&](char16_t From, char16_t To) {
        for (uint32_t X = From; X <= To; ++X) (*Set)[X] = true;
      };
      bool HaveSingle = false;
      char16_t Single = 0;
      while (I < Mask.size() && Mask[I] != u']') {
        if (Mask[I] == u'-') {
          if (!HaveSingle || I + 1 >= Mask.size()) return Compiled{false, {}};
          ++I;
          AddRange(LowerCaseWideChar(Single), LowerCaseWideChar(Mask[I]));
          AddRange(UpperCaseWideChar(Single), UpperCaseWideChar(Mask[I]));
        } else {
          Single = Mask[I];
          HaveSingle = true;
          (*Set)[UpperCaseWideChar(Single)] = true;
          (*Set)[LowerCaseWideChar(Single)] = true;
        }
        ++I;
      }
      if (I >= Mask.size() || !HaveSingle) return Compiled{false, {}};
      PendingSet = Set;
      Write(CharSet, 0);
    } else {
      Write(Literal, C);
    }
  }
  if (!Out.Valid) return Compiled{false, {}};
  Write(Literal, 0);
  if (!Out.Valid) return Compiled{false, {}};
  return Out;
}

// The character at Pos, 0 at the end of the name.
inline bool Accepts(const Element& E, char16_t C) {
  switch (E.K) {
    case Literal:
      return C == E.Lower || C == E.Upper;
    case AnyChar:
      return true;
    case CharSet:
      return (*E.Set)[C] != E.Negated;
  }
  return false;
}

// Walks the elements with a stack of resume points (a position and an
// element), as many as the runs of stars.
inline bool Matches(const Compiled& M, const Str& Name) {
  struct Resume {
    size_t Pos, Index;
  };
  std::vector<Resume> Stack;
  size_t Pos = 0, Index = 0;
  const size_t Last = M.Elements.size() - 1;
  auto At = [&](size_t P) { return P < Name.size() ? Name[P] : char16_t{0}; };
  for (;;) {
    bool Failed = false;
    for (; Index < M.Elements.size(); ++Index) {
      const Element& E = M.Elements[Index];
      if (E.AfterStar) {
        while (Pos < Name.size() && !Accepts(E, Name[Pos])) ++Pos;
        if (Pos < Name.size()) Stack.push_back({Pos + 1, Index});
      }
      if (!Accepts(E, At(Pos)) || (Pos >= Name.size() && Index != Last)) {
        Failed = true;
        break;
      }
      ++Pos;
    }
    if (!Failed) return true;
    if (Stack.empty()) return false;
    Pos = Stack.back().Pos;
    Index = Stack.back().Index;
    Stack.pop_back();
  }
}

// One test of a name against a mask text; an invalid mask matches nothing.
inline bool MatchesWide(const Str& Name, const Str& Mask) {
  if (!HasWild(Mask)) return SameText(Name, Mask);
  const Compiled Plain = Compile(Mask, false);
  if (Plain.Valid && Matches(Plain, Name)) return true;
  if (!HasBothBrackets(Mask)) return false;
  const Compiled Sets = Compile(Mask, true);
  return Sets.Valid && Matches(Sets, Name);
}

// The mask object of a list: invalid when either form does not compile.
struct Object {
  Str Text;
  bool HasSlash = false, HasWildcards = false, HasBrackets = false;
  Compiled Plain, Sets;
  bool ProgramWide = false;
};
inline std::optional<Object> MakeObject(const Str& Text) {
  Object O;
  O.Text = Text;
  O.HasSlash = Has(Text, u'/');
  O.HasWildcards = HasWild(Text);
  O.HasBrackets = HasBothBrackets(Text);
  O.Plain = Compile(Text, false);
  if (!O.Plain.Valid) return std::nullopt;
  if (O.HasBrackets) {
    O.Sets = Compile(Text, true);
    if (!O.Sets.Valid) return std::nullopt;
  }
  return O;
}
inline bool ObjectMatches(const Object& O, const Str& Name) {
  if (!O.HasWildcards) return SameText(Name, O.Text);
  return Matches(O.Plain, Name) || (O.HasBrackets && Matches(O.Sets, Name));
}

// ---- Path masks ----

inline bool IsPathMask(const Str& Mask) { return Has(Mask, u'/') || Has(Mask, u'\\'); }

// The one form of a path mask: "\" read as "/", rooted, no "/" at the end;
// empty when it names only the base folder.
inline Str PathForm(const Str& Mask) {
  Str F = u"/";
  for (char16_t C : Mask) F.push_back(C == u'\\' ? u'/' : C);
  if (F.size() > 1 && F[1] == u'/') F.erase(0, 1);  // it was rooted already
  while (!F.empty() && F.back() == u'/') F.pop_back();
  return F;
}

// Path and mask (a path form) from the base folder: the common beginning,
// ignoring case; used up together, or the mask used up where the path goes
// into a folder, is a match; otherwise the rests are matched as a name and
// a mask.
inline bool PathMatches(const Str& PathIn, const Str& MaskIn) {
  const Str Path = !PathIn.empty() && PathIn[0] == u'/' ? PathIn.substr(1) : PathIn;
  const Str Mask = !MaskIn.empty() && MaskIn[0] == u'/' ? MaskIn.substr(1) : MaskIn;
  size_t I = 0;
  while (I < Path.size() && I < Mask.size() && UpperCaseWideChar(Path[I]) == UpperCaseWideChar(Mask[I])) ++I;
  if (I == Mask.size() && (I == Path.size() || Path[I] == u'/')) return true;
  return MatchesWide(Path.substr(I), Mask.substr(I));
}

// ---- Lists ----

inline bool IsSeparator(char16_t C) { return C == u';' || C == u'\r' || C == u'\n'; }
inline Str Trim(const Str& S) {
  size_t B = 0, E = S.size();
  while (B < E && S[B] <= u' ') ++B;
  while (E > B && S[E - 1] <= u' ') --E;
  return S.substr(B, E - B);
}
inline std::vector<Str> Items(const Str& Text) {
  std::vector<Str> Out;
  Str Item;
  for (char16_t C : Text) {
    if (IsSeparator(C)) {
      Out.push_back(Trim(Item));
      Item.clear();
    } else {
      Item.push_back(C);
    }
  }
  Out.push_back(Trim(Item));
  return Out;
}

// A mask list text tested as a whole (folder masks and the other mask
// texts of a profile): "(all)" takes at once, "(none)" refuses at once.
inline bool ListMatches(const Str& Name, const Str& Path, const Str& ListText, const Str& Default) {
  const Str Text = Trim(ListText).empty() ? Default : ListText;
  for (Str Mask : Items(Text)) {
    if (Mask.empty()) continue;
    if (SameText(Mask, u"(all)") || SameText(Mask, u"(alle)")) return true;
    if (SameText(Mask, u"(none)") || SameText(Mask, u"(keine)")) return false;
    if (IsPathMask(Mask) && !Path.empty()) {
      const Str Form = PathForm(Mask);
      if (!Form.empty() && PathMatches(Path, Form)) return true;
      continue;
    }
    if (Mask[0] == u'.' && !HasWild(Mask)) Mask = u"*" + Mask;
    if (MatchesWide(Name, Mask)) return true;
  }
  return false;
}

// A profile's inclusion or exclusion text made into a list of mask objects
// and plain paths ("\" between parts, no leading one).
struct Prepared {
  bool Invalid = false;  // a mask that does not compile
  bool Exists = false;   // a list was made
  std::vector<Object> Objects;
  std::vector<Str> PlainPaths;
};
inline void Prepare(const Str& Text, bool ProgramWide, Prepared& Into, bool& HasPathMasks) {
  if (Trim(Text).empty()) return;
  for (Str Item : Items(Text)) {
    if (Item.empty()) continue;
    if (IsPathMask(Item)) {
      Item = PathForm(Item);
      HasPathMasks = true;
      if (Item.empty()) continue;
      if (!HasWild(Item)) {
        Str Plain = Item.substr(1);
        for (char16_t& C : Plain)
          if (C == u'/') C = u'\\';
        Into.PlainPaths.push_back(Plain);
      }
    }
    if (SameText(Item, u"(none)") || SameText(Item, u"(keine)")) continue;
    Into.Exists = true;
    if (SameText(Item, u"(all)") || SameText(Item, u"(alle)"))
      Item = u"*";
    else if (Item[0] == u'.' && !HasWild(Item))
      Item = u"*" + Item;
    std::optional<Object> O = MakeObject(Item);
    if (!O) {
      Into.Invalid = true;
      continue;
    }
    O->ProgramWide = ProgramWide;
    Into.Objects.push_back(*O);
  }
}

// The first object that matches: a path mask is tried on the path when
// there is one, any other on the name.
inline const Object* FirstMatch(const Prepared& List, const Str& Name, const Str& Path) {
  for (const Object& O : List.Objects) {
    const bool Hit = O.HasSlash && !Path.empty() ? PathMatches(Path, O.Text) : ObjectMatches(O, Name);
    if (Hit) return &O;
  }
  return nullptr;
}

// The mask texts of a profile.
struct Profile {
  Str Include, Exclude, Folder, ProgramWide;
  Str BuiltIn;                                        // the built-in exclusions; empty: not asked for
  bool CaseSensitive = true;                          // the name mode: exact include-path look-up
};
struct Verdict {
  bool Invalid = false;
  bool Included = false, Excluded = false, FromProgramWide = false;
};

// The verdict of the folder listing on one item (Rel: its path from the base
// with a leading "/"), without the walk of the parents unless asked.
inline Verdict Decide(const Profile& P, const Str& Name, const Str& Rel, bool IsFolder, bool CheckParents) {
  Verdict V;
  Prepared In, Ex;
  bool PathMasks = false;
  Prepare(P.Include, false, In, PathMasks);
  Prepare(P.Exclude, false, Ex, PathMasks);
  Prepare(P.ProgramWide, true, Ex, PathMasks);
  Prepare(P.BuiltIn, false, Ex, PathMasks);
  if (IsPathMask(P.Folder)) PathMasks = true;  // the listing then gives every item's path
  if (In.Invalid || Ex.Invalid) {
    V.Invalid = true;
    return V;
  }
  const Str Path = PathMasks ? Rel : Str();
  auto Exclusion = [&](const Str& N, const Str& Pa) {
    const Object* O = Ex.Exists && !Ex.Objects.empty() ? FirstMatch(Ex, N, Pa) : nullptr;
    V.FromProgramWide = O != nullptr && O->ProgramWide;
    return O != nullptr;
  };
  bool Included;
  if (IsFolder) {
    Included = P.Folder.empty() || ListMatches(Name, Path, P.Folder, u"*");
  } else {
    Included = !In.Exists || In.Objects.empty() || FirstMatch(In, Name, Path) != nullptr;
    V.FromProgramWide = false;
  }
  if (Included || (IsFolder && !P.Folder.empty())) {
    V.Excluded = Exclusion(Name, Path);
    if (V.Excluded) Included = false;
  }
  if (!V.Excluded && CheckParents) {
    Str Parent = Path;
    for (;;) {
      const size_t Slash = Parent.rfind(u'/');
      const Str Next = Slash == Str::npos ? Str() : Parent.substr(0, Slash);
      if (Next == Parent) break;
      Parent = Next;
      if (Parent.empty() || Parent == u"/") break;
      const size_t S = Parent.rfind(u'/');
      V.Excluded = Exclusion(S == Str::npos ? Parent : Parent.substr(S + 1), Parent);
      if (V.Excluded) Included = false;
      if (!Included) break;
    }
  }
  if (!Included && !In.PlainPaths.empty() && Path.size() > 1 && Path[0] == u'/') {
    Str Key = Path.substr(1);
    for (char16_t& C : Key)
      if (C == u'/') C = u'\\';
    for (const Str& Plain : In.PlainPaths) {
      bool Same = Plain.size() == Key.size();
      for (size_t I = 0; Same && I < Key.size(); ++I)
        Same = P.CaseSensitive ? Plain[I] == Key[I] : UpperCaseWideChar(Plain[I]) == UpperCaseWideChar(Key[I]);
      if (Same) Included = true;
    }
  }
  V.Included = Included;
  return V;
}

}  // namespace maskref

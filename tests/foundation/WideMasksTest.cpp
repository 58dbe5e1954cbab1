// Wildcard masks: compiled matching, sets and ranges, the star limit, the
// plain comparison of masks without wildcards, and the error text.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "foundation/WideMasks.h"

namespace {

WideString W(const std::string& Text) { return Utf8ToWide(Text); }

std::string Repeat(const std::string& Piece, int Times) {
  std::string R;
  for (int I = 0; I < Times; ++I) R += Piece;
  return R;
}

// The message of compiling Mask, or "" when it compiles.
std::string CompileError(const std::string& Mask, bool SetsEnabled) {
  try {
    TWideMask M(W(Mask), SetsEnabled);
  } catch (const EWideMaskException& E) {
    return E.what();
  }
  return "";
}

// Reference matcher by plain recursion over "*", "?" and literals (ASCII,
// case ignored) for cross-checking the compiled matcher.
bool ReferenceMatch(const std::string& Mask, size_t M, const std::string& Name, size_t N) {
  if (M == Mask.size()) return N == Name.size();
  if (Mask[M] == '*') {
    for (size_t K = N; K <= Name.size(); ++K)
      if (ReferenceMatch(Mask, M + 1, Name, K)) return true;
    return false;
  }
  if (N == Name.size()) return false;
  if (Mask[M] != '?' && std::tolower(Mask[M]) != std::tolower(Name[N])) return false;
  return ReferenceMatch(Mask, M + 1, Name, N + 1);
}

}  // namespace

TEST(WideMask, MatchesWideMaskTable) {
  struct Case {
    std::string Mask, Name;
    bool Want;
  };
  const std::vector<Case> Cases = {
      {"*", "", true},
      {"*", "anything.at.all", true},
      {"*.*", "a.b", true},
      {"*.*", "ab", false},
      {"?", "x", true},
      {"?", "", false},
      {"?", "xy", false},
      {"a?", "a", false},
      {"a?", "ab", true},
      {"*?.txt", ".txt", true},  // "*?" compiles like "*"
      {"*?*", "", true},
      {"ABC.TXT", "abc.txt", true},  // no wildcard: plain comparison
      {"*.TXT", "x.txt", true},
      {"*.txt", "x.txt.bak", false},
      {"file[1].txt", "FILE[1].TXT", true},  // brackets literal without wildcards
      {"file[1].txt", "file1.txt", false},
      {"*[1].txt", "a[1].txt", true},  // first attempt, brackets literal
      {"*[1].txt", "a1.txt", true},    // second attempt, a set
      {"*[1].txt", "a2.txt", false},
      {"*[!a]", "ba", false},
      {"*[!a]", "ab", true},
      {"*[!a]", "", false},
      {"*[]", "x[]", true},  // set form invalid, literal form matches
      {"*[]", "x", false},
      {"*[a-]", "x[a-]", true},
      {"*[abc", "x[abc", true},  // no "]": never a set
      {"*[a-c-e]", "d", true},
      {"*[a-c-e]", "D", true},
      {"*[a-c-e]", "f", false},
      {"*[^a]", "^", true},  // "^" is a member, not a negation
      {"*[^a]", "b", false},
      {"*[z-a]", "z", true},  // a reversed range adds nothing
      {"*[z-a]", "m", false},
      {"*ab", "aab", true},  // needs backtracking
      {"*a*b*c", "xaxbxc", true},
      {"*a*b*c", "cba", false},
      {"a*b?c", "aXXbYc", true},
      {"a*b?c", "aXXbc", false},
      {"*é", "CAFÉ", true},
      {"*ss*", "STRASSE", true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Mask + " vs " + C.Name);
    EXPECT_EQ(MatchesWideMask(W(C.Name), W(C.Mask)), C.Want);
  }
}

TEST(WideMask, SetCaseFormsAndRanges) {
  TWideMask Lower(u"[a-z]", true);
  TWideMask Upper(u"[A-Z]", true);
  TWideMask Mixed(u"[A-z]", true);
  int Accepted = 0;
  for (char16_t C = 1; C < 128; ++C) {
    const WideString Name(1, C);
    const bool Letter = (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z');
    SCOPED_TRACE(static_cast<int>(C));
    EXPECT_EQ(Lower.Matches(Name), Letter);
    EXPECT_EQ(Upper.Matches(Name), Letter);
    // a-z plus A-Z: nothing from between "Z" and "a".
    EXPECT_EQ(Mixed.Matches(Name), Letter);
    Accepted += Mixed.Matches(Name) ? 1 : 0;
  }
  EXPECT_EQ(Accepted, 52);
  TWideMask Negated(u"[!a-c]x", true);
  EXPECT_TRUE(Negated.Matches(u"dx"));
  EXPECT_FALSE(Negated.Matches(u"Bx"));
  EXPECT_FALSE(Negated.Matches(u"x"));  // a negated set never matches the end
}

TEST(WideMask, InvalidMasksAndTheirMessages) {
  struct Case {
    std::string Mask, Message;
  };
  const std::vector<Case> Cases = {
      {"[]", "\"[]\" is not a valid mask at (2)"},
      {"[!]", "\"[!]\" is not a valid mask at (3)"},
      {"*[]", "\"*[]\" is not a valid mask at (3)"},
      {"[abc", "\"[abc\" is not a valid mask at (5)"},
      {"*[a-]", "\"*[a-]\" is not a valid mask at (6)"},  // "]" ends the range
      {"[-a]", "\"[-a]\" is not a valid mask at (2)"},
      {"[!-a]", "\"[!-a]\" is not a valid mask at (3)"},
      {"[a-", "\"[a-\" is not a valid mask at (4)"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Mask);
    EXPECT_EQ(CompileError(C.Mask, true), C.Message);
    EXPECT_EQ(CompileError(C.Mask, false), "");  // brackets are literals then
    EXPECT_FALSE(MatchesWideMask(u"x", W(C.Mask)));
  }
}

TEST(WideMask, StarLimitCountsRunsIncludingTheFinalOne) {
  EXPECT_EQ(CompileError(Repeat("*a", 30), false), "");
  EXPECT_EQ(CompileError(Repeat("**?a", 30), false), "");  // one run each
  const std::string ThirtyOne = Repeat("*a", 31);
  EXPECT_EQ(CompileError(ThirtyOne, false), "\"" + ThirtyOne + "\" is not a valid mask at (62)");
  const std::string TrailingStar = Repeat("*a", 30) + "*";
  EXPECT_EQ(CompileError(TrailingStar, false),
            "\"" + TrailingStar + "\" is not a valid mask at (62)");
  EXPECT_FALSE(MatchesWideMask(W(Repeat("a", 40)), W(ThirtyOne)));

  // Thirty runs that all need backtracking still match and reject correctly.
  TWideMask Deep(W(Repeat("*a", 29) + "*b"), false);
  EXPECT_TRUE(Deep.Matches(W(Repeat("xa", 29) + "b")));
  EXPECT_FALSE(Deep.Matches(W(Repeat("a", 60))));
}

TEST(WideMask, AgreesWithFullBacktracking) {
  std::mt19937 Random(1234);
  const std::string MaskChars = "*?abA";
  const std::string NameChars = "abB";
  for (int Round = 0; Round < 4000; ++Round) {
    std::string Mask, Name;
    for (int I = Random() % 8; I > 0; --I) Mask += MaskChars[Random() % MaskChars.size()];
    for (int I = Random() % 9; I > 0; --I) Name += NameChars[Random() % NameChars.size()];
    SCOPED_TRACE(Mask + " vs " + Name);
    // The compiler drops a "?" that follows a run of "*".
    std::string Plain;
    bool AfterStar = false;
    for (char C : Mask) {
      if (C == '?' && AfterStar) continue;
      AfterStar = C == '*';
      Plain += C;
    }
    ASSERT_EQ(TWideMask(W(Mask), false).Matches(W(Name)), ReferenceMatch(Plain, 0, Name, 0));
  }
}

TEST(WideMask, CompiledElements) {
  TWideMask M(u"*.t?", false);
  ASSERT_EQ(M.ElementCount(), 4);
  const auto& E = M.MaskElements();
  EXPECT_TRUE(E[0].AfterStar);
  EXPECT_EQ(E[0].Kind, mekLiteral);
  EXPECT_EQ(E[1].UpperChar, u'T');
  EXPECT_EQ(E[1].LowerChar, u't');
  EXPECT_EQ(E[2].Kind, mekAnyChar);
  EXPECT_EQ(E[3].Kind, mekLiteral);  // the closing element
  EXPECT_EQ(E[3].LowerChar, 0);
  EXPECT_FALSE(E[3].AfterStar);
  TWideMask Trailing(u"a*", false);
  ASSERT_EQ(Trailing.ElementCount(), 2);
  EXPECT_TRUE(Trailing.MaskElements()[1].AfterStar);
  // The name ends at an inner character 0.
  EXPECT_TRUE(Trailing.Matches(WideString(u"ab\0cd", 5)));
  EXPECT_FALSE(TWideMask(u"a?", false).Matches(WideString(u"a\0b", 3)));
}

TEST(MaskObject, FlagsAndMatching) {
  TMaskObject Plain(u"ABC.TXT");
  EXPECT_FALSE(Plain.HasWildcards);
  EXPECT_TRUE(Plain.Matches(u"abc.txt"));
  EXPECT_FALSE(Plain.Matches(u"abc.txt2"));
  EXPECT_EQ(Plain.SetMask, nullptr);

  TMaskObject Path(u"dir/*.txt");
  EXPECT_TRUE(Path.HasSlash);
  EXPECT_TRUE(Path.Matches(u"DIR/a.txt"));
  EXPECT_EQ(Path.OwnerTag, 0);

  TMaskObject Sets(u"*[1].txt");
  EXPECT_TRUE(Sets.HasBrackets);
  ASSERT_NE(Sets.SetMask, nullptr);
  EXPECT_TRUE(Sets.Matches(u"a[1].txt"));
  EXPECT_TRUE(Sets.Matches(u"a1.txt"));
  EXPECT_FALSE(Sets.Matches(u"a2.txt"));

  TMaskObject Reversed(u"]*[x]");  // brackets in any order
  EXPECT_TRUE(Reversed.HasBrackets);
  EXPECT_TRUE(Reversed.Matches(u"]aX"));
  TMaskObject Unclosed(u"*[abc");
  EXPECT_FALSE(Unclosed.HasBrackets);
  EXPECT_TRUE(Unclosed.Matches(u"x[abc"));

  // The set form is built whenever both brackets occur, so these raise.
  for (const char16_t* Bad : {u"*[]", u"*[a-]", u"[]"}) {
    SCOPED_TRACE(WideToUtf8(Bad));
    EXPECT_THROW(TMaskObject{Bad}, EWideMaskException);
  }
}

// A listing mask compiled once follows the masks' own rule, with or
// without case: "*?" is "*", and a "[" may be a literal or open a set.
TEST(NameMask, TheMasksRuleWithOrWithoutCase) {
  struct Case {
    const char16_t* Name;
    const char16_t* Mask;
    bool Exact;   // case kept
    bool Folded;  // case ignored
  };
  for (const Case& C : std::vector<Case>{{u"a.txt", u"*", true, true},
                                         {u"*lead", u"*d", true, true},
                                         {u"a.txt", u"A.txt", false, true},
                                         {u"a.txt", u"?.txt", true, true},
                                         {u".txt", u"*?.txt", true, true},
                                         {u"ab", u"?*?*?*", true, true},
                                         {u"", u"?*", false, false},
                                         {u"[a].txt", u"[a].txt", true, true},
                                         {u"a.txt", u"[a].txt", false, false},  // no wildcard: itself
                                         {u"a.txt", u"[a]*", true, true},
                                         {u"A.txt", u"[a]*", false, true},
                                         {u"[a].txt", u"[a]*", true, true},
                                         {u"a[.txt", u"a[.txt", true, true},
                                         {u"x", u"[", false, false},
                                         {u"x]", u"*[]", false, false},
                                         {u"", u"*", true, true},
                                         {u"abcabd", u"*abd", true, true}}) {
    SCOPED_TRACE(WideToUtf8(C.Name) + " ~ " + WideToUtf8(C.Mask));
    EXPECT_EQ(TNameMask(C.Mask, true).Matches(C.Name), C.Exact);
    EXPECT_EQ(TNameMask(C.Mask, false).Matches(C.Name), C.Folded);
    EXPECT_EQ(MatchesWideMask(C.Name, C.Mask), C.Folded);
  }
  // More runs of "*" than a mask may hold match nothing, without a throw.
  WideString Stars;
  for (int I = 0; I < 40; ++I) Stars += u"*a";
  EXPECT_FALSE(TNameMask(Stars, true).Matches(u"aaaa"));
}

TEST(WideMaskCaseSensitive, LiteralsAndSetsKeepCase) {
  struct Case {
    const char16_t* Name;
    const char16_t* Mask;
    bool Want;
  };
  for (const Case& C : std::vector<Case>{{u"a1.txt", u"[ab]*.txt", true},
                                         {u"A1.TXT", u"[ab]*.txt", false},
                                         {u"A1.txt", u"[ab]*.txt", false},
                                         {u"c.txt", u"[a-c]?txt", true},
                                         {u"C.txt", u"[a-c]?txt", false},
                                         {u"C.txt", u"[!a-c]?txt", true},
                                         {u"c.txt", u"[a-c].txt", false},  // no wildcard: itself
                                         {u"x", u"[", false}}) {
    SCOPED_TRACE(WideToUtf8(C.Name) + " ~ " + WideToUtf8(C.Mask));
    EXPECT_EQ(MatchesWideMaskCaseSensitive(C.Name, C.Mask), C.Want);
  }
  EXPECT_TRUE(MatchesWideMask(u"A1.TXT", u"[ab]*.txt"));  // the default ignores case
}

namespace {

// The mask rules written out plainly for ASCII masks and names: sets read
// as the rules say ("!" negates; "-" makes a range from the last single
// member, taking even "]" as its end; a set must be closed and hold a
// member), both case forms of members and range ends unless CaseSensitive,
// and matching by full recursion. Nothing is shared with the compiled
// matcher.
struct RefElement {
  bool Star = false;
  char Kind = 'L';  // 'L' literal, '?' any, 'S' set, 'E' the end
  char Literal = 0;
  bool Negated = false;
  std::vector<bool> Members = std::vector<bool>(128, false);
};

char Lower(char C) { return static_cast<char>(std::tolower(static_cast<unsigned char>(C))); }
char Upper(char C) { return static_cast<char>(std::toupper(static_cast<unsigned char>(C))); }

void AddRange(RefElement& E, char From, char To) {
  for (int C = From; C <= To; ++C) E.Members[static_cast<size_t>(C)] = true;
}

// False when the mask is invalid.
bool RefCompile(const std::string& Mask, bool Sets, bool CaseSensitive, std::vector<RefElement>& Out) {
  bool Star = false;
  int Runs = 0;
  auto Push = [&](RefElement E) {
    E.Star = Star;
    if (Star) ++Runs;
    Star = false;
    Out.push_back(E);
  };
  for (size_t I = 0; I < Mask.size(); ++I) {
    const char C = Mask[I];
    if (C == '*') {
      Star = true;
    } else if (C == '?') {
      if (!Star) Push(RefElement{false, '?'});
    } else if (C == '[' && Sets) {
      RefElement E;
      E.Kind = 'S';
      ++I;
      if (I < Mask.size() && Mask[I] == '!') {
        E.Negated = true;
        ++I;
      }
      bool Member = false;
      char Last = 0;
      for (; I < Mask.size() && Mask[I] != ']'; ++I) {
        if (Mask[I] == '-') {
          if (!Member || I + 1 >= Mask.size()) return false;
          const char End = Mask[++I];
          if (CaseSensitive) {
            AddRange(E, Last, End);
          } else {
            AddRange(E, Lower(Last), Lower(End));
            AddRange(E, Upper(Last), Upper(End));
          }
        } else {
          Last = Mask[I];
          Member = true;
          E.Members[static_cast<size_t>(Last)] = true;
          if (!CaseSensitive) E.Members[static_cast<size_t>(Lower(Last))] = E.Members[static_cast<size_t>(Upper(Last))] = true;
        }
      }
      if (I >= Mask.size() || !Member) return false;
      Push(E);
    } else {
      RefElement E;
      E.Literal = C;
      Push(E);
    }
  }
  Push(RefElement{false, 'E'});
  return Runs <= TWideMask::kMaxStarRuns;
}

bool RefAccepts(const RefElement& E, char C, bool CaseSensitive) {
  switch (E.Kind) {
    case '?': return true;
    case 'S': return E.Members[static_cast<size_t>(C)] != E.Negated;
    default: return CaseSensitive ? C == E.Literal : Lower(C) == Lower(E.Literal);
  }
}

bool RefMatchFrom(const std::vector<RefElement>& M, size_t Ei, const std::string& Name, size_t Ni, bool Cs) {
  const RefElement& E = M[Ei];
  const size_t Last = E.Star ? Name.size() : Ni;
  for (size_t K = Ni; K <= Last; ++K) {
    if (E.Kind == 'E') {
      if (K == Name.size()) return true;
    } else if (K < Name.size() && RefAccepts(E, Name[K], Cs) && RefMatchFrom(M, Ei + 1, Name, K + 1, Cs)) {
      return true;
    }
  }
  return false;
}

// MatchesWideMask's rule (and TNameMask's, with CaseSensitive).
bool RefMatches(const std::string& Name, const std::string& Mask, bool Cs) {
  if (Mask.find_first_of("*?") == std::string::npos) {
    if (Cs) return Name == Mask;
    if (Name.size() != Mask.size()) return false;
    for (size_t I = 0; I < Name.size(); ++I)
      if (Lower(Name[I]) != Lower(Mask[I])) return false;
    return true;
  }
  std::vector<RefElement> Plain, Set;
  if (RefCompile(Mask, false, Cs, Plain) && RefMatchFrom(Plain, 0, Name, 0, Cs)) return true;
  if (Mask.find('[') == std::string::npos || Mask.find(']') == std::string::npos) return false;
  return RefCompile(Mask, true, Cs, Set) && RefMatchFrom(Set, 0, Name, 0, Cs);
}

}  // namespace

// Sets and their invalid forms, in both case modes, against the rules
// written out above.
TEST(WideMask, SetsFollowTheRulesInBothCaseModes) {
  struct Case {
    const char* Mask;
    const char* Name;
    bool Folded, Exact;  // case ignored, case kept
  };
  for (const Case& C : std::vector<Case>{
           {"[", "[", true, true},            // no wildcard: the name itself
           {"*[", "x[", true, true},          // no "]": "[" is a literal
           {"*[]", "x[]", true, true},        // literal on the first attempt
           {"*[]", "x", false, false},        // "[]" is no set
           {"*[!]", "x", false, false},       // nor is "[!]"
           {"*[!]", "x[!]", true, true},
           {"*[z-a]", "z", true, true},       // a reversed range adds nothing, "z" stays
           {"*[z-a]", "m", false, false},
           {"*[!z-a]", "m", true, true},      // negated: all but "z"
           {"*[!z-a]", "z", false, false},
           {"*[!z-a]", "Z", false, true},
           {"*[!b-a]", "a", true, true},
           {"*[a-]]", "]", true, false},      // folded, the range a..] adds A to "]"
           {"*[a-]]", "B", true, false},
           {"*[a-]]", "m", false, false},
           {"*[a-c-e]", "d", true, true},
           {"*[a-c-e]", "D", true, false},
           {"*[-a]", "a", false, false},      // "-" without a member before it
           {"*[-a]", "x[-a]", true, true},
           {"*[a-", "x[a-", true, true},       // no "]": literal
           {"*[^a]", "^", true, true},        // "^" is a member
           {"*[!a]", "", false, false},       // a negated set never matches the end
           {"[ab]*", "B1", true, false},
           {"*]", "x]", true, true},
       }) {
    SCOPED_TRACE(std::string(C.Mask) + " ~ " + C.Name);
    EXPECT_EQ(RefMatches(C.Name, C.Mask, false), C.Folded);  // the table and the rules agree
    EXPECT_EQ(RefMatches(C.Name, C.Mask, true), C.Exact);
    EXPECT_EQ(MatchesWideMask(W(C.Name), W(C.Mask)), C.Folded);
    EXPECT_EQ(TNameMask(W(C.Mask), false).Matches(W(C.Name)), C.Folded);
    EXPECT_EQ(TNameMask(W(C.Mask), true).Matches(W(C.Name)), C.Exact);
    EXPECT_EQ(MatchesWideMaskCaseSensitive(W(C.Name), W(C.Mask)), C.Exact);
  }
  // Random masks over the characters that matter to sets.
  std::mt19937 Random(46);
  const std::string MaskChars = "*?[]!-aAbzZ^";
  const std::string NameChars = "aAbzZ[]!-^";
  for (int Round = 0; Round < 20000; ++Round) {
    std::string Mask, Name;
    for (int I = Random() % 8; I > 0; --I) Mask += MaskChars[Random() % MaskChars.size()];
    for (int I = Random() % 6; I > 0; --I) Name += NameChars[Random() % NameChars.size()];
    SCOPED_TRACE(Mask + " ~ " + Name);
    ASSERT_EQ(MatchesWideMask(W(Name), W(Mask)), RefMatches(Name, Mask, false));
    ASSERT_EQ(TNameMask(W(Mask), false).Matches(W(Name)), RefMatches(Name, Mask, false));
    ASSERT_EQ(TNameMask(W(Mask), true).Matches(W(Name)), RefMatches(Name, Mask, true));
  }
}

// Names rejected early by length or by their last characters, next to names
// that only just match: the early test must never turn a match away.
TEST(WideMask, EarlyRejectionKeepsEveryMatch) {
  struct Case {
    const char16_t* Mask;
    const char16_t* Name;
    bool Sets;
    bool Expected;
  };
  for (const Case& C : std::vector<Case>{
           {u"*.xlk", u"a.XLK", false, true},        // the tail ignores case
           {u"*.xlk", u".xlk", false, true},         // the tail is the whole name
           {u"*.xlk", u"xlk", false, false},         // one character short
           {u"*.xlk", u"a.xlj", false, false},       // differs in the last character only
           {u"*.xlk", u"a.xlk.xlk", false, true},    // the tail found at the end, not the first ".xlk"
           {u"*.xlk", u"a.xlkx", false, false},
           {u"a*b?d", u"abxd", false, true},         // the head and the tail share no character
           {u"a*b?d", u"abd", false, false},         // shorter than the mask's fixed characters
           {u"a*b?d", u"xbyd", false, false},        // the tail fits, the head does not
           {u"atmp????", u"atmp1234", false, true},  // no star: exactly its length
           {u"atmp????", u"atmp123", false, false},
           {u"atmp????", u"atmp12345", false, false},
           {u"*.[!a]", u"x.b", true, true},          // a negated set in the tail
           {u"*.[!a]", u"x.A", true, false},
           {u"*.[a-c]?", u"x.Bz", true, true},       // a range, then "?", in the tail
           {u"*.[a-c]?", u"x.dz", true, false},
           {u"*.$?$.*", u"f.$a$.old", false, true},  // the tail is empty: the head decides
           {u"~*", u"~", false, true},
           {u"~*", u"x~", false, false},             // the head stands at the start only
           {u"~*", u"~lock.doc", false, true},
           {u"$Recycle.bi*", u"$RECYCLE.BIN", false, true},  // the head ignores case
           {u"$Recycle.bi*", u"$Recycle.bx", false, false},  // differs in the head's last character
           {u"?x*", u"yx", false, true},             // "?" in the head takes any character
           {u"?x*", u"yy", false, false},
           {u"[a-c]x*", u"Bx1", true, true},         // a set in the head
           {u"[!a]x*", u"ax1", true, false},
           {u"ab*cd*ef", u"abXcdYef", false, true},  // head, middle and tail
           {u"ab*cd*ef", u"aXbcdef", false, false},
           {u"*.$?$.*", u"file_0001.dat", false, false},  // no '$' between head and tail
           {u"*.$?$.*", u"$.x$.$", false, false},    // '$' there, but not as the mask places it
           {u"*.$??$.*", u"a.$12$.b", false, true},
           {u"*x*", u"X", false, true},              // the middle literal ignores case
           {u"*x*", u"abc", false, false},
           {u"a*.*b", u"axb", false, false},         // a '.' between head and tail is needed
           {u"a*.*b", u"a.b", false, true},
           {u"a*.*b", u".ab", false, false},         // a '.' only where the head stands
           {u"", u"", false, true},
           {u"", u"a", false, false},
       }) {
    SCOPED_TRACE(WideToUtf8(C.Mask) + " vs " + WideToUtf8(C.Name));
    EXPECT_EQ(TWideMask(C.Mask, C.Sets).Matches(C.Name), C.Expected);
  }
  // The name ends at its first character 0, also for the length and the tail.
  EXPECT_TRUE(TWideMask(u"*.xlk", false).Matches(WideString(u"a.xlk\0zz", 8)));
  EXPECT_FALSE(TWideMask(u"*.xlk", false).Matches(WideString(u"a.x\0lk", 6)));
}

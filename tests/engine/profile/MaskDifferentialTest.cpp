// The run's mask decisions (a profile's texts prepared by PrepMasks, the
// compiled matchers of its selection, MatchesMasks as the folder listing
// asks it) against the slow reference of MaskReference.h: a table of every
// written form of a mask, each with the answer it must give, then random
// masks, names and paths from a fixed seed. No difference is allowed; one
// found later goes into the table.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass.h"
#include "engine/profile/SyncProfileBaseClass_variables.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/WideMasks.h"
#include "tests/engine/profile/MaskReference.h"
#include "tests/engine/profile/TestProfile.h"

namespace {

using maskref::Str;

std::string U(const Str& S) { return WideToUtf8(S); }

// The texts of P prepared as a run prepares them; false when a mask does
// not compile.
bool Prepare(TestProfile& Profile, const maskref::Profile& P) {
  Profile.FileMasks = P.Include;
  Profile.ExcludeFileMasks = P.Exclude;
  Profile.FolderMasks = P.Folder;
  SetGlobalExcludeMasks(P.ProgramWide);
  try {
    Profile.PrepMasks(!P.BuiltIn.empty());
  } catch (const EWideMaskException&) {
    return false;
  }
  Profile.PrepareSelection(true);
  return true;
}

// The program's answer for one item, as the folder listing asks it.
maskref::Verdict Ask(const TestProfile& Profile, bool Prepared, const Str& Name, const Str& Rel, bool IsFolder,
                     bool CheckParents) {
  maskref::Verdict V;
  if (!Prepared) {
    V.Invalid = true;
    return V;
  }
  const Str Path = Profile.HasPathMasks ? Rel : Str();
  V.Included = Profile.Selection->MatchesMasks(Name, Path, IsFolder, CheckParents, &V.Excluded, &V.FromProgramWide);
  return V;
}

std::string Show(const maskref::Verdict& V) {
  if (V.Invalid) return "invalid";
  return std::string(V.Included ? "included" : "left out") + (V.Excluded ? ", excluded" : "") +
         (V.FromProgramWide ? ", by a program-wide mask" : "");
}

class MaskDifferentialTest : public ::testing::Test {
 protected:
  void SetUp() override { Old = CaseSensitiveMode.exchange(true); }
  void TearDown() override {
    CaseSensitiveMode = Old;
    SetGlobalExcludeMasks(u"");
  }
  // The program and the reference agree on the item; returns the verdict.
  maskref::Verdict Agree(const maskref::Profile& P, const Str& Name, const Str& Rel, bool IsFolder,
                         bool CheckParents = false) {
    CaseSensitiveMode = P.CaseSensitive;
    TestProfile Profile{u"Masks"};
    const maskref::Verdict Want = maskref::Decide(P, Name, Rel, IsFolder, CheckParents);
    const bool Prepared = Prepare(Profile, P);
    const maskref::Verdict Got = Ask(Profile, Prepared, Name, Rel, IsFolder, CheckParents);
    EXPECT_EQ(Show(Got), Show(Want)) << "include \"" << U(P.Include) << "\" exclude \"" << U(P.Exclude)
                                     << "\" folders \"" << U(P.Folder) << "\" program-wide \"" << U(P.ProgramWide)
                                     << "\" built-in " << !P.BuiltIn.empty() << " case " << P.CaseSensitive
                                     << ", " << (IsFolder ? "folder " : "file ") << U(Rel)
                                     << (CheckParents ? " with its parents" : "");
    return Want;
  }
  bool Old = true;
};

// The rows: the texts, the item, and whether it must be included.
struct Row {
  const char16_t *Include, *Exclude, *Folder;
  const char16_t* Rel;
  bool IsFolder, Want;
};

}  // namespace

// Every written form: names with and without wildcards, paths from the root
// with either separator, folders with a separator at the end, sets, the
// words for all and none, lists with their separators, folder masks; each
// with the answer a user expects.
TEST_F(MaskDifferentialTest, EveryFormAnswersAsWritten) {
  const Row Rows[] = {
      // Exclusions of one file at the top, in a folder, and of a folder.
      {u"", u"\\fileZ.txt", u"", u"/fileZ.txt", false, false},
      {u"", u"\\fileZ.txt", u"", u"/subdir/fileZ.txt", false, true},
      {u"", u"/fileZ.txt", u"", u"/fileZ.txt", false, false},
      {u"", u"/fileZ.txt", u"", u"/subdir/fileZ.txt", false, true},
      {u"", u"subdir/fileZ.txt", u"", u"/subdir/fileZ.txt", false, false},
      {u"", u"subdir/fileZ.txt", u"", u"/fileZ.txt", false, true},
      {u"", u"/subdir/fileZ.txt", u"", u"/subdir/fileZ.txt", false, false},
      {u"", u"\\subdir\\fileZ.txt", u"", u"/subdir/fileZ.txt", false, false},
      {u"", u"\\SUBDIR\\FILEZ.TXT", u"", u"/subdir/fileZ.txt", false, false},
      {u"", u"/subdir/", u"", u"/subdir", true, false},
      {u"", u"/subdir/", u"", u"/subdir/fileZ.txt", false, false},
      {u"", u"/subdir/", u"", u"/fileZ.txt", false, true},
      {u"", u"/subdir/", u"", u"/subdirectory/fileZ.txt", false, true},
      {u"", u"subdir\\", u"", u"/subdir", true, false},
      {u"", u"subdir\\", u"", u"/subdir/fileZ.txt", false, false},
      {u"", u"\\subdir\\", u"", u"/subdir/fileZ.txt", false, false},
      {u"", u"\\subdir\\*", u"", u"/subdir/fileZ.txt", false, false},
      {u"", u"\\subdir\\*", u"", u"/subdir", true, true},
      {u"", u"subdir/*", u"", u"/subdir/fileZ.txt", false, false},
      {u"", u"/subdir/*", u"", u"/subdir/deeper/fileZ.txt", false, false},
      {u"", u"*/fileZ.txt", u"", u"/subdir/fileZ.txt", false, false},
      {u"", u"*/fileZ.txt", u"", u"/fileZ.txt", false, true},
      {u"", u"*subdir*", u"", u"/subdir", true, false},
      {u"", u"*subdir*", u"", u"/fileZ.txt", false, true},
      {u"", u"fileZ.txt", u"", u"/subdir/fileZ.txt", false, false},
      {u"", u"FILEZ.TXT", u"", u"/fileZ.txt", false, false},
      {u"", u"/", u"", u"/fileZ.txt", false, true},  // the base folder names nothing to leave out
      {u"", u"\\\\", u"", u"/fileZ.txt", false, true},
      // Inclusions: a folder keeps what is in it and nothing else.
      {u"/keep/", u"", u"", u"/keep/a.txt", false, true},
      {u"/keep/", u"", u"", u"/keep/deep/a.txt", false, true},
      {u"/keep/", u"", u"", u"/a.txt", false, false},
      {u"/keep/", u"", u"", u"/keeper/a.txt", false, false},
      {u"keep", u"", u"", u"/keep/a.txt", false, false},  // a name, not a path
      {u"keep\\a.txt", u"", u"", u"/keep/a.txt", false, true},
      {u"keep\\a.txt", u"", u"", u"/keep/b.txt", false, false},
      {u"/keep/;*.doc", u"", u"", u"/x/b.doc", false, true},
      {u"/keep/;*.doc", u"", u"", u"/x/b.txt", false, false},
      {u"keep/a.txt", u"*.txt", u"", u"/keep/a.txt", false, true},  // a named file wins over an exclusion
      {u"keep/", u"*.txt", u"", u"/keep/a.txt", false, false},
      // Extensions, wildcards, sets and the words.
      {u".txt", u"", u"", u"/notes.txt", false, true},
      {u".txt", u"", u"", u"/notes.txt2", false, false},
      {u".t?t", u"", u"", u"/.tat", false, true},
      {u"*?.txt", u"", u"", u"/.txt", false, true},
      {u"file[1].txt", u"", u"", u"/file[1].txt", false, true},
      {u"file[1].txt", u"", u"", u"/file1.txt", false, false},
      {u"*[1].txt", u"", u"", u"/a[1].txt", false, true},
      {u"*[1].txt", u"", u"", u"/a1.txt", false, true},
      {u"*[!a]", u"", u"", u"/ba", false, false},
      {u"*[!a]", u"", u"", u"/ab", false, true},
      {u"[a-c-e]x*", u"", u"", u"/Dx", false, true},
      {u"*[abc", u"", u"", u"/x[abc", false, true},
      {u"/sub/[ab]*", u"", u"", u"/sub/b1", false, true},
      {u"/sub/[ab]*", u"", u"", u"/sub/c1", false, false},
      {u"(all)", u"", u"", u"/x", false, true},
      {u"(ALLE)", u"", u"", u"/x", false, true},
      {u"(none)", u"", u"", u"/x", false, true},  // no inclusion list: everything
      {u"(none);*.doc", u"", u"", u"/x.txt", false, false},
      {u"", u"(none)", u"", u"/x", false, true},
      {u"", u"(all)", u"", u"/x", false, false},
      // Lists: ";", CR and LF separate; a comma and a blank are part of a name.
      {u"*.txt;*.doc", u"", u"", u"/a.doc", false, true},
      {u"*.txt\r\n*.doc\r\n", u"", u"", u"/a.doc", false, true},
      {u"*.txt\n /sub/ ", u"", u"", u"/sub/a.doc", false, true},
      {u"*.txt,*.doc", u"", u"", u"/a.doc", false, false},
      {u"*.txt,*.doc", u"", u"", u"/a.txt,b.doc", false, true},
      {u"*.txt *.doc", u"", u"", u"/a.doc", false, false},
      {u"my file.txt", u"", u"", u"/my file.txt", false, true},
      {u" ; ;", u"", u"", u"/x", false, true},
      // Folder masks: a folder must match them (a file is not asked).
      {u"", u"", u"src*", u"/src2", true, true},
      {u"", u"", u"src*", u"/docs", true, false},
      {u"", u"", u"/top/src", u"/top/src/deep", true, true},
      {u"", u"", u"\\top\\src\\", u"/top/src", true, true},
      {u"", u"", u"top/", u"/topper", true, false},
      {u"", u"", u"(none);*", u"/x", true, false},
      {u"", u"", u"*.txt,*", u"/x", true, false},
      {u"", u"x*", u"src*", u"/xsrc", true, false},
  };
  for (const Row& R : Rows) {
    maskref::Profile P;
    P.Include = R.Include;
    P.Exclude = R.Exclude;
    P.Folder = R.Folder;
    const Str Rel = R.Rel;
    const Str Name = Rel.substr(Rel.rfind(u'/') + 1);
    SCOPED_TRACE("include \"" + U(P.Include) + "\" exclude \"" + U(P.Exclude) + "\" folders \"" + U(P.Folder) +
                 "\": " + U(Rel));
    const maskref::Verdict V = Agree(P, Name, Rel, R.IsFolder);
    EXPECT_FALSE(V.Invalid);
    EXPECT_EQ(V.Included, R.Want) << "the reference itself";
  }

  // Invalid set masks refuse the list in both.
  for (const char16_t* Bad : {u"*[]", u"*[a-]", u"[]", u"[-a]x*", u"/sub/*[!]"}) {
    maskref::Profile P;
    P.Exclude = Bad;
    EXPECT_TRUE(Agree(P, u"x", u"/x", false).Invalid) << U(Bad);
  }
  // Thirty runs of "*" compile, thirty-one do not.
  Str Thirty, ThirtyOne;
  for (int I = 0; I < 30; ++I) Thirty += u"*a";
  ThirtyOne = Thirty + u"*a";
  maskref::Profile P;
  P.Include = Thirty;
  EXPECT_FALSE(Agree(P, Str(30, u'a'), u"/" + Str(30, u'a'), false).Invalid);
  P.Include = ThirtyOne;
  EXPECT_TRUE(Agree(P, u"a", u"/a", false).Invalid);

  // The origin of an exclusion, the parents' walk and the built-in list.
  P = {};
  P.Exclude = u"*.bak";
  P.ProgramWide = u"*.tmp;/cache/";
  EXPECT_TRUE(Agree(P, u"a.tmp", u"/a.tmp", false).FromProgramWide);
  EXPECT_FALSE(Agree(P, u"a.bak", u"/a.bak", false).FromProgramWide);
  EXPECT_TRUE(Agree(P, u"x", u"/cache/x", false).FromProgramWide);
  P.Exclude = u"sub";
  EXPECT_FALSE(Agree(P, u"x.txt", u"/sub/x.txt", false, true).Included);
  P.BuiltIn = DefaultExclusionMasks;
  EXPECT_FALSE(Agree(P, u"~lock", u"/~lock", false).Included);
  P.CaseSensitive = false;
  P.Include = u"Keep/A.txt";
  P.Exclude = u"*.txt";
  EXPECT_TRUE(Agree(P, u"a.TXT", u"/KEEP/a.TXT", false).Included);
}

namespace {

// Characters that make the rules' corners: both cases of ASCII and Latin-1
// letters, letters whose case forms leave Latin-1 or fold to ASCII (long s,
// Kelvin sign, dotted and dotless i, final sigma), a character outside the
// 16-bit range, the wildcard, set and separator characters, and blanks.
const std::vector<Str>& Pieces() {
  static const std::vector<Str> All = {
      u"a",  u"b",  u"A",  u"B",  u"x",      u"i",      u"I",      u"\u0131", u"\u0130", u"s",  u"S", u"\u017f",
      u"k",  u"K",  u"\u212a", u"\u00e9", u"\u00c9", u"\u00df", u"\u00ff", u"\u0178", u"\u03a3", u"\u03c3",
      u"\u03c2", u"\u65e5", u"\U0001F600", u".", u".", u"-", u"!", u"[", u"]", u"[", u" ", u",", u"(", u")",
      u"sub", u"Sub", u"dir", u"txt"};
  return All;
}
const std::vector<Str>& MaskOnly() {
  static const std::vector<Str> All = {u"*", u"*", u"?", u"/", u"/", u"\\", u"[a-c]", u"[!a]", u"[-",
                                       u"(all)", u"(none)", u"**", u"*?"};
  return All;
}

class Random {
 public:
  explicit Random(uint32_t Seed) : gen_(Seed) {}
  size_t Below(size_t N) { return std::uniform_int_distribution<size_t>(0, N - 1)(gen_); }
  bool Chance(int Percent) { return static_cast<int>(Below(100)) < Percent; }
  const Str& Pick(const std::vector<Str>& V) { return V[Below(V.size())]; }

  Str Name() {
    Str N;
    const size_t Length = Below(6);
    for (size_t I = 0; I < Length; ++I) N += Pick(Pieces());
    return N.empty() ? Str(u"n") : N;
  }
  // A path from the base, one to four parts.
  Str Rel() {
    Str R;
    const size_t Parts = 1 + Below(4);
    for (size_t I = 0; I < Parts; ++I) R += u"/" + Name();
    return R;
  }
  // A mask made up, or made from Rel (a part or all of it, letters of another
  // case, characters replaced by wildcards), so that many masks hit.
  Str Mask(const Str& Rel) {
    Str M;
    if (Chance(50)) {
      const size_t Parts = 1 + Below(5);
      for (size_t I = 0; I < Parts; ++I) M += Chance(35) ? Pick(MaskOnly()) : Pick(Pieces());
      return M;
    }
    size_t From = Chance(50) ? Rel.rfind(u'/') + 1 : 0;
    if (From == 0 && Chance(40)) From = 1;
    M = Rel.substr(From);
    for (char16_t& C : M) {
      if (Chance(8)) C = u'?';
      else if (Chance(5)) C = u'*';
      else if (C == u'/' && Chance(30)) C = u'\\';
      else if (Chance(10)) C = UpperCaseWideChar(C) == C ? LowerCaseWideChar(C) : UpperCaseWideChar(C);
    }
    if (Chance(20)) M += Chance(50) ? u"/" : u"\\";
    if (Chance(10)) M = u"." + M;
    if (Chance(10)) M = M.substr(0, M.size() / 2) + u"*" + M.substr(M.size() / 2);
    return M;
  }
  Str List(const Str& Rel, int Percent) {
    if (!Chance(Percent)) return Str();
    static const std::vector<Str> Separators = {u";", u";", u"\r\n", u"\n", u" ; ", u",", u" "};
    Str L;
    const size_t Count = 1 + Below(3);
    for (size_t I = 0; I < Count; ++I) {
      if (I > 0) L += Pick(Separators);
      L += Mask(Rel);
    }
    return L;
  }

 private:
  std::mt19937 gen_;
};

}  // namespace

// Random texts and items from a fixed seed: 2,500 profiles of masks, each
// asked about sixteen items (the one its masks were made from, its parents
// and other paths), as files and folders, with and without the parents'
// walk: 40,000 answers, all equal.
TEST_F(MaskDifferentialTest, RandomMasksAndPathsAnswerAsTheReference) {
  Random R(138);
  size_t Asked = 0, Included = 0, Invalid = 0, Differences = 0;
  for (int Round = 0; Round < 2500; ++Round) {
    const Str Source = R.Rel();
    maskref::Profile P;
    P.Include = R.List(Source, 45);
    P.Exclude = R.List(Source, 70);
    P.Folder = R.List(Source, 20);
    P.ProgramWide = R.List(Source, 15);
    P.BuiltIn = R.Chance(10) ? DefaultExclusionMasks : u"";
    P.CaseSensitive = R.Chance(80);
    CaseSensitiveMode = P.CaseSensitive;
    TestProfile Profile{u"Masks"};
    const bool Prepared = Prepare(Profile, P);
    for (int Item = 0; Item < 16; ++Item) {
      Str Rel = Item == 0 ? Source : Item < 4 ? Source.substr(0, Source.rfind(u'/')) + u"/" + R.Name() : R.Rel();
      if (Rel.empty() || Rel == u"/") Rel = u"/n";
      const Str Name = Rel.substr(Rel.rfind(u'/') + 1);
      const bool IsFolder = R.Chance(25), Parents = R.Chance(25);
      const maskref::Verdict Want = maskref::Decide(P, Name, Rel, IsFolder, Parents);
      const maskref::Verdict Got = Ask(Profile, Prepared, Name, Rel, IsFolder, Parents);
      ++Asked;
      Included += Want.Included ? 1 : 0;
      Invalid += Want.Invalid ? 1 : 0;
      if (Show(Got) != Show(Want)) {
        ADD_FAILURE() << "round " << Round << ": include \"" << U(P.Include) << "\" exclude \"" << U(P.Exclude)
                      << "\" folders \"" << U(P.Folder) << "\" program-wide \"" << U(P.ProgramWide)
                      << "\" built-in " << !P.BuiltIn.empty() << " case " << P.CaseSensitive << ", "
                      << (IsFolder ? "folder " : "file ") << U(Rel) << (Parents ? " with its parents" : "")
                      << ": program " << Show(Got) << ", reference " << Show(Want);
        if (++Differences == 20) return;  // enough to see the pattern
      }
    }
  }
  EXPECT_EQ(Asked, 40000u);
  // The random texts hit and miss in fair numbers, and some are invalid.
  EXPECT_GT(Included, Asked / 5);
  EXPECT_LT(Included, Asked * 4 / 5);
  EXPECT_GT(Invalid, 0u);
  EXPECT_LT(Invalid, Asked / 5);
}

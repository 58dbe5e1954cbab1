// Translation lookup, language files, translated texts and the problem words.
#include <gtest/gtest.h>
#include <unistd.h>

#include "foundation/NxIniFiles.h"
#include "foundation/NxScramble.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/support/TestSupport.h"

namespace {

// The language tables, the presenter, the line translator and the error switch are global, so the
// fixture sets a known state before each test and detaches its own objects afterwards.
class TranslateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLanguageTablesForTesting();
    SetUserPresenter(&Catcher);
    ShowLocalizationErrors = true;
  }
  void TearDown() override {
    ResetLanguageTablesForTesting();
    // The presenter is a member of this fixture and a translator may capture a test's locals;
    // neither pointer may outlive the test.
    SetUserPresenter(nullptr);
    SetFormLineTranslator(nullptr);
  }
  // N good entries key0..keyN-1.
  static std::string Entries(int N, const std::string& Prefix = "key") {
    std::string S;
    for (int I = 0; I < N; ++I) S += Prefix + std::to_string(I) + "='v" + std::to_string(I) + "';\n";
    return S;
  }
  // Writes the content to a file in the temporary folder and loads it, returning the loader's
  // verdict. Entries can be in effect even when this is false.
  bool Load(const std::string& Content, const std::string& Name = "lang.loc") {
    testsupport::WriteFile(Dir.Sub(Name), Content);
    return LoadLanguageFile(Utf8ToWide(Dir.Sub(Name)), nullptr, false);
  }
  testsupport::ScopedTempDir Dir;
  RecordingPresenter Catcher{true};
};

}  // namespace

// Ten good lines are still a failure and eleven are a success. The entries of a failed load stay
// usable, as the lookup of key9 shows.
TEST_F(TranslateTest, GoodLineCountDecidesTheResult) {
  EXPECT_FALSE(Load(Entries(10)));
  ASSERT_EQ(Catcher.Messages.size(), 1u);
  EXPECT_EQ(Catcher.Messages[0], "Localization failed, GoodLines=10, BitmapError=0");
  EXPECT_EQ(WideToUtf8(GetLocalizedText("key9", "d")), "v9");

  // The same keys again are ignored and do not count; 11 new ones do.
  EXPECT_FALSE(Load(Entries(10) + "skipped line\n" + "bad key!='x'\n" + "=nokey\n", "again.loc"));
  EXPECT_EQ(Catcher.Messages.back(), "Localization failed, GoodLines=0, BitmapError=0");
  EXPECT_TRUE(Load(Entries(11, "other"), "more.loc"));
  EXPECT_EQ(Catcher.Messages.size(), 2u);

  // The switch silences only the message: both loads still return false, and the count stays at 2.
  ShowLocalizationErrors = false;
  EXPECT_FALSE(LoadLanguageFile(Utf8ToWide(Dir.Sub("missing.loc")), nullptr, false));
  EXPECT_FALSE(Load("x='y'\n", "few.loc"));
  EXPECT_EQ(Catcher.Messages.size(), 2u);
}

TEST_F(TranslateTest, LookupIgnoresCaseAndBlanksAndKeepsEmptyTexts) {
  ShowLocalizationErrors = false;
  // The three lines end in CR LF, a lone CR and a lone LF, and each must end an entry. The last
  // value has no quotes, so its ";" is kept as the text.
  Load("txtOK='Gut';\r\nqAbort='';\rtxtX=;\n");
  EXPECT_EQ(GetLocalizedText(" TXTOK\t", "OK"), u"Gut");
  EXPECT_EQ(txtOK(), u"Gut");
  // An empty translation counts as found and does not fall back to the default.
  EXPECT_EQ(qAbort(), u"");
  EXPECT_EQ(GetLocalizedText("txtX", "d"), u";");
  // The default is passed as UTF-8 bytes and returned as wide text.
  EXPECT_EQ(GetLocalizedText("absent", "D\xC3\xA9"), u"D\u00e9");
}

TEST_F(TranslateTest, ContinuationsLineBreaksAndAssignments) {
  ShowLocalizationErrors = false;
  std::vector<std::string> Assigned;
  // Lines with ":=" go to this function instead of the lookup table, already joined with their
  // continuation lines.
  SetFormLineTranslator([&](const WideString& Line) {
    Assigned.push_back(WideToUtf8(Line));
    return true;
  });
  // A trailing "+" joins the next line. In a plain entry the continuation's opening quote stays in
  // the text, giving first'second, while an assignment is joined without it, giving 'onetwo'.
  // "^M^J" becomes CR LF in either case of the letters.
  Load("joined='first'+\n"
       "   'second';\n"
       "Form1.Label1.Caption:='one'+\n"
       "  'two';\n"
       "breaks='a^M^Jb';\n"
       "quoted='x'^m^j'y';\n");
  EXPECT_EQ(GetLocalizedText("joined", ""), u"first'second");
  EXPECT_EQ(GetLocalizedText("breaks", ""), u"a\r\nb");
  EXPECT_EQ(GetLocalizedText("quoted", ""), u"x\r\n'y");
  EXPECT_EQ(Assigned, std::vector<std::string>{"Form1.Label1.Caption:='onetwo';"});

  // An exception from the translator ends the load and its text becomes the message. The entry
  // before the bad line stays, and the one after it is not read.
  SetFormLineTranslator([](const WideString&) -> bool { throw std::runtime_error("bad index"); });
  ShowLocalizationErrors = true;
  EXPECT_FALSE(Load("a1='x';\nForm.Items[x].Caption:='y';\na2='z';\n", "stop.loc"));
  EXPECT_EQ(Catcher.Messages.back(), "bad index");
  EXPECT_EQ(GetLocalizedText("a1", ""), u"x");
  EXPECT_EQ(GetLocalizedText("a2", "none"), u"none");
}

TEST_F(TranslateTest, EncodingsScrambledFilesAndTheCurrentFolder) {
  ShowLocalizationErrors = false;
  // The folder is recorded here and compared at the end, since loading must not leave the process
  // in another current folder.
  char Before[4096];
  ASSERT_NE(getcwd(Before, sizeof Before), nullptr);

  // Without the UTF8 entry, bytes are read as Windows-1252, where E4 is "ä" and 80 is the euro
  // sign.
  Load("ansi='\xE4\x80';\n", "ansi.loc");
  EXPECT_EQ(GetLocalizedText("ansi", ""), u"\u00e4\u20ac");
  EXPECT_FALSE(LanguageUtf8Mode());
  // This entry switches decoding to UTF-8 for the lines after it and is also stored as an ordinary
  // text.
  Load("UTF8='YES';\nu1='\xC3\xA4';\n", "utf.loc");
  EXPECT_TRUE(LanguageUtf8Mode());
  EXPECT_EQ(GetLocalizedText("UTF8", ""), u"YES");
  EXPECT_EQ(GetLocalizedText("u1", ""), u"\u00e4");
  Load("u2='\xC3\xB6';\n", "later.loc");  // a later file is UTF-8 too
  EXPECT_EQ(GetLocalizedText("u2", ""), u"\u00f6");

  std::string Scrambled;
  // Each line is scrambled on its own with the line break left plain. Twelve entries are enough
  // for a load to succeed.
  for (int I = 0; I < 12; ++I)
    Scrambled += ScrambleString("s" + std::to_string(I) + "='secret" + std::to_string(I) + "';", true) + "\n";
  EXPECT_TRUE(Load(Scrambled, "lang.locr"));
  EXPECT_EQ(GetLocalizedText("s11", ""), u"secret11");
  EXPECT_EQ(LanguageFileName(), Utf8ToWide(Dir.Sub("lang.locr")));

  // Lines can also come from memory with an empty file name. The remembered name is then cleared,
  // and the last argument is what LanguageLoadPictures reports.
  std::vector<WideString> Extra;
  for (int I = 0; I < 11; ++I) Extra.push_back(u"e" + Utf8ToWide(std::to_string(I)) + u"='x';");
  EXPECT_TRUE(LoadLanguageFile(u"", &Extra, true));
  EXPECT_TRUE(LanguageFileName().empty());
  EXPECT_TRUE(LanguageLoadPictures());

  char After[4096];
  ASSERT_NE(getcwd(After, sizeof After), nullptr);
  EXPECT_STREQ(Before, After);
}

TEST_F(TranslateTest, DefaultTextsAndComposedTexts) {
  // No language is loaded here, so the built-in texts appear. Their outer blanks are part of the
  // text and must survive.
  EXPECT_EQ(txtChoices(), u" Choices ");
  EXPECT_EQ(txtSekundenwird(), u" seconds, ");
  EXPECT_EQ(txtCreateNewFolder(), u"&Create New Folder...");
  EXPECT_EQ(txtAfterNameOfFolder(), ": ");
  EXPECT_EQ(YesNoText(true), u"Yes");
  EXPECT_EQ(YesNoText(false), u"No");
  EXPECT_EQ(StandardButtonCaptions().Abort, u"Cancel");
  EXPECT_EQ(PasswordPromptText(), "Enter Password For Corvelle File Synchronizer:");
  EXPECT_EQ(UninstallTitleText(), "Uninstalling Corvelle File Synchronizer");
}

TEST_F(TranslateTest, TheUpdateServerIsASetting) {
  EXPECT_EQ(urlCheckForUpdateMac(), std::string(DefaultUpdateCheckServer) + "/tarvver6mac.txt");

  TNxMemIniFile Store(Utf8ToWide(Dir.Sub("s.ini")));
  MainSettingsStore = &Store;
  ThreadSettingsStore = &Store;
  // The setting ends in a slash, yet the resulting address has only one before the file name.
  Store.WriteString(UpdateCheckServerSection, UpdateCheckServerKey, "https://mirror.example/");
  EXPECT_EQ(urlCheckForUpdateMac(), "https://mirror.example/tarvver6mac.txt");

  // A branded address is used whole and wins over the setting; an empty one withdraws it.
  SetBrandedUpdateCheckURL("http://brand.example/v.txt");
  EXPECT_EQ(urlCheckForUpdateMac(), "http://brand.example/v.txt");
  SetBrandedUpdateCheckURL("");
  ShowLocalizationErrors = false;
  // One entry is too few for a successful load, but it takes effect and wins over the setting
  // still in the store.
  Load("urlCheckForUpdateMac='http://lang.example/u.txt';\n");
  EXPECT_EQ(urlCheckForUpdateMac(), "http://lang.example/u.txt");
  // The store is a local object, so the global pointers must be cleared before it is destroyed.
  MainSettingsStore = nullptr;
  ThreadSettingsStore = nullptr;
}

TEST(ResultTextIndicatesProblem, TheElevenWords) {
  for (const char* Word : {"incomplete", "FAILED", "Missing", "cancelled", "aborted", "error",
                           "could not", "insufficient", "problem", "did not start",
                           "Inaccessible"})
    EXPECT_TRUE(ResultTextIndicatesProblem(Word)) << Word;
  // The near misses matter: "Completed" does not contain "incomplete", and "could  not" has two
  // blanks where the phrase has one.
  for (const char* Fine : {"", "Completed", "OK", "could  not", "notstart"})
    EXPECT_FALSE(ResultTextIndicatesProblem(Fine)) << Fine;
}

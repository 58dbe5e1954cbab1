// Profile export and import: the exact lines of each form, value quoting and
// escaping, no secret in any form, and CSV and XML read back into a profile
// with its failures and the command settings it reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/profile/SyncProfileInfoClass.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "tests/engine/profile/TestProfile.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFile;

// A profile at its defaults, named Name.
struct Fresh {
  explicit Fresh(const std::string& Name) {
    TFieldInfoUse Use(P);
    P.SetDefaults();
    P.Name = Utf8ToWide(Name);
  }
  TestProfile P;
};

// What ExportProfile writes into a real file.
std::string Export(tSyncProfileInfo& P, TExportFormats Format, bool OnlyChanged, bool Desc = false,
                   bool Defaults = false, bool Headers = false, bool Types = false, bool Categories = false) {
  testsupport::ScopedTempDir Dir;
  const std::string Path = Dir.Sub("export.txt");
  TTextLog File;
  EXPECT_TRUE(File.Rewrite(Path));
  P.ExportProfile(Format, Desc, Defaults, Headers, Types, Categories, OnlyChanged, File);
  EXPECT_TRUE(File.Close());
  return ReadFile(Path);
}

std::vector<std::string> Render(tSyncProfileInfo& P, TExportFormats Format) {
  TNonDefaultFieldMarksLock Lock;
  tSyncProfileInfo::ResetNonDefaultFieldMarks();
  std::unique_ptr<TElWideStrings> Lines = P.RenderChangedSettings(Format);
  std::vector<std::string> Out;
  for (int32_t I = 0; I < Lines->Count(); ++I) Out.push_back(Lines->Strings(I));
  return Out;
}

std::string OptionString(tSyncProfileInfo& P) {
  std::string S;
  P.GetOptionString(S, false);
  return S;
}

TElWideStrings Fields(const std::string& CommaText) {
  TElWideStrings L;
  L.SetCommaText(CommaText);
  return L;
}

}  // namespace

TEST(ProfileExport, ValueEncodings) {
  struct Case {
    std::u16string In;
    std::string Csv, Ini, Xml;
  };
  const std::vector<Case> Cases = {
      {u"plain", "plain", "plain", "plain"},
      {u"a,b", "\"a,b\"", "a,b", "a,b"},
      {u"say \"hi\"", "\"say \"\"hi\"\"\"", "say \"hi\"", "say &quot;hi&quot;"},
      {u"x\"y", "\"x\"\"y\"", "x\"y", "x&quot;y"},
      {u"\"hi\"", "\"\"\"hi\"\"\"", "\"hi\"", "&quot;hi&quot;"},
      {u"tab\there", "\"tab\there\"", "tab\there", "tab\there"},
      {u"l1\r\nl2\rl3\nl4", "l1;l2;l3;l4", "l1;l2;l3;l4", "l1;l2;l3;l4"},
      {u"a&b<c>'d", "a&b<c>'d", "a&b<c>'d", "a&amp;b&lt;c&gt;&apos;d"},
      {u"&amp;", "&amp;", "&amp;", "&amp;amp;"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(WideToUtf8(C.In));
    EXPECT_EQ(QuoteCSVValue(C.In), C.Csv);
    // The cell reads back as the value, beside other cells.
    const TElWideStrings Row = Fields("first," + C.Csv + ",last");
    ASSERT_EQ(Row.Count(), 3);
    EXPECT_EQ(WideToUtf8(Row.Get(1)), C.Ini);
    EXPECT_EQ(FlattenINIValue(C.In), C.Ini);
    EXPECT_EQ(XMLEscapeProfileText(C.In), C.Xml);
  }
  EXPECT_EQ(CategoryToXMLTag("Files->Deletions"), "Files_Deletions");
  EXPECT_EQ(CategoryToXMLTag("Waiting & Retrying"), "Waiting_Retrying");
  EXPECT_EQ(CategoryToXMLTag("Job->External copying tool"), "Job_External_copying_tool");
  EXPECT_EQ(CategoryToXMLTag("Exact Mirror Config"), "Exact_Mirror_Config");
  EXPECT_EQ(ShellQuoteWord("it's $(rm -rf x)`y`"), "'it'\\''s $(rm -rf x)`y`'");
}

TEST(ProfileExport, CommandLineAndIniStyleOfChangedSettings) {
  Fresh F("My Profile");
  F.P.Subfolders = false;
  F.P.LeftToRight = true;
  EXPECT_EQ(Render(F.P, nxefCmdLine), (std::vector<std::string>{"/Name=\"My Profile\" /Sub=No /L2R "}));
  EXPECT_EQ(Render(F.P, nxefINIStyle),
            (std::vector<std::string>{"[General]", "Name=My Profile", "Subfolders=No", "LeftToRight=Yes", ""}));
  F.P.IgnoreSeconds = true;
  EXPECT_EQ(Render(F.P, nxefINIStyle),
            (std::vector<std::string>{"[General]", "Name=My Profile", "Subfolders=No", "LeftToRight=Yes", "",
                                      "[Comparison]", "IgnoreSeconds=Yes", ""}));
  EXPECT_EQ(Render(F.P, nxefCSV), (std::vector<std::string>{"Name,Subfolders,LeftToRight,IgnoreSeconds",
                                                            "\"My Profile\",No,Yes,Yes"}));
}

TEST(ProfileExport, XmlLayoutUsesMarksOfEarlierProfiles) {
  TNonDefaultFieldMarksLock Lock;
  tSyncProfileInfo::ResetNonDefaultFieldMarks();
  Fresh Marker("");
  Marker.P.Disabled = true;
  Marker.P.IgnoreSeconds = true;
  Marker.P.MarkNonDefaultFields();
  Fresh F("A & <B>");
  EXPECT_EQ(Export(F.P, nxefXML, true),
            "   <Profile Name=\"A &amp; &lt;B&gt;\">\n"
            "      <General>\n"
            "         <Disabled>No</Disabled>\n"
            "      </General>\n"
            "      <Comparison>\n"
            "         <IgnoreSeconds>No</IgnoreSeconds>\n"
            "      </Comparison>\n"
            "   </Profile>\n\n");
  // The extra elements show one attribute of each written setting.
  const std::string WithExtras = Export(F.P, nxefXML, true, true, true, false, true);
  EXPECT_EQ(WithExtras.rfind("   <Descriptions>\n      <General>\n         <Disabled>Profile disabled</Disabled>\n", 0),
            0u)
      << WithExtras;
  EXPECT_NE(WithExtras.find("   <Types>\n      <General>\n         <Disabled>Boolean</Disabled>"), std::string::npos);
  EXPECT_NE(WithExtras.find("   <Defaults>\n      <General>\n         <Disabled>No</Disabled>"), std::string::npos);
}

TEST(ProfileExport, CsvExtraLines) {
  TNonDefaultFieldMarksLock Lock;
  tSyncProfileInfo::ResetNonDefaultFieldMarks();
  Fresh F("");
  F.P.MoveDeletedFilesIntoFolder = true;
  // An unnamed profile leaves Name unmarked: every line starts with ",".
  EXPECT_EQ(Export(F.P, nxefCSV, true, true, true, true, true, true),
            ",MoveDeletedFilesIntoFolder\n"
            ",Files->Deletions\n"
            ",\"Move Deleted Files Into A Specified Folder\"\n"
            ",Boolean\n"
            ",No\n"
            ",Yes\n");
  F.P.Name = u"N";
  const std::string All = Export(F.P, nxefCSV, false, true, false, true);
  EXPECT_EQ(All.rfind("Name,Disabled,LeftPath,", 0), 0u);
  EXPECT_NE(All.find("\nDescriptions,\"Profile disabled\",\"Left Base Path\","), std::string::npos);
}

TEST(ProfileExport, NoSecretInAnyForm) {
  Fresh F("Secret");
  F.P.EncryptionPassword = u"pw-encr-123";
  F.P.RunAsPassword = u"pw-runas-456";
  F.P.RightPath = u"ftp://alice:pw-url-789@host.example/data/";
  F.P.MoveDeletedFilesIntoFolder = true;
  F.P.DeletedFilesFolderR = u"ftp://bob:pw-del-000@host.example/trash/";
  F.P.ExecuteBefore = u"echo a&b<c";
  for (TExportFormats Format : {nxefCSV, nxefXML, nxefINIStyle, nxefCmdLine}) {
    for (bool OnlyChanged : {false, true}) {
      SCOPED_TRACE(std::to_string(Format) + (OnlyChanged ? " changed" : " all"));
      const std::string Text = Export(F.P, Format, OnlyChanged, true, true, true, true, true);
      for (const char* Secret : {"pw-encr", "pw-runas", "pw-url", "pw-del", "alice", "bob"})
        EXPECT_EQ(Text.find(Secret), std::string::npos) << Secret << "\n" << Text;
      EXPECT_NE(Text.find("host.example/trash/"), std::string::npos);
      if (Format == nxefXML) {
        EXPECT_NE(Text.find("<ExecuteBefore>echo a&amp;b&lt;c</ExecuteBefore>"), std::string::npos);
      }
    }
  }
}

TEST(ProfileImport, CsvLineReadsBackAndFailsClearly) {
  Fresh Source("My Profile");
  Source.P.Subfolders = false;
  Source.P.LeftToRight = true;
  Source.P.ExcludeFileMasks = u"*.tmp, *.bak";
  Source.P.ExecuteAfter = u"notify \"done\"";
  Source.P.MaxParallelCopiers = 7;
  const std::vector<std::string> Lines = Render(Source.P, nxefCSV);
  ASSERT_EQ(Lines.size(), 2u);
  const TElWideStrings Headers = Fields(Lines[0]), Values = Fields(Lines[1]);

  TestProfile Target;
  Target.Name = u"My Profile";
  Target.LeftPath = u"/was/set/";
  std::vector<std::string> Commands;
  EXPECT_TRUE(Target.ImportCSVLine(Values, Headers, &Commands));
  EXPECT_EQ(OptionString(Target), OptionString(Source.P));
  EXPECT_EQ(Target.LeftPath, Source.P.LeftPath);  // a setting without a column gets its default
  EXPECT_EQ(Commands, std::vector<std::string>{"ExecuteAfter"});

  struct Case {
    std::string Values, Headers, Message;
  };
  const std::vector<Case> Cases = {
      {"X,No", "Name,Subfolders", "Import name mismatch: My Profile / X"},
      {"\"My Profile\",No,Yes", "Name,Subfolders", "Line for My Profile contains more column than the column headers"},
      {"\"My Profile\",No", "Name,Bogus", "Incorrect column header: Bogus"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Message);
    try {
      (void)Target.ImportCSVLine(Fields(C.Values), Fields(C.Headers));
      ADD_FAILURE() << "imported";
    } catch (const SoftException& E) {
      EXPECT_EQ(std::string(E.what()), C.Message);
    }
    EXPECT_EQ(Target.FieldInfoUseCount, 0);
  }
  // Fewer values than headers: the rest stay at their defaults.
  EXPECT_TRUE(Target.ImportCSVLine(Fields("\"My Profile\",No"), Fields("Name,Subfolders,LeftToRight")));
  EXPECT_FALSE(Target.Subfolders);
  EXPECT_FALSE(Target.LeftToRight);
}

TEST(ProfileImport, XmlReadsBackTheNamedProfile) {
  Fresh Source("A & B");
  Source.P.Disabled = true;
  Source.P.IgnoreSeconds = true;
  Source.P.ExternalCopyingTool = u"cp";
  Source.P.ExecuteBefore = u"prepare <now>";
  std::string Xml;
  for (const std::string& L : Render(Source.P, nxefXML)) Xml += L + "\n";
  IXMLDomDocument Doc;
  Doc.loadXML(Xml);

  TestProfile Target;
  Target.Name = u"A & B";
  Target.LeftToRight = true;
  std::vector<std::string> Commands;
  EXPECT_TRUE(Target.ImportXML(Doc, &Commands));
  EXPECT_EQ(OptionString(Target), OptionString(Source.P));
  EXPECT_EQ(Commands, (std::vector<std::string>{"ExecuteBefore", "ExternalCopyingTool"}));

  TestProfile Other;
  Other.Name = u"Other";
  Other.Disabled = true;
  EXPECT_FALSE(Other.ImportXML(Doc));
  EXPECT_FALSE(Other.Disabled);
  EXPECT_EQ(Other.Name, u"Other");

  IXMLDomDocument Bad;
  Bad.loadXML("<Profiles><Profile Name=\"Other\"><General><Bogus>1</Bogus></General></Profile></Profiles>");
  try {
    (void)Other.ImportXML(Bad);
    ADD_FAILURE() << "imported";
  } catch (const SoftException& E) {
    EXPECT_EQ(std::string(E.what()), "Incorrect field: Bogus");
  }
}

TEST(ProfileImport, XmlFormatsAndNoEntityExpansion) {
  struct Case {
    const char* Name;
    std::string Formats;
    char DateSeparator;
    std::string ShortDate;
  };
  const std::vector<Case> Cases = {
      {"one Formats element", "<Formats><Date>yyyy/mm/dd</Date><DateSeparator>/</DateSeparator></Formats>", '/',
       "yyyy/mm/dd"},
      {"two Formats elements", "<Formats><Date>yyyy/mm/dd</Date></Formats><Formats><Date>x</Date></Formats>", 0, ""},
      {"two-character separator", "<Formats><DateSeparator>//</DateSeparator></Formats>", 0, ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    IXMLDomDocument Doc;
    Doc.loadXML("<Profiles>" + C.Formats + "<Profile Name=\"P\"><General><Disabled>Yes</Disabled></General></Profile></Profiles>");
    TestProfile P;
    P.Name = u"P";
    EXPECT_TRUE(P.ImportXML(Doc));
    EXPECT_TRUE(P.Disabled);
    if (C.DateSeparator) {
      EXPECT_EQ(P.ImportDateSeparator, C.DateSeparator);
      EXPECT_EQ(P.ImportShortDateFormat, C.ShortDate);
    } else {
      EXPECT_EQ(P.ImportShortDateFormat, DefaultFormatSettings().ShortDateFormat);
      EXPECT_EQ(P.ImportDateSeparator, DefaultFormatSettings().DateSeparator);
    }
  }
  // A document type declares an entity: it is never expanded.
  IXMLDomDocument Doc;
  Doc.loadXML("<?xml version=\"1.0\"?><!DOCTYPE Profiles [<!ENTITY on \"Yes\">]>"
              "<Profiles><Profile Name=\"P\"><General><Disabled>&on;</Disabled>"
              "<RunAsUser>&on;&on;</RunAsUser></General></Profile></Profiles>");
  TestProfile P;
  P.Name = u"P";
  EXPECT_TRUE(P.ImportXML(Doc));
  EXPECT_FALSE(P.Disabled);
  EXPECT_EQ(P.RunAsUser, u"&on;&on;");
}

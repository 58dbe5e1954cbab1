// The file list in report style: its columns, the sub-items of files and
// folders, the kinds of the selected entries, ordering by a column header
// click and the comparison behind it, and a listing that fails part way.
// Its folders: setting them with and without a traverser, going up by call
// and by key, Return on an item; the attribute set and the entry filter.
// With --save-grabs=FOLDER the report-style list is saved as a picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "filesystem/NxFolderTraverse.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/UserIO.h"
#include "gui/preview/AdvSelectFiles.h"
#include "platform/WideString.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/ListedNamesTraverser.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using guitest::TListedNames;

WideString U(const std::string& S) { return Utf8ToWide(S); }

std::vector<std::string> Captions(const TMFileExplorerW& L) {
  std::vector<std::string> Out;
  for (int I = 0; I < L.count(); ++I) Out.push_back(L.item(I)->text().toStdString());
  return Out;
}

std::vector<std::string> Strings(const QStringList& L) {
  std::vector<std::string> Out;
  for (const QString& S : L) Out.push_back(S.toStdString());
  return Out;
}

std::string Columns(const TMFileExplorerW& L) {
  std::string Out;
  for (int I = 0; I < L.ColumnCount(); ++I) {
    const TListColumn C = L.Column(I);
    Out += C.Caption.toStdString() + ":" + std::to_string(C.Width) + ((C.Alignment & Qt::AlignRight) ? "R" : "L") + " ";
  }
  return Out;
}

void WriteFile(const std::string& Path, size_t Size, time_t Modified) {
  fs::create_directories(fs::path(Path).parent_path());
  std::ofstream(Path) << std::string(Size, 'x');
  utimbuf T{Modified, Modified};
  ASSERT_EQ(utime(Path.c_str(), &T), 0);
}

// The default time text of a UTC calendar time.
std::string Stamp(int Year, int Month, int Day, int H, int M, int S) {
  return FormatDateTime("c", EncodeDate(Year, Month, Day) + EncodeTime(H, M, S, 0));
}

void ClickHeader(TMFileExplorerW& L, int Section) {
  QHeaderView* H = L.Header();
  const QPoint At(H->sectionViewportPosition(Section) + H->sectionSize(Section) / 2, H->height() / 2);
  QTest::mouseClick(H->viewport(), Qt::LeftButton, Qt::NoModifier, At);
}

// A server's listing of files with the given attributes, size and time.
class TFilesWithAttributes : public TListedNames {
 public:
  std::vector<uint32_t> Attributes;
  std::vector<int64_t> Sizes, Times;
  int32_t FindNext(PDirType& Entry) override {
    const size_t I = next_;
    if (TListedNames::FindNext(Entry) != 0) return 18;
    Entry->Attributes = Attributes[I];
    Entry->Size = Sizes[I];
    Entry->ModificationTime = Times[I];
    ++next_;
    return 0;
  }
  int32_t FindFirst(const WideString& P, uint32_t A, PDirType& Entry, bool B, bool C, bool D, int32_t E,
                    int32_t F) override {
    next_ = 0;
    return TListedNames::FindFirst(P, A, Entry, B, C, D, E, F);
  }

 private:
  size_t next_ = 0;
};

// Columns after creation and after a fill; the sub-items of files and a
// folder, local and remote; the kinds of the selection.
TEST(FileListReport, ColumnsSubItemsAndSelectedTypes) {
  testsupport::ScopedTempDir Temp;
  const time_t When = 1614834367;  // 2021-03-04 05:06:07 UTC
  WriteFile(Temp.Sub("l/b.txt"), 1234, When);
  WriteFile(Temp.Sub("l/empty"), 0, When);
  WriteFile(Temp.Sub("l/.h"), 3, When);
  fs::create_directories(Temp.Sub("l/Sub"));
  utimbuf T{When, When};
  ASSERT_EQ(utime(Temp.Sub("l/Sub").c_str(), &T), 0);

  TMFileExplorerW L;
  EXPECT_EQ(L.ViewStyle(), TViewStyle::vsList);
  EXPECT_EQ(Columns(L), "Name:140L Size:70R Type:90L Modified:120L Attributes:60L ");
  L.SetViewStyle(TViewStyle::vsReport);
  L.resize(600, 300);
  L.show();
  EXPECT_TRUE(L.Header()->isVisible());
  EXPECT_FALSE(L.isWrapping());
  L.SetDirectory(U(Temp.Sub("l")));
  L.ShowDirectories = true;
  L.FileType = 7;
  L.UpdateFileList();
  EXPECT_EQ(Columns(L), "Name:140L Size:70R Type:150L Modified:120L Attributes:60L ");
  ASSERT_EQ(Captions(L), (std::vector<std::string>{"Sub", ".h", "b.txt", "empty"}));
  const std::string At = Stamp(2021, 3, 4, 5, 6, 7);
  struct TCase {
    int Row;
    std::vector<std::string> Want;
  } Cases[] = {
      {0, {" ", "Folder", At, "", Temp.Sub("l/Sub"), "dir"}},
      {1, {"3", "File", At, "H", Temp.Sub("l/.h"), "file"}},
      {2, {"1234", "TXT File", At, "", Temp.Sub("l/b.txt"), "file"}},
      {3, {"0", "File", At, "", Temp.Sub("l/empty"), "file"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Row);
    EXPECT_EQ(Strings(TMFileExplorerW::SubItems(L.item(C.Row))), C.Want);
  }
  guitest::SaveGrab(L, "TMFileExplorerW-report");

  // Nothing selected: no kinds, and the count of all items.
  L.setSelectionMode(QAbstractItemView::MultiSelection);
  EXPECT_EQ(L.SelectedTypes(), 0u);
  EXPECT_EQ(L.SelectedCount(), 4);
  L.item(0)->setSelected(true);
  EXPECT_EQ(L.SelectedTypes(), TObjectTypes(otDirectory));
  EXPECT_EQ(L.SelectedCount(), 1);
  L.item(2)->setSelected(true);
  EXPECT_EQ(L.SelectedTypes(), TObjectTypes(otDirectory | otFile));
  L.item(0)->setSelected(false);
  EXPECT_EQ(L.SelectedTypes(), TObjectTypes(otFile));

  // Without ShowDirectories and with the default FileType the folder and the
  // hidden file stay out; the list style is unchanged by all of this.
  TMFileExplorerW Plain;
  Plain.SetDirectory(U(Temp.Sub("l")));
  Plain.UpdateFileList();
  EXPECT_EQ(Captions(Plain), (std::vector<std::string>{"b.txt", "empty"}));
  EXPECT_TRUE(Plain.isWrapping());
  EXPECT_FALSE(Plain.Header()->isVisibleTo(&Plain));

  // A server's entries: the attribute letters in their order, a size or
  // time stamp the listing did not give, the server's own delimiter.
  TFilesWithAttributes Server;
  Server.Names = {u"all", u"ro", u"none"};
  Server.Attributes = {0x27, 0x01, 0};
  Server.Sizes = {7, 8, -1};
  const int64_t At1601 = (int64_t{When} + 11644473600LL) * 10000000;
  Server.Times = {At1601, At1601, 0};
  TMFileExplorerW R;
  R.SetTraverser1(&Server);
  R.SetDirectory(u"ftp://host/base/");
  R.FileType = 7;
  R.UpdateFileList();
  ASSERT_EQ(Captions(R), (std::vector<std::string>{"all", "none", "ro"}));
  EXPECT_EQ(Strings(TMFileExplorerW::SubItems(R.item(0))),
            (std::vector<std::string>{"7", "File", At, "ARHS", "ftp://host/base/all", "file"}));
  EXPECT_EQ(Strings(TMFileExplorerW::SubItems(R.item(1))),
            (std::vector<std::string>{"", "File", "", "", "ftp://host/base/none", "file"}));
  EXPECT_EQ(Strings(TMFileExplorerW::SubItems(R.item(2)))[siAttributes], "R");
}

// Header clicks order by that column and flip the direction on the sort
// column; a fill orders by name again, except the drive list, which stays
// in the order of reading.
TEST(FileListReport, HeaderClickOrdersTheList) {
  testsupport::ScopedTempDir Temp;
  WriteFile(Temp.Sub("l/a"), 30, 1600000000);
  WriteFile(Temp.Sub("l/B"), 1000, 1500000000);
  WriteFile(Temp.Sub("l/c"), 5, 1700000000);
  fs::create_directories(Temp.Sub("l/d"));
  TMFileExplorerW L;
  L.SetViewStyle(TViewStyle::vsReport);
  L.resize(600, 300);
  L.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&L));
  L.SetDirectory(U(Temp.Sub("l")));
  L.ShowDirectories = true;
  L.UpdateFileList();
  EXPECT_EQ(L.SortColumn(), 0);
  EXPECT_EQ(L.SortDirection(), sdAscending);
  EXPECT_EQ(Captions(L), (std::vector<std::string>{"d", "a", "B", "c"}));

  struct TStep {
    int Section;
    int WantColumn;
    TSortDirection WantDirection;
    std::vector<std::string> Want;
  } Steps[] = {
      {1, 1, sdAscending, {"d", "c", "a", "B"}},
      {1, 1, sdDescending, {"d", "B", "a", "c"}},
      {3, 3, sdAscending, {"d", "B", "a", "c"}},
      {3, 3, sdDescending, {"d", "c", "a", "B"}},
      {0, 0, sdAscending, {"d", "a", "B", "c"}},
      {0, 0, sdDescending, {"d", "c", "B", "a"}},
  };
  // The selection stays with its items as they move.
  L.setSelectionMode(QAbstractItemView::MultiSelection);
  L.item(3)->setSelected(true);
  for (const TStep& S : Steps) {
    SCOPED_TRACE(S.Section);
    ClickHeader(L, S.Section);
    EXPECT_EQ(L.SortColumn(), S.WantColumn);
    EXPECT_EQ(L.SortDirection(), S.WantDirection);
    EXPECT_EQ(Captions(L), S.Want);
    ASSERT_EQ(L.selectedItems().size(), 1);
    EXPECT_EQ(L.selectedItems()[0]->text(), QStringLiteral("c"));
  }
  L.SetSortColumn(1);
  L.UpdateFileList();
  EXPECT_EQ(L.SortColumn(), 0);
  EXPECT_EQ(L.SortDirection(), sdAscending);
  EXPECT_EQ(Captions(L), (std::vector<std::string>{"d", "a", "B", "c"}));

  // The drive list keeps its order; check marks travel with their items.
  TListedNames Drives;
  Drives.Names = {u"z", u"y"};
  TMFileExplorerW D;
  D.SetTraverser1(&Drives);
  D.SetDirectory(u"Drives");
  D.ShowDirectories = true;
  D.UpdateFileList();
  EXPECT_EQ(Captions(D), (std::vector<std::string>{"z", "y"}));
  EXPECT_EQ(D.SortDirection(), sdDescending);
  EXPECT_EQ(D.SortColumn(), -1);
  D.item(0)->setCheckState(Qt::Checked);
  D.SetSortDirection(sdAscending);
  D.SetSortColumn(0);
  EXPECT_EQ(Captions(D), (std::vector<std::string>{"y", "z"}));
  EXPECT_EQ(D.GetCheckedFiles(), u"z");
}

// The comparison: ".." and folders first in both directions, side marks
// ignored, sizes as numbers, time stamps as dates, unreadable texts.
TEST(FileListReport, ComparisonTable) {
  const QStringList Dir{" ", "Folder", "", "", "/p", "dir"};
  auto File = [](const char* Size, const char* Time = "") {
    return QStringList{Size, "TXT File", Time, "A", "/p", "file"};
  };
  const QString Early = QString::fromStdString(Stamp(2020, 1, 2, 3, 4, 5));
  const QString Late = QString::fromStdString(Stamp(2020, 1, 2, 3, 4, 6));
  auto WithTime = [](QStringList L, const QString& T) {
    L[siModified] = T;
    return L;
  };
  struct TCase {
    const char* What;
    QString CaptionA;
    QStringList A;
    QString CaptionB;
    QStringList B;
    int Column;
    int Ascending, Descending;  // the sign of the result in each direction
  } Cases[] = {
      {"folder before file", "zeta", Dir, "alpha", File("1"), 0, -1, -1},
      {".. before folder", "..", Dir, "a", Dir, 0, -1, -1},
      {".. before file", "..", Dir, "a", File("1"), 1, -1, -1},
      {"names ignore ASCII case", "B.txt", File("1"), "a.txt", File("1"), 0, 1, -1},
      {"equal but for case", "A.txt", File("1"), "a.txt", File("1"), 0, 0, 0},
      {"side marks are not compared", "[L  ] b", File("1"), "[LR] a", File("1"), 0, 1, -1},
      {"a mark on one side only", "[ R] a", File("1"), "b", File("1"), 0, -1, 1},
      {"names beyond ASCII", QString::fromUtf8("\xc3\xa9"), File("1"), "z", File("1"), 0, 1, -1},
      {"sizes as numbers", "a", File("1,000"), "b", File("999"), 1, 1, -1},
      {"unreadable size", "a", File("x"), "b", File("5"), 1, -1, -1},
      {"empty size", "a", File(""), "b", File("5"), 1, -1, -1},
      {"not a finite number", "a", File("nan"), "b", File("inf"), 1, 0, 0},
      {"folder before a file of any size", "d", Dir, "f", File("5000000000"), 1, -1, -1},
      {"dates", "a", WithTime(File("1"), Late), "b", WithTime(File("1"), Early), 3, 1, -1},
      {"unreadable date", "a", WithTime(File("1"), "never"), "b", WithTime(File("1"), Early), 3, -1, -1},
      {"newer folder before file", "d", WithTime(Dir, Late), "f", WithTime(File("1"), Early), 3, -1, -1},
      {"type texts ignore case", "a", File("1"), "b", QStringList{"1", "txt file", "", "A", "/p", "file"}, 2, 0, 0},
      {"attribute letters", "a", File("1"), "b", QStringList{"1", "", "", "AR", "/p", "file"}, 4, -1, 1},
      {"other columns equal", "a", File("1"), "b", File("2"), 5, 0, 0},
      {"no sorting", "a", File("1"), "b", File("2"), -1, 0, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    auto Sign = [](int V) { return V < 0 ? -1 : (V > 0 ? 1 : 0); };
    EXPECT_EQ(Sign(CompareFileListEntries(C.CaptionA, C.A, C.CaptionB, C.B, C.Column, sdAscending)), C.Ascending);
    EXPECT_EQ(Sign(CompareFileListEntries(C.CaptionA, C.A, C.CaptionB, C.B, C.Column, sdDescending)), C.Descending);
    // The same pair the other way round gives the opposite answer.
    EXPECT_EQ(Sign(CompareFileListEntries(C.CaptionB, C.B, C.CaptionA, C.A, C.Column, sdAscending)), -C.Ascending);
  }
}

// A server whose listing fails: for one mask only, or for the folder pass.
class TFailingListing : public TFilesWithAttributes {
 public:
  std::string FailOn;  // a pattern holding this text fails
  bool ThrowOther = false;  // with something that is no std::exception
  int32_t FindFirst(const WideString& Path, uint32_t Attr, PDirType& Entry, bool A, bool B, bool C, int32_t D,
                    int32_t E) override {
    if (WideToUtf8(Path).find(FailOn) != std::string::npos) {
      if (ThrowOther) throw 5;
      throw std::runtime_error("listing broke");
    }
    return TFilesWithAttributes::FindFirst(Path, Attr, Entry, A, B, C, D, E);
  }
};

class CaptionPresenter : public RecordingPresenter {
 public:
  std::vector<std::string> Captions;
  void ShowMessage(const WideString& Text, const WideString& Caption, TUserIcon Icon) override {
    RecordingPresenter::ShowMessage(Text, Caption, Icon);
    Captions.push_back(WideToUtf8(Caption));
  }
};

// A mask that cannot be listed ends only that mask, and two masks that
// match a name list it once; a failure elsewhere
// names the step reached, keeps what was read and restores the cursor.
TEST(FileListReport, FailedListingKeepsWhatWasRead) {
  CaptionPresenter Shown;
  SetUserPresenter(&Shown);
  TFilesWithAttributes Left;
  Left.Names = {u"b", u"a"};
  Left.Attributes = {0, 0};
  Left.Sizes = Left.Times = {1, 1};
  TFailingListing Right;
  Right.Names = {u"c"};
  Right.Attributes = {0};
  Right.Sizes = Right.Times = {1};

  TMFileExplorerW L;
  L.SetTraverser1(&Left);
  L.SetTraverser2(&Right);
  L.SetDirectory(u"ftp://host/l");
  L.SetDirectory2(u"ftp://host/r");
  L.ShowDirectories = true;
  L.Mask = u"*.bad;*;*";
  Right.FailOn = ".bad";
  L.UpdateFileList();
  EXPECT_TRUE(Shown.Messages.empty());
  EXPECT_EQ(Captions(L), (std::vector<std::string>{"[L  ] a", "[L  ] b", "[ R] c"}));

  Right.FailOn = "/r/*";
  L.UpdateFileList();
  ASSERT_GE(Shown.Messages.size(), 2u);
  EXPECT_EQ(Shown.Messages[0], "Exception in TMFileExplorerW.UpdateFileList, 1");
  EXPECT_EQ(Shown.Captions[0], "Error");
  EXPECT_EQ(Shown.Icons[0], TUserIcon::Warning);
  EXPECT_NE(Shown.Messages[1].find("listing broke"), std::string::npos);
  EXPECT_EQ(Captions(L), (std::vector<std::string>{"[L  ] a", "[L  ] b"}));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // Something that is no standard exception: a mask still ends alone, the
  // folder pass ends the fill.
  Right.ThrowOther = true;
  Right.FailOn = "/r/*";
  L.ShowDirectories = false;
  Shown.Messages.clear();
  L.UpdateFileList();
  EXPECT_TRUE(Shown.Messages.empty());
  L.ShowDirectories = true;
  L.UpdateFileList();
  EXPECT_EQ(Shown.Messages, (std::vector<std::string>{"Exception in TMFileExplorerW.UpdateFileList, 1"}));
  EXPECT_EQ(Captions(L), (std::vector<std::string>{"[L  ] a", "[L  ] b"}));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  SetUserPresenter(nullptr);
}

// A server that records where it was asked to change into; ChDir fails for
// the paths in Refused.
class TRecordingServer : public TFilesWithAttributes {
 public:
  std::vector<std::string> Entered, Refused;
  WideChar Delimiter = u'/';
  int32_t ChDir(const WideString& Path) override {
    Entered.push_back(WideToUtf8(Path));
    for (const std::string& R : Refused)
      if (WideToUtf8(Path) == R) return 3;
    return 0;
  }
  WideChar PathDelimiter() override { return Delimiter; }
};

// Without a traverser: a folder is kept as the full path of the folder
// entered (links resolved, no trailing "/", relative paths from the folder
// entered last); a folder that cannot be entered leaves the old one, which
// is then not listed until it is set again; "Drives" is kept and lists
// nothing locally. Letter case makes another folder.
TEST(FileListFolders, DirectoryWithoutTraverser) {
  testsupport::ScopedTempDir Temp;
  const time_t When = 1600000000;
  WriteFile(Temp.Sub("a/in-a"), 1, When);
  WriteFile(Temp.Sub("a/sub/in-sub"), 1, When);
  WriteFile(Temp.Sub("A/in-A"), 1, When);
  fs::create_directory_symlink(Temp.Sub("a"), Temp.Sub("link"));
  fs::create_directories(Temp.Sub("locked"));
  const std::string Base = fs::canonical(Temp.Path()).string();
  TMFileExplorerW L;
  struct TStep {
    const char* What;
    std::string Set, Want;
    std::vector<std::string> Listed;
  } Steps[] = {
      {"an existing folder", Temp.Sub("a") + "/", Base + "/a", {"in-a"}},
      {"another case, another folder", Temp.Sub("A"), Base + "/A", {"in-A"}},
      {"through a link", Temp.Sub("link"), Base + "/a", {"in-a"}},
      {"relative to the folder entered", "sub", Base + "/a/sub", {"in-sub"}},
      {"a missing folder", Temp.Sub("none"), Base + "/a/sub", {}},
      {"the old folder set again", Base + "/a/sub", Base + "/a/sub", {"in-sub"}},
      {"a file", Temp.Sub("a/in-a"), Base + "/a/sub", {}},
      {"the root", "/", "/", {}},
      {"the drive list", "drives", "drives", {}},
  };
  for (const TStep& S : Steps) {
    SCOPED_TRACE(S.What);
    L.SetDirectory(U(S.Set));
    EXPECT_EQ(WideToUtf8(L.Directory()), S.Want);
    L.Mask = S.Want == "/" ? u"no-such-name" : u"*";
    L.UpdateFileList();
    EXPECT_EQ(Captions(L), S.Listed);
  }
  // A folder that may not be searched cannot be entered (root may).
  if (geteuid() != 0) {
    L.SetDirectory(U(Temp.Sub("a")));
    ASSERT_EQ(chmod(Temp.Sub("locked").c_str(), 0600), 0);
    L.SetDirectory(U(Temp.Sub("locked")));
    EXPECT_EQ(WideToUtf8(L.Directory()), Base + "/a");
    L.UpdateFileList();
    EXPECT_TRUE(Captions(L).empty());
    ASSERT_EQ(chmod(Temp.Sub("locked").c_str(), 0700), 0);
  }

  // A right folder that does not exist leaves the one-folder form.
  L.SetDirectory(U(Temp.Sub("a")));
  L.SetDirectory2(U(Temp.Sub("none")));
  EXPECT_TRUE(L.Directory2().empty());
  L.UpdateFileList();
  EXPECT_EQ(Captions(L), (std::vector<std::string>{"in-a"}));
  L.SetDirectory2(U(Temp.Sub("A")));
  EXPECT_EQ(WideToUtf8(L.Directory2()), Base + "/A");
  L.UpdateFileList();
  EXPECT_EQ(Captions(L), (std::vector<std::string>{"[L  ] in-a", "[ R] in-A"}));
}

// With a traverser any path is kept as given and the traverser decides:
// a remote or absolute path is entered as it is, a relative one below the
// traverser's base folder with its own delimiter; a side it cannot enter
// lists nothing while the other side still does.
TEST(FileListFolders, DirectoryWithTraverser) {
  TRecordingServer Left, Right;
  Left.Names = {u"a", u"b"};
  Right.Names = {u"b", u"c"};
  for (TRecordingServer* S : {&Left, &Right}) {
    S->Attributes = {0, 0};
    S->Sizes = S->Times = {1, 1};
  }
  TMFileExplorerW L;
  L.SetTraverser1(&Left);
  L.SetTraverser2(&Right);
  Left.BaseFolder = u"/srv/base";
  Left.Delimiter = u'\\';
  struct TCase {
    std::string Set, Entered;
  } Cases[] = {
      {"ftp://host/x/", "ftp://host/x/"},
      {"/abs/x", "/abs/x"},
      {"rel", "/srv/base\\rel"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Set);
    L.SetDirectory(U(C.Set));
    EXPECT_EQ(WideToUtf8(L.Directory()), C.Set);
    Left.Entered.clear();
    EXPECT_TRUE(L.SideFolderExists(U(C.Set), false));
    EXPECT_EQ(Left.Entered, (std::vector<std::string>{C.Entered}));
  }
  L.SetDirectory(u"ftp://host/l");
  L.SetDirectory2(u"ftp://host/r");
  L.UpdateFileList();
  EXPECT_EQ(Captions(L), (std::vector<std::string>{"[L  ] a", "[LR] b", "[ R] c"}));
  Left.Refused = {"ftp://host/l"};
  L.UpdateFileList();
  EXPECT_EQ(Captions(L), (std::vector<std::string>{"[ R] b", "[ R] c"}));
  // Back to the list's own local traverser: a server path is no folder.
  L.SetTraverser1(nullptr);
  L.SetDirectory(u"ftp://host/other");
  EXPECT_EQ(WideToUtf8(L.Directory()), "ftp://host/l");
}

// GoUp: the parent folder, "Drives" above a drive's root, nothing above the
// root, the drive list or a server's root; the list is not read again.
TEST(FileListFolders, GoUpTable) {
  TListedNames Server;
  Server.Names = {u"kept"};
  struct TCase {
    std::string From, To;
  } Cases[] = {
      {"/a/b", "/a/"},
      {"/a/b/", "/a/"},
      {"/a", "/"},
      {"/", "/"},
      {"c:/dir", "c:/"},
      {"c:/", "Drives"},
      {"C:", "Drives"},
      {"/mnt/a:/", "/mnt/"},
      {"DRIVES", "DRIVES"},
      {"drives", "drives"},
      {"ftp://host/a/b", "ftp://host/a/"},
      {"ftp://host/a", "ftp://host/"},
      {"ftp://host/", "ftp://host/"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.From);
    TMFileExplorerW L;
    L.SetTraverser1(&Server);
    L.ShowDirectories = true;
    L.SetDirectory(U(C.From));
    L.UpdateFileList();
    L.GoUp();
    EXPECT_EQ(WideToUtf8(L.Directory()), C.To);
    EXPECT_EQ(Captions(L), (std::vector<std::string>{"kept"}));
  }
  // A local folder: its parent as the folder entered.
  testsupport::ScopedTempDir Temp;
  fs::create_directories(Temp.Sub("a/b"));
  TMFileExplorerW L;
  L.SetDirectory(U(Temp.Sub("a/b")));
  L.GoUp();
  EXPECT_EQ(WideToUtf8(L.Directory()), fs::canonical(Temp.Sub("a")).string());
}

// Backspace and Control+Up go up, other combinations do not; Return acts
// as a double click on the selected item, and nothing without one. The
// keys then do what they always do: Control+Up moves the current item,
// Return activates it.
TEST(FileListFolders, Keys) {
  TListedNames Server;
  Server.Names = {u"x", u"y", u"z"};
  TMFileExplorerW L;
  L.SetTraverser1(&Server);
  L.ShowDirectories = true;
  L.SetDirectory(u"/a/b/c/d");
  L.UpdateFileList();
  L.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&L));
  L.setFocus();
  QSignalSpy Double(&L, &QListWidget::itemDoubleClicked);
  QSignalSpy Activated(&L, &QAbstractItemView::activated);

  L.setCurrentRow(2);
  struct TStep {
    Qt::Key Key;
    Qt::KeyboardModifiers Mods;
    std::string Want;
    int WantRow;
  } Steps[] = {
      {Qt::Key_Backspace, Qt::NoModifier, "/a/b/c/", 2},
      {Qt::Key_Up, Qt::ControlModifier, "/a/b/", 1},
      {Qt::Key_Up, Qt::ControlModifier | Qt::ShiftModifier, "/a/b/", 0},
      {Qt::Key_Up, Qt::NoModifier, "/a/b/", 0},
      {Qt::Key_Down, Qt::ControlModifier, "/a/b/", 1},
  };
  for (const TStep& S : Steps) {
    SCOPED_TRACE(S.Want + " " + std::to_string(S.WantRow));
    QTest::keyClick(&L, S.Key, S.Mods);
    EXPECT_EQ(WideToUtf8(L.Directory()), S.Want);
    EXPECT_EQ(L.currentRow(), S.WantRow);
  }
  EXPECT_EQ(Double.count(), 0);

  L.clearSelection();
  QTest::keyClick(&L, Qt::Key_Return);
  EXPECT_EQ(Double.count(), 0);
  EXPECT_EQ(Activated.count(), 1);
  L.item(2)->setSelected(true);
  QTest::keyClick(&L, Qt::Key_Return);
  ASSERT_EQ(Double.count(), 1);
  EXPECT_EQ(qvariant_cast<QListWidgetItem*>(Double[0][0]), L.item(2));
  EXPECT_EQ(Activated.count(), 2);
  EXPECT_EQ(WideToUtf8(L.Directory()), "/a/b/");
}

// Read-only, hidden and system entries are listed only when their member
// is in FileType; archive and normal change nothing, and bits that are no
// member (the folder bit) do not bring folders into the file pass. The
// folder pass lists folders only. OnAddFile is asked about every entry
// that passes, with its attributes, and keeps out those it refuses.
TEST(FileListFolders, AttributeSetAndAddFileFilter) {
  TFilesWithAttributes Server;
  Server.Names = {u"plain", u"arch", u"ro", u"hid", u"sys", u"rohid", u"dir", u"hdir", u"norm"};
  Server.Attributes = {0, 0x20, 1, 2, 4, 3, 0x10, 0x12, 0x80};
  Server.Sizes = Server.Times = std::vector<int64_t>(Server.Names.size(), 1);
  using V = std::vector<std::string>;
  struct TCase {
    TFileType Type;
    bool Folders;
    V Want;
  } Cases[] = {
      {0, true, {"dir", "arch", "norm", "plain"}},
      {ftArchive | ftNormal, true, {"dir", "arch", "norm", "plain"}},
      {ftReadOnly, true, {"dir", "arch", "norm", "plain", "ro"}},
      {ftHidden, true, {"dir", "hdir", "arch", "hid", "norm", "plain"}},
      {ftSystem, false, {"arch", "norm", "plain", "sys"}},
      {ftReadOnly | ftHidden | ftSystem, true, {"dir", "hdir", "arch", "hid", "norm", "plain", "ro", "rohid", "sys"}},
      {0x10 | 0x08, false, {"arch", "norm", "plain"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Type);
    TMFileExplorerW L;
    L.SetTraverser1(&Server);
    L.SetDirectory(u"ftp://host/f");
    L.FileType = C.Type;
    L.ShowDirectories = C.Folders;
    L.UpdateFileList();
    EXPECT_EQ(Captions(L), C.Want);
  }

  TMFileExplorerW L;
  L.SetTraverser1(&Server);
  L.SetDirectory(u"ftp://host/f");
  L.FileType = ftReadOnly | ftHidden;
  L.ShowDirectories = true;
  std::vector<std::pair<std::string, uint32_t>> Asked;
  L.OnAddFile = [&Asked](const WideString& Name, uint32_t Attr) {
    Asked.emplace_back(WideToUtf8(Name), Attr);
    return false;
  };
  L.UpdateFileList();
  EXPECT_EQ(L.count(), 0);
  EXPECT_EQ(Asked, (std::vector<std::pair<std::string, uint32_t>>{
                       {"dir", 0x10}, {"hdir", 0x12}, {"plain", 0}, {"arch", 0x20}, {"ro", 1}, {"hid", 2},
                       {"rohid", 3}, {"norm", 0x80}}));
  L.OnAddFile = [](const WideString& Name, uint32_t) { return Name.find(u'h') != WideString::npos; };
  L.UpdateFileList();
  EXPECT_EQ(Captions(L), (V{"hdir", "arch", "hid", "rohid"}));
}

}  // namespace

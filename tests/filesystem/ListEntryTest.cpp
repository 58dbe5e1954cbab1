// The comparison list entry: flags, marks, folder statistics, attachment
// ownership, names and paths, stored names, the compact storage of rows, and a
// list built from two listed folder trees, sorted and shown.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/NxFolderTraverse.h"
#include "filesystem/SyncFileStuff_listentry.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "foundation/NxUtils_winapi.h"
#include "tests/support/TestSupport.h"

namespace {

// Exercises one row of the comparison list by setting its fields and accessors and reading them
// back, down to the addresses where its texts lie. Most tests build their own entries and go from
// plain bits to owned attachments, shared folder texts, derived names and sort order. Address
// comparisons stand in for storage rules that the text alone would not show, such as a name lying
// right behind its row or two rows sharing one folder text. The last test joins the parts:
// ListSide walks a folder tree into a map, two such maps are paired by relative path into entries,
// and these are sorted and turned into display text. Rows from New or Renew are raw pointers that
// the caller must delete.
WideString W(const std::string& S) { return Utf8ToWide(S); }
std::string U(const WideString& S) { return WideToUtf8(S); }

TEST(ListEntry, NewEntryIsEmpty) {
  TFileListEntry E;
  EXPECT_EQ(E.StateFlags, 0u);
  EXPECT_EQ(E.FolderLevel, 0);
  EXPECT_EQ(E.ParentIndex, 0);
  EXPECT_EQ(E.Action, cmNot);
  EXPECT_EQ(E.PerformedAction, cmNot);
  EXPECT_EQ(E.Marks, 0);
  EXPECT_FALSE(E.HasAttachment());
  EXPECT_TRUE(E.GetFileNameRaw().empty() && E.GetFolderAnsi().empty() && E.GetLeftMD5().empty());
  // The action codes are stored by number.
  static_assert(sizeof(TCopyMode) == 1);
  // These numbers act as checkpoints along the enumeration. An enumerator inserted before cmRename
  // would move it from 22 to 23 and fail here, before data holding the old numbers is read with a
  // new meaning.
  EXPECT_EQ(int(cmUndetermined), 3);
  EXPECT_EQ(int(cmUnsuccessful), 6);
  EXPECT_EQ(int(cmAdjustCase), 13);
  EXPECT_EQ(int(cmRename), 22);
  EXPECT_EQ(int(cmDefault), 23);
}

TEST(ListEntry, EveryFlagAccessorTogglesOnlyItsBit) {
  using Getter = bool (TFileListEntry::*)() const;
  using Setter = void (TFileListEntry::*)(bool);
  // Word is a pointer to member, so one loop can check accessors that work on StateFlags and
  // accessors that work on NameFlags.
  struct Flag {
    const char* Name;
    Getter Get;
    Setter Set;
    uint32_t TFileListEntry::*Word;
    uint32_t Bit;
  };
  const std::vector<Flag> Flags{
      {"LeftDataPresent", &TFileListEntry::LeftDataPresent, &TFileListEntry::SetLeftDataPresent, &TFileListEntry::StateFlags, 1u << 0},
      {"RightDataPresent", &TFileListEntry::RightDataPresent, &TFileListEntry::SetRightDataPresent, &TFileListEntry::StateFlags, 1u << 1},
      {"InMovedFolder", &TFileListEntry::InMovedFolder, &TFileListEntry::SetInMovedFolder, &TFileListEntry::StateFlags, 1u << 2},
      {"ExistsLeft", &TFileListEntry::ExistsLeft, &TFileListEntry::SetExistsLeft, &TFileListEntry::StateFlags, 1u << 3},
      {"ExistsRight", &TFileListEntry::ExistsRight, &TFileListEntry::SetExistsRight, &TFileListEntry::StateFlags, 1u << 4},
      {"MoveOnLeft", &TFileListEntry::MoveOnLeft, &TFileListEntry::SetMoveOnLeft, &TFileListEntry::StateFlags, 1u << 5},
      {"IsWorkFile", &TFileListEntry::IsWorkFile, &TFileListEntry::SetIsWorkFile, &TFileListEntry::StateFlags, 1u << 6},
      {"LeftIsFolder", &TFileListEntry::LeftIsFolder, &TFileListEntry::SetLeftIsFolder, &TFileListEntry::StateFlags, 1u << 7},
      {"RightIsFolder", &TFileListEntry::RightIsFolder, &TFileListEntry::SetRightIsFolder, &TFileListEntry::StateFlags, 1u << 8},
      {"LeftIsSymlink", &TFileListEntry::LeftIsSymlink, &TFileListEntry::SetLeftIsSymlink, &TFileListEntry::StateFlags, 1u << 9},
      {"RightIsSymlink", &TFileListEntry::RightIsSymlink, &TFileListEntry::SetRightIsSymlink, &TFileListEntry::StateFlags, 1u << 10},
      {"LeftModified", &TFileListEntry::LeftModified, &TFileListEntry::SetLeftModified, &TFileListEntry::StateFlags, 1u << 11},
      {"RightModified", &TFileListEntry::RightModified, &TFileListEntry::SetRightModified, &TFileListEntry::StateFlags, 1u << 12},
      {"LeftExistenceChanged", &TFileListEntry::LeftExistenceChanged, &TFileListEntry::SetLeftExistenceChanged, &TFileListEntry::StateFlags, 1u << 13},
      {"RightExistenceChanged", &TFileListEntry::RightExistenceChanged, &TFileListEntry::SetRightExistenceChanged, &TFileListEntry::StateFlags, 1u << 14},
      {"NotTraversed", &TFileListEntry::NotTraversed, &TFileListEntry::SetNotTraversed, &TFileListEntry::StateFlags, 1u << 15},
      {"LeftIsFifo", &TFileListEntry::LeftIsFifo, &TFileListEntry::SetLeftIsFifo, &TFileListEntry::StateFlags, 1u << 16},
      {"RightIsFifo", &TFileListEntry::RightIsFifo, &TFileListEntry::SetRightIsFifo, &TFileListEntry::StateFlags, 1u << 17},
      {"LeftIsDevice", &TFileListEntry::LeftIsDevice, &TFileListEntry::SetLeftIsDevice, &TFileListEntry::StateFlags, 1u << 18},
      {"RightIsDevice", &TFileListEntry::RightIsDevice, &TFileListEntry::SetRightIsDevice, &TFileListEntry::StateFlags, 1u << 19},
      {"CopyInProgress", &TFileListEntry::CopyInProgress, &TFileListEntry::SetCopyInProgress, &TFileListEntry::StateFlags, 1u << 20},
      {"ChecksumRequested", &TFileListEntry::ChecksumRequested, &TFileListEntry::SetChecksumRequested, &TFileListEntry::StateFlags, 1u << 21},
      {"MetadataDiffers", &TFileListEntry::MetadataDiffers, &TFileListEntry::SetMetadataDiffers, &TFileListEntry::NameFlags, 262144},
      {"PermissionsDiffer", &TFileListEntry::PermissionsDiffer, &TFileListEntry::SetPermissionsDiffer, &TFileListEntry::NameFlags, 2097152},
  };
  for (const Flag& F : Flags) {
    SCOPED_TRACE(F.Name);
    // A clear word, a full word and a mixed one together catch a setter that writes the whole word
    // or disturbs its neighbours. With 0x5A5A5A5A and bit 3, Was is true, and setting false must
    // give 0x5A5A5A52.
    for (const uint32_t Start : {0u, 0xFFFFFFFFu, 0x5A5A5A5Au}) {
      TFileListEntry E;
      E.*F.Word = Start;
      const bool Was = (Start & F.Bit) != 0;
      EXPECT_EQ((E.*F.Get)(), Was);
      (E.*F.Set)(Was);  // the current value: the word stays
      EXPECT_EQ(E.*F.Word, Start);
      (E.*F.Set)(!Was);
      EXPECT_EQ(E.*F.Word, Start ^ F.Bit);
      EXPECT_EQ((E.*F.Get)(), !Was);
    }
  }
  // Bits 22-31 are not used by any accessor.
  uint32_t All = 0;
  // The OR of the 22 StateFlags rows must fill bits 0 to 21 without a gap. Two rows naming the
  // same bit would leave a hole and miss 0x3FFFFF.
  for (const Flag& F : Flags)
    if (F.Word == &TFileListEntry::StateFlags) All |= F.Bit;
  EXPECT_EQ(All, 0x3FFFFFu);

  TFileListEntry E;
  E.NameFlags = 8 | 8192;
  // The value 256 alone gives HasPartialSize but not IsPartialOrKindNegative. That one needs
  // either a negative ChainKind or the value 512, and ChainKind returns to 0 before 512 is tried
  // so that each cause is proved alone.
  E.NameFlags2 = 256;
  EXPECT_TRUE(E.HasTimeTag());
  EXPECT_TRUE(E.NameFlag13());
  EXPECT_TRUE(E.HasPartialSize());
  EXPECT_FALSE(E.IsPartialOrKindNegative());
  E.ChainKind = -1;
  EXPECT_TRUE(E.IsPartialOrKindNegative());
  E.ChainKind = 0;
  E.NameFlags2 = 512;
  EXPECT_TRUE(E.IsPartialOrKindNegative());
}

TEST(ListEntry, Marks) {
  TFileListEntry E;
  E.AddMarks(4);
  EXPECT_TRUE(E.IsListedInPreview());
  EXPECT_FALSE(E.HasPreviewAction());
  E.AddMarks(8 | 16);
  EXPECT_TRUE(E.HasPreviewAction());
  EXPECT_EQ(E.Marks, 4 | 8 | 16);
  // Bits that are not set may be named in a removal. From 28, removing 9 drops the 8, ignores the
  // absent 1 and leaves 20.
  E.RemoveMarks(1 | 8);
  EXPECT_EQ(E.Marks, 4 | 16);
  E.RemoveMarks(2);
  EXPECT_EQ(E.Marks, 4 | 16);
  // HasMarks asks for at least one of the given bits, not for all of them: 20 & 18 is 16, so true,
  // while 20 & 3 is 0, so false.
  EXPECT_TRUE(E.HasMarks(16 | 2));
  EXPECT_FALSE(E.HasMarks(1 | 2));
}

TEST(ListEntry, FolderStatisticsAndAttachmentOwnership) {
  TFolderStatistics A, B;
  A.FilesWithAction = 2;
  A.OtherActions = 1;
  // This is more than 32 bits can hold, so a narrower field or sum would show up in the total
  // below.
  A.TotalBytes = 5'000'000'000;
  B.FilesWithAction = 3;
  B.Moves = 4;
  B.TotalBytes = 1;
  B.BytesRightToLeft = 7;
  // The first argument is the running total and receives the second. Fields set on just one side,
  // such as Moves in B or OtherActions in A, must come through too.
  TFolderStatistics::Add(A, B);
  EXPECT_EQ(A.FilesWithAction, 5);
  EXPECT_EQ(A.Moves, 4);
  EXPECT_EQ(A.OtherActions, 1);
  EXPECT_EQ(A.TotalBytes, 5'000'000'001);
  EXPECT_EQ(A.BytesRightToLeft, 7);
  A.Init();
  EXPECT_EQ(A.FilesWithAction, 0);
  EXPECT_EQ(A.TotalBytes, 0);

  TFileListEntry Folder;
  // The folder flag decides which getter answers for the attachment: with it set,
  // GetFolderStatistics gives the block and GetFileDetails gives null. The flag therefore has to
  // be set before the statistics are read.
  Folder.SetLeftIsFolder(true);
  EXPECT_EQ(Folder.GetFolderStatistics(), nullptr);
  Folder.CreateFolderStatistics();
  TFolderStatistics* S = Folder.GetFolderStatistics();
  ASSERT_NE(S, nullptr);
  EXPECT_EQ(Folder.GetFileDetails(), nullptr);
  // A non-zero count makes the second creation visible. The block is cleared but keeps its
  // address, so a pointer fetched earlier stays valid.
  S->Deletions = 9;
  Folder.CreateFolderStatistics();  // built anew in place
  EXPECT_EQ(Folder.GetFolderStatistics(), S);
  EXPECT_EQ(S->Deletions, 0);

  // The copy never shares the attachment; each entry frees its own once
  // (the sanitizer build would report a double free or a leak).
  TFileListEntry Copy;
  // The target owns a list before the assignment, so Assign must release that list as well as
  // leave the source's block behind. Without the first part the list would leak.
  Copy.SetFileDetails(std::make_unique<TElWideStrings>());
  TFileListEntry::Assign(Copy, Folder);
  EXPECT_TRUE(Copy.LeftIsFolder());
  EXPECT_EQ(Copy.GetFolderStatistics(), nullptr);
  EXPECT_FALSE(Copy.HasAttachment());

  // An alternates list is released as a list even when the folder flag is
  // set afterwards, and a block as a block when the flag is cleared.
  auto* File = new TFileListEntry;
  auto List = std::make_unique<TElWideStrings>();
  List->Add(u"old.txt");
  File->SetFileDetails(std::move(List));
  ASSERT_NE(File->GetFileDetails(), nullptr);
  EXPECT_EQ(File->GetFileDetails()->Get(0), u"old.txt");
  // Once the flag contradicts the kind of the attachment, both getters give null, so neither can
  // hand out a list as statistics or the reverse. The delete below must still free the list by its
  // real kind.
  File->SetLeftIsFolder(true);
  EXPECT_EQ(File->GetFileDetails(), nullptr);
  EXPECT_EQ(File->GetFolderStatistics(), nullptr);
  delete File;
  Folder.SetLeftIsFolder(false);
  EXPECT_EQ(Folder.GetFileDetails(), nullptr);
}

TEST(ListEntry, RowsKeepTheirNameInTheirOwnAllocationAndShareTheirFolders) {
  const std::string Base = "/a/rather/long/left/base/folder", Other = "/and/the/right/one/beside/it";
  std::vector<PFileListEntry> Rows;
  for (const char* Name : {"one.txt", "two.txt"}) {
    PFileListEntry R = TFileListEntry::New(Name);
    R->SetBaseFolders(Base, Other);
    R->SetFolderAnsi("/x/y");
    Rows.push_back(R);
  }
  PFileListEntry A = Rows[0], B = Rows[1];
  // A + 1 is the address just past the row object, so this proves that the name's bytes lie in the
  // same allocation as the row.
  EXPECT_EQ(A->GetFileNameRaw().data(), reinterpret_cast<const char*>(A + 1));
  EXPECT_EQ(A->GetFileNameRaw(), "one.txt");
  // One copy of each text for both rows; another folder keeps the bases.
  EXPECT_EQ(&A->GetFolderAnsi(), &B->GetFolderAnsi());
  EXPECT_EQ(&A->GetBaseFolderAnsi(), &B->GetBaseFolderAnsi());
  EXPECT_EQ(&A->GetOtherBaseFolderAnsi(), &B->GetOtherBaseFolderAnsi());
  // Changing one row's folder must not write into the text it shares. B moves to another text
  // while A still reads "/x/y", and the base folders stay shared.
  B->SetFolderAnsi("/x/z");
  EXPECT_NE(&A->GetFolderAnsi(), &B->GetFolderAnsi());
  EXPECT_EQ(&A->GetBaseFolderAnsi(), &B->GetBaseFolderAnsi());
  EXPECT_EQ(A->GetFolderAnsi(), "/x/y");
  EXPECT_EQ(B->GetFolderAnsi(), "/x/z");
  EXPECT_EQ(B->GetBaseFolder(), W(Base));

  // A longer name is kept outside the row; one that fits goes back.
  A->SetFileNameAnsi("a name longer than the room");
  EXPECT_NE(A->GetFileNameRaw().data(), reinterpret_cast<const char*>(A + 1));
  EXPECT_EQ(A->GetFileNameAnsi(true), "a name longer than the room");
  // The room was sized by "one.txt", seven bytes, so these six fit and the name returns from
  // outside storage to the row.
  A->SetFileNameAnsi("six.tx");
  EXPECT_EQ(A->GetFileNameRaw().data(), reinterpret_cast<const char*>(A + 1));
  // The argument points into the very bytes that are being overwritten, shifted by one. A setter
  // that cleared or overwrote its room before reading the source would spoil the name.
  A->SetFileNameAnsi(A->GetFileNameRaw().substr(1));  // a part of its own name
  EXPECT_EQ(A->GetFileNameRaw(), "ix.tx");

  // Copies and moves carry every text; the sanitizer build checks the frees.
  TFileListEntry Copy;
  A->SetRemarkAnsi("why");
  A->SetLeftMD5({1, 2, 3});
  TFileListEntry::Assign(Copy, *A);
  EXPECT_EQ(Copy.GetFileNameRaw(), "ix.tx");
  EXPECT_EQ(Copy.GetRemark(), u"why");
  EXPECT_EQ(Copy.GetLeftMD5(), (TMD5{1, 2, 3}));
  EXPECT_EQ(&Copy.GetFolderAnsi(), &A->GetFolderAnsi());
  // The moved-from row must be left empty but usable, because it is the target of the next
  // assignment and is deleted at the end.
  TFileListEntry Moved(std::move(*B));
  EXPECT_EQ(Moved.GetFileNameRaw(), "two.txt");
  EXPECT_EQ(Moved.GetFolderAnsi(), "/x/z");
  EXPECT_TRUE(B->GetFileNameRaw().empty() && B->GetFolderAnsi().empty());
  *B = std::move(Copy);  // into the room of a row made by New
  // B keeps the seven-byte room it was made with, and "ix.tx" is copied into it. A row's address
  // and room belong to its allocation and cannot be taken over by a move.
  EXPECT_EQ(B->GetFileNameRaw().data(), reinterpret_cast<const char*>(B + 1));
  EXPECT_EQ(B->GetRemarkAnsi(), "why");
  A->SetRemarkAnsi("");
  A->SetLeftMD5({});
  EXPECT_TRUE(A->GetRemarkAnsi().empty() && A->GetLeftMD5().empty());

  // Rows made on a thread that has ended, freed here, keep their texts.
  std::vector<PFileListEntry> Made;
  // The join comes before the rows are read, so Made needs no lock. It also ends the thread, so
  // texts tied to the life of the thread that made them would be gone when the loop below reads
  // and frees them.
  std::thread([&] {
    for (int I = 0; I < 3; ++I) {
      PFileListEntry R = TFileListEntry::New("t" + std::to_string(I));
      R->SetBaseFolders("/l", "/r");
      R->SetFolderAnsi("/made/elsewhere");
      Made.push_back(R);
    }
  }).join();
  for (PFileListEntry R : Made) {
    EXPECT_EQ(R->GetFolderAnsi(), "/made/elsewhere");
    EXPECT_EQ(R->GetOtherBaseFolderAnsi(), "/r");
    delete R;
  }
  for (PFileListEntry R : Rows) delete R;
}

// A name longer than its row's room is kept with the rarely used texts: it
// must outlive every change of those texts, keep a stored name that was only
// marked, and come whole through moves and copies into rows of any room.
TEST(ListEntry, NameLongerThanItsRoomStaysWholeBesideTheRarelyUsedTexts) {
  // Each round adds 18 bytes of one-, two-, three- and four-byte UTF-8 characters, so the loop
  // stops after 17 rounds at 306 bytes. That is far beyond the five bytes of room behind "short",
  // and a cut in the wrong place would show.
  std::string Long;
  while (Long.size() < 300) Long += "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 ";
  std::unique_ptr<TFileListEntry> Row(TFileListEntry::New("short"));
  Row->SetStoredNameAnsi("short");  // kept as the mark, no copy
  Row->SetFileNameAnsi(Long);
  EXPECT_EQ(Row->GetFileNameRaw(), Long);
  // The mark means "same as the file name", so the old text has to be saved as a real copy before
  // the name changes. Otherwise the stored name would silently become the long one.
  EXPECT_EQ(Row->GetStoredNameAnsi(), "short");  // the old text, not the new name
  Row->SetStoredNameAnsi("");
  // Each rarely used text is set and cleared again. If clearing the last of them released their
  // common storage, the long name kept there would be lost with it.
  Row->SetRemarkAnsi("r");
  Row->SetRemarkAnsi("");
  Row->SetLeftMD5({9});
  Row->SetLeftMD5({});
  EXPECT_EQ(Row->GetFileNameRaw(), Long);  // clearing the other texts keeps the name
  EXPECT_EQ(U(Row->GetFileName(true)), Long);
  // The row's reported size has to include the name held outside it, here at least the object plus
  // 306 bytes.
  EXPECT_GE(Row->OwnBytes(), sizeof(TFileListEntry) + Long.size());

  // Moved into a row without room, then into one with room enough, then
  // copied over a row whose own long name is given up.
  TFileListEntry Bare(std::move(*Row));
  EXPECT_EQ(Bare.GetFileNameRaw(), Long);
  EXPECT_TRUE(Row->GetFileNameRaw().empty());
  Row->SetFileNameAnsi("fits");
  EXPECT_EQ(Row->GetFileNameRaw().data(), reinterpret_cast<const char*>(Row.get() + 1));
  // An empty name with a room of 306 bytes: the move below must bring the name back inside the row
  // instead of keeping the outside storage.
  std::unique_ptr<TFileListEntry> Roomy(TFileListEntry::New("", Long.size()));
  *Roomy = std::move(Bare);
  EXPECT_EQ(Roomy->GetFileNameRaw(), Long);
  EXPECT_EQ(Roomy->GetFileNameRaw().data(), reinterpret_cast<const char*>(Roomy.get() + 1));
  EXPECT_TRUE(Bare.GetFileNameRaw().empty());
  // The target now has an outside name of 307 bytes and a remark, while the source has neither.
  // After Assign both must be gone, since a copy replaces the rarely used texts and does not merge
  // them.
  Bare.SetFileNameAnsi(Long + "x");
  Bare.SetRemarkAnsi("kept");
  TFileListEntry::Assign(Bare, *Row);
  EXPECT_EQ(Bare.GetFileNameRaw(), "fits");
  EXPECT_TRUE(Bare.GetRemarkAnsi().empty());
  // The opposite direction: the name lies inside Roomy's large room but has to go outside again,
  // because Row has room for only five bytes.
  TFileListEntry::Assign(*Row, *Roomy);
  EXPECT_EQ(Row->GetFileNameRaw(), Long);
}

// The three texts set in one step: shared with the rows that hold them
// already, and all three replaced on a row that held others.
TEST(ListEntry, PlaceSetInOneStepSharesAndReplacesAllThreeTexts) {
  // A takes the three texts first and stays alive, so B's later SetPlace has existing copies to
  // find and share. B starts with other texts to prove that all three are replaced.
  PFileListEntry A = TFileListEntry::New("a");
  A->SetBaseFolders("/left", "/right");
  A->SetFolderAnsi("/f/g");
  PFileListEntry B = TFileListEntry::New("b");
  B->SetBaseFolders("/other", "/bases");
  B->SetFolderAnsi("/h");
  B->SetPlace("/left", "/right", "/f/g");
  EXPECT_EQ(&B->GetFolderAnsi(), &A->GetFolderAnsi());
  EXPECT_EQ(&B->GetBaseFolderAnsi(), &A->GetBaseFolderAnsi());
  EXPECT_EQ(&B->GetOtherBaseFolderAnsi(), &A->GetOtherBaseFolderAnsi());
  B->SetPlace("/l2", "/r2", "");
  EXPECT_EQ(B->GetBaseFolderAnsi(), "/l2");
  EXPECT_EQ(B->GetOtherBaseFolderAnsi(), "/r2");
  EXPECT_EQ(B->GetFolderAnsi(), "");
  // B has given up its share of the text by now; A's hold on it must keep it alive and unchanged.
  EXPECT_EQ(A->GetFolderAnsi(), "/f/g");
  B->SetPlace("", "", "");
  EXPECT_TRUE(B->GetBaseFolderAnsi().empty() && B->GetOtherBaseFolderAnsi().empty() && B->GetFolderAnsi().empty());
  delete A;
  delete B;
}

TEST(ListEntry, RenewedRowIsAFreshRowInTheSameMemoryWhereItsNameFits) {
  // The name is exactly twenty bytes, which fixes the room for the whole test. The lines that
  // follow fill fields, flags, shared texts, rare texts and the attachment, so that a value left
  // over after Renew would be noticed.
  PFileListEntry Spare = TFileListEntry::New("a-twenty-byte-name.x");
  Spare->SetBaseFolders("/l", "/r");
  Spare->SetFolderAnsi("/f");
  Spare->SetRemarkAnsi("a remark");
  Spare->SetLeftMD5({1, 2});
  Spare->CreateFolderStatistics();
  Spare->Action = cmLeftToRight;
  Spare->LeftSize = 7;
  Spare->FolderLevel = 3;
  Spare->SetExistsLeft(true);
  Spare->SetFileNameAnsi("a name longer than the twenty bytes");  // kept outside the row

  // Fits: the same memory, every field as a fresh row has it.
  PFileListEntry Row = TFileListEntry::Renew(Spare, 12);
  ASSERT_EQ(Row, Spare);
  TFileListEntry Fresh;
  EXPECT_EQ(Row->StateFlags, Fresh.StateFlags);
  EXPECT_EQ(Row->Action, cmNot);
  EXPECT_EQ(Row->LeftSize, Fresh.LeftSize);
  EXPECT_EQ(Row->FolderLevel, 0);
  EXPECT_FALSE(Row->HasAttachment() || Row->ExistsLeft());
  EXPECT_TRUE(Row->GetFileNameRaw().empty() && Row->GetFolderAnsi().empty() && Row->GetLeftMD5().empty() &&
              Row->GetRemarkAnsi().empty());
  // The room stays the first row's: twenty bytes fit in it.
  Row->SetFileNameAnsi("another-twenty-bytes");
  EXPECT_EQ(Row->GetFileNameRaw().data(), reinterpret_cast<const char*>(Row + 1));

  // Too small, or none: a row of its own with the room asked for.
  PFileListEntry Bigger = TFileListEntry::Renew(Row, 40);
  Bigger->SetFileNameAnsi(std::string(40, 'n'));
  EXPECT_EQ(Bigger->GetFileNameRaw().data(), reinterpret_cast<const char*>(Bigger + 1));
  delete Bigger;
  // A null spare is allowed and gives a new row with the room asked for, so a caller needs no
  // special case when it has nothing to reuse.
  PFileListEntry Made = TFileListEntry::Renew(nullptr, 3);
  Made->SetFileNameAnsi("abc");
  EXPECT_EQ(Made->GetFileNameRaw().data(), reinterpret_cast<const char*>(Made + 1));
  delete Made;
}

TEST(ListEntry, CalcFolderLevel) {
  struct Case {
    std::string Folder, Want;
    int32_t Level;
  };
  // The level is the number of separators after the folder is put in form. "a/b" gains a leading
  // slash and gets 2, while "a" has no separator, stays as it is and gets 0. A lone "/" becomes
  // the empty root, and a backslash counts as a separator but is not rewritten.
  for (const Case& C : std::vector<Case>{{"/", "", 0},
                                         {"", "", 0},
                                         {"/a/b", "/a/b", 2},
                                         {"a/b", "/a/b", 2},
                                         {"a", "a", 0},
                                         {"/a", "/a", 1},
                                         {"/a\\b", "/a\\b", 2}}) {
    SCOPED_TRACE(C.Folder);
    TFileListEntry E;
    // A value no case expects, so a level of 0 must really be written and cannot be left over from
    // the new entry.
    E.FolderLevel = 99;
    E.SetFolderAnsi(C.Folder);
    E.CalcFolderLevel();
    EXPECT_EQ(E.GetFolderAnsi(), C.Want);
    EXPECT_EQ(E.FolderLevel, C.Level);
  }
}

TEST(ListEntry, NamesAndPaths) {
  TFileListEntry E;
  E.SetFileName(u"\x01Grüße.txt");
  EXPECT_EQ(E.GetFileName(false), u"\x01Grüße.txt");  // no marker flag
  // The flag alone decides whether a leading \x01 is a marker or part of the name. The stored
  // bytes do not change; passing true still returns them whole.
  E.NameFlags = nfMarkerPrefix;
  EXPECT_EQ(E.GetFileName(false), u"Grüße.txt");
  EXPECT_EQ(E.GetFileName(true), u"\x01Grüße.txt");
  EXPECT_EQ(E.GetFileNameAnsi(false), "Grüße.txt");
  EXPECT_EQ(E.GetFileNameAnsi(true), "\x01Grüße.txt");
  // Removing the marker here would leave an empty name, so it is kept even when the flag asks for
  // removal.
  E.SetFileName(u"\x01");
  EXPECT_EQ(E.GetFileName(false), u"\x01");  // the marker alone stays
  EXPECT_EQ(E.GetFileNameAnsi(false), "\x01");
  E.SetFileName(u"plain");
  EXPECT_EQ(E.GetFileNameAnsi(false), "plain");  // only a marker is removed

  // With false only the part after the last slash is kept; with true the text is taken as a whole.
  E.SetStoredName(u"x/y/z.txt", false);
  EXPECT_EQ(E.GetStoredNameAnsi(), "z.txt");
  E.SetStoredName(u"x/y/z.txt", true);
  EXPECT_EQ(E.GetStoredNameAnsi(), "x/y/z.txt");

  DirType D;
  D.Name = u"logical.txt";
  D.StoredName = u"logical.d20200101-u101010.txt";
  TFileListEntry F;
  // An existing stored name shows what the second argument of SetNamesFromDirEntry does: false
  // sets the file name alone and leaves "keep", true takes the directory entry's stored name too.
  F.SetStoredNameAnsi("keep");
  F.SetNamesFromDirEntry(D, false);
  EXPECT_EQ(F.GetFileNameRaw(), "logical.txt");
  EXPECT_EQ(F.GetStoredNameAnsi(), "keep");
  F.SetNamesFromDirEntry(D, true);
  EXPECT_EQ(F.GetStoredNameAnsi(), "logical.d20200101-u101010.txt");

  TFileListEntry P;
  // One base ends in a slash and the other does not. Joining must not double it: "/right/" and
  // "/a/b" give "/right/a/b", while the base on its own is returned unchanged.
  P.SetBaseFolders("/left", "/right/");
  P.SetFolderAnsi("/a/b");
  P.SetFileNameAnsi("n.txt");
  P.SetRemarkAnsi("moved from /x");
  EXPECT_EQ(P.GetBaseFolder(), u"/left");
  EXPECT_EQ(P.GetOtherBaseFolder(), u"/right/");
  EXPECT_EQ(P.GetFolder(), u"/a/b");
  EXPECT_EQ(P.GetFolderAnsi(), "/a/b");
  EXPECT_EQ(P.GetRemark(), u"moved from /x");
  EXPECT_EQ(P.GetRelativePathName(false), u"/a/b/n.txt");
  EXPECT_EQ(P.GetRelativePathName(true), u"/a/b/n.txt");
  EXPECT_EQ(P.GetOtherFolderPath(true), u"/right/");
  EXPECT_EQ(P.GetOtherFolderPath(false), u"/right/a/b");
  // With true, dot segments are resolved after joining, so "/a/b/.." and "n.txt" become
  // "/a/n.txt".
  P.SetFolderAnsi("/a/b/..");
  EXPECT_EQ(P.GetRelativePathName(true), u"/a/n.txt");
  P.SetFolderAnsi("");
  EXPECT_EQ(P.GetRelativePathName(false), u"n.txt");

  struct Case {
    std::string Folder, Name, Want;
  };
  // Ordinary rows show folder and name without the leading slash and without the bases. The name
  // ".." shows the parent of each base, "/p" and "/q". A folder beginning with a separator and
  // ".." shows the full path on both sides, the right one in brackets.
  for (const Case& C : std::vector<Case>{{"", "top.txt", "top.txt"},
                                         {"/a", "x", "a/x"},
                                         {"/a/b", "x", "a/b/x"},
                                         {"a", "x", "a/x"},
                                         {"", "..", "/p   (/q)"},
                                         {"\\..", "n", "/p/L/\\../n   (/q/R/\\../n)"}}) {
    SCOPED_TRACE(C.Folder + " " + C.Name);
    TFileListEntry G;
    G.SetFolderAnsi(C.Folder);
    G.SetFileNameAnsi(C.Name);
    EXPECT_EQ(U(G.GetDisplayPath(u"/p/L", u"/q/R")), C.Want);
  }
}

TEST(ListEntry, StoredNames) {
  TFileListEntry E;
  E.SetFileNameAnsi("report.txt");
  // An explicit stored name wins over every flag.
  E.SetStoredNameAnsi("as-is.bin");
  E.NameFlags = kNameFlagTimeTag | kNameFlagPackage;
  E.NameFlags2 = kNameFlag2Partial;
  EXPECT_EQ(E.GetStoredName(), u"as-is.bin");

  // Derived: the encoder with the entry's fields, part number 0.
  E.SetStoredNameAnsi("");
  E.NameFlags = kNameFlagPackage;
  E.NameFlags2 = 0;
  E.RightSize = 1234;
  EXPECT_EQ(E.GetStoredName(), u"report.txt.s1234.zip");
  E.NameFlags = kNameFlagTimeTag | kNameFlagUTC;
  E.RightTime = 132593079670000000LL;  // 2021-03-04 05:06:07 UTC
  // The expected name comes from the encoder itself, so this checks which fields are passed to it,
  // not the format. The inequality after it rules out that both sides simply return the plain
  // name.
  EXPECT_EQ(E.GetStoredName(), EncodeStoredFileName(u"report.txt", E.NameFlags, 0, E.RightTime, u'/', 0, 1234, 0,
                                                    0, 0, 0, 0));
  EXPECT_NE(E.GetStoredName(), u"report.txt");

  // A partial transfer: its name is made from the left time and size.
  TFileListEntry P;
  P.SetFileNameAnsi("big.iso");
  P.LeftTime = 132593079670000000LL;
  P.LeftSize = 4096;
  // Without the partial flag the answer is false whatever the time and size are.
  EXPECT_FALSE(P.IncompleteNameDiffers());  // not a partial name
  P.NameFlags2 = kNameFlag2Partial;
  P.RightTime = P.LeftTime;
  EXPECT_FALSE(P.IncompleteNameDiffers());  // derived from the same time and size
  P.RightTime = 0;
  EXPECT_TRUE(P.IncompleteNameDiffers());   // derived from the right time
  const WideString Incomplete = MakeIncompleteFileName(u"big.iso", P.LeftTime, P.LeftSize);
  P.SetStoredNameAnsi(U(WideUpperCase(Incomplete)));
  EXPECT_FALSE(P.IncompleteNameDiffers());  // case does not count
  // One byte more, 4097 instead of 4096, must already count as another name, since the size is
  // part of what identifies the partial transfer.
  P.SetStoredNameAnsi(U(MakeIncompleteFileName(u"big.iso", P.LeftTime, P.LeftSize + 1)));
  EXPECT_TRUE(P.IncompleteNameDiffers());

  // A stored name equal to the file name (most listed rows) survives copies,
  // moves and a later change of the file name.
  TFileListEntry S;
  S.SetFileNameAnsi("same.txt");
  S.SetStoredNameAnsi("same.txt");
  EXPECT_EQ(S.GetStoredNameAnsi(), "same.txt");
  TFileListEntry Copy;
  TFileListEntry::Assign(Copy, S);
  // The new name differs from the old one in case only. A check that ignored case would still
  // treat both as equal and return "Same.TXT" as the stored name.
  S.SetFileNameAnsi("Same.TXT");
  EXPECT_EQ(S.GetStoredNameAnsi(), "same.txt");
  EXPECT_EQ(S.GetStoredName(), u"same.txt");
  EXPECT_EQ(Copy.GetStoredNameAnsi(), "same.txt");
  TFileListEntry Moved(std::move(Copy));
  EXPECT_EQ(Moved.GetStoredNameAnsi(), "same.txt");
  // Clearing must also remove the "same as the file name" mark; if it stayed, the rename below
  // would bring a stored name back.
  Moved.SetStoredNameAnsi("");
  EXPECT_EQ(Moved.GetStoredNameAnsi(), "");
  Moved.SetFileNameAnsi("other.txt");
  EXPECT_EQ(Moved.GetStoredNameAnsi(), "");
}

TEST(ListEntry, HasPackagedAlternates) {
  TFileListEntry E;
  EXPECT_FALSE(E.HasPackagedAlternates());
  // A non-zero chain id on the entry is enough, with no list attached. It goes back to 0 so that
  // the list alone decides afterwards.
  E.ChainId = 3;
  EXPECT_TRUE(E.HasPackagedAlternates());
  E.ChainId = 0;

  auto List = std::make_unique<TElWideStrings>();
  List->Add(u"plain.txt");
  List->Add(u"plain.txt.s10.zip");  // a package without a chain
  E.SetFileDetails(std::move(List));
  EXPECT_FALSE(E.HasPackagedAlternates());
  const WideString Chained =
      EncodeStoredFileName(u"plain.txt", kNameFlagPackage, 0, 0, u'/', 0, 10, 7, 2, -1, 1, 0);
  E.GetFileDetails()->Add(Chained);
  EXPECT_TRUE(E.HasPackagedAlternates()) << U(Chained);
  // A folder flag on either side makes the row a folder, and then the attached names no longer
  // count.
  E.SetRightIsFolder(true);
  EXPECT_FALSE(E.HasPackagedAlternates());
}

TEST(ListEntry, MirrorKnownSide) {
  TFileListEntry L;
  L.LeftTime = 111;
  L.LeftSize = 22;
  L.SetLeftDataPresent(true);
  L.SetExistsLeft(true);
  L.SetLeftIsFolder(true);
  L.MirrorKnownSide();
  EXPECT_EQ(L.RightTime, 111);
  EXPECT_EQ(L.RightSize, 22);
  EXPECT_TRUE(L.RightDataPresent() && L.ExistsRight() && L.RightIsFolder());

  TFileListEntry R;
  R.RightTime = 5;
  R.RightSize = 6;
  R.SetRightDataPresent(true);
  // R never had ExistsRight set, yet ExistsLeft must become true. Existence on the filled side
  // follows from the known data and is not copied from the flag.
  R.MirrorKnownSide();
  EXPECT_EQ(R.LeftTime, 5);
  EXPECT_EQ(R.LeftSize, 6);
  EXPECT_TRUE(R.LeftDataPresent() && R.ExistsLeft());
  EXPECT_FALSE(R.LeftIsFolder());

  // With both sides known, or neither, there is no single source to copy from. The whole flag word
  // is compared, so no other bit may change either.
  for (const bool Both : {true, false}) {
    TFileListEntry B;
    B.LeftTime = 1;
    B.RightTime = 2;
    B.SetLeftDataPresent(Both);
    B.SetRightDataPresent(Both);
    const uint32_t Flags = B.StateFlags;
    B.MirrorKnownSide();
    EXPECT_EQ(B.LeftTime, 1);
    EXPECT_EQ(B.RightTime, 2);
    EXPECT_EQ(B.StateFlags, Flags);
  }
}

TFileListEntry Entry(const std::string& Folder, const std::string& Name, bool IsFolder) {
  TFileListEntry E;
  E.SetFolderAnsi(Folder);
  E.SetFileNameAnsi(Name);
  E.SetLeftIsFolder(IsFolder);
  return E;
}

TEST(ListEntry, SortOrderEdges) {
  struct Case {
    TFileListEntry A, B;
    int32_t Want;
  };
  std::vector<Case> Cases;
  Cases.push_back({Entry("/x", "a", false), Entry("/x", "a", true), -1});  // file before folder
  // Among the items of one folder the kind is compared before the name: file "b" comes before
  // folder "a".
  Cases.push_back({Entry("/x", "b", false), Entry("/x", "a", true), -1});
  Cases.push_back({Entry("", "A.txt", false), Entry("", "a.txt", false), -1});  // decided by the second pass
  // An exact comparison would put "B" (0x42) before "a" (0x61). The first pass ignores case, and
  // exact case only breaks ties, as in the pair above.
  Cases.push_back({Entry("", "a.txt", false), Entry("", "B.txt", false), -1});  // case ignored first
  Cases.push_back({Entry("", "a", true), Entry("/a", "z", false), -1});         // a folder before its contents
  Cases.push_back({Entry("/a", "z", false), Entry("", "b", true), -1});
  Cases.push_back({Entry("/a", "z", false), Entry("/a/b", "c", false), -1});    // files of a folder first
  // By character code the blank (0x20) would come before "/" (0x2F). The separator has to rank
  // lower, or the folder "/a b" would be sorted in between "/a" and its subfolders.
  Cases.push_back({Entry("/a b", "z", false), Entry("/a/b", "c", false), 1});   // "/" before the blank
  Cases.push_back({Entry("/a", "x", false), Entry("a", "y", false), -1});       // keys equal up to the 0
  Cases.push_back({Entry("/a", "x", false), Entry("/a", "x", false), 0});
  // Names beyond ASCII beside ASCII ones: Latin-1 letters fold with them.
  Cases.push_back({Entry("", "z", false), Entry("", "\xC3\xA9", false), -1});
  Cases.push_back({Entry("/u", "b", false), Entry("/\xC3\xBC", "a", false), -1});
  Cases.push_back({Entry("/x", "\xC3\x89", false), Entry("/x", "\xC3\xA9", false), -1});
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.A.GetFolderAnsi() + "/" + C.A.GetFileNameAnsi(true) + " vs " + C.B.GetFolderAnsi() + "/" +
                 C.B.GetFileNameAnsi(true));
    EXPECT_EQ(CompareListEntriesByPath(C.A, C.B), C.Want);
    // std::sort needs an ordering that agrees with itself, so swapping the arguments must give
    // exactly the opposite sign, and 0 must stay 0.
    EXPECT_EQ(CompareListEntriesByPath(C.B, C.A), -C.Want);
  }
}

// One side's items by relative folder and name, listed through the traverser.
std::map<std::pair<std::string, std::string>, DirType> ListSide(const std::string& Root) {
  std::map<std::pair<std::string, std::string>, DirType> Out;
  tNxWindowsFolderTraverse T;
  // The empty string stands for the root. Folders found are added at the back, so the tree is
  // walked level by level without recursion, and one traverser serves all folders in turn.
  std::deque<std::string> Queue{""};
  while (!Queue.empty()) {
    // A copy is needed, not a reference, because pop_front destroys the element while Rel is used
    // until the folder is finished.
    const std::string Rel = Queue.front();
    Queue.pop_front();
    PDirType E = nullptr;
    for (int32_t Code = T.FindFirst(W(Root + Rel + "/*"), faAnyFile, E); Code == 0; Code = T.FindNext(E)) {
      // The name has to be read before the entry is moved away below. This step also relies on the
      // traverser leaving out "." and "..", which would otherwise be queued again at every level.
      if (E->Attributes & faDirectory) Queue.push_back(Rel + "/" + U(E->Name));
      Out[{Rel, U(E->Name)}] = std::move(*E);
      // The moved-from entry is filled again by FindNext.
    }
    // The search is closed before the next round starts another one with the same traverser.
    T.FindClose(E);
  }
  return Out;
}

TEST(ListEntry, ListBuiltFromTwoListedTreesSortsAndShows) {
  testsupport::ScopedTempDir Dir;
  const std::string L = Dir.Sub("left"), R = Dir.Sub("right");
  // The order matters: mkdir makes one level only, so each root comes before its subfolders.
  for (const std::string& F : {L, L + "/a", L + "/B", R, R + "/a"}) ASSERT_EQ(::mkdir(F.c_str(), 0755), 0);
  // The contents differ in length, 4 bytes on the left and 6 on the right, so the sizes checked
  // later tell which side a value came from.
  for (const std::string F : {"/a.txt", "/b.txt", "/a/x", "/B/y"}) testsupport::WriteFile(L + F, "left");
  for (const std::string F : {"/A.txt", "/b.txt", "/a/x", "/a/z"}) testsupport::WriteFile(R + F, "right!");

  // Pairing by exact relative path: "a.txt" and "A.txt" stay two entries.
  auto Left = ListSide(L), Right = ListSide(R);
  // Paired owns the entries, while List below holds plain pointers to them, so Paired must outlive
  // every use of List. The left tree gives 6 items and the right 5; three keys are in both, which
  // leaves 8 entries.
  std::map<std::pair<std::string, std::string>, std::unique_ptr<TFileListEntry>> Paired;
  auto Take = [&](std::map<std::pair<std::string, std::string>, DirType>& Side, bool IsRight) {
    for (auto& [Key, D] : Side) {
      // A key seen for the first time yields a null pointer here, and the block below then builds
      // the entry. On the second side the entry exists already and only that side's fields are
      // added.
      auto& Slot = Paired[Key];
      if (!Slot) {
        Slot = std::make_unique<TFileListEntry>();
        Slot->SetBaseFolders(L, R);
        Slot->SetFolderAnsi(Key.first);
        Slot->CalcFolderLevel();
        Slot->SetNamesFromDirEntry(D, IsRight);
        Slot->Action = cmUndetermined;
      }
      const bool Folder = (D.Attributes & faDirectory) != 0;
      if (IsRight) {
        Slot->RightTime = D.ModificationTime;
        Slot->RightSize = D.Size;
        Slot->RightAttributes = D.Attributes;
        Slot->SetExistsRight(true);
        Slot->SetRightDataPresent(true);
        Slot->SetRightIsFolder(Folder);
      } else {
        Slot->LeftTime = D.ModificationTime;
        Slot->LeftSize = D.Size;
        Slot->LeftAttributes = D.Attributes;
        Slot->SetExistsLeft(true);
        Slot->SetLeftDataPresent(true);
        Slot->SetLeftIsFolder(Folder);
      }
    }
  };
  Take(Left, false);
  Take(Right, true);
  std::vector<PFileListEntry> List;
  for (auto& [Key, E] : Paired) List.push_back(E.get());
  std::sort(List.begin(), List.end(),
            [](PFileListEntry A, PFileListEntry B) { return CompareListEntriesByPath(A, B) < 0; });

  std::vector<std::string> Shown;
  for (PFileListEntry E : List) Shown.push_back(U(E->GetDisplayPath(E->GetBaseFolder(), E->GetOtherBaseFolder())));
  // Root files come first, with "A.txt" before "a.txt" by exact case. Then each folder is followed
  // directly by its contents, and "a" precedes "B" because case is ignored first.
  EXPECT_EQ(Shown, (std::vector<std::string>{"A.txt", "a.txt", "b.txt", "a", "a/x", "a/z", "B", "B/y"}));

  // Queries of the built list.
  auto Find = [&](const std::string& Shown) {
    for (PFileListEntry E : List)
      if (U(E->GetDisplayPath(u"", u"")) == Shown) return E;
    return PFileListEntry{};
  };
  ASSERT_NE(Find("a.txt"), nullptr);
  EXPECT_TRUE(Find("a.txt")->ExistsLeft());
  EXPECT_FALSE(Find("a.txt")->ExistsRight());
  EXPECT_TRUE(Find("A.txt")->ExistsRight());
  EXPECT_FALSE(Find("A.txt")->ExistsLeft());
  const PFileListEntry Both = Find("b.txt");
  EXPECT_TRUE(Both->ExistsLeft() && Both->ExistsRight());
  EXPECT_EQ(Both->LeftSize, 4);
  EXPECT_EQ(Both->RightSize, 6);
  const PFileListEntry Sub = Find("a/z");
  // The row's folder is "/a", which has one separator, so the level is 1; rows directly in the
  // root have level 0.
  EXPECT_EQ(Sub->FolderLevel, 1);
  EXPECT_EQ(Sub->GetRelativePathName(true), u"/a/z");
  EXPECT_EQ(U(Sub->GetOtherFolderPath(false)), R + "/a");
  const PFileListEntry FolderA = Find("a");
  EXPECT_TRUE(FolderA->LeftIsFolder() && FolderA->RightIsFolder());
  FolderA->CreateFolderStatistics();
  ASSERT_NE(FolderA->GetFolderStatistics(), nullptr);
  EXPECT_FALSE(Find("B")->ExistsRight());
}

}  // namespace

// The in-memory log collector bound to a thread's run log, and the shared
// declarations of the file-list databases: old entry flags and hex dumps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "filesystem/DatabaseCommon.h"
#include "filesystem/NxBufferTextFile.h"
#include "filesystem/NxFileCopy.h"
#include "foundation/NxGlobal.h"
#include "tests/support/TestSupport.h"

TEST(TNxBufferTextFileClass, EachWriteIsOnePieceUntilFlushed) {
  testsupport::ScopedTempDir Dir;
  TNxBufferTextFileClass Buffer;
  TTextLog Text;
  Buffer.AssignText(Text);
  EXPECT_FALSE(Text.IsOpen());
  ASSERT_TRUE(Text.Rewrite(Dir.Sub("never-made")));
  EXPECT_TRUE(Text.WriteLn("abc"));
  EXPECT_TRUE(Text.Write("x"));
  EXPECT_TRUE(Text.Write("y"));
  ASSERT_EQ(Buffer.Lines.Count(), 3);
  EXPECT_EQ(Buffer.Lines.Strings(0), "abc\n");
  EXPECT_EQ(Buffer.Lines.Strings(2), "y");
  EXPECT_NE(::access(Dir.Sub("never-made").c_str(), F_OK), 0) << "nothing reaches a disk";

  TTextLog Target;
  ASSERT_TRUE(Target.Rewrite(Dir.Sub("run.log")));
  Buffer.FlushLines(Target, true);
  EXPECT_EQ(Buffer.Lines.Count(), 0);
  Target.Close();
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("run.log")), "abc\nxy");

  // Closing ends the binding: the text is closed and a later open writes a
  // real file again.
  EXPECT_TRUE(Text.Close());
  EXPECT_EQ(Buffer.AssignedText, nullptr);
  EXPECT_FALSE(Text.IsOpen());
  ASSERT_TRUE(Text.Rewrite(Dir.Sub("after.log")));
  Text.WriteLn("disk");
  Text.Close();
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("after.log")), "disk\n");
  EXPECT_EQ(Buffer.Lines.Count(), 0);
}

TEST(TNxBufferTextFileClass, WorkerRunLogCollectedAndFlushedByOwner) {
  testsupport::ScopedTempDir Dir;
  TNxBufferTextFileClass Buffer;
  std::thread Worker([&] {
    Buffer.AssignText(RunLog());
    RunLogOpen() = RunLog().Append("");
    RunLog().WriteLn("line one");
    CommitLogToDisk();  // nothing on disk to commit; the binding stays
    RunLog().WriteLn("line two");
    EXPECT_TRUE(RunLogOpen());
  });  // the thread's run log goes away with the thread
  Worker.join();
  EXPECT_EQ(Buffer.AssignedText, nullptr);
  ASSERT_EQ(Buffer.Lines.Count(), 2);

  TTextLog Target;
  ASSERT_TRUE(Target.Rewrite(Dir.Sub("run.log")));
  Buffer.FlushLines(Target, false);
  Target.Close();
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("run.log")), "line one\nline two\n");
}

TEST(TNxBufferTextFileClass, FailedFlushDropsThePiecesSilently) {
  TNxBufferTextFileClass Buffer;
  {
    TTextLog Text;
    Buffer.AssignText(Text);
    Text.Rewrite("");
    Text.WriteLn("a");
    Text.WriteLn("b");
  }
  TTextLog Closed;  // never opened: every write fails
  Buffer.FlushLines(Closed, true);
  EXPECT_EQ(Buffer.Lines.Count(), 0);
  EXPECT_EQ(IOResult(), 0);
}

TEST(TNxBufferTextFileClass, TextOutlivingTheBufferLosesItsWrites) {
  TTextLog Text;
  {
    TNxBufferTextFileClass Buffer;
    Buffer.AssignText(Text);
    ASSERT_TRUE(Text.Rewrite(""));
  }
  EXPECT_TRUE(Text.WriteLn("gone"));
  EXPECT_TRUE(Text.Close());
}

TEST(DatabaseCommon, ConvertV4EntryFlags) {
  for (const auto& [Old, New] : std::vector<std::pair<uint32_t, uint32_t>>{
           {0x7FF, 0x798}, {0x20, 0x08}, {0x0, 0x0}, {0x10, 0x10}, {0x800, 0x0}, {0xFFFFF84F, 0x0}}) {
    SCOPED_TRACE(Old);
    EXPECT_EQ(ConvertV4EntryFlags(Old), New);
  }
}

TEST(DatabaseCommon, DumpLayout) {
  TDBByteArray Bytes;
  Bytes.SetLength(40);
  for (int I = 0; I < 40; ++I) *Bytes.AccessData(I, 1) = static_cast<uint8_t>(I * 7);
  const std::string Path = DumpByteArrayToTempFile("bytes/../dump", Bytes);
  const std::string Text = testsupport::ReadFile(Path);
  const auto Hex = [](int I) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const int B = (I * 7) & 0xFF;
    return std::string{kDigits[B >> 4], kDigits[B & 15]};
  };
  std::string Full, Tail;
  for (int I = 0; I < 32; ++I) Full += (I == 16 ? "   " : "") + Hex(I);
  for (int I = 32; I < 40; ++I) Tail += Hex(I);
  EXPECT_EQ(Text, "\n" + Full + "\n" + Tail + "\n");
  // The name stays in the temporary folder whatever the label holds.
  EXPECT_EQ(Path.rfind('/'), Path.find_last_of('/'));
  EXPECT_NE(Path.find("bytes-..-dump"), std::string::npos) << Path;
  struct stat St;
  ASSERT_EQ(::stat(Path.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  ::unlink(Path.c_str());

  const std::string Empty = DumpBytesToTempFile("empty", "");
  EXPECT_EQ(testsupport::ReadFile(Empty), "");
  ::unlink(Empty.c_str());
}

TEST(DatabaseCommon, DumpNeverWritesThroughAPlantedName) {
  testsupport::ScopedTempDir Dir;
  // The name holds the time to the second: a link is planted under the name
  // of a dump just made, and the next dump of the same second must fail.
  bool Threw = false;
  for (int Try = 0; Try < 5 && !Threw; ++Try) {
    const std::string First = DumpBytesToTempFile("planted", "ab");
    ASSERT_EQ(::unlink(First.c_str()), 0);
    ASSERT_EQ(::symlink(Dir.Sub("victim").c_str(), First.c_str()), 0);
    try {
      const std::string Second = DumpBytesToTempFile("planted", "cd");
      ::unlink(Second.c_str());  // the second changed in between
    } catch (const EInOutError& E) {
      Threw = true;
      EXPECT_NE(std::string(E.what()).find("Cannot create dump file"), std::string::npos);
    }
    ::unlink(First.c_str());
  }
  EXPECT_TRUE(Threw);
  EXPECT_NE(::access(Dir.Sub("victim").c_str(), F_OK), 0);
}

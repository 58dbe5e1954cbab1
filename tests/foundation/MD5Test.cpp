// MD5 digests: RFC 1321 values, feeding in pieces, stream ranges with
// progress and cancel, files and file lists.
#include <gtest/gtest.h>

#include "foundation/NxMD5.h"
#include "foundation/NxUtils_winapi.h"
#include "tests/support/TestSupport.h"

namespace {

std::string Pattern(size_t N) {
  std::string S(N, '\0');
  for (size_t I = 0; I < N; ++I) S[I] = static_cast<char>((I * 7 + I / 251) & 0xff);
  return S;
}

TEST(MD5, Rfc1321TestSuiteInUpperCaseHex) {
  struct Case {
    std::string In, Hex;
  };
  for (const Case& C : std::vector<Case>{
           {"", "D41D8CD98F00B204E9800998ECF8427E"},
           {"a", "0CC175B9C0F1B6A831C399E269772661"},
           {"abc", "900150983CD24FB0D6963F7D28E17F72"},
           {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
           {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
           {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
           {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
            "57EDF4A22BE3C955AC49DA2E2107B67A"},
           {std::string(1000000, 'a'), "7707D6AE4E027C70EEA2A935C2296F21"}}) {
    SCOPED_TRACE(C.In.substr(0, 20));
    EXPECT_EQ(MD5OfString(C.In), C.Hex);
    EXPECT_EQ(MD5OfBuffer(C.In.data(), static_cast<int32_t>(C.In.size())), C.Hex);
    TMemoryStream M;
    M.WriteBuffer(C.In.data(), static_cast<int64_t>(C.In.size()));
    EXPECT_EQ(MD5OfStream(M, nullptr, 0, 0, nullptr), C.Hex);
  }
  EXPECT_EQ(MD5OfBuffer("abc", -1), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(MD5, OneCallManyCallsAndPiecesAgree) {
  const std::string Data = Pattern(200000);  // well past 64 KB and several pieces
  auto Digest = [](const std::function<void(TMD5ContextX&)>& Feed) {
    TMD5ContextX C;
    MD5Init(C);
    Feed(C);
    TMD5Digest D;
    MD5Final(D, C);
    // Final clears the context.
    EXPECT_EQ(C.State, TMD5State{});
    EXPECT_EQ(C.BitCount[0], 0u);
    return D;
  };
  const TMD5Digest One = Digest([&](TMD5ContextX& C) { MD5Update(C, Data.data(), static_cast<uint32_t>(Data.size())); });
  const TMD5Digest Many = Digest([&](TMD5ContextX& C) {
    for (size_t I = 0; I < Data.size(); I += 37) MD5Update(C, Data.data() + I, static_cast<uint32_t>(std::min<size_t>(37, Data.size() - I)));
  });
  const TMD5Digest Buffered = Digest([&](TMD5ContextX& C) { MD5UpdateBuffer(C, Data.data(), static_cast<int32_t>(Data.size())); });
  EXPECT_TRUE(MD5DigestsEqual(One, Many));
  EXPECT_TRUE(MD5DigestsEqual(One, Buffered));
  EXPECT_EQ(MD5DigestToHex(One), MD5OfString(Data));

  TMD5Digest Copy{};
  MD5CopyDigest(One, Copy);
  EXPECT_TRUE(MD5DigestsEqual(One, Copy));
  Copy[15] ^= 1;
  EXPECT_FALSE(MD5DigestsEqual(One, Copy));

  // A digest of a digest: the 16 bytes.
  const TMD5Digest Nested = Digest([&](TMD5ContextX& C) { MD5UpdateDigest(C, One); });
  EXPECT_EQ(MD5DigestToHex(Nested), MD5OfBuffer(One.data(), 16));
}

TEST(MD5, StreamRangesAndProgress) {
  const std::string Data = Pattern(3 * MD5BlockSize);
  TMemoryStream M;
  M.WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
  EXPECT_EQ(MD5OfStream(M, nullptr, 0, 0, nullptr), MD5OfString(Data));
  EXPECT_EQ(MD5OfStream(M, nullptr, 10, 100, nullptr), MD5OfString(Data.substr(10, 100)));
  EXPECT_EQ(MD5OfStream(M, nullptr, 10, 0, nullptr), MD5OfString(Data.substr(10)));
  // A start at or beyond the end hashes from the beginning; a length past
  // the end stops at the end.
  EXPECT_EQ(MD5OfStream(M, nullptr, static_cast<int64_t>(Data.size()), 5, nullptr), MD5OfString(Data.substr(0, 5)));
  EXPECT_EQ(MD5OfStream(M, nullptr, 100, static_cast<int64_t>(Data.size()), nullptr), MD5OfString(Data.substr(100)));

  int Sender = 0;
  std::vector<int64_t> Positions;
  auto Record = [&](void* S, bool& Abort, int64_t Pos) {
    EXPECT_EQ(S, &Sender);
    EXPECT_FALSE(Abort);
    Positions.push_back(Pos);
  };
  EXPECT_EQ(MD5OfStream(M, &Sender, 0, 0, Record), MD5OfString(Data));
  EXPECT_EQ(Positions, (std::vector<int64_t>{MD5BlockSize, 2 * MD5BlockSize, 3 * MD5BlockSize}));
  Positions.clear();
  MD5OfStream(M, &Sender, 0, 2 * MD5BlockSize + MD5BlockSize / 2, Record);
  EXPECT_EQ(Positions.size(), 2u);
}

TEST(MD5, CancelIsReportedAsCanceledNeverAsAResult) {
  const std::string Data = Pattern(2 * MD5BlockSize + 10);
  TMemoryStream M;
  M.WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
  auto AbortAtOnce = [](void*, bool& Abort, int64_t) { Abort = true; };
  SetLastError(0);
  EXPECT_EQ(MD5OfStream(M, nullptr, 0, 0, AbortAtOnce), "");
  EXPECT_EQ(GetLastError(), 995);

  // Underneath, the context stops after the first block.
  TMD5ContextX C;
  MD5Init(C);
  EXPECT_FALSE(MD5UpdateFromStream(M, nullptr, AbortAtOnce, 0, 0, C));
  TMD5Digest D;
  MD5Final(D, C);
  EXPECT_EQ(MD5DigestToHex(D), MD5OfString(Data.substr(0, MD5BlockSize)));
}

TEST(MD5, Files) {
  testsupport::ScopedTempDir Dir;
  const std::string Data = Pattern(MD5BlockSize + 5);
  testsupport::WriteFile(Dir.Sub("Größe.bin"), Data);
  const WideString Name = Utf8ToWide(Dir.Sub("Größe.bin"));
  EXPECT_EQ(MD5OfFile(Name, fmOpenRead | fmShareDenyWrite), MD5OfString(Data));
  EXPECT_EQ(MD5OfFile(Name, fmOpenRead, 3, 4), MD5OfString(Data.substr(3, 4)));
  int Calls = 0;
  EXPECT_EQ(MD5OfFile(Name, nullptr, fmOpenRead, [&](void*, bool&, int64_t) { ++Calls; }), MD5OfString(Data));
  EXPECT_EQ(Calls, 1);
  EXPECT_THROW(MD5OfFile(Utf8ToWide(Dir.Sub("missing")), fmOpenRead), EFOpenError);
}

TEST(MD5, FileListsInAnyOrderKeepTheCallersList) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("b.txt"), "second");
  testsupport::WriteFile(Dir.Sub("A.txt"), "upper");
  testsupport::WriteFile(Dir.Sub("a.txt"), "lower");
  testsupport::WriteFile(Dir.Sub("C.txt"), "third");
  // Names compare without case; "A.txt" and "a.txt" are two files, in byte order.
  const std::string Want = MD5OfString("upperlowersecondthird");
  for (const std::vector<std::string>& Order :
       {std::vector<std::string>{"b.txt", "a.txt", "C.txt", "A.txt"},
        std::vector<std::string>{"C.txt", "A.txt", "b.txt", "a.txt"}}) {
    TStringList L;
    for (const std::string& N : Order) L.Add(Dir.Sub(N));
    const std::string Before = L.Text();
    EXPECT_EQ(MD5OfFileList(&L, nullptr, fmOpenRead, nullptr), Want);
    EXPECT_EQ(L.Text(), Before);
  }
  TStringList Empty;
  SetLastError(7);
  EXPECT_EQ(MD5OfFileList(&Empty, nullptr, fmOpenRead, nullptr), "");
  EXPECT_EQ(GetLastError(), 0);
  EXPECT_EQ(MD5OfFileList(nullptr, nullptr, fmOpenRead, nullptr), "");

  TStringList Missing;
  Missing.Add(Dir.Sub("b.txt"));
  Missing.Add(Dir.Sub("nope.txt"));
  EXPECT_THROW(MD5OfFileList(&Missing, nullptr, fmOpenRead, nullptr), EFOpenError);

  // Canceled before the second file, or inside a file: no result.
  TStringList Two;
  Two.Add(Dir.Sub("b.txt"));
  Two.Add(Dir.Sub("C.txt"));
  int Calls = 0;
  EXPECT_EQ(MD5OfFileList(&Two, nullptr, fmOpenRead, [&](void*, bool& Abort, int64_t) { Abort = ++Calls == 2; }), "");
  EXPECT_EQ(GetLastError(), 995);
  testsupport::WriteFile(Dir.Sub("big"), Pattern(MD5BlockSize * 2));
  TStringList Big;
  Big.Add(Dir.Sub("big"));
  Big.Add(Dir.Sub("C.txt"));
  Calls = 0;
  EXPECT_EQ(MD5OfFileList(&Big, nullptr, fmOpenRead, [&](void*, bool& Abort, int64_t Pos) { Abort = Pos > 0; }), "");
  EXPECT_EQ(GetLastError(), 995);
}

TEST(MD5, BufferAccessChecksItsRange) {
  TMD5ContextX C;
  MD5Init(C);
  MD5SetBufChar(C, 63, 0xAB);
  EXPECT_EQ(MD5GetBufChar(C, 63), 0xAB);
  MD5FillBuf(C, 60, 4, 0x11);
  EXPECT_EQ(MD5GetBufChar(C, 63), 0x11);
  MD5MoveToBuf(C, 0, "xyz", 3);
  EXPECT_EQ(MD5GetBufChar(C, 2), 'z');
  struct Bad {
    std::function<void()> Call;
    std::string Message;
  };
  for (const Bad& B : std::vector<Bad>{{[&] { MD5GetBufChar(C, 64); }, "MD5GetBufChar range exception"},
                                       {[&] { MD5GetBufChar(C, -1); }, "MD5GetBufChar range exception"},
                                       {[&] { MD5SetBufChar(C, 64, 0); }, "MD5SetBufChar range exception"},
                                       {[&] { MD5FillBuf(C, 60, 5, 0); }, "MD5FillBuf range exception"},
                                       {[&] { MD5MoveToBuf(C, 62, "abc", 3); }, "MD5MoveToBuf range exception"}}) {
    try {
      B.Call();
      ADD_FAILURE() << "no throw: " << B.Message;
    } catch (const ERangeError& E) {
      EXPECT_EQ(std::string(E.what()), B.Message);
    }
  }
  MD5ClearContext(C);
  EXPECT_EQ(MD5GetBufChar(C, 63), 0);
  EXPECT_EQ(C.State, TMD5State{});
}

}  // namespace

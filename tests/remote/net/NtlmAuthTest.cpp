// NTLM of the second HTTPS transport: MD4 and the NTLMv2 answer against
// published values, malformed challenges refused, and a whole exchange with
// a loopback server that checks the answer with code of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/net/NtlmAuth.h"
#include "remote/net/NxHttpSBB.h"
#include "remote/net/synacode.h"
#include "tests/remote/net/LoopbackServer.h"
#include "tests/remote/net/NtlmTestServer.h"
#include "tests/support/TestSupport.h"

namespace {

std::string Hex(const std::string& Bytes) {
  static const char* const kDigits = "0123456789abcdef";
  std::string Out;
  for (const char C : Bytes) {
    Out += kDigits[static_cast<unsigned char>(C) >> 4];
    Out += kDigits[static_cast<unsigned char>(C) & 15];
  }
  return Out;
}

std::string Unhex(const std::string& Text) {
  std::string Out;
  for (size_t I = 0; I + 1 < Text.size(); I += 2) Out += static_cast<char>(std::stoi(Text.substr(I, 2), nullptr, 16));
  return Out;
}

TEST(Ntlm, Md4MatchesItsPublishedTestSuite) {
  struct Case {
    std::string In, Want;
  };
  for (const Case& C : std::vector<Case>{
           {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
           {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
           {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
           {"message digest", "d9130a8164549fe818874806e1c7014b"},
           {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
            "e33b4ddc9c38f2199c3e7b164fcc0536"}}) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(Hex(Md4Digest(C.In)), C.Want);
  }
}

// The NTLMv2 example of the protocol's documentation: user "User", domain
// "Domain", password "Password", server challenge 0123456789abcdef, client
// challenge aa..aa, time 0 and the target information of domain "Domain"
// and server "Server".
TEST(Ntlm, TheV2AnswerMatchesThePublishedExample) {
  const std::string Owf = NtlmOwfV2("User", "Domain", "Password");
  EXPECT_EQ(Hex(Owf), "0c868a403bfd7a93a3001ef22ef02e3f");
  const std::string Info = Unhex(
      "02000c0044006f006d00610069006e0001000c005300650072007600650072000000"
      "0000");
  const std::string Response = NtlmV2Response(Owf, Unhex("0123456789abcdef"), std::string(8, '\xaa'), 0, Info);
  EXPECT_EQ(Hex(Response.substr(0, 16)), "68cd0ab851e51c96aabc927bebef6a1c");
  EXPECT_EQ(Hex(Response.substr(16, 8)), "0101000000000000");
}

TEST(Ntlm, MalformedChallengesAreRefused) {
  TNtlmChallenge C;
  std::string Good = std::string("NTLMSSP\0", 8) + std::string("\x02\0\0\0", 4) + std::string(8, '\0') +
                     std::string("\x01\x02\x80\0", 4) + "ABCDEFGH" + std::string(8, '\0') +
                     std::string("\x04\0\x04\0\x30\0\0\0", 8) + "\x01\x02\x03\x04";
  ASSERT_TRUE(ParseNtlmChallenge(EncodeBase64(Good), C));
  EXPECT_EQ(C.ServerChallenge, "ABCDEFGH");
  EXPECT_EQ(C.TargetInfo, "\x01\x02\x03\x04");
  std::string FieldOutside = Good;
  FieldOutside[44] = '\x40';  // the target information would lie past the end
  std::string Type1 = Good;
  Type1[8] = '\x01';
  // Target information longer than an answer's 16-bit length fields carry.
  std::string LongTarget = Good.substr(0, 40) + std::string("\xd0\xff\xd0\xff\x30\0\0\0", 8) +
                           std::string(kMaxNtlmTargetInfo + 1, '\0');
  std::string LongestTarget = LongTarget.substr(0, LongTarget.size() - 1);
  LongestTarget[40] = LongestTarget[42] = '\xcf';
  ASSERT_TRUE(ParseNtlmChallenge(EncodeBase64(LongestTarget), C));
  EXPECT_EQ(C.TargetInfo.size(), kMaxNtlmTargetInfo);
  EXPECT_FALSE(NtlmAuthenticateMessage(C, "CORP\\alice", "pw", "").empty());
  for (const std::string& Bad : {std::string(), std::string("TlRMTVNTUAACAAAA"), EncodeBase64(FieldOutside),
                                 EncodeBase64(Type1), std::string("not base64 at all!"), std::string("===="),
                                 std::string("TlRM===="), std::string("T==="), EncodeBase64(Good) + "====",
                                 EncodeBase64(LongTarget)}) {
    SCOPED_TRACE(Bad.substr(0, 40));
    EXPECT_FALSE(ParseNtlmChallenge(Bad, C));
  }
}

// A server whose challenge cannot be read: a failed login with the line that
// says so and names the server, after one exchange; nothing asked again.
TEST(Ntlm, AnUnreadableChallengeIsAFailedLoginNamingTheServer) {
  testsupport::ScopedTempDir Temp;
  ntlmtest::NtlmServer Server(Temp.Path(), "alice", "CORP", "Tr0ub4dor&3", {}, {}, "====");
  ASSERT_TRUE(Server.Started()) << Server.Log();
  TNxHttpSBB T(nullptr);
  T.SetUserName("CORP\\alice");
  T.SetPassword("Tr0ub4dor&3");
  T.SetAuthenticationMethod(2);
  TMemoryStream Got;
  try {
    T.Get(Server.Url("/dav/hello.txt"), Got);
    ADD_FAILURE() << "no failure";
  } catch (const ENxSocketError& E) {
    EXPECT_STREQ(E.what(), "Login failed: the server's NTLM challenge cannot be read (127.0.0.1, HTTP 401 Unauthorized)");
    EXPECT_EQ(E.Code, 401) << "the server's refusal";
  }
  const std::string Log = Server.Log();
  size_t Requests = 0;
  for (size_t At = Log.find("refused:"); At != std::string::npos; At = Log.find("refused:", At + 1)) ++Requests;
  EXPECT_EQ(Requests, 1u) << Log;
}

using ntlmtest::NtlmServer;

TEST(Ntlm, TheTransportAuthenticatesWithAServerThatChecksTheAnswer) {
  testsupport::ScopedTempDir Temp;
  NtlmServer Server(Temp.Path(), "alice", "CORP", "Tr0ub4dor&3");
  ASSERT_TRUE(Server.Started()) << Server.Log();
  struct Case {
    std::string Login, Password;
    int Status;
  };
  for (const Case& C : std::vector<Case>{{"CORP\\alice", "Tr0ub4dor&3", 200},
                                         {"CORP\\alice", "wrong", 401},
                                         {"OTHER\\alice", "Tr0ub4dor&3", 401}}) {
    SCOPED_TRACE(C.Login + " / " + C.Password);
    TNxHttpSBB T(nullptr);
    T.SetUserName(C.Login);
    T.SetPassword(C.Password);
    T.SetAuthenticationMethod(2);
    TMemoryStream Got;
    T.Get(Server.Url("/dav/hello.txt"), Got);
    EXPECT_EQ(T.ResultCode(), C.Status) << Server.Log();
    if (C.Status == 200) {
      EXPECT_EQ(Got.DataString(), "hello over NTLM\n");
    }
  }
  // A PUT goes through the same exchange and lands whole.
  TNxHttpSBB T(nullptr);
  T.SetUserName("CORP\\alice");
  T.SetPassword("Tr0ub4dor&3");
  T.SetAuthenticationMethod(2);
  TMemoryStream Body;
  const std::string Payload(100000, 'p');
  (void)Body.Write(Payload.data(), static_cast<int64_t>(Payload.size()));
  Body.Seek(0, soBeginning);
  T.Put(Server.Url("/dav/up.bin"), Body);
  EXPECT_EQ(T.ResultCode(), 201) << Server.Log();
  TMemoryStream Back;
  T.Get(Server.Url("/dav/up.bin"), Back);
  EXPECT_EQ(Back.DataString(), std::string(100000, 'p'));
}

// No password goes out: the scripted server records both heads.
TEST(Ntlm, NoBasicCredentialsAndNoPasswordGoOut) {
  const std::string Challenge = std::string("NTLMSSP\0", 8) + std::string("\x02\0\0\0", 4) + std::string(8, '\0') +
                                std::string("\x01\x02\x08\0", 4) + "ABCDEFGH" + std::string(16, '\0');
  nettest::LoopbackServer Server(nettest::Script(
      {nettest::Reply("401 Unauthorized", "", "WWW-Authenticate: NTLM " + EncodeBase64(Challenge) + "\r\n"),
       nettest::Reply("200 OK", "content")}));
  TNxHttpSBB T(nullptr);
  T.SetUserName("bob");
  T.SetPassword("s3cret-pass");
  T.SetAuthenticationMethod(2);
  TMemoryStream Got;
  T.Get("http://127.0.0.1:" + Server.Port() + "/a.txt", Got);
  EXPECT_EQ(T.ResultCode(), 200);
  const std::vector<std::string> Heads = Server.Heads();
  ASSERT_EQ(Heads.size(), 2u);
  EXPECT_NE(Heads[0].find("Authorization: NTLM " + NtlmNegotiateMessage()), std::string::npos) << Heads[0];
  EXPECT_NE(Heads[1].find("Authorization: NTLM TlRMTVNTUAADAAAA"), std::string::npos) << Heads[1];
  for (const std::string& H : Heads) {
    EXPECT_EQ(H.find("Basic"), std::string::npos) << H;
    EXPECT_EQ(H.find("s3cret-pass"), std::string::npos) << H;
  }
}

}  // namespace

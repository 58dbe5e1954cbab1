// The checks of a profile package from a remote-editing client: each
// refusal on its own, the settings text of an accepted one, and the names
// a package may bring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/NxScramble.h"
#include "foundation/NxUtils_codes.h"
#include "scheduling/ProfilePackage.h"

namespace {

// Builds one valid package and derives a broken variant for each check, so each refusal is tied to
// its own reason text. The table test passes package, permission and password to
// CheckedProfilePackage and compares both the reason and the returned settings. A second test
// tries profile names directly, without a package.
const std::string kIni = "[Profiles]\nopt_Docs=x\n";

// The length field is the three characters at offset 40. Replacing them with an encoding of the
// same width leaves the rest in place, so only the stated length becomes wrong.
std::string WithLength(std::string Package, int32_t Length) {
  const std::string Field = EncodeCompactInt3(Length);
  Package.replace(40, 3, Field);
  return Package;
}

TEST(ProfilePackage, EveryCheckRefusesOnItsOwn) {
  const std::string Good = BuildProfilePackage(kIni, ScrambleString("pw", false));
  const int32_t Size = static_cast<int32_t>(Good.size());
  std::string OtherName = Good;
  // Eight characters replace eight, so the size still matches the length field and only the header
  // can cause the refusal.
  OtherName.replace(0, 8, "Somebody");
  struct Case {
    const char* What;
    std::string Package;
    bool Allowed;
    std::string Password;
    const char* Why;
  };
  const std::vector<Case> Cases = {
      {"accepted", Good, true, "pw", ""},
      {"remote editing off", Good, false, "pw", "remote editing is not allowed"},
      {"no password set", BuildProfilePackage(kIni, ScrambleString("", false)), true, "",
       "no remote-editing password is set"},
      {"wrong password", Good, true, "other", "wrong password"},
      {"password missing", BuildProfilePackage(kIni, ""), true, "pw", "wrong password"},
      {"length one too large", WithLength(Good, Size + 1), true, "pw", "the length does not match"},
      {"length one too small", WithLength(Good, Size - 1), true, "pw", "the length does not match"},
      {"cut short", Good.substr(0, 60), true, "pw", "the length does not match"},
      {"another header", OtherName, true, "pw", "not a profile package"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    // Starts non-empty so that the accepted case proves the reason gets cleared.
    std::string Why = "unset";
    const std::string Ini = CheckedProfilePackage(C.Package, C.Allowed, C.Password, &Why);
    EXPECT_EQ(Why, C.Why);
    if (*C.Why == '\0') {
      // The text with the blanks that keep the message from looking like records.
      EXPECT_EQ(Ini.substr(0, kIni.size()), kIni);
      EXPECT_EQ(Ini.find_first_not_of(' ', kIni.size()), std::string::npos);
    } else {
      EXPECT_EQ(Ini, "");
    }
  }
}

TEST(ProfilePackage, NamesAPackageMayBring) {
  for (const std::string& Name : {std::string("Docs"), std::string("Daily backup (2)"), std::string("\xC3\xA9t\xC3\xA9"),
                                  std::string(255, 'n')})
    EXPECT_TRUE(AcceptableProfileName(Name)) << Name;
  // 256 bytes is one past the longest accepted name. The explicit count of 3 keeps the embedded
  // null; without it the string would end at "a".
  for (const std::string& Name : {std::string(), std::string("   "), std::string("a=b"), std::string("a\nb"),
                                  std::string("a\rb"), std::string("a\tb"), std::string(256, 'n'),
                                  std::string("a\0b", 3)})
    EXPECT_FALSE(AcceptableProfileName(Name)) << Name;
}

}  // namespace

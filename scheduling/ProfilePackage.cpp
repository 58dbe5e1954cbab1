// Checks of a received profile package.
#include "scheduling/ProfilePackage.h"

#include <algorithm>

#include "scheduling/SyncPipeRecords.h"
#include "scheduling/SyncPipeServer.h"

namespace {

constexpr size_t kTagAt = 49;
constexpr size_t kTagSize = 51;  // 49 to 99

void Say(std::string* Why, const char* Text) {
  if (Why != nullptr) *Why = Text;
}

}  // namespace

std::string CheckedProfilePackage(std::string_view Package, bool RemoteEditingAllowed, const std::string& Password,
                                  std::string* Why) {
  if (!RemoteEditingAllowed) return Say(Why, "remote editing is not allowed"), std::string();
  if (Password.empty()) return Say(Why, "no remote-editing password is set"), std::string();
  std::string Name, Text;
  if (Package.size() < 100 || !ReadListMessage(Package, Name, Text))
    return Say(Why, "the length does not match"), std::string();
  if (Name != kProfilePackageName) return Say(Why, "not a profile package"), std::string();
  const std::string_view Field = Package.substr(kTagAt, kTagSize);
  const std::string Scrambled(Field.substr(0, std::min(Field.find('\0'), Field.size())));
  if (!TdmSyncPipeServer::RemotePasswordMatches(Password, Scrambled))
    return Say(Why, "wrong password"), std::string();
  Say(Why, "");
  return Text;
}

std::string BuildProfilePackage(const std::string& Ini, const std::string& ScrambledPassword) {
  return BuildListMessage(kProfilePackageName, Ini, ScrambledPassword);
}

bool AcceptableProfileName(const std::string& Name) {
  if (Name.empty() || Name.size() > 255) return false;
  if (Name.find_first_not_of(' ') == std::string::npos) return false;
  return std::none_of(Name.begin(), Name.end(), [](char C) {
    const auto U = static_cast<unsigned char>(C);
    return U < 0x20 || U == 0x7F || C == '=';
  });
}

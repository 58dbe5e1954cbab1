// The package header of ZIP packages: building and parsing the comment that the first entry
// of a version package carries, and reading it from a package file.
#include "engine/copy/ZIPPackages.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "engine/copy/ZIPPackages_archive.h"

namespace {

// Text as a whole decimal number (an optional sign, digits only); false for
// anything else or a value beyond 64 bits.
bool ParseWhole(const std::string& Text, int64_t& Value) {
  if (Text.empty()) return false;
  size_t I = (Text[0] == '-' || Text[0] == '+') ? 1 : 0;
  if (I == Text.size()) return false;
  for (size_t J = I; J < Text.size(); ++J)
    if (Text[J] < '0' || Text[J] > '9') return false;
  errno = 0;
  const long long V = std::strtoll(Text.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  Value = V;
  return true;
}

int32_t Int32Or(const std::string& Text, int32_t Default) {
  int64_t V = 0;
  return ParseWhole(Text, V) && V >= INT32_MIN && V <= INT32_MAX ? static_cast<int32_t>(V) : Default;
}

// The text from Start up to the first of Ends found after it, else at most
// 100 characters.
std::string FieldText(const std::string& Comment, size_t Start, std::initializer_list<const char*> Ends) {
  if (Start >= Comment.size()) return {};
  for (const char* End : Ends)
    if (const size_t E = Comment.find(End, Start); E != std::string::npos) return Comment.substr(Start, E - Start);
  return Comment.substr(Start, 100);
}

}  // namespace

void TdmZIPPackages::ParsePackageHeader(const std::string& Comment, int64_t& SliceSize, int32_t& SeqNum,
                                        bool BasicOnly, std::string& DependsOn, int32_t& SeqID, int32_t& DepSeqNum) {
  DepSeqNum = -1;
  DependsOn.clear();
  static const std::string kHead = "SliceSize: ";
  if (Comment.compare(0, kHead.size(), kHead) != 0) return;
  const size_t Comma = Comment.find(',');
  const std::string SizeText = Comma == std::string::npos ? Comment.substr(kHead.size(), 100)
                                                          : Comment.substr(kHead.size(), Comma - kHead.size());
  if (!ParseWhole(SizeText, SliceSize)) SliceSize = 512;
  const size_t Q = Comment.find(", SeqNum: ");
  if (Q != std::string::npos) SeqNum = Int32Or(FieldText(Comment, Q + 10, {", DepSeqNum: ", ", DependsOn: "}), 0);
  if (const size_t R = Comment.find(", SeqID: "); R != std::string::npos)
    SeqID = Int32Or(Q != std::string::npos && Q > R ? Comment.substr(R + 9, Q - R - 9) : FieldText(Comment, R + 9, {", "}),
                    0);
  if (!BasicOnly) {
    if (const size_t D = Comment.find(", DepSeqNum: "); D != std::string::npos)
      DepSeqNum = Int32Or(FieldText(Comment, D + 13, {", DependsOn: "}), 0);
    if (const size_t N = Comment.find(", DependsOn: "); N != std::string::npos) {
      DependsOn = Comment.substr(N + 13);
      if (!DependsOn.empty() && DependsOn[0] == '/') DependsOn.erase(0, DependsOn.rfind('/') + 1);
    }
  }
  if (SliceSize < 512) SliceSize = 512;
}

TPackageHeader TdmZIPPackages::ParsePackageHeader(const std::string& Comment, bool BasicOnly) {
  TPackageHeader H;
  ParsePackageHeader(Comment, H.SliceSize, H.SeqNum, BasicOnly, H.DependsOn, H.SeqID, H.DepSeqNum);
  return H;
}

std::string ReadPackageDependsOn(const std::string& PackagePath, std::string& Error) {
  Error.clear();
  TZipArchive Archive;
  if (!Archive.OpenForReading(PackagePath, Error)) return {};
  if (Archive.EntryCount() == 0) return {};
  std::string Name = TdmZIPPackages::ParsePackageHeader(Archive.EntryComment(0)).DependsOn;
  // The name comes from a file: it never leads out of the version's folder.
  if (const size_t Slash = Name.rfind('/'); Slash != std::string::npos) Name.erase(0, Slash + 1);
  if (Name.find("..") != std::string::npos || Name.find('\0') != std::string::npos) return {};
  return Name;
}

std::string BuildPackageHeader(int64_t SliceSize, int32_t SeqID, int32_t SeqNum, int32_t DepSeqNum,
                               const std::string& DependsOn) {
  std::string Text = "SliceSize: " + std::to_string(SliceSize) + ", SeqID: " + std::to_string(SeqID) +
                     ", SeqNum: " + std::to_string(SeqNum);
  if (DepSeqNum >= 0) Text += ", DepSeqNum: " + std::to_string(DepSeqNum);
  if (!DependsOn.empty()) Text += ", DependsOn: " + DependsOn;
  return Text;
}

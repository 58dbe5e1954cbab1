// Extended-attribute records, their comparison, the ACL comparison and the
// per-thread transfer buffers. Attributes go through PosixFs's and ExtAttrs's
// calls in the "user." name space, and as root also security. and trusted.
// (ExtAttrs maps the names); links are never followed.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "filesystem/MacintoshFile.h"
#include "filesystem/MacintoshFile_internal.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/ExtAttrs.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

using macfile::RunLogLine;
using macfile::SecurityLogLine;

namespace {

// Slots are added to both arrays in steps of this many.
constexpr int32_t kSlotStep = 5;
// First size of the value buffer, and the size beyond which it stops
// doubling (Linux values are at most 64 KiB).
constexpr int64_t kFirstValueSize = 100;
constexpr int64_t kValueSizeLimit = int64_t{1} << 24;

struct TransferBuffers {
  bool Keep = false;
  std::unique_ptr<uint8_t[]> Buffer[2];
  int64_t Size[2] = {0, 0};
};

thread_local TransferBuffers tBuffers;

uint8_t* GetThreadIOBuffer(int Index, int64_t Size) {
  if (Size < 0) throw SoftException("Range check error");
  TransferBuffers& B = tBuffers;
  if (B.Buffer[Index] && B.Size[Index] >= Size) return B.Buffer[Index].get();
  B.Buffer[Index].reset();
  B.Size[Index] = 0;
  // One byte at least, so that a request of 0 still gets a usable pointer.
  B.Buffer[Index] = std::make_unique<uint8_t[]>(static_cast<size_t>(Size > 0 ? Size : 1));
  B.Size[Index] = Size;
  return B.Buffer[Index].get();
}

void ReleaseUnlessKept() {
  if (!tBuffers.Keep) ReleaseThreadIOBuffers();
}

// The value as a zero-terminated text, as the security log shows it.
std::string AsCText(const std::string& Value) { return std::string(Value.c_str()); }

}  // namespace

// ---------------------------------------------------------------------------
// Transfer buffers.

void InitThreadIOBuffers() {
  if (tBuffers.Keep) return;
  tBuffers.Keep = true;
  ReleaseThreadIOBuffers();
}

void FreeThreadIOBuffers() {
  if (!tBuffers.Keep) return;
  ReleaseThreadIOBuffers();
  tBuffers.Keep = false;
}

void ReleaseThreadIOBuffers() {
  for (int I = 0; I < 2; ++I) {
    tBuffers.Buffer[I].reset();
    tBuffers.Size[I] = 0;
  }
}

uint8_t* GetThreadIOBuffer1(int64_t Size) { return GetThreadIOBuffer(0, Size); }
uint8_t* GetThreadIOBuffer2(int64_t Size) { return GetThreadIOBuffer(1, Size); }

// ---------------------------------------------------------------------------
// Attribute records.

void tExtendedAttrs::Init() {
  Count = 0;
  HasCompression = false;
  HasResourceFork = false;
  Complete = false;
  Path.clear();
  Names.clear();
  Values.clear();
}

void tExtendedAttrs::Done() { Init(); }

bool ReadExtendedAttrs(tExtendedAttrs& Attrs, const std::string& Path, bool ShowCompression) {
  std::vector<std::string> LinuxNames;
  const bool Listed = ListXattrs(Path, false, LinuxNames) == 0;
  if (!Listed) LinuxNames.clear();
  return ReadExtendedAttrsListed(Attrs, Path, ShowCompression, LinuxNames, Listed);
}

bool ReadExtendedAttrsListed(tExtendedAttrs& Attrs, const std::string& Path, bool ShowCompression,
                             const std::vector<std::string>& LinuxNames, bool Listed) {
  Attrs.HasResourceFork = false;
  Attrs.HasCompression = false;
  Attrs.Complete = Listed;
  Attrs.Path = Path;
  Attrs.Count = 0;
  Attrs.Names.clear();
  Attrs.Values.clear();
  if (LinuxNames.empty()) return true;

  Attrs.Names.resize(kSlotStep);
  Attrs.Values.resize(kSlotStep);
  int64_t ValueSize = kFirstValueSize;
  SecurityLogLine("Extended Attributes for " + Path);
  for (const std::string& LinuxName : LinuxNames) {
    std::string Name;
    if (!XattrRecordName(LinuxName, Name)) continue;
    if (Attrs.Count == static_cast<int32_t>(Attrs.Names.size())) {
      Attrs.Names.resize(Attrs.Names.size() + kSlotStep);
      Attrs.Values.resize(Attrs.Values.size() + kSlotStep);
    }
    SecurityLogLine("Name: " + XattrShownName(Name));
    if (Name == kResourceForkAttrName) {
      Attrs.HasResourceFork = true;
      continue;
    }
    if (Name == kFinderInfoAttrName) continue;
    if (Name == kCompressionAttrName) {
      // Hidden from a listing that does not ask to see compression.
      if (!ShowCompression) continue;
      Attrs.HasCompression = true;
    }
    // Values are read into transfer buffer 2, which grows by doubling from
    // 100 bytes; its size carries over to the next attribute, so most values
    // cost one call.
    uint8_t* Buffer = GetThreadIOBuffer2(ValueSize);
    size_t Got = 0;
    int Err = ReadXattrInto(Path, LinuxName, Buffer, static_cast<size_t>(ValueSize), Got);
    while (Err == ERANGE && ValueSize < kValueSizeLimit) {
      ValueSize *= 2;
      Buffer = GetThreadIOBuffer2(ValueSize);
      Err = ReadXattrInto(Path, LinuxName, Buffer, static_cast<size_t>(ValueSize), Got);
    }
    if (Err != 0) {
      // Gone since the listing is as good as never there; any other failure
      // leaves the record short.
      if (Err != ENODATA) Attrs.Complete = false;
      continue;
    }
    std::string Value(reinterpret_cast<const char*>(Buffer), Got);
    SecurityLogLine("  Value: " + AsCText(Value));
    Attrs.Names[Attrs.Count] = Name;
    Attrs.Values[Attrs.Count] = std::move(Value);
    ++Attrs.Count;
  }
  ReleaseUnlessKept();
  return true;
}

bool WriteExtendedAttrs(const tExtendedAttrs& Attrs, const std::string& Path, const std::vector<std::string>* Before) {
  bool Result = true;
  for (int32_t I = 0; I < Attrs.Count; ++I) {
    const int Err = SetXattr(Path, XattrLinuxName(Attrs.Names[I]), Attrs.Values[I], false);
    if (Err != 0) {
      if (Result) SetLastError(ErrnoToWinError(Err));
      Result = false;
    }
  }
  std::vector<std::string> Present;
  if (Before != nullptr) Present = *Before;
  if (Attrs.Complete && (Before != nullptr || ListXattrs(Path, false, Present) == 0)) {
    for (const std::string& LinuxName : Present) {
      std::string Name;
      if (!XattrRecordName(LinuxName, Name) || Name == kResourceForkAttrName || Name == kFinderInfoAttrName ||
          Name == kCompressionAttrName)
        continue;
      const auto End = Attrs.Names.begin() + Attrs.Count;
      if (std::find(Attrs.Names.begin(), End, Name) != End) continue;
      SecurityLogLine("Removing " + LinuxName + " from " + Path);
      const int Err = RemoveXattr(Path, LinuxName, false);
      if (Err != 0 && Err != ENODATA) {
        if (Result) SetLastError(ErrnoToWinError(Err));
        Result = false;
      }
    }
  }
  if (Attrs.HasCompression && Attrs.HasResourceFork) (void)CopyResourceForkAttr(Attrs, Path, true);
  return Result;
}

bool CopyResourceForkAttr(const tExtendedAttrs& Attrs, const std::string& Dest, bool ShowCompression) {
  const std::string Name = XattrLinuxName(kResourceForkAttrName);
  int64_t Length = 0;
  if (GetXattrSize(Attrs.Path, Name, false, Length) != 0 || Length <= 0) return false;
  // Linux attributes are read and written whole (at most 64 KiB).
  std::string Fork;
  bool Result = false;
  if (GetXattr(Attrs.Path, Name, false, Fork) != 0 || Fork.empty()) {
    RunLogLine("   Error copying ResourceFork to " + Dest);
  } else {
    Result = SetXattr(Dest, Name, Fork, false) == 0;
  }
  ReleaseUnlessKept();
  return Result;
}

bool SameExtendedAttrs(const tExtendedAttrs& A, const tExtendedAttrs& B) {
  if (A.Count != B.Count) return false;
  for (int32_t I = 0; I < A.Count; ++I) {
    int32_t Found = -1;
    for (int32_t J = 0; J < B.Count; ++J) {
      if (B.Names[J] == A.Names[I]) {
        Found = J;
        break;
      }
    }
    if (Found < 0 || B.Values[Found] != A.Values[I]) return false;
  }
  return true;
}

bool SameXattrsOfPaths(const WideString& Path1, const WideString& Path2) {
  tExtendedAttrs A, B;
  ReadExtendedAttrs(A, macfile::SysPath(Path1), true);
  ReadExtendedAttrs(B, macfile::SysPath(Path2), true);
  return SameExtendedAttrs(A, B);
}

int AclGrantsBeyond(const WideString& Left, const WideString& Right, bool OnlyLeft, bool OnlyRight) {
  const std::string L = macfile::SysPath(Left), R = macfile::SysPath(Right);
  const AclPresence A = OnlyRight ? AclPresence::None : AccessAclPresence(L);
  const AclPresence B = OnlyLeft ? AclPresence::None : AccessAclPresence(R);
  // Both sides asked: a side whose file system keeps no ACLs tells nothing
  // of what was taken away (and would take every ACL from the other side).
  if (A == AclPresence::Unsupported || B == AclPresence::Unsupported) return 0;
  if (A != AclPresence::Present && B != AclPresence::Present) return 0;
  FileAcl LeftAcl, RightAcl;
  if (ReadFileAcl(L, LeftAcl) != 0 || ReadFileAcl(R, RightAcl) != 0) return 0;
  return (A == AclPresence::Present && AclGrantsNamedBeyond(LeftAcl, RightAcl) ? 1 : 0) |
         (B == AclPresence::Present && AclGrantsNamedBeyond(RightAcl, LeftAcl) ? 2 : 0);
}

bool SameACLs(const WideString& Path1, const WideString& Path2) {
  const std::string Shown1 = WideToUtf8(Path1), Shown2 = WideToUtf8(Path2);
  FileAcl Acl1, Acl2;
  const int Err1 = ReadFileAcl(macfile::SysPath(Path1), Acl1);
  if (!Acl1.Present() && Err1 != 0 && Err1 != ENOENT)
    SecurityLogLine("Error " + std::to_string(Err1) + " getting ACL for " + Shown1);
  const int Err2 = ReadFileAcl(macfile::SysPath(Path2), Acl2);
  if (!Acl2.Present() && Err2 != 0 && Err2 != ENOENT)
    SecurityLogLine("Error " + std::to_string(Err2) + " getting ACL for " + Shown2);

  const std::string Head = "Comparing ACLs for " + Shown1 + " & " + Shown2;
  if (Acl1.Present() != Acl2.Present()) {
    SecurityLogLine(Head + " -> one of them is missing.");
    return false;
  }
  if (!Acl1.Present()) {
    SecurityLogLine(Head + " -> no ACLs.");
    return true;
  }
  const int64_t Size1 = FileAclSize(Acl1), Size2 = FileAclSize(Acl2);
  const bool Result = Size1 == Size2 && SameFileAcl(Acl1, Acl2);
  SecurityLogLine(Head + ".");
  SecurityLogLine("ACL1: " + FileAclText(Acl1));
  SecurityLogLine("ACL2: " + FileAclText(Acl2));
  SecurityLogLine("Sizes = " + std::to_string(Size1) + " & " + std::to_string(Size2) +
                  " Result=" + (Result ? "TRUE" : "FALSE"));
  return Result;
}

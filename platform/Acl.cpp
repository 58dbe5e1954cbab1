// POSIX ACLs through libacl. Every path is opened once with O_PATH|O_NOFOLLOW
// and reached again through "/proc/self/fd/N", so a link is never followed and
// the item cannot be swapped for another between the check and the call.
#include "platform/Acl.h"

#include <acl/libacl.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "platform/PosixFile.h"
#include "platform/PosixFs.h"

namespace {

acl_t AsAcl(void* P) { return static_cast<acl_t>(P); }

// Opens the item itself (O_PATH, a link never followed) and reads its
// status. 0 or errno.
int OpenItemOf(const std::string& Path, PosixFd& Item, struct stat& Status) {
  if (int Err = OpenItem(Path, false, Item)) return Err;
  return ::fstat(Item.Get(), &Status) == 0 ? 0 : errno;
}

bool IsNoSupport(int Err) { return Err == ENOTSUP || Err == EOPNOTSUPP; }

std::string ListText(void* Acl, const char* Prefix) {
  if (Acl == nullptr) return {};
  char* Text = ::acl_to_any_text(AsAcl(Acl), Prefix, ',', 0);
  if (Text == nullptr) return {};
  std::string Result(Text);
  ::acl_free(Text);
  return Result;
}

bool SameList(void* A, void* B) {
  if ((A == nullptr) != (B == nullptr)) return false;
  if (A == nullptr) return true;
  return ::acl_cmp(AsAcl(A), AsAcl(B)) == 0;
}

// The read, write and execute bits of one entry.
int EntryPermissions(acl_entry_t Entry) {
  acl_permset_t Set;
  if (::acl_get_permset(Entry, &Set) != 0) return 0;
  int Bits = 0;
  for (const acl_perm_t P : {ACL_READ, ACL_WRITE, ACL_EXECUTE})
    if (::acl_get_perm(Set, P) == 1) Bits |= static_cast<int>(P);
  return Bits;
}

// The named user or group of Entry into Id; false for other entries.
bool NamedEntry(acl_entry_t Entry, acl_tag_t& Tag, id_t& Id) {
  if (::acl_get_tag_type(Entry, &Tag) != 0 || (Tag != ACL_USER && Tag != ACL_GROUP)) return false;
  void* Q = ::acl_get_qualifier(Entry);
  if (Q == nullptr) return false;
  Id = *static_cast<id_t*>(Q);
  ::acl_free(Q);
  return true;
}

// The permissions of the named entry of Tag and Id in Acl; -1 without one.
int NamedPermissions(acl_t Acl, acl_tag_t Tag, id_t Id) {
  acl_entry_t Entry;
  for (int Which = ACL_FIRST_ENTRY; ::acl_get_entry(Acl, Which, &Entry) == 1; Which = ACL_NEXT_ENTRY) {
    acl_tag_t T;
    id_t Named;
    if (NamedEntry(Entry, T, Named) && T == Tag && Named == Id) return EntryPermissions(Entry);
  }
  return -1;
}

}  // namespace

AclHandle& AclHandle::operator=(AclHandle&& Other) noexcept {
  if (this != &Other) {
    Reset(Other.acl_);
    Other.acl_ = nullptr;
  }
  return *this;
}

AclHandle::~AclHandle() { Reset(); }

void AclHandle::Reset(void* Acl) {
  if (acl_ != nullptr && acl_ != Acl) ::acl_free(acl_);
  acl_ = Acl;
}

AclHandle AclHandle::Clone() const {
  if (acl_ == nullptr) return AclHandle();
  acl_t Copy = ::acl_dup(AsAcl(acl_));
  if (Copy == nullptr) throw std::bad_alloc();
  return AclHandle(Copy);
}

FileAcl FileAcl::Clone() const {
  FileAcl Copy;
  Copy.Access = Access.Clone();
  Copy.Default = Default.Clone();
  return Copy;
}

int ReadFileAcl(const std::string& Path, FileAcl& Out) {
  Out.Access.Reset();
  Out.Default.Reset();
  PosixFd Item;
  struct stat Status {};
  if (int Err = OpenItemOf(Path, Item, Status)) return Err;
  if (!S_ISREG(Status.st_mode) && !S_ISDIR(Status.st_mode)) return 0;
  const std::string Name = ProcFdName(Item.Get());

  acl_t Access = ::acl_get_file(Name.c_str(), ACL_TYPE_ACCESS);
  if (Access == nullptr) {
    const int Err = errno;
    return IsNoSupport(Err) ? 0 : Err;
  }
  AclHandle AccessOwner(Access);
  // 0: the list says no more than the permission bits.
  if (::acl_equiv_mode(Access, nullptr) != 0) Out.Access = std::move(AccessOwner);

  if (S_ISDIR(Status.st_mode)) {
    acl_t Default = ::acl_get_file(Name.c_str(), ACL_TYPE_DEFAULT);
    if (Default == nullptr) {
      const int Err = errno;
      if (IsNoSupport(Err)) return 0;
      Out.Access.Reset();
      return Err;
    }
    AclHandle DefaultOwner(Default);
    if (::acl_entries(Default) > 0) Out.Default = std::move(DefaultOwner);
  }
  return 0;
}

int WriteFileAcl(const std::string& Path, const FileAcl& Acl) {
  if (!Acl.Present()) return 0;
  PosixFd Item;
  struct stat Status {};
  if (int Err = OpenItemOf(Path, Item, Status)) return Err;
  if (S_ISLNK(Status.st_mode)) return ELOOP;
  if (!S_ISREG(Status.st_mode) && !S_ISDIR(Status.st_mode)) return ENOTSUP;
  const std::string Name = ProcFdName(Item.Get());
  if (Acl.Access.Present() && ::acl_set_file(Name.c_str(), ACL_TYPE_ACCESS, AsAcl(Acl.Access.Get())) != 0)
    return errno;
  if (Acl.Default.Present()) {
    if (!S_ISDIR(Status.st_mode)) return ENOTDIR;
    if (::acl_set_file(Name.c_str(), ACL_TYPE_DEFAULT, AsAcl(Acl.Default.Get())) != 0) return errno;
  }
  return 0;
}

bool SameFileAcl(const FileAcl& A, const FileAcl& B) {
  return SameList(A.Access.Get(), B.Access.Get()) && SameList(A.Default.Get(), B.Default.Get());
}

int64_t FileAclSize(const FileAcl& Acl) {
  int64_t Size = 0;
  if (Acl.Access.Present()) Size += ::acl_size(AsAcl(Acl.Access.Get()));
  if (Acl.Default.Present()) Size += ::acl_size(AsAcl(Acl.Default.Get()));
  return Size;
}

std::string FileAclText(const FileAcl& Acl) {
  std::string Text = ListText(Acl.Access.Get(), nullptr);
  const std::string Default = ListText(Acl.Default.Get(), "default:");
  if (!Text.empty() && !Default.empty()) Text += ',';
  return Text + Default;
}

bool AclGrantsNamedBeyond(const FileAcl& A, const FileAcl& B) {
  if (!A.Access.Present()) return false;
  acl_entry_t Entry;
  for (int Which = ACL_FIRST_ENTRY; ::acl_get_entry(AsAcl(A.Access.Get()), Which, &Entry) == 1;
       Which = ACL_NEXT_ENTRY) {
    acl_tag_t Tag;
    id_t Id;
    if (!NamedEntry(Entry, Tag, Id)) continue;
    const int Granted = EntryPermissions(Entry);
    const int Other = B.Access.Present() ? NamedPermissions(AsAcl(B.Access.Get()), Tag, Id) : -1;
    if (Granted != 0 && (Other < 0 || (Granted & ~Other) != 0)) return true;
  }
  return false;
}

AclPresence AccessAclPresence(const std::string& Path) {
  int64_t Size = 0;
  const int Err = GetXattrSize(Path, "system.posix_acl_access", false, Size);
  if (Err == ENODATA || Err == ENOENT) return AclPresence::None;
  return IsNoSupport(Err) ? AclPresence::Unsupported : AclPresence::Present;
}

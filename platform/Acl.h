// POSIX access-control lists through libacl: a file's access ACL beyond its
// permission bits and a folder's default ACL, read and written without ever
// following a symbolic link. Paths are UTF-8; routines answer 0 or an errno.
#pragma once

#include <cstdint>
#include <string>

// Owns one libacl list (acl_t); move-only, freed by the destructor.
class AclHandle {
 public:
  AclHandle() = default;
  explicit AclHandle(void* Acl) : acl_(Acl) {}
  AclHandle(AclHandle&& Other) noexcept : acl_(Other.acl_) { Other.acl_ = nullptr; }
  AclHandle& operator=(AclHandle&& Other) noexcept;
  AclHandle(const AclHandle&) = delete;
  AclHandle& operator=(const AclHandle&) = delete;
  ~AclHandle();

  bool Present() const { return acl_ != nullptr; }
  // The acl_t, or nullptr.
  void* Get() const { return acl_; }
  void Reset(void* Acl = nullptr);
  // An independent copy (acl_dup); an absent list gives an absent copy.
  // Throws std::bad_alloc when libacl runs out of memory.
  AclHandle Clone() const;

 private:
  void* acl_ = nullptr;
};

// What a file carries beyond its mode: the access ACL only when it has
// entries the permission bits cannot express (named users or groups), the
// default ACL only for a folder that has one. Both absent means "no ACL".
struct FileAcl {
  AclHandle Access;
  AclHandle Default;

  bool Present() const { return Access.Present() || Default.Present(); }
  FileAcl Clone() const;
};

// Reads the ACL of Path itself. A symbolic link, FIFO, device or socket, and
// a file system without ACL support, give an absent ACL and 0. A missing
// path answers ENOENT (Out left absent).
int ReadFileAcl(const std::string& Path, FileAcl& Out);

// Sets the present parts of Acl on Path; absent parts leave the file's own as
// they are. Setting the access ACL also sets the owner, group (mask) and
// other permission bits it carries. A symbolic link answers ELOOP and is
// never followed; other items without ACLs answer ENOTSUP.
int WriteFileAcl(const std::string& Path, const FileAcl& Acl);

// True when both have the same parts with the same entries (order of entries
// does not matter); two absent ACLs are the same.
bool SameFileAcl(const FileAcl& A, const FileAcl& B);

// Whether A's access ACL gives a named user or group a permission that B's
// does not give that user or group (B has no entry for them, or one without
// that permission): access B took away that A still grants. Absent lists
// name nobody.
bool AclGrantsNamedBeyond(const FileAcl& A, const FileAcl& B);

// Whether Path itself carries an access ACL beyond its permission bits, in
// one look that reads no list, so that a caller reads ACLs only where one
// is. An item that cannot be looked at counts as Present (reading its ACL
// then tells what is wrong); a missing one as None.
enum class AclPresence { None, Present, Unsupported };
AclPresence AccessAclPresence(const std::string& Path);

// The size in bytes of the ACL's stored (external) form, both parts together;
// 0 when absent.
int64_t FileAclSize(const FileAcl& Acl);

// The ACL as libacl's long text; "default:" entries follow the access entries.
// Empty when absent.
std::string FileAclText(const FileAcl& Acl);

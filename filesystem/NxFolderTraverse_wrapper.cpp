// tNxWrappingFolderTraverse: the forwarding that the cache and the
// remote-listing traversers share.
#include "filesystem/NxFolderTraverse.h"

namespace {
// Hands calls on to wrapped_ when it is set and otherwise answers with a fixed value, so a caller
// need not check for it. The listing calls and FileExists also leave their outcome in this
// object's LastError, where it can be read without reaching for wrapped_. A listing runs from
// WrappedFindFirst through WrappedFindNext to a close, and delegating_ decides whether FindClose
// reaches wrapped_ or just frees the entry.
constexpr int32_t kPathNotFound = 3;
}  // namespace

int32_t tNxWrappingFolderTraverse::WrappedFindFirst(const WideString& Path, uint32_t AttrMask, PDirType& Entry,
                                                    bool Flag1, bool Flag2, bool Flag3, int32_t Value,
                                                    int32_t Number) {
  // The old pointer is overwritten, not freed, so an entry from an earlier listing has to be
  // closed before a new one starts. Without wrapped_ the caller gets nullptr along with code 3.
  Entry = nullptr;
  const int32_t R =
      wrapped_ ? wrapped_->FindFirst(Path, AttrMask, Entry, Flag1, Flag2, Flag3, Value, Number) : kPathNotFound;
  LastError = R;
  return R;
}

int32_t tNxWrappingFolderTraverse::WrappedFindNext(PDirType& Entry) {
  const int32_t R = wrapped_ ? wrapped_->FindNext(Entry) : kPathNotFound;
  LastError = R;
  return R;
}

void tNxWrappingFolderTraverse::WrappedFindClose(PDirType& Entry) {
  // wrapped_ gets the entry together with its search to close; without it there is no search and
  // just the entry is left to free.
  if (wrapped_) {
    wrapped_->FindClose(Entry);
    return;
  }
  delete Entry;
  Entry = nullptr;
}

void tNxWrappingFolderTraverse::FindClose(PDirType& Entry) {
  if (delegating_) {
    WrappedFindClose(Entry);
    return;
  }
  delete Entry;
  Entry = nullptr;
}

int32_t tNxWrappingFolderTraverse::ChDir(const WideString& Path) {
  return wrapped_ ? wrapped_->ChDir(Path) : kPathNotFound;
}

bool tNxWrappingFolderTraverse::FolderExists(const WideString& Path, bool Flag) {
  return wrapped_ ? wrapped_->FolderExists(Path, Flag) : false;
}

bool tNxWrappingFolderTraverse::FileExists(const WideString& Path, bool AlsoFolders, int32_t Value) {
  if (!wrapped_) {
    LastError = 2;
    return false;
  }
  const bool Answer = wrapped_->FileExists(Path, AlsoFolders, Value);
  // Copied after the call, so that both belong to this lookup. Without wrapped_, FoundAttributes
  // keeps its earlier value.
  LastError = wrapped_->LastError;
  FoundAttributes = wrapped_->FoundAttributes;
  return Answer;
}

// Without wrapped_ the answer is -1, since 0 would look like an empty file.
int64_t tNxWrappingFolderTraverse::GetFileSize(const WideString& Path, bool Flag, int32_t Level) {
  return wrapped_ ? wrapped_->GetFileSize(Path, Flag, Level) : -1;
}

int32_t tNxWrappingFolderTraverse::DisposeSearchData(TSearchRecW* Handle) {
  return wrapped_ ? wrapped_->DisposeSearchData(Handle) : -1;
}

bool tNxWrappingFolderTraverse::CanSetTimestamp(bool Strict) {
  return wrapped_ ? wrapped_->CanSetTimestamp(Strict) : false;
}

void tNxWrappingFolderTraverse::Abort() {
  if (wrapped_) wrapped_->Abort();
}

bool tNxWrappingFolderTraverse::HasOptionalFeature1() { return wrapped_ ? wrapped_->HasOptionalFeature1() : false; }
bool tNxWrappingFolderTraverse::HasOptionalFeature2() { return wrapped_ ? wrapped_->HasOptionalFeature2() : false; }
bool tNxWrappingFolderTraverse::SupportsRename() { return wrapped_ ? wrapped_->SupportsRename() : false; }
// The one capability answered with true when wrapped_ is unset; the others fall back to false.
bool tNxWrappingFolderTraverse::SupportsFolders() { return wrapped_ ? wrapped_->SupportsFolders() : true; }
WideChar tNxWrappingFolderTraverse::PathDelimiter() { return wrapped_ ? wrapped_->PathDelimiter() : u'/'; }

bool tNxWrappingFolderTraverse::MakeSureFolderExists(const WideString& Path, int32_t Value, bool Flag1, bool Flag2) {
  return wrapped_ ? wrapped_->MakeSureFolderExists(Path, Value, Flag1, Flag2) : false;
}

bool tNxWrappingFolderTraverse::SwitchToAlternateMode() {
  return wrapped_ ? wrapped_->SwitchToAlternateMode() : false;
}

bool tNxWrappingFolderTraverse::SupportsRemoteMD5() { return wrapped_ ? wrapped_->SupportsRemoteMD5() : false; }

TMD5 tNxWrappingFolderTraverse::GetRemoteMD5(const WideString& Path) {
  return wrapped_ ? wrapped_->GetRemoteMD5(Path) : TMD5();
}

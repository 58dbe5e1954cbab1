// Settings by name, defaults, and the process-wide marks of settings that
// differ from their defaults, with the lock that keeps one sequence of reset,
// markings and writing whole.
#include <stdexcept>

#include "engine/profile/SyncProfileInfoClass.h"

namespace {

// The marks of all profiles looked at since the last reset, by table index.
// MarksMutex guards Marks; it is re-entered when a sequence holder calls
// the marking routines.
std::recursive_mutex MarksMutex;
std::vector<uint8_t> Marks;

// The comparison is exact, so these two spellings, English and German, count as the placeholder
// for all files; "(All)" is an ordinary mask text.
bool IsAllMasks(const WideString& S) { return S == u"(all)" || S == u"(alle)"; }
bool IsNoMasks(const WideString& S) { return S == u"(none)" || S == u"(keine)"; }

}  // namespace

// Holds the recursive mutex for the life of the object, so the same thread can still reset, mark
// and query while other threads wait.
TNonDefaultFieldMarksLock::TNonDefaultFieldMarksLock() : lock_(MarksMutex) {}
TNonDefaultFieldMarksLock::~TNonDefaultFieldMarksLock() = default;

void tSyncProfileInfo::SetDefaults() {
  const int32_t Count = FieldCount();
  if (Count == 0) throw std::logic_error("Profile settings table not built");
  // Defaults take the same text route as any other assignment. The result is dropped, so a default
  // that SetField refuses does not stop the loop.
  for (int32_t I = 0; I < Count; ++I) (void)SetField(I, Utf8ToWide(EntryAt(I).DefaultText));
}

bool tSyncProfileInfo::SetFieldByName(const std::string& Key, const WideString& Text) {
  if (!FieldInfosByKey || !FieldInfosByShortKey) throw std::logic_error("Profile settings table not built");
  int32_t Index = FieldInfosByKey->IndexOf(Key);
  if (Index < 0) {
    const int32_t Short = FieldInfosByShortKey->IndexOf(Key);
    if (Short < 0) return false;
    // The two lists count differently, so the short index is translated through the shared entry.
    // "Left" is 0 among the short keys, as Name and Disabled have none, but its row LeftPath is 2.
    Index = FieldInfosByKey->IndexOfEntry(FieldInfosByShortKey->Entry(Short));
    if (Index < 0) return false;
  }
  return SetField(Index, Text);
}

bool tSyncProfileInfo::IsNonDefaultValue(const WideString& Text, int32_t Index) const {
  const tFieldInfoObject& E = EntryAt(Index);
  WideString Value = Text;
  WideString Default = Utf8ToWide(E.DefaultText);
  if (Value == Default) return false;
  const std::string& Key = FieldKey(Index);
  // Placeholder and empty text mean the same here. With the default "(all)", a value of "(alle)"
  // or "" becomes equal to it once both are cleared, and a quoted empty text is caught further
  // down.
  if (Key == "FileMasks") {
    if (IsAllMasks(Value)) Value.clear();
    if (IsAllMasks(Default)) Default.clear();
  } else if (Key == "ExcludeFileMasks") {
    if (IsNoMasks(Value)) Value.clear();
    if (IsNoMasks(Default)) Default.clear();
  }
  if (Value == Default) return false;
  if ((Value.empty() && Default == u"\"\"") || (Default.empty() && Value == u"\"\"")) return false;
  return true;
}

void tSyncProfileInfo::MarkNonDefaultFields() {
  // Remembers whether the table was built here, so that a table the caller already holds is not
  // released on either way out.
  const bool OwnTable = !FieldInfosByKey;
  if (OwnTable) BuildFieldInfos();
  try {
    std::lock_guard<std::recursive_mutex> Lock(MarksMutex);
    const int32_t Count = FieldCount();
    // Slots are created at the first marking after a reset. Later profiles only add marks, so a
    // slot is 1 if at least one of them differs.
    if (static_cast<int32_t>(Marks.size()) < Count) Marks.assign(static_cast<size_t>(Count), 0);
    for (int32_t I = 0; I < Count; ++I) {
      const tFieldInfoObject& E = EntryAt(I);
      const bool Matters = E.DependsOn == nullptr || *E.DependsOn || (E.DependsOnAlso && *E.DependsOnAlso);
      if (Matters && IsNonDefaultValue(GetFieldAsString(I, true), I)) Marks[static_cast<size_t>(I)] = 1;
    }
  } catch (...) {
    if (OwnTable) ReleaseFieldInfos();
    throw;
  }
  if (OwnTable) ReleaseFieldInfos();
}

void tSyncProfileInfo::ResetNonDefaultFieldMarks() {
  std::lock_guard<std::recursive_mutex> Lock(MarksMutex);
  Marks.clear();
}

bool tSyncProfileInfo::NonDefaultFieldMarked(int32_t Index) {
  std::lock_guard<std::recursive_mutex> Lock(MarksMutex);
  return Index >= 0 && static_cast<size_t>(Index) < Marks.size() && Marks[static_cast<size_t>(Index)] != 0;
}

int32_t tSyncProfileInfo::NonDefaultFieldMarkCount() {
  std::lock_guard<std::recursive_mutex> Lock(MarksMutex);
  // This is the number of slots, marked or not: 0 after a reset, the row count after a marking.
  return static_cast<int32_t>(Marks.size());
}

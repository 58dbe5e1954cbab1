// The program settings reader and writer: the choice of store, continuation
// keys for long values, retries of failed writes and the lost-write message.
// A call's store is passed down explicitly (never parked in the global), so a
// write through the user's INI file cannot redirect another thread's write.
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_settings_internal.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/NxUtils_winapi.h"
#include "foundation/UserIO.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

std::atomic<TNxCustomINIFile*> MainSettingsStore{nullptr};
thread_local TNxCustomINIFile* ThreadSettingsStore = nullptr;
std::atomic<bool> SettingsErrorMessagesAllowed{true};

namespace {

constexpr int WriteTriesLimit = 50;
constexpr auto WriteRetryPause = std::chrono::milliseconds(100);
constexpr int32_t PartMinimum = 2000;
constexpr int32_t JoinStoreLimit = 100000;    // below: a store that needs parts
constexpr int32_t DeleteStoreLimit = 99999;   // at or below: parts may exist

std::mutex gNamesMutex;  // guards the two names below
std::string gSettingsBaseName = "CorvelleSynchronizer";
std::string gSettingsRegistryRoot;

void EnsureRegistryRoot() {
  std::lock_guard<std::mutex> Lock(gNamesMutex);
  if (gSettingsRegistryRoot.empty()) gSettingsRegistryRoot = "Software\\VARNESTO";
}

// The user's INI file as the reads last found it, shared by the reads of
// every thread: read again only when the file on disk is another one or
// changed (its inode, size, modification or change time), so a start that
// reads twenty keys reads the file once and a change by the other program is
// seen at the next read. gUserFileMutex guards it and is held for a read.
struct TUserFileStamp {
  bool There = false;
  uint64_t Dev = 0, Ino = 0;
  int64_t Size = 0, MTimeNs = 0, CTimeNs = 0;
  bool operator==(const TUserFileStamp&) const = default;
};
std::mutex gUserFileMutex;
std::unique_ptr<TNxCustomINIFile> gUserFile;
WideString gUserFilePath;
TUserFileStamp gUserFileStamp;

TUserFileStamp StampOf(const WideString& Path) {
  TUserFileStamp Out;
  PosixStat St;
  if (StatPath(WideToUtf8(Path), true, St) != 0) return Out;
  const auto Ns = [](const timespec& T) { return static_cast<int64_t>(T.tv_sec) * 1000000000 + T.tv_nsec; };
  Out = {true, St.st_dev, St.st_ino, St.st_size, Ns(St.st_mtim), Ns(St.st_ctim)};
  return Out;
}

// gUserFileMutex held. An unreadable file throws as opening it does, and is
// not kept.
TNxCustomINIFile* SharedUserFile() {
  const WideString Path = UserPrefsIniPath(SettingsBaseName());
  const TUserFileStamp Stamp = StampOf(Path);
  if (!gUserFile || gUserFilePath != Path || !(gUserFileStamp == Stamp)) {
    gUserFile.reset();
    gUserFile.reset(CreateUserPrefsIni(SettingsBaseName(), TNxIniClass::IniFile));
    gUserFilePath = Path;
    gUserFileStamp = Stamp;
  }
  return gUserFile.get();
}

// The store of one call: the chosen store, or the user's INI file: for a
// write opened for this call alone (read as it is on disk now, and on disk
// again before the call returns), for a read the shared copy.
class CallStore {
 public:
  CallStore(TNxCustomINIFile* Chosen, bool UserFile, bool ForRead = false) : store_(Chosen) {
    const bool OtherFile =
        UserFile && Chosen &&
        Chosen->FileName() != UserPrefsIniPath("CorvelleSynchronizer");
    if (!Chosen || OtherFile) {
      if (ForRead) {
        lock_ = std::unique_lock<std::mutex>(gUserFileMutex);
        store_ = SharedUserFile();
      } else {
        temp_.reset(CreateUserPrefsIni(SettingsBaseName(), TNxIniClass::IniFile));
        store_ = temp_.get();
      }
    }
  }
  TNxCustomINIFile& operator*() const { return *store_; }
  TNxCustomINIFile* operator->() const { return store_; }
  bool Temporary() const { return temp_ != nullptr; }

 private:
  std::unique_lock<std::mutex> lock_;
  std::unique_ptr<TNxCustomINIFile> temp_;
  TNxCustomINIFile* store_;
};

void ToSpaces(std::string& S) {
  for (char& C : S)
    if (C == '\r' || C == '\n') C = ' ';
}

// Deletes Key and, in a store that splits values, its continuation keys.
void DeleteParts(TNxCustomINIFile& Store, std::string Key, const std::string& Section) {
  for (;;) {
    Store.DeleteKey(Section, Key);
    if (Store.MaxValueLength() > DeleteStoreLimit) return;
    Key += "_";
    if (!Store.ValueExists(Section, Key)) return;
  }
}

std::string LostWriteMessage(const std::string& Error, int64_t LastError, const std::string& Section,
                             TNxCustomINIFile& Store, const std::string& Value) {
  // The value itself is not shown: it may hold stored credentials.
  return "Error writing to INI file.\r\n\r\nException message: " + Error + "\r\n" +
         "Last Win Error: " + LastErrorText(true, LastError) + "\r\n\r\n" +
         "Tried to write to section \"" + Section + "\"\r\n" + "INI file name is " +
         WideToUtf8(Store.FileName()) + "\r\n" + "INI object type code is " +
         (dynamic_cast<TNxMemIniFile*>(&Store) ? "M" : "I") + "\r\n\r\n" + "Option string was " +
         std::to_string(Value.size()) + " characters long (not shown)";
}

struct WriteOptions {
  const char* CheckPointPrefix;
  bool RaiseOnFailure;
  int32_t MaxTries;
  bool Flush;  // write the file in every try (a store opened for the user file)
};

void WriteToStore(TNxCustomINIFile& Store, const std::string& Key, const std::string& Value,
                  const std::string& Section, bool RemoveOldParts, const WriteOptions& Opt) {
  const int32_t Limit = Store.MaxValueLength();
  if (static_cast<int64_t>(Value.size()) > Limit) {
    // Cut where neither neighbour of the cut is a space, but not below 2000.
    size_t Cut = static_cast<size_t>(Limit);
    while (Cut > static_cast<size_t>(PartMinimum) && (Value[Cut - 1] == ' ' || Value[Cut] == ' ')) --Cut;
    WriteToStore(Store, Key, Value.substr(0, Cut), Section, false, Opt);
    WriteToStore(Store, Key + "_", Value.substr(Cut), Section, true, Opt);
    return;
  }
  if (Section.empty()) return;  // nothing to write, and that is success

  for (int Failed = 0;;) {
    SetLastError(0);
    try {
      Store.WriteString(Section, Key, Value);
      if (RemoveOldParts && Limit <= DeleteStoreLimit) DeleteParts(Store, Key + "_", Section);
      if (Opt.Flush) Store.UpdateFile();
      return;
    } catch (const std::exception& E) {
      ++Failed;
      CheckPoint(std::string(Opt.CheckPointPrefix) + E.what());
      const int64_t Code = GetLastError();
      const bool GiveUp = Code == WinError::AccessDenied || Failed >= WriteTriesLimit ||
                          (Opt.MaxTries > 0 && Failed >= Opt.MaxTries);
      if (GiveUp) {
        if (Opt.RaiseOnFailure) throw;
        if (SettingsErrorMessagesAllowed) UserMessage(LostWriteMessage(E.what(), Code, Section, Store, Value));
        return;
      }
    }
    std::this_thread::sleep_for(WriteRetryPause);
  }
}

void WriteSettings(const char* Prefix, std::string Key, std::string Value, const std::string& Section,
                   bool RemoveOldParts, bool RaiseOnFailure, int32_t MaxTries, bool ToUserFile) {
  EnsureRegistryRoot();
  ToSpaces(Key);
  ToSpaces(Value);
  if (Key.empty()) return;
  CallStore Store(MainSettingsStore, ToUserFile);
  const WriteOptions Opt{Prefix, RaiseOnFailure, MaxTries, Store.Temporary() || ToUserFile};
  // The user's Preferences folder need not exist yet (it never does on a new
  // Linux account); a failure here shows as the write's own failure below.
  if (Opt.Flush) (void)ForceFolderExists(Utf8ToWide(SettingsFolderOf(WideToUtf8(Store->FileName()))));
  WriteToStore(*Store, Key, Value, Section, RemoveOldParts, Opt);
}

}  // namespace

bool UserIniSectionExists(const std::string& Section) {
  std::lock_guard<std::mutex> Lock(gUserFileMutex);
  try {
    return SharedUserFile()->SectionExists(Section);
  } catch (const std::exception&) {
    return false;  // an unreadable file cannot be opened, as a missing key
  }
}

std::string SettingsBaseName() {
  std::lock_guard<std::mutex> Lock(gNamesMutex);
  return gSettingsBaseName;
}

void SetSettingsBaseName(const std::string& Name) {
  std::lock_guard<std::mutex> Lock(gNamesMutex);
  gSettingsBaseName = Name;
}

std::string SettingsRegistryRoot() {
  std::lock_guard<std::mutex> Lock(gNamesMutex);
  return gSettingsRegistryRoot;
}

void SetSettingsRegistryRoot(const std::string& Root) {
  std::lock_guard<std::mutex> Lock(gNamesMutex);
  gSettingsRegistryRoot = Root;
}

std::string ReadSettingsString(const std::string& Key, const std::string& Section, bool JoinParts,
                               bool FromUserFile) {
  EnsureRegistryRoot();
  if (!ThreadSettingsStore) ThreadSettingsStore = MainSettingsStore;
  CallStore Store(ThreadSettingsStore, FromUserFile, true);
  std::string Result = Store->ReadString(Section, Key, "");
  if (JoinParts && Store->MaxValueLength() < JoinStoreLimit) {
    std::string Part = Result;
    for (std::string Next = Key + "_";; Next += "_") {
      if (static_cast<int32_t>(Part.size()) < PartMinimum || !Store->ValueExists(Section, Next)) break;
      Part = Store->ReadString(Section, Next, "");
      Result += Part;
    }
  }
  return Result;
}

std::string ReadSettingsText(const std::string& Key, const std::string& Section, bool JoinParts,
                             bool FromUserFile) {
  return ReadSettingsString(Key, Section, JoinParts, FromUserFile);
}

void WriteSettingsText(const std::string& Key, const std::string& Value, const std::string& Section,
                       bool RemoveOldParts, bool RaiseOnFailure, int32_t MaxTries, bool ToUserFile) {
  WriteSettings("Ini Write Exception: ", Key, Value, Section, RemoveOldParts, RaiseOnFailure, MaxTries,
                ToUserFile);
}

void WriteSettingsString(const std::string& Key, const std::string& Value, const std::string& Section,
                         bool RemoveOldParts, bool RaiseOnFailure, int32_t MaxTries, bool ToUserFile) {
  WriteSettings("INI Write Exception: ", Key, Value, Section, RemoveOldParts, RaiseOnFailure, MaxTries,
                ToUserFile);
}

void DeleteSettingsValue(const std::string& Key, const std::string& Section) {
  EnsureRegistryRoot();
  TNxCustomINIFile* Store = MainSettingsStore;
  if (Store) DeleteParts(*Store, Key, Section);
}

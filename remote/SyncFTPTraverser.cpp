// tNxFTPFolderTraverse: construction with the back-end factory and its
// table of registered kinds, the capability answers, the notices the
// back-end hands up, and the program-wide remote settings.
#include "remote/SyncFTPTraverser.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "engine/copy/SyncFileCopy.h"
#include "engine/profile/SideScheme.h"
#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxGlobal.h"
#include "remote/backends/SyncFTP_AmazonDM.h"
#include "remote/backends/SyncFTP_AzureDM.h"
#include "remote/backends/SyncFTP_CISWebDAVDM.h"
#include "remote/backends/SyncFTP_GoogleDM.h"
#include "remote/backends/SyncFTP_SynapseDM.h"

// Each traverser owns one back-end, chosen by protocol kind, and answers capability questions by
// asking it, with a negative answer when there is none. CreateBackEnd takes either a built-in
// class or a factory from the table that RegisterBackEnd fills, so a kind without a built-in class
// must be registered before its traverser is constructed. The table and the two settings here are
// shared by the whole program, the table under a mutex and the settings as atomics.
std::atomic<int32_t> FTPTimeout{60};
std::atomic<int32_t> FTPRetries{2};

namespace {

// The factories of the kinds that are not built in. gFactoryMutex guards
// gFactories.
std::mutex gFactoryMutex;
std::map<int32_t, TBackEndFactory> gFactories;

// Returns a copy, so the caller runs the factory after the lock is released and the factory may
// itself use the table. An empty function means none is registered.
TBackEndFactory FactoryOf(int32_t Kind) {
  std::lock_guard<std::mutex> Lock(gFactoryMutex);
  const auto It = gFactories.find(Kind);
  return It == gFactories.end() ? TBackEndFactory() : It->second;
}

}  // namespace

// A second factory for the same Kind replaces the first; back-ends already made are not touched.
void RegisterBackEnd(int32_t Kind, TBackEndFactory Factory) {
  std::lock_guard<std::mutex> Lock(gFactoryMutex);
  if (Factory)
    gFactories[Kind] = std::move(Factory);
  else
    gFactories.erase(Kind);
}

tNxFTPFolderTraverse::tNxFTPFolderTraverse(int32_t Kind, tSyncProfileRun* RunProfile) : Profile(RunProfile) {
  NotFoundTolerance = true;
  FileCopy = nullptr;
  // Profile is bound in the initializer list because this call hands it to the factory and, for
  // kind 8, sets flags on it.
  CreateBackEnd(Kind);
  TransferCounter = 0;
  ProcessMessagesOnStatus = true;
}

tNxFTPFolderTraverse::~tNxFTPFolderTraverse() {
  // The back-end points to this traverser as its Owner, so it goes first, while the other members
  // still exist.
  BackEnd.reset();
  FolderIndex.reset();
  CustomReplacements.reset();
  ListedFolderNames.clear();
}

// For kinds 4, 5, 6, 9 and 10 a registered factory takes precedence over the built-in class; kinds
// up to 2 and above 14 never consult the table. BackEnd is replaced only at the end, once the new
// object exists and knows its Owner.
void tNxFTPFolderTraverse::CreateBackEnd(int32_t Kind) {
  // A factory registered under 7 is therefore never looked up; one registered under 4 serves both
  // kinds.
  if (Kind == 7) Kind = 4;
  ProtocolKind = Kind;
  std::unique_ptr<TdmSyncFTP_Base> Made;
  if (Kind <= 0 || Kind > 14) {
    Made = std::make_unique<TdmSyncFTP_CIS>();
  } else if (Kind == 1) {
    Made = std::make_unique<TdmSyncFTP_ICS>();
  } else if (Kind == 2) {
    Made = std::make_unique<TdmSyncFTP_Indy10>();
  } else if (Kind == 6 && !FactoryOf(Kind)) {
    Made = std::make_unique<TdmAmazon>();
  } else if (Kind == 9 && !FactoryOf(Kind)) {
    Made = std::make_unique<TdmAzure>();
  } else if ((Kind == 4 || Kind == 5 || Kind == 10) && !FactoryOf(Kind)) {
    // Transport kinds 1, 2 and 3.
    Made = std::make_unique<TdmCISWebDAV>(Kind == 4 ? 1 : Kind == 5 ? 2 : 3);
  } else {
    // A missing factory and one that returns null end in the same exception.
    const TBackEndFactory Factory = FactoryOf(Kind);
    if (Factory) Made = Factory(Kind, Profile);
    if (!Made) throw ENxFTPError("No back-end for protocol kind " + std::to_string(Kind));
  }
  if (Kind == 8) {
    if (Profile) {
      Profile->AutoResume = true;
      Profile->GoogleDocsDestination = true;
    }
    // Only this side retries more; the program-wide limit stays.
    MinRetries = std::max(MinRetries, 10);
  }
  Made->Owner = this;
  BackEnd = std::move(Made);
}

// With FTPRetries at 2, a kind 8 traverser gets max(2, 10) = 10 and one whose MinRetries is 0 gets
// 2. FTPRetries is read at each call, so a change takes effect at once.
int32_t tNxFTPFolderTraverse::RetryLimit() const { return std::max(FTPRetries.load(), MinRetries); }

bool tNxFTPFolderTraverse::NotifyBackEnd(const std::string& Text, bool Flag1, bool Flag2) {
  if (BackEnd) BackEnd->HookWithName(Text, Flag1, Flag2);
  return true;
}

bool tNxFTPFolderTraverse::NotifyBackEndValues(int32_t Value1, int32_t Value2, int32_t Value3) {
  if (BackEnd) BackEnd->HookWithValues(Value1, Value2, Value3);
  return true;
}

bool tNxFTPFolderTraverse::GetStorageInfo(int64_t& Time, int64_t& Size) {
  Time = LastEntryTime;
  Size = LastEntrySize;
  // A time of 0xFFFFFFFF still answers false, 0x100000000 is the first to answer true. Both
  // outputs are set either way.
  return (static_cast<uint64_t>(LastEntryTime) >> 32) != 0;
}

std::string tNxFTPFolderTraverse::ErrorLine(const std::string& Reason) const {
  const bool FtpFamily = ProtocolKind >= 0 && ProtocolKind <= 2;
  const std::string Protocol = FtpFamily && Settings.SecurityMode != 0 ? "FTPS" : ProtocolKindName(ProtocolKind);
  // The document service's host is a setting of the program, not the
  // side's URL.
  if (ProtocolKind == 8) return RemoteErrorLine(Protocol, GoogleDocsSettings().DocsHost, Reason);
  return RemoteErrorLine(Protocol, ConnectHost.empty() ? std::string() : ServerName(), Reason);
}

bool tNxFTPFolderTraverse::CanSetTimestamp(bool Strict) {
  // Only 0 rules timestamps out; -1, not known yet, still lets the back-end decide.
  if (!BackEnd || SetTimesListed == 0) return false;
  const TCanSetTimestamp C = BackEnd->CanSetTimestamp();
  // These comparisons depend on the order in which TCanSetTimestamp declares its values.
  if (Settings.SyncTimestamps > 0) return C >= cstNot;
  return Strict ? C >= cstProbably : C >= cstMight;
}

bool tNxFTPFolderTraverse::HasOptionalFeature1() { return BackEnd && BackEnd->SupportsResume(); }
bool tNxFTPFolderTraverse::HasOptionalFeature2() { return BackEnd && BackEnd->SupportsMove(); }
// HasOptionalFeature2 also covers the null back-end, so it has to stand first.
bool tNxFTPFolderTraverse::SupportsRename() { return HasOptionalFeature2() && BackEnd->SupportsRename(); }
bool tNxFTPFolderTraverse::SupportsFolders() { return ChangeFolders && BackEnd && BackEnd->SupportsFolders(); }
bool tNxFTPFolderTraverse::SupportsRemoteMD5() { return BackEnd && BackEnd->SupportsRemoteMD5(); }

bool tNxFTPFolderTraverse::SwitchToAlternateMode() {
  if (!BackEnd || !BackEnd->SwitchPassiveMode()) return false;
  Settings.Passive = !Settings.Passive;
  return true;
}

int64_t tNxFTPFolderTraverse::GetRemoteFreeSpace() { return BackEnd ? BackEnd->GetFreeSpace() : -1; }

void tNxFTPFolderTraverse::AdjustRemoteFreeSpace(int64_t Delta) {
  if (!BackEnd) return;
  std::atomic<int64_t>& Known = BackEnd->KnownFreeSpace;
  int64_t Old = Known.load();
  int64_t New = 0;
  do {
    // Negative means unknown and stays so. Tested on each turn, because a failed exchange reloads
    // Old with what another thread stored.
    if (Old < 0) return;
    // A sum too large is pinned at INT64_MAX; one below zero, such as 100 with a Delta of -150,
    // becomes 0, since a negative result would read as unknown.
    if (__builtin_add_overflow(Old, Delta, &New)) New = Delta > 0 ? INT64_MAX : 0;
    if (New < 0) New = 0;
  } while (!Known.compare_exchange_weak(Old, New));
}

// The cast of a null back-end gives null, so the answer is then false.
bool tNxFTPFolderTraverse::IsHTTPListingBackEnd() const { return dynamic_cast<TdmCIShttp*>(BackEnd.get()) != nullptr; }

bool tNxFTPFolderTraverse::QueryWebItem(const WideString& Name, int64_t& Size, bool IsFolder, double& Time) {
  if (!BackEnd) return false;
  TDateTime When = 0;
  // On failure Time keeps the caller's value, as When is handed over only after success.
  if (!BackEnd->QueryItem(Name.empty() ? std::string() : EncodeRemoteName(Name), Size, IsFolder, When)) return false;
  Time = When;
  return true;
}

// The copier's mark covers the last twentieth of the transfer: with B = 1000 it goes from 950 at A
// = 0 through 975 at A = 500 to 1000 at A = 1000.
bool tNxFTPFolderTraverse::ChecksumProgressRelay(void*, tNxFTPFolderTraverse* Traverser, int64_t A, int64_t B) {
  // Also in a program without a window: a cancel (SIGTERM) stops the comparison.
  if (!Traverser || B <= 0) return true;
  tSyncProfileRun* P = Traverser->Profile;
  // Without a profile no cancel could be noticed, so the comparison is stopped.
  if (!P) return false;
  P->SetCheckPoint(std::string("FTPBinC0"));
  // The comparison's position moves the copier's progress of the verifying
  // step.
  if (Traverser->TransferCopier) Traverser->TransferCopier->RaiseBytesDoneMark(B * 19 / 20 + A / 20);
  const bool GoOn = !P->CheckCanceled(false, false);
  P->SetCheckPoint(std::string("FTPBinCX"));
  return GoOn;
}


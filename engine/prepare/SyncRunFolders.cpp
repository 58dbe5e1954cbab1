// The table of folders held per run; one mutex guards it.
#include "engine/prepare/SyncRunFolders.h"

#include <map>
#include <mutex>
#include <vector>

#include "engine/profile/SyncProfileBaseClass.h"
#include "foundation/NxUtils_paths.h"
#include "platform/BaseFolders.h"
#include "platform/PosixFs.h"

namespace {

// Keeps, for each run, the folders it holds open, and checks that the two bases of a run do not
// lie inside each other. HoldRunFolder vets the links on the way, holds the folder and files the
// hold under the run's address; ReleaseRunFolders drops all holds of that address, so it must be
// called before the address can belong to another run. The nesting check keeps no state and
// compares the folders that the paths lead to, not their spelling.
std::mutex gMutex;
// Allocated once and never destroyed, so code still running during exit finds a valid table.
std::map<const void*, std::vector<TBaseFolderHold>>& HeldFolders() {
  static auto* M = new std::map<const void*, std::vector<TBaseFolderHold>>;  // used until exit
  return *M;
}

}  // namespace

// For callers without a separate refusal text: when this returns false, a non-empty Note is the
// reason for a refusal.
bool HoldRunFolder(const void* Run, const std::string& Folder, std::string& Note) {
  std::string Held, Refusal;
  const bool Ok = HoldRunFolder(Run, Folder, Note, Held, Refusal);
  if (!Refusal.empty()) Note = Refusal;
  return Ok;
}

bool HoldRunFolder(const void* Run, const std::string& Folder, std::string& Note, std::string& Held,
                   std::string& Refusal) {
  Note.clear();
  Held.clear();
  Refusal.clear();
  std::string Path = Folder;
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  // "/data//" has become "/data" by now; relative paths and the root itself are turned down.
  if (Path.empty() || Path.front() != '/' || Path == "/") return false;
  std::string Link;
  uid_t Owner = 0;
  std::string Why;
  // Only EPERM is a refusal. Any other outcome goes on to Hold, which decides whether the folder
  // can be held.
  if (const int Err = UntrustedLinkOnTheWay(Path, Link, Owner, &Why); Err == EPERM) {
    Refusal = "The symbolic link " + Link + (Link == Path ? "" : " on the way to " + Path) + " " + Why +
              ": another user could have chosen where it leads, so it is not followed and the run stops. "
              "Make the link and the folder holding it your own, or name the folder it leads to.";
    return false;
  }
  TBaseFolderHold Hold;
  if (Hold.Hold(Path) != 0) return false;
  PosixStat St;
  // The path is examined without following it, to tell a folder that is itself a link from one
  // whose path merely changes further up.
  if (StatPath(Path, false, St) == 0 && IsLinkMode(St.st_mode))
    Note = Path + " is a symbolic link: it was followed once, at the start, and what it led to is used for the "
                  "rest of the run.";
  else if (Hold.Path() != Path)
    Note = Path + " is the folder " + Hold.Path() + ": the run uses that path.";
  // Must be read before the hold is moved into the table.
  Held = Hold.Path();
  // Taken only now, so slow file system calls for one run do not block the others.
  std::lock_guard<std::mutex> Lock(gMutex);
  HeldFolders()[Run].push_back(std::move(Hold));
  return true;
}

void ReleaseRunFolders(const void* Run) {
  // Declared outside the locked block so that the holds are destroyed after the mutex is released.
  std::vector<TBaseFolderHold> Gone;
  {
    std::lock_guard<std::mutex> Lock(gMutex);
    const auto It = HeldFolders().find(Run);
    if (It == HeldFolders().end()) return;
    Gone = std::move(It->second);
    HeldFolders().erase(It);
  }
}

std::string NestedBasesProblem(const std::string& LeftBase, const std::string& RightBase,
                               const std::function<bool(const std::string& Rel, bool InnerIsRight)>& LeftOut) {
  const auto Trimmed = [](std::string P) {
    while (P.size() > 1 && P.back() == '/') P.pop_back();
    return P;
  };
  // The texts as written are kept for the message; only the settled forms are compared.
  const std::string LeftText = Trimmed(LeftBase), RightText = Trimmed(RightBase);
  // The folders the two spellings lead to; a spelling that cannot be
  // settled is compared as written.
  const auto Settled = [](const std::string& P) {
    std::string Out;
    return SettledPath(P, Out) == 0 ? Out : P;
  };
  const std::string L = Settled(LeftText), R = Settled(RightText);
  // Two bases that are the same folder are not nested, so they yield no text here.
  if (L.empty() || R.empty() || L == R) return std::string();
  // The character after the outer path must be a slash: "/data/a" is below "/data", but
  // "/database" is not. The root needs its own case, as its slash is already part of the prefix.
  const auto Below = [](const std::string& Inner, const std::string& Outer) {
    return Inner.size() > Outer.size() && Inner.compare(0, Outer.size(), Outer) == 0 &&
           (Outer == "/" || Inner[Outer.size()] == '/');
  };
  const bool RightInside = Below(R, L), LeftInside = Below(L, R);
  if (!RightInside && !LeftInside) return std::string();
  const std::string& Inner = RightInside ? R : L;
  const std::string& Outer = RightInside ? L : R;
  // Inner "/data/a/b" with outer "/data" gives "/a/b"; below the root the inner path is used
  // whole.
  const std::string Rel = Outer == "/" ? Inner : Inner.substr(Outer.size());
  if (LeftOut && LeftOut(Rel, RightInside)) return std::string();
  const auto Named = [](const std::string& Text, const std::string& Folder) {
    return Text == Folder ? Text : Text + " (the folder " + Folder + ")";
  };
  return std::string("The ") + (RightInside ? "right" : "left") + " base folder " +
         Named(RightInside ? RightText : LeftText, Inner) + " lies inside the " + (RightInside ? "left" : "right") +
         " base folder " + Named(RightInside ? LeftText : RightText, Outer) +
         ": the run would list, copy into or delete it as part of the other side. Choose folders that lie apart, "
         "or leave the inner folder out of the other side with an exclusion.";
}

std::string NestedBasesProblemOf(tSyncProfileBase& Profile, const WideString& LeftBase, const WideString& RightBase) {
  if (IsRemotePath(LeftBase) || IsRemotePath(RightBase)) return std::string();
  return NestedBasesProblem(WideToUtf8(LeftBase), WideToUtf8(RightBase), [&](const std::string& Rel, bool InnerIsRight) {
    // Below a file on the way no folder can be: such a base is no part of
    // the outer listing (the run reports it missing).
    // Rel lies below the folder the outer base leads to.
    std::string Outer = WideToUtf8(InnerIsRight ? LeftBase : RightBase);
    // Rel was cut from settled paths, so the outer base has to be settled as well before the two
    // are joined.
    if (std::string Settled; SettledPath(Outer, Settled) == 0) Outer = std::move(Settled);
    while (Outer.size() > 1 && Outer.back() == '/') Outer.pop_back();
    // Tries each step from the top: for "/a/b" first "/a", then, with no slash left, the whole
    // "/a/b". Steps that do not exist are passed over.
    for (size_t Slash = Rel.find('/', 1);; Slash = Rel.find('/', Slash + 1)) {
      PosixStat St;
      const std::string Step = Outer + Rel.substr(0, Slash);
      if (StatPath(Step, true, St) == 0 && !IsFolderMode(St.st_mode)) return true;
      if (Slash == std::string::npos) break;
    }
    if (!Profile.Selection) Profile.PrepMasks(true);
    // Without masks nothing can be shown to be left out, so the nesting is reported.
    if (!Profile.Selection) return false;
    const WideString Path = Utf8ToWide(Rel);
    const WideString Name = Path.substr(Path.rfind(u'/') + 1);
    WideString Back = Path.substr(1);
    for (char16_t& C : Back)
      if (C == u'/') C = u'\\';
    // For "/a/b" the masks get the name "b" and the path "/a/b", while the exclusion test gets
    // "a\b". Failing either one leaves the inner base out.
    return !Profile.Selection->MatchesMasks(Name, Path, true, true) || !Profile.Selection->ItemNotExcluded(Back);
  });
}

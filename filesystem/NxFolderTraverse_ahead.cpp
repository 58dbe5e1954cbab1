// The local traverser's listing read ahead: folders listed on threads of
// the traverser's own while its caller lists the other side, handed out by
// the next FindFirst of the same folder exactly as a listing of its own would
// have given it.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "filesystem/NxFolderTraverse.h"
#include "platform/Thread.h"

namespace {

bool IsWildcardPath(const WideString& Path) { return Path.find_first_of(u"*?") != WideString::npos; }

// How many levels of subfolders below a listing the walk asked for are
// asked for ahead of it, unless it asks for all of them.
constexpr int kSubfolderLevels = 2;

}  // namespace

// One folder's listing: its key, its items in listing order and the code
// that ended it (18 at the end, else the failure's code).
struct tNxWindowsFolderTraverse::TAheadListing {
  WideString Path;
  size_t PathHash = 0;  // KeyHash(Path): most listings looked at for a key differ in it
  uint32_t AttrMask = 0;
  bool DeferMetadata = false;
  std::vector<std::unique_ptr<DirType>> Items;
  int64_t EndCode = 0;
  // The walk's order of names, when the walk enters subfolders: the
  // listing's subfolders are then asked for once it is read.
  tNxWindowsFolderTraverse::TNameOrder Order = nullptr;
  // 0 for a listing the caller asked for, else how many levels below one
  // it lies; subfolders are asked for down to Levels below.
  int Depth = 0;
  int Levels = kSubfolderLevels;
  bool SubfoldersAsked = false;

  enum TState { Waiting, Reading, Read } State = Waiting;
  std::atomic<bool> Abandoned{false};  // dropped while being read

  void SetPath(WideString P) {
    Path = std::move(P);
    PathHash = KeyHash(Path);
  }
  static size_t KeyHash(const WideString& P) { return std::hash<WideString>{}(P); }
  bool Is(const WideString& P, size_t Hash, uint32_t Mask, bool Defer) const {
    return PathHash == Hash && Path == P && AttrMask == Mask && DeferMetadata == Defer;
  }
};

// The threads that read listings ahead. The listings wait on a stack, the
// last one asked for on top: a walk that asks for the subfolders of a folder
// (first one last) before it enters the first finds each folder's listing
// near the top when it gets there, and the readers read in that order, each
// taking the topmost listing nobody reads yet (the kernel's work per item, a
// status and a list of attributes, is the larger part of a walk: two readers
// keep up with the caller where one does not, given a processor each; see
// ReaderCount). What lies above the listing
// taken was asked for in a part of the walk that is over, and is dropped.
// Listings read and not yet taken are kept to at most kMaxReadItems items
// (some hundreds of folders, each item a few hundred bytes: on a large tree
// more room only holds memory, the walk is not fed faster); beyond that the
// readers wait. A reader is woken only when there is work
// that no other reader was woken for, or room again, so that a walk pays no
// wake-up per folder. A walk that enters subfolders gives the order of its
// names: a listing read then asks for its own subfolders' listings, put
// just below it on the stack in that order (first one nearest it), where
// the walk will want them next; so the readers stay up to two levels ahead
// of the walk (or all of them, as far as the room allows, when it says so)
// instead of waiting for it to ask. Mutex_ guards the stack, the states and the counts; a
// listing's items are its reader's while it reads them.
class tNxWindowsFolderTraverse::TAheadReader {
 public:
  static constexpr size_t kMaxReadItems = 16384;
  static constexpr size_t kMaxListings = 4096;

  explicit TAheadReader(bool Alone) {
    for (size_t K = 0; K < ReaderCount(Alone); ++K) Threads_.emplace_back([this] { Run(); });
  }
  // Two readers for each side where the walk's thread and both sides' four
  // readers find a processor each, or for a side listed Alone where the
  // walk and its two readers do; one where fewer processors are usable,
  // for readers beyond them only take turns with the walk they serve.
  static size_t ReaderCount(bool Alone) { return UsableProcessorCount() >= (Alone ? 3 : 5) ? 2 : 1; }
  ~TAheadReader() {
    {
      std::lock_guard<std::mutex> Lock(Mutex_);
      Stop_ = true;
      for (auto& Job : Stack_) Job->Abandoned = true;
      Keys_.clear();
    }
    ReaderWake_.notify_all();
    for (std::thread& T : Threads_) T.join();
  }

  // Puts a listing on top of the stack, unless it waits there already (a
  // listing asked for only as a subfolder's becomes one asked for).
  void Add(std::unique_ptr<TAheadListing> Job) {
    size_t Wake = 0;
    {
      std::lock_guard<std::mutex> Lock(Mutex_);
      if (TAheadListing* Other = Find(Job->Path, Job->AttrMask, Job->DeferMetadata)) {
        Other->Levels = std::max(Other->Levels, Job->Levels);
        if (Other->Depth > 0) {
          Other->Depth = 0;
          if (!Other->Order) Other->Order = Job->Order;
          if (Other->State == TAheadListing::Read) Wake = AskForSubfolders(*Other);
        }
        if (Wake == 0) return;
      }
      if (Wake == 0) {
        if (Stack_.size() >= kMaxListings) return;
        const size_t Unread = UnreadCount();
        Listed(*Job, +1);
        Stack_.push_back(std::move(Job));
        ++Unread_;
        // Each idle reader was woken already for one of the listings that
        // wait; busy readers look at the stack again by themselves.
        Wake = Unread < IdleReaders_ && ReadItems_ < kMaxReadItems ? 1 : 0;
      }
    }
    for (size_t K = 0; K < Wake; ++K) ReaderWake_.notify_one();
  }

  // The listing of that key once it is read, with everything above it
  // dropped. nullptr when the stack does not hold it, or when it waits to
  // be read and the listings read fill the room: the caller lists the
  // folder itself then.
  std::unique_ptr<TAheadListing> Take(const WideString& Path, uint32_t AttrMask, bool DeferMetadata) {
    std::unique_lock<std::mutex> Lock(Mutex_);
    if (Keys_.find(Path) == Keys_.end()) return nullptr;
    TAheadListing* Found = nullptr;
    const bool WasFull = ReadItems_ >= kMaxReadItems;
    const size_t Hash = TAheadListing::KeyHash(Path);
    for (size_t K = Stack_.size(); K-- > 0;) {
      if (!Stack_[K]->Abandoned && Stack_[K]->Is(Path, Hash, AttrMask, DeferMetadata)) {
        Found = Stack_[K].get();
        for (size_t Above = Stack_.size(); --Above > K;) DropAt(Above);
        break;
      }
    }
    if (!Found) return nullptr;
    // Everything above it is dropped: it is the next one read, unless the
    // listings read still fill the room.
    WakeForRoom(WasFull);
    const auto NoRoom = [&] { return Found->State == TAheadListing::Waiting && ReadItems_ >= kMaxReadItems; };
    ++Waiting_;
    TakerWake_.wait(Lock, [&] { return Found->State == TAheadListing::Read || NoRoom(); });
    --Waiting_;
    const bool Read = Found->State == TAheadListing::Read;
    const bool FullBefore = ReadItems_ >= kMaxReadItems;
    std::unique_ptr<TAheadListing> Job = Remove(Found);
    WakeForRoom(FullBefore);
    if (!Read) return nullptr;
    return Job;
  }

  // Returns once no listing waits to be read, or the readers have no room.
  void Settle() {
    std::unique_lock<std::mutex> Lock(Mutex_);
    ++Waiting_;
    TakerWake_.wait(Lock, [&] {
      if (ReadItems_ >= kMaxReadItems) return true;
      for (const auto& Job : Stack_)
        if (Job->State != TAheadListing::Read) return false;
      return true;
    });
    --Waiting_;
  }
  // Drops every listing.
  void DropAll() {
    std::lock_guard<std::mutex> Lock(Mutex_);
    for (size_t K = Stack_.size(); K-- > 0;) DropAt(K);
    if (Waiting_ > 0) TakerWake_.notify_all();  // Settle: nothing waits to be read now
  }
  // See RecycleEntries. The entries are emptied on the caller's thread, so
  // that what they own (attachments, checksums) is freed where it was used.
  void Recycle(std::vector<std::unique_ptr<DirType>>& Entries) {
    size_t Room = 0;
    {
      std::lock_guard<std::mutex> Lock(SpareMutex_);
      Room = kMaxSpareEntries - std::min(kMaxSpareEntries, Spare_.size());
    }
    std::vector<std::unique_ptr<DirType>> Kept;
    Kept.reserve(std::min(Room, Entries.size()));
    for (std::unique_ptr<DirType>& Entry : Entries) {
      if (Kept.size() == Room) break;
      if (!Entry) continue;
      Entry->Reset();
      Kept.push_back(std::move(Entry));
    }
    Entries.clear();
    if (Kept.empty()) return;
    std::lock_guard<std::mutex> Lock(SpareMutex_);
    Spare_.insert(Spare_.end(), std::make_move_iterator(Kept.begin()), std::make_move_iterator(Kept.end()));
    SpareCount_.store(Spare_.size(), std::memory_order_relaxed);
  }

 private:
  // Counts the listings on the stack not abandoned, by path, so that a look
  // for one that is not there costs no walk over the stack. Mutex_ held.
  void Listed(const TAheadListing& Job, int Step) {
    if (Step > 0) {
      ++Keys_[Job.Path];
    } else if (auto It = Keys_.find(Job.Path); It != Keys_.end() && --It->second == 0) {
      Keys_.erase(It);
    }
  }
  // The listing of that key on the stack, not abandoned; the newest first.
  TAheadListing* Find(const WideString& Path, uint32_t AttrMask, bool DeferMetadata) {
    if (Keys_.find(Path) == Keys_.end()) return nullptr;
    const size_t Hash = TAheadListing::KeyHash(Path);
    for (size_t K = Stack_.size(); K-- > 0;)
      if (!Stack_[K]->Abandoned && Stack_[K]->Is(Path, Hash, AttrMask, DeferMetadata)) return Stack_[K].get();
    return nullptr;
  }
  size_t UnreadCount() const { return Unread_; }
  // Puts the listings of Job's subfolders just below it, the first in the
  // walk's order nearest it, each unless it is on the stack already; answers
  // how many idle readers to wake for them. Mutex_ held, Job read.
  size_t AskForSubfolders(TAheadListing& Job) {
    if (Job.SubfoldersAsked || !Job.Order || Job.Depth >= Job.Levels || Job.Abandoned) return 0;
    if (Job.EndCode != 18 || Job.Path.size() < 2 || Job.Path.compare(Job.Path.size() - 2, 2, u"/*") != 0) return 0;
    Job.SubfoldersAsked = true;
    std::vector<const WideString*> Names;
    for (const auto& Item : Job.Items)
      if ((Item->Attributes & faDirectory) && !Item->IsSymLink && Item->Name != u"." && Item->Name != u"..")
        Names.push_back(&Item->Name);
    if (Names.empty()) return 0;
    const TNameOrder Order = Job.Order;
    // Last one first: the stack's top is what the walk wants soonest.
    std::sort(Names.begin(), Names.end(),
              [Order](const WideString* A, const WideString* B) { return Order(*A, *B) > 0; });
    // Job was taken near the top: looked for from there.
    size_t At = Stack_.size();
    while (At > 0 && Stack_[At - 1].get() != &Job) --At;
    if (At == 0) return 0;
    --At;
    const size_t Unread = UnreadCount();
    const WideString Folder = Job.Path.substr(0, Job.Path.size() - 1);
    size_t Added = 0;
    for (const WideString* Name : Names) {
      if (Stack_.size() >= kMaxListings) break;
      auto Child = std::make_unique<TAheadListing>();
      Child->SetPath(Folder + *Name + u"/*");
      Child->AttrMask = Job.AttrMask;
      Child->DeferMetadata = Job.DeferMetadata;
      Child->Order = Order;
      Child->Depth = Job.Depth + 1;
      Child->Levels = Job.Levels;
      if (Find(Child->Path, Child->AttrMask, Child->DeferMetadata)) continue;
      Listed(*Child, +1);
      Stack_.insert(Stack_.begin() + static_cast<std::ptrdiff_t>(At), std::move(Child));
      ++Unread_;
      ++At;  // Job moved up by one
      ++Added;
    }
    if (ReadItems_ >= kMaxReadItems || Unread >= IdleReaders_) return 0;
    return std::min(Added, IdleReaders_ - Unread);
  }
  // The readers that waited for room, once there is room again. Mutex_ held.
  void WakeForRoom(bool WasFull) {
    if (WasFull && ReadItems_ < kMaxReadItems && IdleReaders_ > 0) ReaderWake_.notify_all();
  }
  // Drops Stack_[K]: a listing being read is left for its reader to drop.
  void DropAt(size_t K) {
    TAheadListing& Job = *Stack_[K];
    if (Job.State == TAheadListing::Reading) {
      if (!Job.Abandoned) Listed(Job, -1);
      Job.Abandoned = true;
      return;
    }
    if (!Job.Abandoned) Listed(Job, -1);
    if (Job.State == TAheadListing::Read) ReadItems_ -= Job.Items.size();
    if (Job.State == TAheadListing::Waiting) --Unread_;
    Stack_.erase(Stack_.begin() + static_cast<std::ptrdiff_t>(K));
  }
  // Looked for from the top, where the listings taken lie.
  std::unique_ptr<TAheadListing> Remove(TAheadListing* Job) {
    for (size_t K = Stack_.size(); K-- > 0;) {
      if (Stack_[K].get() != Job) continue;
      std::unique_ptr<TAheadListing> Taken = std::move(Stack_[K]);
      if (!Taken->Abandoned) Listed(*Taken, -1);
      Stack_.erase(Stack_.begin() + static_cast<std::ptrdiff_t>(K));
      if (Taken->State == TAheadListing::Read) ReadItems_ -= Taken->Items.size();
      if (Taken->State == TAheadListing::Waiting) --Unread_;
      return Taken;
    }
    return nullptr;
  }
  TAheadListing* NextToRead() {
    if (ReadItems_ >= kMaxReadItems) return nullptr;
    for (size_t K = Stack_.size(); K-- > 0;)
      if (Stack_[K]->State == TAheadListing::Waiting) return Stack_[K].get();
    return nullptr;
  }
  void Run() {
    std::vector<std::unique_ptr<DirType>> Mine;  // this reader's spare entries
    std::unique_lock<std::mutex> Lock(Mutex_);
    for (;;) {
      TAheadListing* Job = nullptr;
      ++IdleReaders_;
      ReaderWake_.wait(Lock, [&] { return Stop_ || (Job = NextToRead()) != nullptr; });
      --IdleReaders_;
      if (Stop_) return;
      Job->State = TAheadListing::Reading;
      --Unread_;
      Lock.unlock();
      Read(*Job, Mine);
      Lock.lock();
      Job->State = TAheadListing::Read;
      size_t Wake = 0;
      if (Job->Abandoned) {
        (void)Remove(Job);
      } else {
        ReadItems_ += Job->Items.size();
        Wake = AskForSubfolders(*Job);
      }
      if (Waiting_ > 0) TakerWake_.notify_all();
      for (size_t K = 0; K < Wake; ++K) ReaderWake_.notify_one();
    }
  }
  // Fills Job from its folder; entries come from Mine, the reader's own
  // spare entries, while there are any.
  void Read(TAheadListing& Job, std::vector<std::unique_ptr<DirType>>& Mine) {
    TSearchRecW Rec;
    Rec.DeferMetadata = Job.DeferMetadata;
    int64_t Code = FindFirstW(Job.Path, Job.AttrMask, Rec, false, false);
    while (Code == 0 && !Job.Abandoned.load(std::memory_order_relaxed)) {
      PDirType Entry = nullptr;
      if (Mine.empty()) TakeSpare(Mine);
      if (!Mine.empty()) {
        Entry = Mine.back().release();
        Mine.pop_back();
      }
      FillEntryFrom(Rec, Entry);
      Job.Items.emplace_back(Entry);
      Code = FindNextW(Rec, false);
    }
    Job.EndCode = Code;
    FindCloseW(Rec);
  }

  // Moves up to kSpareBatch spare entries into Mine (none when there are
  // none: then without taking the lock).
  void TakeSpare(std::vector<std::unique_ptr<DirType>>& Mine) {
    if (SpareCount_.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard<std::mutex> Lock(SpareMutex_);
    const size_t Count = std::min(Spare_.size(), kSpareBatch);
    Mine.insert(Mine.end(), std::make_move_iterator(Spare_.end() - static_cast<std::ptrdiff_t>(Count)),
                std::make_move_iterator(Spare_.end()));
    Spare_.resize(Spare_.size() - Count);
    SpareCount_.store(Spare_.size(), std::memory_order_relaxed);
  }

  // Spares beyond what the readers take between two levels of a walk would
  // only wait to be freed when the walk ends: the walk frees those itself.
  static constexpr size_t kMaxSpareEntries = 1024;
  static constexpr size_t kSpareBatch = 256;

  std::mutex SpareMutex_;  // guards Spare_
  std::vector<std::unique_ptr<DirType>> Spare_;
  std::atomic<size_t> SpareCount_{0};  // Spare_.size(), read without the lock
  std::mutex Mutex_;
  std::condition_variable ReaderWake_;  // readers wait here for work or room
  std::condition_variable TakerWake_;   // Take and Settle wait here for listings read
  std::vector<std::unique_ptr<TAheadListing>> Stack_;
  std::unordered_map<WideString, size_t> Keys_;  // paths on the stack: see Listed
  size_t ReadItems_ = 0;    // items of the listings read and not yet taken
  size_t Unread_ = 0;       // listings on the stack in the state Waiting
  size_t IdleReaders_ = 0;  // readers waiting for work or room
  int Waiting_ = 0;         // callers waiting for the readers
  bool Stop_ = false;
  std::vector<std::thread> Threads_;  // last: they start once the fields above are made
};

tNxWindowsFolderTraverse::tNxWindowsFolderTraverse() = default;
tNxWindowsFolderTraverse::~tNxWindowsFolderTraverse() = default;

void tNxWindowsFolderTraverse::ListAhead(const WideString& Path, uint32_t AttrMask, TNameOrder SubfolderOrder,
                                         bool AllLevels) {
  const WideString Full = Resolve(Path);
  if (!IsWildcardPath(Full)) return;
  if (!Reader_) Reader_ = std::make_unique<TAheadReader>(ListsAlone_);
  auto Job = std::make_unique<TAheadListing>();
  Job->SetPath(Full);
  Job->AttrMask = AttrMask;
  Job->DeferMetadata = !ListMetadata;
  Job->Order = SubfolderOrder;
  if (AllLevels) Job->Levels = std::numeric_limits<int>::max();
  Reader_->Add(std::move(Job));
}

void tNxWindowsFolderTraverse::WaitForListingsAhead() {
  if (Reader_) Reader_->Settle();
}

void tNxWindowsFolderTraverse::DropListingsAhead() {
  if (Reader_) Reader_->DropAll();
}

void tNxWindowsFolderTraverse::RecycleEntries(std::vector<std::unique_ptr<DirType>>& Entries) {
  if (Reader_)
    Reader_->Recycle(Entries);
  else
    Entries.clear();
}

std::unique_ptr<tNxWindowsFolderTraverse::TAheadListing> tNxWindowsFolderTraverse::TakeAhead(const WideString& Path,
                                                                                               uint32_t AttrMask) {
  if (!Reader_) return nullptr;
  return Reader_->Take(Resolve(Path), AttrMask, !ListMetadata);
}

int32_t tNxWindowsFolderTraverse::ServeNext(PDirType& Entry) {
  TAheadListing& Listing = *Serving_;
  int64_t Code = Listing.EndCode;
  if (ServedCount_ < Listing.Items.size()) {
    std::unique_ptr<DirType>& Next = Listing.Items[ServedCount_++];
    // An entry handed out before is refilled in place, as a listing of the
    // traverser's own would do.
    if (Entry)
      *Entry = std::move(*Next);
    else
      Entry = Next.release();
    Next.reset();
    Code = 0;
  }
  LastError = Code;
  return static_cast<int32_t>(Code);
}

int32_t tNxWindowsFolderTraverse::FindFirst(const WideString& Path, uint32_t AttrMask, PDirType& Entry, bool,
                                            bool, bool, int32_t, int32_t) {
  Entry = nullptr;
  Serving_ = TakeAhead(Path, AttrMask);
  ServedCount_ = 0;
  if (Serving_) {
    ++ListingsTakenAhead;
    return ServeNext(Entry);
  }
  SearchRec.DeferMetadata = !ListMetadata;
  const int64_t Code = FindFirstW(Resolve(Path), AttrMask, SearchRec, false, false);
  if (Code == 0) FillEntryFrom(SearchRec, Entry);
  LastError = Code;
  return static_cast<int32_t>(Code);
}

int32_t tNxWindowsFolderTraverse::FindNext(PDirType& Entry) {
  if (Serving_) return ServeNext(Entry);
  const int64_t Code = FindNextW(SearchRec, false);
  if (Code == 0) FillEntryFrom(SearchRec, Entry);
  LastError = Code;
  return static_cast<int32_t>(Code);
}

void tNxWindowsFolderTraverse::FindClose(PDirType& Entry) {
  Serving_.reset();
  FindCloseW(SearchRec);
  delete Entry;
  Entry = nullptr;
}

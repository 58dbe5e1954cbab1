// String lists (plain, hashed) and the string hash of the settings-store unit,
// and the silent diagnostic hooks.
#include "foundation/NxIniFiles.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/Basics.h"
#include "foundation/NxGlobal.h"

// Reading the pending I/O result clears it, so that a later check of it does
// not see an error from before the message.
void DebugMessage(const std::string&, int) { (void)IOResult(); }

void DebugMessageW(const WideString&, int) { (void)IOResult(); }

namespace {

// Bytes of multi-byte UTF-8 characters lie outside a..z, so they pass through unchanged and only
// ASCII letters are folded.
char AsciiUpper(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 32) : C; }

// Bytes are compared as unsigned, so UTF-8 bytes of 128 and up sort after ASCII. When one string
// is a prefix of the other, the shorter comes first. Folding is to upper case, so "_" (95) sorts
// after every letter.
int CompareAsciiNoCase(const std::string& A, const std::string& B) {
  const size_t N = std::min(A.size(), B.size());
  for (size_t I = 0; I < N; ++I) {
    const unsigned char X = static_cast<unsigned char>(AsciiUpper(A[I]));
    const unsigned char Y = static_cast<unsigned char>(AsciiUpper(B[I]));
    if (X != Y) return X < Y ? -1 : 1;
  }
  return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// TStringList

const std::string& TStringList::Strings(int32_t Index) const {
  return Items.at(static_cast<size_t>(Index)).Str;
}

void TStringList::Put(int32_t Index, const std::string& S) {
  // Replacing a string in place could break the order that the binary search in Find relies on.
  if (SortedFlag) throw std::logic_error("Operation not allowed on sorted list");
  Items.at(static_cast<size_t>(Index)).Str = S;
  Changed();
}

void* TStringList::Objects(int32_t Index) const { return Items.at(static_cast<size_t>(Index)).Obj; }

// Allowed in a sorted list too, since the object plays no part in the order.
void TStringList::PutObject(int32_t Index, void* Object) {
  Items.at(static_cast<size_t>(Index)).Obj = Object;
  Changed();
}

int32_t TStringList::Add(const std::string& S) { return AddObject(S, nullptr); }

int32_t TStringList::Add(std::string&& S) {
  // The sorted position has to be searched for, so this path copies S through AddObject.
  if (SortedFlag) return AddObject(S, nullptr);
  Items.push_back(Item{std::move(S), nullptr});
  Changed();
  return Count() - 1;
}

void TStringList::TakeAllFrom(TStringList& Source) {
  if (&Source == this || Source.Items.empty()) return;
  if (SortedFlag) {
    // AddObject places each string in order and applies this list's duplicates mode, so an ignored
    // duplicate also loses its object.
    for (const Item& I : Source.Items) AddObject(I.Str, I.Obj);
  } else if (Items.empty()) {
    Items.swap(Source.Items);
    Changed();
  } else {
    for (Item& I : Source.Items) Items.push_back(std::move(I));
    Changed();
  }
  // After the moving loop Source still holds emptied items; they are dropped here. After the swap
  // it is empty already.
  Source.Items.clear();
  Source.Changed();
}

// In an unsorted list Index stays at Count, so the insertion below appends. In a sorted list Find
// sets it, and an accepted duplicate goes in front of its equals. An ignored duplicate leaves the
// object already stored as it is.
int32_t TStringList::AddObject(const std::string& S, void* Object) {
  int32_t Index = Count();
  if (SortedFlag) {
    if (Find(S, Index)) {
      if (DuplicatesMode == TDuplicates::dupIgnore) return Index;
      if (DuplicatesMode == TDuplicates::dupError)
        throw std::invalid_argument("String list does not allow duplicates");
    }
  }
  Items.insert(Items.begin() + Index, Item{S, Object});
  Changed();
  return Index;
}

void TStringList::Insert(int32_t Index, const std::string& S) { InsertObject(Index, S, nullptr); }

void TStringList::InsertObject(int32_t Index, const std::string& S, void* Object) {
  if (SortedFlag) throw std::logic_error("Operation not allowed on sorted list");
  // Index may equal Count, which appends.
  if (Index < 0 || Index > Count()) throw std::out_of_range("List index out of bounds");
  Items.insert(Items.begin() + Index, Item{S, Object});
  Changed();
}

void TStringList::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) throw std::out_of_range("List index out of bounds");
  Items.erase(Items.begin() + Index);
  Changed();
}

void TStringList::Clear() {
  // An empty list reports no change, so a hashed list keeps its valid tables.
  if (Items.empty()) return;
  Items.clear();
  Changed();
}

void TStringList::Assign(const TStringList& Source) {
  if (&Source == this) return;
  Items = Source.Items;
  // This list keeps its own sorted flag, case rule and duplicates mode, so the copied items may
  // need a new order. Duplicates among them are kept.
  if (SortedFlag) Sort();
  Changed();
}

int TStringList::CompareStrings(const std::string& A, const std::string& B) const {
  if (CaseSensitiveFlag) return A.compare(B) < 0 ? -1 : (A == B ? 0 : 1);
  return CompareAsciiNoCase(A, B);
}

int32_t TStringList::IndexOf(const std::string& S) const {
  if (SortedFlag) {
    int32_t Index = 0;
    return Find(S, Index) ? Index : -1;
  }
  for (int32_t I = 0; I < Count(); ++I)
    if (CompareStrings(Items[I].Str, S) == 0) return I;
  return -1;
}

int32_t TStringList::IndexOfName(const std::string& Name) const {
  // Names are compared in place: a settings section is searched for every
  // key written to it.
  for (int32_t I = 0; I < Count(); ++I) {
    const std::string& S = Items[I].Str;
    // The first "=" must stand right after the name: in "a=b=c" the name is "a", and a search for
    // "a=b" fails although a "=" follows it. The length test comes first because it keeps the
    // index within the string.
    if (S.size() <= Name.size() || S[Name.size()] != '=' ||
        S.find('=') != Name.size())
      continue;
    bool Same = true;
    for (size_t K = 0; K < Name.size() && Same; ++K)
      Same = CaseSensitiveFlag ? S[K] == Name[K] : AsciiUpper(S[K]) == AsciiUpper(Name[K]);
    if (Same) return I;
  }
  return -1;
}

std::string TStringList::Names(int32_t Index) const {
  const std::string& S = Strings(Index);
  const size_t Eq = S.find('=');
  return Eq == std::string::npos ? std::string() : S.substr(0, Eq);
}

std::string TStringList::ValueFromIndex(int32_t Index) const {
  const std::string& S = Strings(Index);
  const size_t Eq = S.find('=');
  return Eq == std::string::npos ? std::string() : S.substr(Eq + 1);
}

// IndexOfName is virtual, so in a hashed list this gives the value of the last line with that
// name, not the first.
std::string TStringList::Values(const std::string& Name) const {
  const int32_t I = IndexOfName(Name);
  return I < 0 ? std::string() : ValueFromIndex(I);
}

// The items must already be in order under the current case rule. A hit does not end the search:
// Hi moves below it, so Lo ends on the first equal entry. In {a, b, b, c}, looking for b hits
// index 1, then tries index 0, and ends with Index 1. An empty list gives false and Index 0.
bool TStringList::Find(const std::string& S, int32_t& Index) const {
  // Binary search for the first equal entry; Index is the insertion point
  // when there is none.
  int32_t Lo = 0, Hi = Count() - 1;
  bool Found = false;
  while (Lo <= Hi) {
    const int32_t Mid = Lo + (Hi - Lo) / 2;
    const int C = CompareStrings(Items[Mid].Str, S);
    if (C < 0) {
      Lo = Mid + 1;
    } else {
      Hi = Mid - 1;
      if (C == 0) Found = true;
    }
  }
  Index = Lo;
  return Found;
}

void TStringList::Sort() {
  // Stable, so strings that compare equal, such as "B" and "b" when case is ignored, keep their
  // earlier order.
  std::stable_sort(Items.begin(), Items.end(), [this](const Item& A, const Item& B) {
    return CompareStrings(A.Str, B.Str) < 0;
  });
  Changed();
}

// Switching on sorts what is there but removes no duplicates; switching off leaves the order as it
// is.
void TStringList::SetSorted(bool Value) {
  if (Value == SortedFlag) return;
  SortedFlag = Value;
  if (Value) Sort();
}

void TStringList::SetCaseSensitive(bool Value) {
  if (Value == CaseSensitiveFlag) return;
  CaseSensitiveFlag = Value;
  // The order depends on the case rule: "a", "B" becomes "B", "a" once case counts. Without a new
  // sort, Find would search a list in the wrong order.
  if (SortedFlag) Sort();
  Changed();
}

std::string TStringList::Text() const {
  std::string Out;
  for (const Item& I : Items) {
    Out += I.Str;
    Out += '\n';
  }
  return Out;
}

// A line end closes a line and does not open another, so "a\r\nb\n\nc\n" gives "a", "b", "" and
// "c", and Text() reads back to the same lines. The new items have no objects, and a sorted list
// keeps duplicates from the text.
void TStringList::SetText(const std::string& Value) {
  Items.clear();
  size_t Start = 0;
  while (Start < Value.size()) {
    size_t End = Value.find_first_of("\r\n", Start);
    if (End == std::string::npos) End = Value.size();
    Items.push_back(Item{Value.substr(Start, End - Start), nullptr});
    if (End < Value.size() && Value[End] == '\r' && End + 1 < Value.size() && Value[End + 1] == '\n')
      ++End;
    Start = End + 1;
  }
  if (SortedFlag) {
    Sort();  // calls Changed
    return;
  }
  Changed();
}

std::string TStringList::CommaText() const {
  std::vector<std::string> Lines;
  Lines.reserve(Items.size());
  for (const Item& I : Items) Lines.push_back(I.Str);
  return JoinCommaText(Lines);
}

void TStringList::SetCommaText(const std::string& Value) {
  Items.clear();
  for (std::string& Line : SplitCommaText(Value)) Items.push_back(Item{std::move(Line), nullptr});
  if (SortedFlag) {
    Sort();  // calls Changed
    return;
  }
  Changed();
}

// ---------------------------------------------------------------------------
// Comma text

namespace {
// The cast keeps UTF-8 bytes of 128 and up from counting as blanks where char is signed. A zero
// byte is no blank; the bounds test lets callers loop up to the end of the text.
bool IsCommaTextBlank(const std::string& S, size_t I) {
  return I < S.size() && static_cast<unsigned char>(S[I]) >= 1 && static_cast<unsigned char>(S[I]) <= ' ';
}
}  // namespace

std::vector<std::string> SplitCommaText(const std::string& Text, bool TrailingCommaAddsItem) {
  std::vector<std::string> Items;
  const size_t N = Text.size();
  size_t P = 0;
  while (IsCommaTextBlank(Text, P)) ++P;
  // A zero byte outside quotes ends the list. Each turn reads one item, then the blanks and at
  // most one comma after it, so a, "b ""c""",,d gives four items: a, then b "c", then an empty
  // one, then d.
  while (P < N && Text[P] != 0) {
    std::string Item;
    if (Text[P] == '"') {
      ++P;
      while (P < N) {
        if (Text[P] == '"') {
          if (P + 1 < N && Text[P + 1] == '"') {
            Item.push_back('"');
            P += 2;
            continue;
          }
          ++P;
          break;
        }
        Item.push_back(Text[P++]);
      }
    } else {
      while (P < N && static_cast<unsigned char>(Text[P]) > ' ' && Text[P] != ',') Item.push_back(Text[P++]);
    }
    Items.push_back(std::move(Item));
    while (IsCommaTextBlank(Text, P)) ++P;
    if (P < N && Text[P] == ',') {
      // Only a comma that is the very last character counts: "a," gives a second, empty item, but
      // "a, " does not.
      if (TrailingCommaAddsItem && P + 1 == N) Items.emplace_back();
      do ++P;
      while (IsCommaTextBlank(Text, P));
    }
  }
  return Items;
}

std::string JoinCommaText(const std::vector<std::string>& Items, bool QuoteEmptyItems) {
  std::string Out;
  for (size_t I = 0; I < Items.size(); ++I) {
    if (I > 0) Out += ',';
    const std::string& S = Items[I];
    // Besides empty items, whatever the splitter would cut at needs quotes. The test below
    // includes the zero byte, which would otherwise end the list on reading.
    bool Quote = QuoteEmptyItems && S.empty();
    for (unsigned char C : S)
      if (C <= ' ' || C == ',' || C == '"') Quote = true;
    Out += Quote ? QuoteText(S, '"') : S;
  }
  return Out;
}

// ---------------------------------------------------------------------------
// TNxStringHash

TNxStringHash::TNxStringHash(uint32_t Size) : Buckets(Size == 0 ? 1 : Size, nullptr) {}

TNxStringHash::~TNxStringHash() { Clear(); }

uint32_t TNxStringHash::HashOf(const std::string& Key) const {
  uint32_t H = 0;
  // Bytes are taken as unsigned, so none is sign-extended into the upper bits. "ab" gives 97, then
  // 388 XOR 98 = 486, which falls in bucket 230 of 256.
  for (unsigned char C : Key) H = ((H << 2) | (H >> 30)) ^ C;
  return H;
}

void TNxStringHash::Add(const std::string& Key, int32_t Value) {
  Entry*& Head = Buckets[HashOf(Key) % Buckets.size()];
  // The new entry goes to the front of its chain, which makes the latest of several equal keys the
  // one found.
  Head = new Entry{Head, Key, Value};
}

// The bucket array stays with null heads, so the table can be filled again.
void TNxStringHash::Clear() {
  for (Entry*& Head : Buckets) {
    while (Head) {
      Entry* Next = Head->Next;
      delete Head;
      Head = Next;
    }
  }
}

// Returns the address of the link that leads to the entry, either the bucket head or the Next of
// the entry before it, so Remove can unlink without treating the head specially. When the key is
// absent, that link holds null.
TNxStringHash::Entry** TNxStringHash::Find(const std::string& Key) const {
  Entry** P = const_cast<Entry**>(&Buckets[HashOf(Key) % Buckets.size()]);
  while (*P && (*P)->Key != Key) P = &(*P)->Next;
  return P;
}

bool TNxStringHash::Modify(const std::string& Key, int32_t Value) {
  Entry** P = Find(Key);
  if (!*P) return false;
  (*P)->Value = Value;
  return true;
}

// An older entry with the same key becomes the one found afterwards.
void TNxStringHash::Remove(const std::string& Key) {
  Entry** P = Find(Key);
  if (!*P) return;
  Entry* Gone = *P;
  *P = Gone->Next;
  delete Gone;
}

// A stored -1 cannot be told from an absent key.
int32_t TNxStringHash::ValueOf(const std::string& Key) const {
  Entry* const* P = Find(Key);
  return *P ? (*P)->Value : -1;
}

// ---------------------------------------------------------------------------
// TNxHashedStringList

// Keys are folded with the same ASCII rule the list compares by, so that the
// hashed look-ups agree with the list's own.
std::string TNxHashedStringList::HashKey(const std::string& S) const {
  return CaseSensitive() ? S : UpperCaseStr(S);
}

void TNxHashedStringList::Changed() {
  TStringList::Changed();
  // The tables are only marked stale, so a run of changes costs a single rebuild per table at the
  // next look-up.
  ValueHashValid = false;
  NameHashValid = false;
}

// The value table keys every string; the name table keys the text before
// the first "=" of each string that has one.
const TNxStringHash& TNxHashedStringList::CurrentHash(bool Names) const {
  std::unique_ptr<TNxStringHash>& Hash = Names ? NameHash : ValueHash;
  bool& Valid = Names ? NameHashValid : ValueHashValid;
  if (Valid) return *Hash;
  if (Hash)
    Hash->Clear();
  else
    Hash = std::make_unique<TNxStringHash>(256);
  // Indexes are added in rising order and the hash finds the latest entry first, hence the highest
  // index: in {"a", "b", "A"} with case ignored, "a" gives 2, where the plain list gives 0.
  for (int32_t I = 0; I < Count(); ++I) {
    const std::string& S = Strings(I);
    if (!Names) {
      Hash->Add(HashKey(S), I);
    } else if (const size_t Eq = S.find('='); Eq != std::string::npos) {
      Hash->Add(HashKey(S.substr(0, Eq)), I);
    }
  }
  // Set only once the table is complete; if filling throws, the next look-up clears it and starts
  // again.
  Valid = true;
  return *Hash;
}

int32_t TNxHashedStringList::IndexOf(const std::string& S) const {
  return CurrentHash(false).ValueOf(HashKey(S));
}

int32_t TNxHashedStringList::IndexOfName(const std::string& Name) const {
  return CurrentHash(true).ValueOf(HashKey(Name));
}

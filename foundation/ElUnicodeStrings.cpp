// The wide string list: UTF-8 items, wide accessors, comma text.
#include "foundation/ElUnicodeStrings.h"

// Converts between wide text and the UTF-8 items of the base list, and adds comma text and change
// brackets. The wide overloads convert and pass on to the 8-bit ones, so sorting, searching and
// the duplicates rule stay with the base. Changes reach OnChange through Changed, which holds them
// back while a bracket is open until the outermost EndUpdate.
WideString TElWideStrings::Get(int32_t Index) const { return Utf8ToWide(Strings(Index)); }

void TElWideStrings::Put(int32_t Index, const WideString& S) { Put(Index, WideToUtf8(S)); }

WideString TElWideStrings::GetTextStr() const { return Utf8ToWide(Text()); }

void TElWideStrings::SetTextStr(const WideString& Value) { SetText(WideToUtf8(Value)); }

WideString TElWideStrings::GetCommaText() const { return Utf8ToWide(CommaText()); }

void TElWideStrings::SetCommaText(const WideString& Value) { SetCommaText(WideToUtf8(Value)); }

int32_t TElWideStrings::Add(const WideString& S) { return Add(WideToUtf8(S)); }

int32_t TElWideStrings::AddObject(const WideString& S, int32_t Value) {
  // The number is carried in the pointer value itself and points at nothing; Value reverses the
  // casts, so -1 comes back as -1.
  return TStringList::AddObject(WideToUtf8(S), reinterpret_cast<void*>(static_cast<intptr_t>(Value)));
}

int32_t TElWideStrings::Value(int32_t Index) const {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(Objects(Index)));
}

bool TElWideStrings::Find(const WideString& S, int32_t& Index) const { return Find(WideToUtf8(S), Index); }

int32_t TElWideStrings::IndexOf(const WideString& S) const { return IndexOf(WideToUtf8(S)); }

void TElWideStrings::Insert(int32_t Index, const WideString& S) { Insert(Index, WideToUtf8(S)); }

std::string TElWideStrings::CommaText() const {
  // Empty items are joined without quotes, so one empty item would otherwise look like an empty
  // list.
  if (Count() == 1 && Strings(0).empty()) return "\"\"";
  std::vector<std::string> Items;
  Items.reserve(static_cast<size_t>(Count()));
  for (int32_t I = 0; I < Count(); ++I) Items.push_back(Strings(I));
  return JoinCommaText(Items, /*QuoteEmptyItems=*/false);
}

void TElWideStrings::SetCommaText(const std::string& Text) {
  // A NUL ends the text, as it ends a character pointer's text.
  const std::vector<std::string> Items =
      SplitCommaText(Text.substr(0, Text.find('\0')), /*TrailingCommaAddsItem=*/true);
  // The text is split before the bracket opens, so a failure there leaves the list untouched.
  // Clear and the adds then lead to one OnChange.
  BeginUpdate();
  try {
    Clear();
    for (const std::string& Item : Items) Add(Item);
  } catch (...) {
    // Add can throw, for example on a refused duplicate. The bracket must still close, or OnChange
    // would stay silent from then on; the items added so far remain.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TElWideStrings::EndUpdate() {
  // Brackets nest: going from 2 to 1 reports nothing, from 1 to 0 reports if something changed. A
  // surplus call is ignored.
  if (updating_ > 0 && --updating_ == 0 && changedWhileUpdating_) {
    changedWhileUpdating_ = false;
    Changed();
  }
}

void TElWideStrings::Changed() {
  // The base list is told at once, even inside a bracket; just OnChange waits.
  TStringList::Changed();
  if (updating_ > 0) {
    changedWhileUpdating_ = true;
    return;
  }
  if (OnChange) OnChange();
}

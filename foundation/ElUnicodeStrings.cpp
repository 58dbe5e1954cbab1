// The wide string list: UTF-8 items, wide accessors, comma text.
#include "foundation/ElUnicodeStrings.h"

namespace {

bool IsBlankOrControl(char C) { return static_cast<unsigned char>(C) <= ' '; }

}  // namespace

WideString TElWideStrings::Get(int32_t Index) const { return Utf8ToWide(Strings(Index)); }

void TElWideStrings::Put(int32_t Index, const WideString& S) { Put(Index, WideToUtf8(S)); }

WideString TElWideStrings::GetTextStr() const { return Utf8ToWide(Text()); }

void TElWideStrings::SetTextStr(const WideString& Value) { SetText(WideToUtf8(Value)); }

WideString TElWideStrings::GetCommaText() const { return Utf8ToWide(CommaText()); }

void TElWideStrings::SetCommaText(const WideString& Value) { SetCommaText(WideToUtf8(Value)); }

int32_t TElWideStrings::Add(const WideString& S) { return Add(WideToUtf8(S)); }

int32_t TElWideStrings::AddObject(const WideString& S, int32_t Value) {
  return TStringList::AddObject(WideToUtf8(S), reinterpret_cast<void*>(static_cast<intptr_t>(Value)));
}

int32_t TElWideStrings::Value(int32_t Index) const {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(Objects(Index)));
}

bool TElWideStrings::Find(const WideString& S, int32_t& Index) const { return Find(WideToUtf8(S), Index); }

int32_t TElWideStrings::IndexOf(const WideString& S) const { return IndexOf(WideToUtf8(S)); }

void TElWideStrings::Insert(int32_t Index, const WideString& S) { Insert(Index, WideToUtf8(S)); }

std::string TElWideStrings::CommaText() const {
  if (Count() == 1 && Strings(0).empty()) return "\"\"";
  std::string Out;
  for (int32_t I = 0; I < Count(); ++I) {
    const std::string& S = Strings(I);
    bool Quote = false;
    for (const char C : S)
      if (static_cast<unsigned char>(C) <= ' ' || C == '"' || C == ',') Quote = true;
    if (I > 0) Out += ',';
    if (!Quote) {
      Out += S;
      continue;
    }
    Out += '"';
    for (const char C : S) {
      if (C == '"') Out += '"';
      Out += C;
    }
    Out += '"';
  }
  return Out;
}

void TElWideStrings::SetCommaText(const std::string& Text) {
  // A NUL ends the text, as it ends a character pointer's text.
  const std::string Value = Text.substr(0, Text.find('\0'));
  BeginUpdate();
  try {
    Clear();
    size_t P = 0;
    const size_t N = Value.size();
    while (P < N && IsBlankOrControl(Value[P])) ++P;
    while (P < N) {
      std::string Item;
      if (Value[P] == '"') {
        ++P;
        while (P < N) {
          if (Value[P] == '"') {
            if (P + 1 < N && Value[P + 1] == '"') {
              Item += '"';
              P += 2;
              continue;
            }
            ++P;
            break;
          }
          Item += Value[P++];
        }
      } else {
        const size_t Start = P;
        while (P < N && static_cast<unsigned char>(Value[P]) > ' ' && Value[P] != ',') ++P;
        Item = Value.substr(Start, P - Start);
      }
      Add(Item);
      while (P < N && IsBlankOrControl(Value[P])) ++P;
      if (P < N && Value[P] == ',') {
        if (P + 1 == N) Add(std::string());
        do {
          ++P;
        } while (P < N && IsBlankOrControl(Value[P]));
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TElWideStrings::EndUpdate() {
  if (updating_ > 0 && --updating_ == 0 && changedWhileUpdating_) {
    changedWhileUpdating_ = false;
    Changed();
  }
}

void TElWideStrings::Changed() {
  TStringList::Changed();
  if (updating_ > 0) {
    changedWhileUpdating_ = true;
    return;
  }
  if (OnChange) OnChange();
}

// TElWideStrings: the string list with a wide face. Items stay UTF-8 in the
// foundation's TStringList; the wide operations convert at the boundary. Also
// the list's comma text and a change hook for the controls that show a list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/NxIniFiles.h"  // TStringList
#include "platform/WideString.h"

// One thread uses a list at a time. Comparisons (IndexOf, Find, sorting) and
// the duplicates mode are the base list's, made on the UTF-8 bytes (ASCII
// letters compare without case by default; a list that refuses duplicates
// throws std::invalid_argument whose message holds "duplicates"). An index
// outside the list throws the base list's std::out_of_range. Each item may
// carry a 32-bit value.
class TElWideStrings : public TStringList {
 public:
  using TStringList::Add;
  using TStringList::AddObject;
  using TStringList::Find;
  using TStringList::IndexOf;
  using TStringList::Insert;
  using TStringList::Put;

  WideString Get(int32_t Index) const;
  void Put(int32_t Index, const WideString& S);  // the item's object stays
  // All items, each followed by a line feed (the base list's text); "" when empty.
  WideString GetTextStr() const;
  // Splits at LF, CR LF and CR, as the base list's text.
  void SetTextStr(const WideString& Value);
  WideString GetCommaText() const;
  void SetCommaText(const WideString& Value);
  int32_t Add(const WideString& S);
  // Adds S with a 32-bit value, read back with Value.
  int32_t AddObject(const WideString& S, int32_t Value);
  // The value stored with AddObject (0 for items added without one).
  int32_t Value(int32_t Index) const;
  bool Find(const WideString& S, int32_t& Index) const;
  int32_t IndexOf(const WideString& S) const;
  void Insert(int32_t Index, const WideString& S);

  // The comma text of the 8-bit items: items joined by ","; an item holding a
  // character up to the blank, a double quote or a comma is written in double
  // quotes with inner quotes doubled; a single empty item gives "\"\"".
  std::string CommaText() const;
  // Replaces the items by those of Value: blanks and control characters
  // between items are skipped, a quoted item may hold commas, blanks and
  // doubled quotes, an unquoted item ends at a comma or a blank, and a comma
  // at the very end adds an empty item. The list's sorted and duplicates
  // rules apply to each item.
  void SetCommaText(const std::string& Value);

  // Called after each change of the list, once per bracket while one is open.
  std::function<void()> OnChange;
  void BeginUpdate() { ++updating_; }
  void EndUpdate();

 protected:
  void Changed() override;

 private:
  int updating_ = 0;
  bool changedWhileUpdating_ = false;
};

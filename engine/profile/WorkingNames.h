// Whether a name is one of the working names this program gives a new item
// before it takes its final name (WorkingNameFor): such names are never
// items of a side.
#pragma once

#include <string_view>

// Name (the last part of a path) ends in "." + eight lower-case hexadecimal
// digits + ".$$$", the tag WorkingNameFor puts after the kept part of the
// destination's name.
inline bool IsWorkingName(std::u16string_view Name) {
  constexpr size_t kTag = 13;  // ".xxxxxxxx.$$$"
  if (Name.size() < kTag || Name.substr(Name.size() - 4) != u".$$$") return false;
  const std::u16string_view Tag = Name.substr(Name.size() - kTag);
  if (Tag[0] != u'.') return false;
  for (size_t I = 1; I <= 8; ++I)
    if (!((Tag[I] >= u'0' && Tag[I] <= u'9') || (Tag[I] >= u'a' && Tag[I] <= u'f'))) return false;
  return true;
}

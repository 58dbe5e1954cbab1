// The names a kept conflict gets: the source is renamed to a conflict name
// and copied under it, so the file at the destination stays untouched.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/WideString.h"

// The profile's conflict-name options and the tag texts they add.
struct TConflictNameOptions {
  bool AddUser = false;            // "-" + User
  bool AddTime = false;            // "-" + TimeText
  bool AddDollar = false;          // "$" after the extension
  bool AddNumber = false;          // "-" + the first free number from 1
  bool IfExistsAddNumber = false;  // the number only when the name is taken
  WideString User;                 // already a valid file name
  WideString TimeText;             // already a valid file name
};

// Highest number tried for a free conflict name.
inline constexpr int32_t kMaxConflictNumber = 9999;

// Builds the conflict names of SourcePath and DestPath in place. An earlier
// counter ("-7", "-12"; not "-123") is cut off both base names first; a tag
// whose text (with the extension behind it) the source path already holds
// is not added again; "$" is added only when the source does not end in it.
// A number is also added when the tags leave either name as it was, and a
// number that gives back an old name is passed over.
// Taken(Dest, Source) tells whether either name exists on its side; it
// decides the number (first N from 1 for which neither is taken). False
// when no number up to kMaxConflictNumber is free (both paths then hold the
// last names tried).
[[nodiscard]] bool BuildConflictNames(WideString& SourcePath, WideString& DestPath, const TConflictNameOptions& Options,
                                      const std::function<bool(const WideString& Dest, const WideString& Source)>& Taken);

// The user tag's text: USER, else the password entry's login name, made a
// valid file name.
WideString ConflictUserName();

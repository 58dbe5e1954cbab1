// The settings store interface shared by the INI and SQLite stores, the
// string-list classes they keep their lines in, and the silent diagnostic hook.
#pragma once

#include <string>

#include "platform/WideString.h"

// Silent diagnostic hooks called from many places: they write nothing.
void DebugMessage(const std::string& Text, int Level);
void DebugMessageW(const WideString& Text, int Level);

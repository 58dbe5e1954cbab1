// Settings store interface and string lists.
#include "foundation/NxIniFiles.h"

void DebugMessage(const std::string&, int) {}

void DebugMessageW(const WideString&, int) {}

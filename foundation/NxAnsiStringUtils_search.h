// Position search routines with the per-thread found position, and replacing text.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

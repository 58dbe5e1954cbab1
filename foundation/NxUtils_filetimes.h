// File times, UTC conversion, display of file times, symbolic links and renaming.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

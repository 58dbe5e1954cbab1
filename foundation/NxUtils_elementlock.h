// Element lock array and interlocked counters.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

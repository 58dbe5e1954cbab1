// File-time comparison.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

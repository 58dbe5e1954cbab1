// Encodings and conversions.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

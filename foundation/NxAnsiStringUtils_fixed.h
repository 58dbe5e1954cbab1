// Fixed-width text, numbers and flags.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

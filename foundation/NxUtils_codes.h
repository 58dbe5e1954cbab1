// Compact codes of the option string, and line escapes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

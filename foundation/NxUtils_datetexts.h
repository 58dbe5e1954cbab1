// Locale-safe date and time texts.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

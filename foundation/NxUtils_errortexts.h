// Error texts, number and time formats, date placeholders.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

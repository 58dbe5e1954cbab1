// Tokens and fetching.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

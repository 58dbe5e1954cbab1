// Exception messages, computer name, opening documents and unit start-up.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

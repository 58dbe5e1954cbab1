// The comparison list entry.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

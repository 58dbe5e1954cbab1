// File queries: sizes and open tests.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

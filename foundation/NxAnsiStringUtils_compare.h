// Comparison and case.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

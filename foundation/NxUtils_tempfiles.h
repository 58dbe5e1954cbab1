// Temporary folder, temporary names, process start and folder listings.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

// Stored file names.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

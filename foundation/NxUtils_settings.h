// Program settings reader and writer, value encodings, settings file locations.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

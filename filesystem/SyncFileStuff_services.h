// Small file-name, time and text services.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

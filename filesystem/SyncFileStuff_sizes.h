// Size texts, name masks and small services.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

// Markup, line breaks and environment variables.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

// Path and URL text utilities and environment expansion.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

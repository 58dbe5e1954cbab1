// Display paths, URLs and credentials.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

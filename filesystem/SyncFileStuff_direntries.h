// Directory entries and the job lock.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

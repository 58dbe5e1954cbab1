// Folder creation and file-name cleaning.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

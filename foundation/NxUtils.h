// The foundation's general utilities, one header per topic; include this one
// to get them all.
#pragma once

#include "foundation/NxUtils_winapi.h"

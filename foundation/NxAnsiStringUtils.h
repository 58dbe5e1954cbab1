// 8-bit (UTF-8) and wide text routines in pairs, 1-based positions; one header
// per topic, this one includes them all.
#pragma once

#include "foundation/NxAnsiStringUtils_search.h"
#include "foundation/NxAnsiStringUtils_tokens.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxAnsiStringUtils_encodings.h"
#include "foundation/NxAnsiStringUtils_markup.h"

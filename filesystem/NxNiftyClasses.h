// Storage helpers of the file layer, one header per topic: write and read
// combiners, the sub-stream and folder path routines; paged byte and boolean
// arrays; external commands run before and after a profile.
#pragma once

#include "filesystem/NxNiftyClasses_arrays.h"
#include "filesystem/NxNiftyClasses_combiners.h"
#include "filesystem/NxNiftyClasses_commands.h"

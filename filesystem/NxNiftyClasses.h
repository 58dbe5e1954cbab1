// Storage helpers of the file layer: write and read combiners, the
// sub-stream and the folder path routines, one header per topic.
#pragma once

#include "filesystem/NxNiftyClasses_combiners.h"

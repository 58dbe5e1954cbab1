// The foundation's general utilities, one header per topic; include this one
// to get them all.
#pragma once

#include "foundation/NxUtils_winapi.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/NxUtils_tempfiles.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_codes.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_datetexts.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_exceptions.h"
#include "foundation/NxUtils_elementlock.h"

// The file layer's shared services, one header per topic; this one includes
// them all.
#pragma once

#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_filetimes.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "filesystem/SyncFileStuff_direntries.h"
#include "filesystem/SyncFileStuff_listentry.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "filesystem/SyncFileStuff_services.h"

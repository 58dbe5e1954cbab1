// The program-wide mask texts of the mask preparation: the command-line
// overrides ("/MASK=", "/EXCL="), the program settings' exclusion masks and
// the built-in exclusions. Set at start-up; any thread may read them.
#pragma once

#include "platform/WideString.h"

// Temporary and system files excluded when a caller asks for it; the
// traversers read the same list.
inline constexpr char16_t DefaultExclusionMasks[] =
    u"*.xlk;*.wbk;~*;*.~*;*.LCK;*.$$$;*.incomplete;*.$tarvpartial$;atmp????;$Recycle.bi*;*.$?$.*;*.$??$.*;"
    u"*.partial";

// Inclusion masks from the command line: when not empty they replace every
// profile's FileMasks. Empty at start.
WideString MaskOverride();
void SetMaskOverride(const WideString& Masks);
// Exclusion masks from the command line: when not empty they replace every
// profile's ExcludeFileMasks. Empty at start.
WideString ExcludeOverride();
void SetExcludeOverride(const WideString& Masks);
// The program-wide exclusion masks of the program settings (the main
// window keeps them). Empty at start.
WideString GlobalExcludeMasks();
void SetGlobalExcludeMasks(const WideString& Masks);

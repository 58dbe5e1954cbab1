// The wide-name file layer: the Windows-style view (wide names, attribute
// bits, Windows error codes, 64-bit file times, find-first/find-next) of the
// Linux file system.
#pragma once

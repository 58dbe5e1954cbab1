// Where an exception was thrown: every throw of this process is noted per
// thread (the C++ runtime's throw entry is wrapped), so a handler can name
// the code address of the throw site, as an offset in its program image.
#pragma once

#include <cstdint>
#include <exception>

// The throw site of the exception object E that the calling thread caught
// (pass the caught reference): its offset from the start of the image that
// holds the throwing code (the program or a shared library). 0 when the
// throw was not seen on this thread (thrown elsewhere and handed over, or
// more than a few throws ago). Never throws.
uint64_t ThrowSiteOffset(const std::exception& E) noexcept;
// The same as an absolute code address (0 when not seen).
uintptr_t ThrowSiteAddress(const std::exception& E) noexcept;

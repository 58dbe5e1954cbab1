// The joinable thread with a stack size of the caller's choosing lives with
// the events (TStackThread in platform/Event.h); this name stays for its users.
#pragma once

#include "platform/Event.h"

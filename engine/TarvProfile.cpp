// Stand-in for the host unit's AppProcessMessages (see TarvProfile.h): the
// pump itself lives in the file layer (DoProcessMessages), so both layers
// share one.
#include "engine/TarvProfile.h"

#include "filesystem/UiServices.h"

void SetAppMessagePump(std::function<void()> Pump) { SetMessagePump(std::move(Pump)); }

void AppProcessMessages() { DoProcessMessages(); }

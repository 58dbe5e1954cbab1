// Path and URL normalisation, the remote-path test and the credentials marker.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

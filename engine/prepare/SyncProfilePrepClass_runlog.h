// The names of run log files: what the run log's opening and its renaming
// after the run both keep to.
#pragma once

#include <string>

// A log file's name (no folder): cut to 255 bytes at a UTF-8 character
// boundary, the extension Ext kept when the name ends in it.
std::string CutNameComponent(const std::string& Name, const std::string& Ext);

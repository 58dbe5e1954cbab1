// Stand-in: holds the least the profile model needs of the file-list
// database unit (SyncDatabase): the program-wide computer name and the
// calling thread's volume serial. The database's own unit replaces this file.
#pragma once

#include <cstdint>
#include <string>

// The program-wide computer name: the first non-empty environment value
// (GetEnvironmentVar) among "HOSTNAME", "HOST", "COMPUTERNAME", "USER" and
// "USERNAME", empty when all are empty. Determined on first use (or by
// InitProgramComputerName) and kept. Any thread may call it.
std::string ProgramComputerName();
// Determines the name again from the environment (the unit's start-up).
void InitProgramComputerName();

// The calling thread's volume serial, stored by the database's volume
// look-up; 0 in a thread where that has not run.
extern thread_local uint32_t ThreadVolumeSerial;

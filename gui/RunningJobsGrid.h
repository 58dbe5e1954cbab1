// The running-jobs grid: the run-thread list (host/SyncThreads) shown in a
// string grid, one row per entry under a header row.
#pragma once

class TPowerStringGrid;

// Fills Grid from the run-thread list (finished entries removed first):
// columns "Run ID/Profile", "Started At", "Status", "Progress", "Control".
// Full off leaves the header and sizes alone and empties columns 1, 3 and
// 4 of every row (column 0 and the completed, suspended or finishing states
// are still written). True when the grid has no entry rows. Main thread.
bool FillRunningJobsGrid(TPowerStringGrid& Grid, bool Full);

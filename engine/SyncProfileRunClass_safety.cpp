// The deletion safety checks before a run copies anything and the special
// safety confirmation's model and answers.
#include "engine/SyncProfileRunClass.h"

// The wide-name file layer over the Linux file system.
#include "filesystem/SysUtilsW.h"

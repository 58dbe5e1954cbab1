// The entry of the scheduler program Vespertask.
#include "vespertask/VespertaskProgram.h"

int main(int argc, char** argv) { return VespertaskBody(argc, argv); }

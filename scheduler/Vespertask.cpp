// The entry of the scheduler program Vespertask.
#include "scheduler/VespertaskProgram.h"

int main(int argc, char** argv) { return VespertaskBody(argc, argv); }

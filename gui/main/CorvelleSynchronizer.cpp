// The entry of the windowed main program CorvelleSynchronizer.
#include "gui/main/MainProgram.h"

int main(int argc, char** argv) { return MainProgramBody(argc, argv); }

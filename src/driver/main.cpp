/*
 * Hands the command line to RunProgram and exits with its result.
 */
#include "driver/app.h"

int main(int argc, char** argv) { return quorvin::RunProgram(argc, argv); }

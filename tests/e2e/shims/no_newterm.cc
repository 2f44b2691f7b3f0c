// Preloaded into the program to make curses refuse to start, as it does when
// it cannot set up the terminal after all.
#include <cstdio>

extern "C" void* newterm(const char*, FILE*, FILE*) { return nullptr; }

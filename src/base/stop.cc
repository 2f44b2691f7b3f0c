/*
 * Latches one signal number in a flag until it is cleared.
 */
#include "base/stop.h"

#include <csignal>

namespace quorvin {
namespace {

// A handler's store to this type is never seen half-written.
volatile sig_atomic_t g_stop = 0;

}  // namespace

void RequestStop(int sig) {
  if (g_stop == 0) g_stop = sig;
}

int StopSignal() { return g_stop; }

void ClearStop() { g_stop = 0; }

}  // namespace quorvin

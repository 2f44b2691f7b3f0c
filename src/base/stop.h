// The program-wide stop request: set once by a terminating signal's handler,
// read by every wait and by the long loops of a turn between chunks, so that
// a signal ends the program promptly whatever it is doing.
#ifndef QUORVIN_BASE_STOP_H_
#define QUORVIN_BASE_STOP_H_

namespace quorvin {

// Async-signal-safe. The first signal wins; later ones are ignored.
void RequestStop(int sig);
// The signal that asked the program to end, or 0.
int StopSignal();
// Forgets a request; for tests that simulate one.
void ClearStop();

}  // namespace quorvin

#endif  // QUORVIN_BASE_STOP_H_

// The program as started from the shell: wires the data files in the
// current directory and a console to the driver. The console is the full
// screen when standard output is a terminal that can place the cursor, and
// line mode (text lines on standard output) otherwise; when standard input
// is a socket (a served connection) it is line mode on the connection, with
// its limits, whatever standard output is. In full-screen mode
// the closing banner is written again once the terminal is given back, so
// that it stays readable after the program.
#ifndef QUORVIN_DRIVER_APP_H_
#define QUORVIN_DRIVER_APP_H_

namespace quorvin {

int RunProgram(int argc, char** argv);

}  // namespace quorvin

#endif  // QUORVIN_DRIVER_APP_H_

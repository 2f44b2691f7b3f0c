// The program as started from the shell: checks for a terminal, wires the
// real console and the data files in the current directory to the driver,
// and leaves the closing banner readable once the terminal is given back.
#ifndef QUORVIN_DRIVER_APP_H_
#define QUORVIN_DRIVER_APP_H_

namespace quorvin {

int RunProgram(int argc, char** argv);

}  // namespace quorvin

#endif  // QUORVIN_DRIVER_APP_H_

// The start-up and shutdown screens that frame every run: the desktop and a
// message window with the version and a blinking line. Decorative only: no
// key is read and no file touched.
#ifndef QUORVIN_DRIVER_SCREENS_H_
#define QUORVIN_DRIVER_SCREENS_H_

#include "driver/globals.h"
#include "screen/console.h"

namespace quorvin {

// Paints the desktop, blinks "  Now Loading" for three seconds in WIN entry
// 3, then closes that window, leaving the Input and Output windows drawn.
void INIT(Globals& g, Console& con);

// Blinks the thank-you line for one and a half seconds in WIN entry 3 and
// leaves that window open.
void SHUTDOWN(Globals& g, Console& con);

}  // namespace quorvin

#endif  // QUORVIN_DRIVER_SCREENS_H_

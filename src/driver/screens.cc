/*
 * Draws the opening and closing message windows through the shared WIN table and blinks a line in
 * each, holding the program up while it does. INIT fills only the message entry, so the Input and
 * Output entries have to be filled before it.
 */
#include "driver/screens.h"

#include "base/version.h"
#include "driver/layout.h"
#include "screen/primitives.h"
#include "screen/windows.h"

namespace quorvin {
namespace {

// Bright, then blue on blue (invisible), 250 ms each.
void Blink(Console& con, const char* text) {
  COLOR(con, kBlinkShown);
  QBLOCATE(con, kBlinkAt);
  con.Write(text);
  con.Delay(250);
  COLOR(con, kBlinkHidden);
  // The first write moved the cursor, so it goes back to cover the same cells.
  QBLOCATE(con, kBlinkAt);
  con.Write(text);
  con.Delay(250);
}

}  // namespace

void INIT(Globals& g, Console& con) {
  g.WIN[kInputEntry].DRAWBASE(con);
  FillWindow(g.WIN[kMessageEntry], kInitWindow);
  WINDOWUPDATE(con, g.WIN);
  QBLOCATE(con, kMessageVersionAt);
  con.Write("  Quorvin ");
  con.Write(VERSIONCONST);
  for (int16_t blink = 1; blink <= 6; ++blink) Blink(con, "  Now Loading");
  COLOR(con, kAfterInitColors);
  // Only a request: the WINDOWUPDATE after it acts on it.
  g.WIN[kMessageEntry].CLOSEREQ = 1;
  WINDOWUPDATE(con, g.WIN);
}

void SHUTDOWN(Globals& g, Console& con) {
  FillWindow(g.WIN[kMessageEntry], kShutdownWindow);
  WINDOWUPDATE(con, g.WIN);
  QBLOCATE(con, kMessageVersionAt);
  con.Write("Quorvin ");
  con.Write(VERSIONCONST);
  for (g.T = 1; g.T <= 3; ++g.T) Blink(con, "10x for using quorvin");
  // The loop leaves T at 4.
  g.T = 3;
}

}  // namespace quorvin

#include "driver/screens.h"

#include "base/version.h"
#include "screen/primitives.h"
#include "screen/windows.h"

namespace quorvin {
namespace {

// Bright, then blue on blue (invisible), 250 ms each.
void Blink(Console& con, const char* text) {
  COLOR(con, 15, 1);
  QBLOCATE(con, 11, 32);
  con.Write(text);
  con.Delay(250);
  COLOR(con, 1, 1);
  QBLOCATE(con, 11, 32);
  con.Write(text);
  con.Delay(250);
}

}  // namespace

void INIT(Globals& g, Console& con) {
  g.WIN[1].DRAWBASE(con);
  FillWindow(g.WIN[3], 30, 50, 8, 12, 7, 1, "Init Screen");
  WINDOWUPDATE(con, g.WIN);
  QBLOCATE(con, 9, 32);
  con.Write("  Quorvin ");
  con.Write(VERSIONCONST);
  for (int16_t blink = 1; blink <= 6; ++blink) Blink(con, "  Now Loading");
  COLOR(con, 7, 1);
  g.WIN[3].CLOSEREQ = 1;
  WINDOWUPDATE(con, g.WIN);
}

void SHUTDOWN(Globals& g, Console& con) {
  FillWindow(g.WIN[3], 30, 60, 8, 12, 7, 1, "Shutdown");
  WINDOWUPDATE(con, g.WIN);
  QBLOCATE(con, 9, 32);
  con.Write("Quorvin ");
  con.Write(VERSIONCONST);
  for (g.T = 1; g.T <= 3; ++g.T) Blink(con, "10x for using quorvin");
  g.T = 3;
}

}  // namespace quorvin

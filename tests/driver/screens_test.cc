/*
 * Runs the startup and shutdown screens against an in-memory console and reads back the cells they
 * drew. Every test starts with its own globals, input and output windows filled in, and a console
 * that keeps snapshots. Snapshots taken at the delays show the blinking; the window table and
 * final screen show what is left afterwards.
 */
#include "driver/screens.h"

#include <gtest/gtest.h>

#include <string>

#include "../support/glyphs.h"
#include "base/version.h"
#include "driver/layout.h"
#include "testing/memory_console.h"

namespace quorvin {
namespace {

using testing::Glyphs;

class ScreensTest : public ::testing::Test {
 protected:
  ScreensTest() {
    FillWindow(g_.WIN[kInputEntry], kInputWindow);
    FillWindow(g_.WIN[kOutputEntry], kOutputWindow);
    // Must be on before INIT runs: its window is gone by the time it returns.
    con_.KeepSnapshots(true);
  }
  Globals g_;
  MemoryConsole con_;
};

TEST_F(ScreensTest, InitBlinksForThreeSecondsAndClosesItsWindow) {
  INIT(g_, con_);
  // Twelve waits of 250 ms make the 3000 ms.
  EXPECT_EQ(con_.delays(), std::vector<int>(12, 250));
  using Cause = MemoryConsole::Cause;
  // ASSERT, because snapshots 0 and 1 are read below.
  ASSERT_EQ(con_.SnapshotCount(Cause::kDelay), 12);
  EXPECT_EQ(con_.SnapshotCount(Cause::kLineRead), 0);  // no key is read
  const CellScreen& shown = con_.SnapshotAt(Cause::kDelay, 0);
  EXPECT_EQ(shown.RowText(8).substr(34, 11), "Init Screen");
  const std::string version = "  Quorvin " + std::string(VERSIONCONST);
  EXPECT_EQ(shown.RowText(9).substr(31, version.size()), version);
  EXPECT_EQ(shown.RowColors(9).substr(62, 2), "71");
  EXPECT_EQ(shown.RowText(11).substr(31, 13), "  Now Loading");
  // Colours take two characters per cell, so offset 66 is cell 33, the "N" after two blanks from
  // cell 31.
  EXPECT_EQ(shown.RowColors(11).substr(66, 2), "F1");  // bright on blue
  const CellScreen& hidden = con_.SnapshotAt(Cause::kDelay, 1);
  EXPECT_EQ(hidden.RowColors(11).substr(66, 2), "11");  // blue on blue

  // Afterwards: the window is gone, the Output window whole again.
  const CellScreen& s = con_.screen();
  EXPECT_EQ(g_.WIN[3].OPENREQ, 0);
  EXPECT_EQ(g_.WIN[3].CLOSEREQ, 0);
  EXPECT_EQ(s.RowText(8), Glyphs("|" + std::string(73, ' ') + "|.##  "));
  EXPECT_EQ(s.RowText(12), Glyphs(std::string(78, '#') + "  "));
  EXPECT_EQ(s.RowText(1), Glyphs(std::string(78, '#') + "  "));
}

TEST_F(ScreensTest, ShutdownBlinksForOneAndAHalfSecondsAndStaysOpen) {
  SHUTDOWN(g_, con_);
  EXPECT_EQ(con_.total_delay_ms(), 1500);
  EXPECT_EQ(g_.T, 3);
  EXPECT_EQ(g_.WIN[3].OPENREQ, 1);
  const CellScreen& shown = con_.SnapshotAt(MemoryConsole::Cause::kDelay, 0);
  EXPECT_EQ(shown.RowText(8).substr(40, 8), "Shutdown");
  const std::string version = "Quorvin " + std::string(VERSIONCONST);
  EXPECT_EQ(shown.RowText(9).substr(31, version.size()), version);
  EXPECT_EQ(shown.RowText(11).substr(31, 21), "10x for using quorvin");
  EXPECT_EQ(shown.RowColors(11).substr(62, 2), "F1");
  // Offsets count from 0, so 59 is column 60.
  EXPECT_EQ(shown.RowText(8).substr(59, 1), "\xBB");  // X2 is 60
}

}  // namespace
}  // namespace quorvin

#include "driver/lock_wait.h"

#include "base/short_string.h"
#include "driver/status_line.h"
#include "store/locks.h"

namespace quorvin {

LockWaitNotice::LockWaitNotice(Console& con) : con_(con) {
  SetLockWaitListener(this);
}

LockWaitNotice::~LockWaitNotice() { SetLockWaitListener(nullptr); }

void LockWaitNotice::Waiting(const char* name) {
  char line[256];
  Str255 text;
  text.Assign(reinterpret_cast<const uint8_t*>(line),
              WaitingLine(name, line, sizeof line));
  before_.Restore(con_.screen());
  WriteNotice(con_, text);
  con_.ShowNotice(text.data(), text.length());
  // Shown now: the wait may be long, and no key is read during it.
  con_.Delay(0);
}

void LockWaitNotice::DoneWaiting() { con_.screen().Restore(before_); }

}  // namespace quorvin

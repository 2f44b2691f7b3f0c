// LockWaitNotice: what the conversation shows while a lock of the persona
// is held by another program past a moment: "NAME: waiting for its lock" on
// the notice row of the full screen (put back as it was when the wait
// ends), on standard error in line mode. Ctrl-C still ends the wait.
#ifndef QUORVIN_DRIVER_LOCK_WAIT_H_
#define QUORVIN_DRIVER_LOCK_WAIT_H_

#include "screen/cell_screen.h"
#include "screen/console.h"
#include "store/posix_file.h"

namespace quorvin {

// Listens for the process's lock waits for as long as it lives.
class LockWaitNotice : public LockWaitListener {
 public:
  explicit LockWaitNotice(Console& con);
  ~LockWaitNotice() override;
  LockWaitNotice(const LockWaitNotice&) = delete;
  LockWaitNotice& operator=(const LockWaitNotice&) = delete;

  void Waiting(const char* name) override;
  void DoneWaiting() override;

 private:
  Console& con_;
  CellScreen before_;  // the screen the notice was drawn over
};

}  // namespace quorvin

#endif  // QUORVIN_DRIVER_LOCK_WAIT_H_

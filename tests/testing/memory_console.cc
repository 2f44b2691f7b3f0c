/*
 * Plays scripted input to the program and records delays and screens without waiting. Typed bytes
 * queue up, WaitKey decodes them into keys, and an armed signal counts down as keys go out. Once a
 * nonzero signal has arrived, waits are interrupted and delays no longer add up.
 */
#include "testing/memory_console.h"

#include <stdexcept>

namespace quorvin {

void MemoryConsole::Type(std::string_view bytes) {
  input_.insert(input_.end(), bytes.begin(), bytes.end());
}

void MemoryConsole::Delay(int ms) {
  if (keep_snapshots_) snapshots_.push_back({Cause::kDelay, screen()});
  if (signal_ != 0) return;
  total_delay_ms_ += ms;
  delays_.push_back(ms);
}

int MemoryConsole::SnapshotCount(Cause cause) const {
  int n = 0;
  for (const Snapshot& s : snapshots_) n += s.cause == cause;
  return n;
}

const CellScreen& MemoryConsole::SnapshotAt(Cause cause, int n) const {
  for (const Snapshot& s : snapshots_)
    if (s.cause == cause && n-- == 0) return s.screen;
  throw std::out_of_range("no such snapshot");
}

WaitResult MemoryConsole::WaitKey(int timeout_ms, Key* key) {
  if (keep_snapshots_ && timeout_ms != 0 && at_line_start_) {
    snapshots_.push_back({Cause::kLineRead, screen()});
    at_line_start_ = false;
  }
  if (keep_key_snapshots_ && timeout_ms != 0)
    snapshots_.push_back({Cause::kKeyWait, screen()});
  if (signal_ != 0) return WaitResult::kInterrupted;
  // SignalAfter(2, sig) lets two keys out and interrupts the third wait; -1 then disarms the
  // countdown.
  if (signal_after_ == 0) {
    signal_ = pending_signal_;
    signal_after_ = -1;
    return WaitResult::kInterrupted;
  }
  for (;;) {
    bool got = decoder_.Next(key);
    if (!got && input_.empty()) break;
    if (!got) {
      uint8_t b = input_.front();
      input_.pop_front();
      // The last queued byte may leave a sequence unfinished, so Flush is asked for a key when
      // nothing can follow.
      got = decoder_.Feed(b, key) || (input_.empty() && decoder_.Flush(key));
    }
    if (got) {
      if (signal_after_ > 0) --signal_after_;
      at_line_start_ =
          key->kind == Key::kEnter || key->kind == Key::kEndOfInput;
      return WaitResult::kKey;
    }
  }
  return timeout_ms < 0 ? WaitResult::kEnd : WaitResult::kTimeout;
}

}  // namespace quorvin

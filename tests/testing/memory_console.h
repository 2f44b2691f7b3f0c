// MemoryConsole: a console with scripted input and no real time, for tests.
// Typed bytes go through the same key decoder as a terminal's, so a test
// types "hi\b!\r". Delays are only added up.
#ifndef QUORVIN_TESTING_MEMORY_CONSOLE_H_
#define QUORVIN_TESTING_MEMORY_CONSOLE_H_

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "screen/console.h"

namespace quorvin {

class MemoryConsole : public Console {
 public:
  // Queues bytes as if typed. Once they are used up, input has ended.
  void Type(std::string_view bytes);
  // After `after_keys` more keys, the given signal arrives.
  void SignalAfter(int after_keys, int sig) {
    signal_after_ = after_keys;
    pending_signal_ = sig;
  }

  void Delay(int ms) override;
  int signal() const override { return signal_; }
  void Bell() override { ++bells_; }
  int bells() const { return bells_; }

  int total_delay_ms() const { return total_delay_ms_; }
  const std::vector<int>& delays() const { return delays_; }
  // What made the console keep a copy of the screen: a delay beginning, a
  // line read beginning to wait for its first key, or (once
  // KeepKeySnapshots(true) is called) any wait for a key.
  enum class Cause { kDelay, kLineRead, kKeyWait };
  struct Snapshot {
    Cause cause;
    CellScreen screen;
  };
  // The screens kept, in order, once KeepSnapshots(true) is called; for tests
  // of what was shown while the program waited.
  const std::vector<Snapshot>& snapshots() const { return snapshots_; }
  void KeepSnapshots(bool keep) { keep_snapshots_ = keep; }
  void KeepKeySnapshots(bool keep) { keep_key_snapshots_ = keep; }
  // How many snapshots cause made, and the n-th of them (0-based); throws
  // std::out_of_range when there is no such snapshot.
  int SnapshotCount(Cause cause) const;
  const CellScreen& SnapshotAt(Cause cause, int n) const;

 protected:
  WaitResult WaitKey(int timeout_ms, Key* key) override;

 private:
  std::deque<uint8_t> input_;
  KeyDecoder decoder_;
  int total_delay_ms_ = 0;
  std::vector<int> delays_;
  std::vector<Snapshot> snapshots_;
  bool keep_snapshots_ = false;
  bool keep_key_snapshots_ = false;
  bool at_line_start_ = true;
  int signal_ = 0;
  int bells_ = 0;
  int signal_after_ = -1;
  int pending_signal_ = 0;
};

}  // namespace quorvin

#endif  // QUORVIN_TESTING_MEMORY_CONSOLE_H_

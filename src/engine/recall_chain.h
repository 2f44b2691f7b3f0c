// Recall chains: the links of a turn whose line a recall changed more than
// once, answered from one read of brain32.dat instead of a pass for each.
//
// The table holds every tail, up to 99 bytes, of every blank-free run of
// the records as they were read, each with the latest record where it ends
// a run: FINDIT(word, 0) is that record for the word as a tail (a word is
// found as the tail of a longer one, as "JimBob" holds "Bob"). It is an
// index, used only within the turn that built it; brain32.dat is never
// cached between turns.
//
// Its memory is one mapping reserved once for the process and touched only
// by a turn that builds a table, which gives the pages back when it ends:
// the other turns, and copies of the program that never meet a chain, cost
// nothing for it.
#ifndef QUORVIN_ENGINE_RECALL_CHAIN_H_
#define QUORVIN_ENGINE_RECALL_CHAIN_H_

#include <cstddef>
#include <cstdint>

#include "store/files.h"

namespace quorvin {

// Reserves the table's address space (kRecallChainBytes, no memory until
// touched) unless done; the program does it at start-up, so that no turn
// maps anything. False when the system refuses: chains are then answered
// by a pass over brain32.dat for each link.
bool ReserveRecallChain();

// All the memory a table may touch: the brain as read, and the tails.
constexpr size_t kRecallChainBytes = size_t{80} << 20;

class RecallChain {
 public:
  RecallChain() = default;
  // Gives back every page the table touched.
  ~RecallChain();
  RecallChain(const RecallChain&) = delete;
  RecallChain& operator=(const RecallChain&) = delete;

  // Reads brain32.dat once, under its shared lock, and builds the table.
  // False, with no table, when there is no reservation, the file cannot be
  // read, or a stop was requested (StopSignal() then says so).
  bool Build(DataFile& brain);
  bool built() const { return built_; }

  // What Find answers besides a record number.
  static constexpr int16_t kNotFound = -1;
  // The table ran out of room before the oldest records: the word is in
  // none of the records it holds, and the others must be searched.
  static constexpr int16_t kUnknown = -2;
  // FINDIT(word, 0) over brain32.dat as Build read it, for a word of 1 to
  // 99 bytes without a blank, as a captured word is (any other is
  // kUnknown); for a record, *record points at its bytes as read, valid
  // while this object lives.
  int16_t Find(const uint8_t* word, int m, const uint8_t** record) const;

  // How many tails the table holds; for tests and measurements.
  size_t tails() const { return count_; }
  // Lets the tables built from now on hold at most that many tails (0: as
  // many as there is room for), so that a test can see a table run out of
  // room without a full memory.
  static void LimitTails(size_t most);

 private:
  // The slot of the tail of m bytes before tail_end, *present, or the
  // free slot where it would go.
  size_t Probe(uint32_t fp, int m, const uint8_t* tail_end,
               bool* present) const;
  // Adds the tail at slot (Probe's free one), growing the table first when
  // it is full enough; false when there is no more room.
  bool Insert(size_t slot, uint32_t fp, int16_t record, int end, int m);
  // To capacity slots or as many as there is room for; false when that is
  // no more than now.
  bool Grow(size_t capacity);
  // Record r's runs that may not be in the table yet, with the
  // fingerprints of their tails, whose slots are fetched meanwhile.
  struct Pending;
  void Prepare(int32_t r, Pending* pending);
  // Adds the tails of the pending runs that are not there yet; false when
  // the table ran out of room.
  bool Commit(const Pending& pending);
  const uint8_t* Record(int32_t n) const {
    return records_ + size_t(n) * kBrainRecordSize;
  }

  uint8_t* region_ = nullptr;
  const uint8_t* records_ = nullptr;  // record 0 of the read
  uint64_t* slots_ = nullptr;
  size_t capacity_ = 0;
  size_t count_ = 0;
  size_t known_ = 0;  // runs in the known runs
  // The records from indexed_from on hold every tail they have in the
  // table; 0 when the table is complete.
  int32_t indexed_from_ = 0;
  bool built_ = false;
  bool touched_ = false;
};

}  // namespace quorvin

#endif  // QUORVIN_ENGINE_RECALL_CHAIN_H_

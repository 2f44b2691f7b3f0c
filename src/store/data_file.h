// The four data files: what each one is, in one table, and the holder of
// the open files, FILESOBJECT.
//
// Everything that names a file, sizes its records, words a message about it
// or walks the four in some order (the store, the conversation, the
// knowledge tool) takes it from kDataFiles and the orders below it.
#ifndef QUORVIN_STORE_DATA_FILE_H_
#define QUORVIN_STORE_DATA_FILE_H_

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>

#include "store/record_file.h"
#include "store/status.h"

namespace quorvin {

// Counts and record numbers are 16-bit signed: records 0 to 32766.
constexpr int32_t kMaxRecords = 32767;

// A file bound to its name and viewed as fixed-size records.
struct DataFile {
  const char* name = "";
  int16_t record_size = 0;
  // The directory the name is bound in: where the file is reopened when
  // its name comes to lead elsewhere, and where a rewrite's journal goes.
  FileSystem* fs = nullptr;
  std::unique_ptr<RawFile> file;  // null while the file is unusable
  int32_t position = 0;  // in whole records; only the EOF test reads it
  // Why the file is unusable; ok while open.
  Status open_status;
  // The outcome of the last write tried on the file (a reset's re-creation
  // and a rewrite count as one), or none since it was opened or
  // ForgetWrites. Kept when the file is closed.
  std::optional<Status> last_write;
  // What the directory's stamp was when the name was last seen to lead to
  // this file (name_seen), and to lead to it with no journal beside it
  // (clean_seen); while the directory shows that stamp, settled, neither
  // can have changed and need not be looked at again. Not settled: unknown.
  struct Seen {
    FileIdentity stamp;
    bool settled = false;
  };
  Seen name_seen, clean_seen;
  // The directory's stamp the last lock of a pass or an append on this file
  // took this step, before its looks (store/locks.h); taken is false once
  // the step is over (ForgetWrites). A name read without a lock later in
  // the step is followed with it (FollowNameAfter) instead of another look
  // at the directory.
  struct Look {
    FileIdentity stamp;
    bool known = false;
    bool settled = false;
    bool taken = false;
  };
  Look step_look;
  // Why the last pass over the file could not take its lock (kInterrupted,
  // an errno), or ok; cleared with last_write.
  Status pass_refusal;

  bool usable() const { return file != nullptr; }
};

struct FILESOBJECT {
  DataFile BRAINFILE;
  DataFile TRANSFILE;
  DataFile TRANHFILE;
  DataFile TALKFILE;
};

enum DataFileIndex : uint8_t { kBrainFile, kTransFile, kTranhFile, kTalkFile };

// One data file as the program knows it.
struct DataFileInfo {
  const char* name;
  int16_t record_size;
  // The characters a record keeps after its length byte, and the largest
  // length byte it may hold: a rule keeps a length of 99 though its 99th
  // character does not fit. 0 for a file that holds no text.
  int text_capacity;
  int max_length;
  // How messages name what it holds: one record ("memory 7"), its records
  // ("memories"), and what it is full of ("32767 lines").
  const char* one;
  const char* many;
  const char* full_of;
  DataFile FILESOBJECT::*field;
  // The file whose lock guards this one (store/locks.h): its own, or for
  // tranh32.dat trans32.dat's, which guards the rule pair.
  DataFileIndex lock;
};

// In FILESOBJECT's field order.
inline constexpr DataFileInfo kDataFiles[] = {
    {"brain32.dat", 255, 254, 254, "memory", "memories", "lines",
     &FILESOBJECT::BRAINFILE, kBrainFile},
    {"trans32.dat", 99, 98, 99, "rule", "rule texts", "rules",
     &FILESOBJECT::TRANSFILE, kTransFile},
    {"tranh32.dat", 1, 0, 0, "rule", "rule kinds", "rules",
     &FILESOBJECT::TRANHFILE, kTransFile},
    {"talk32.dat", 255, 254, 254, "reply", "replies", "records",
     &FILESOBJECT::TALKFILE, kTalkFile},
};
constexpr int kFileCount = static_cast<int>(std::size(kDataFiles));
static_assert(kDataFiles[kBrainFile].field == &FILESOBJECT::BRAINFILE &&
                  kDataFiles[kTransFile].field == &FILESOBJECT::TRANSFILE &&
                  kDataFiles[kTranhFile].field == &FILESOBJECT::TRANHFILE &&
                  kDataFiles[kTalkFile].field == &FILESOBJECT::TALKFILE,
              "the table is in field order");

constexpr int16_t kBrainRecordSize = kDataFiles[kBrainFile].record_size;
constexpr int16_t kTransRecordSize = kDataFiles[kTransFile].record_size;
constexpr int16_t kTranhRecordSize = kDataFiles[kTranhFile].record_size;
constexpr int16_t kTalkRecordSize = kDataFiles[kTalkFile].record_size;

// The orders the four are walked in.
inline constexpr DataFileIndex kOpenOrder[] = {kTalkFile, kBrainFile,
                                               kTransFile, kTranhFile};
inline constexpr DataFileIndex kResetOrder[] = {kBrainFile, kTalkFile,
                                                kTranhFile, kTransFile};
inline constexpr DataFileIndex kCloseOrder[] = {kBrainFile, kTransFile,
                                                kTalkFile, kTranhFile};
// The one order in which a process that holds more than one file lock
// takes them, after the directory's (store/locks.h): every file with a lock
// of its own, the rule pair's first.
inline constexpr DataFileIndex kLockOrder[] = {kTransFile, kBrainFile,
                                               kTalkFile};
constexpr bool LocksItself(DataFileIndex i) { return kDataFiles[i].lock == i; }
constexpr bool LockOrderIsWhole() {
  int own = 0;
  for (int i = 0; i < kFileCount; ++i)
    own += LocksItself(static_cast<DataFileIndex>(i)) ? 1 : 0;
  if (own != static_cast<int>(std::size(kLockOrder))) return false;
  for (DataFileIndex i : kLockOrder)
    if (!LocksItself(i)) return false;
  return true;
}
static_assert(LockOrderIsWhole(),
              "every file with a lock of its own is in the lock order");
// A turn's failed writes, for the notice: the order a turn writes them in,
// a reply edit, then a rule's kind and text, then the line filed.
inline constexpr DataFileIndex kNoticeOrder[] = {kTalkFile, kTranhFile,
                                                 kTransFile, kBrainFile};
// The knowledge tool's reports (check, stats): the replies first, then what
// was said, then what was taught.
inline constexpr DataFileIndex kReportOrder[] = {kTalkFile, kBrainFile,
                                                 kTransFile, kTranhFile};

inline const DataFileInfo& InfoOf(DataFileIndex i) { return kDataFiles[i]; }
inline DataFile& FileOf(FILESOBJECT& files, DataFileIndex i) {
  return files.*kDataFiles[i].field;
}
inline const DataFile& FileOf(const FILESOBJECT& files, DataFileIndex i) {
  return files.*kDataFiles[i].field;
}
// The row of the file bound to name; nullptr for a name not in the table.
inline const DataFileInfo* InfoByName(const char* name) {
  for (const DataFileInfo& info : kDataFiles)
    if (std::strcmp(info.name, name) == 0) return &info;
  return nullptr;
}

}  // namespace quorvin

#endif  // QUORVIN_STORE_DATA_FILE_H_

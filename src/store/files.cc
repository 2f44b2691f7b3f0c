#include "store/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "store/journal.h"
#include "store/locks.h"

namespace quorvin {
namespace {

uint64_t Offset(const DataFile& f, int32_t n) {
  return static_cast<uint64_t>(n) * static_cast<uint64_t>(f.record_size);
}

// The reason a file that is not open gives for everything tried on it.
Status NotOpen(const DataFile& f) {
  return f.open_status.ok() ? Status::Error(EBADF) : f.open_status;
}

// The one place a write is tried: notes its outcome. Called with the file
// locked.
Status StoreLocked(DataFile& f, int32_t n, const uint8_t* rec) {
  Status s;
  int why = EIO;
  if (!f.usable()) {
    s = NotOpen(f);
  } else if (n >= kMaxRecords) {
    s = Status::Error(kFileFull);
  } else if (n < 0) {
    s = Status::Error(EINVAL);
  } else if (!f.file->WriteAt(Offset(f, n), rec,
                              static_cast<size_t>(f.record_size), &why)) {
    s = Status::Error(why);
  } else {
    f.position = n + 1;
  }
  f.last_write = s;
  return s;
}

// Both halves of rule n, kind first: until the text is written the rule
// does not count, and the kind alone is harmless. Called with trans32.dat
// locked.
Status StoreRuleLocked(FILESOBJECT& files, int32_t n, const uint8_t* text,
                       uint8_t kind) {
  DataFile& trans = files.TRANSFILE;
  // Without the text file there is no rule to pair the kind with; and the
  // rules are counted on the text file, so it is the one that is full.
  if (!trans.usable()) return *(trans.last_write = NotOpen(trans));
  if (n >= kMaxRecords) return *(trans.last_write = Status::Error(kFileFull));
  Status s = StoreLocked(files.TRANHFILE, n, &kind);
  if (!s.ok()) return s;
  return StoreLocked(trans, n, text);
}

}  // namespace

void BindFile(DataFile& f, const char* name) { f.name = name; }

void OpenDataFiles(FileSystem& fs, FILESOBJECT& files) {
  for (DataFileIndex i : kOpenOrder) BindFile(FileOf(files, i), InfoOf(i).name);
  // The directory's stamp first: the names were just followed, so while it
  // shows no change (and no journal is there now) the first pass need not
  // look at them again.
  FileIdentity dir;
  bool settled = false;
  const bool known = fs.DirectoryStamp(&dir, &settled);
  for (DataFileIndex i : kOpenOrder)
    OpenExisting(fs, FileOf(files, i), InfoOf(i).record_size);
  if (!known || !settled || fs.Exists(kJournalName)) return;
  for (const DataFileInfo& info : kDataFiles) {
    DataFile& f = files.*info.field;
    f.name_seen = {dir, f.usable()};
    f.clean_seen = f.name_seen;
  }
}

void CloseDataFiles(FILESOBJECT& files) {
  for (DataFileIndex i : kCloseOrder) CloseFile(FileOf(files, i));
}

void ForgetWrites(FILESOBJECT& files) {
  for (const DataFileInfo& info : kDataFiles) {
    (files.*info.field).last_write.reset();
    (files.*info.field).pass_refusal = Status();
    (files.*info.field).step_look = {};
  }
}

void OpenExisting(FileSystem& fs, DataFile& f, int16_t record_size) {
  f.record_size = record_size;
  f.fs = &fs;
  int why = ENOENT;
  f.file = fs.OpenExisting(f.name, &why);
  f.open_status = f.file ? Status() : Status::Error(why);
  f.last_write.reset();
  f.position = 0;
  f.name_seen = f.clean_seen = {};
  f.step_look = {};
}

void CloseFile(DataFile& f) {
  f.file.reset();
  f.open_status = Status::Error(EBADF);
  f.position = 0;
  f.name_seen = f.clean_seen = {};
  f.step_look = {};
}

int32_t WholeRecords(DataFile& f) {
  if (!f.usable()) return 0;
  return WholeRecordsIn(f, f.file->Size());
}

int32_t WholeRecordsIn(const DataFile& f, uint64_t size) {
  if (!f.usable() || f.record_size <= 0) return 0;
  uint64_t whole = size / static_cast<uint64_t>(f.record_size);
  return static_cast<int32_t>(std::min<uint64_t>(whole, kMaxRecords));
}

bool EndOfFile(DataFile& f) {
  if (!f.usable()) return true;
  return f.position >= WholeRecords(f);
}

int32_t ReadRecords(DataFile& f, int32_t first, uint8_t* buf,
                    int32_t max_records) {
  if (!f.usable() || first < 0 || first >= kMaxRecords || max_records <= 0)
    return 0;
  max_records = std::min(max_records, kMaxRecords - first);
  size_t want = static_cast<size_t>(max_records) * f.record_size;
  size_t got = f.file->ReadAt(Offset(f, first), buf, want);
  int32_t whole = static_cast<int32_t>(got / f.record_size);
  f.position = first + whole;
  return whole;
}

size_t ReadRecord(DataFile& f, int16_t n, uint8_t* rec) {
  if (!f.usable() || n < 0) return 0;
  size_t got =
      f.file->ReadAt(Offset(f, n), rec, static_cast<size_t>(f.record_size));
  f.position = n + (got == static_cast<size_t>(f.record_size) ? 1 : 0);
  return got;
}

Status WriteRecord(DataFile& f, int16_t n, const uint8_t* rec) {
  PassLock lock(f, LockMode::kExclusive, /*may_recover=*/true);
  if (!lock.held() && f.usable()) return *(f.last_write = lock.refusal());
  return StoreLocked(f, n, rec);
}

Status AppendRecord(DataFile& f, const uint8_t* rec) {
  // Counted under the lock, in the same step as the write.
  PassLock lock(f, LockMode::kExclusive, /*may_recover=*/true);
  if (!lock.held() && f.usable()) return *(f.last_write = lock.refusal());
  return StoreLocked(f, WholeRecords(f), rec);
}

Status AppendRule(FILESOBJECT& files, const RULESOBJECT& rule) {
  uint8_t text[kTransRecordSize];
  EncodeRule(rule, text);
  // Under the pair's lock two processes never interleave one rule's halves
  // with another's, and the count cannot change between the two writes.
  DataFile& trans = files.TRANSFILE;
  PassLock lock(trans, LockMode::kExclusive, /*may_recover=*/true);
  if (!lock.held() && trans.usable())
    return *(trans.last_write = lock.refusal());
  FollowGuarded(files, kTransFile, lock);
  return StoreRuleLocked(files, WholeRecords(trans), text, rule.KIND);
}

Str255 FailureText(const char* name, Status status) {
  char text[160];
  if (status.ok()) return Str255();
  if (status.code() == kFileFull) {
    const DataFileInfo* info = InfoByName(name);
    std::snprintf(text, sizeof text, "%s is full: %d %s", name, kMaxRecords,
                  info != nullptr ? info->full_of : "records");
  } else if (status.code() == kNotRegularFile) {
    std::snprintf(text, sizeof text, "%s: not a regular file", name);
  } else if (status.code() == kReplaced || status.code() == kReplacedAfter) {
    std::snprintf(text, sizeof text, "%s: replaced while it was rewritten",
                  name);
  } else if (status.code() == kInterrupted) {
    std::snprintf(text, sizeof text,
                  "%s: interrupted while waiting for its lock", name);
  } else if (status.code() == kJournalHeld) {
    std::snprintf(text, sizeof text, "%s: quorvin.journal was not rolled back",
                  name);
  } else {
    std::snprintf(text, sizeof text, "%s: %s", name,
                  std::strerror(status.code()));
  }
  return Str255(text);
}

void GETREC(FILESOBJECT& files, int16_t n, RULESOBJECT& rule) {
  uint8_t rec[kTransRecordSize];
  size_t got = ReadRecord(files.TRANSFILE, n, rec);
  if (got > 0) {
    uint8_t length = static_cast<uint8_t>(rule.TEXT.length());
    // Positions 1 to 98 only: the record is one byte shorter than the field,
    // so position 99 keeps what the destination held.
    DecodeRecord(rec, got, &length, rule.TEXT.mutable_data(),
                 kTransRecordSize - 1, 99);
    rule.TEXT.SetLength(length);
  }
  uint8_t kind;
  if (ReadRecord(files.TRANHFILE, n, &kind) == 1) rule.KIND = kind;
}

void EncodeRule(const RULESOBJECT& rule, uint8_t* rec) {
  EncodeRecord(rule.TEXT.data(), rule.TEXT.length(), kTransRecordSize, rec);
  // A 99-character text keeps its length byte though its last character
  // does not fit.
  rec[0] = static_cast<uint8_t>(rule.TEXT.length());
}

void PUTREC(FILESOBJECT& files, int16_t n, const RULESOBJECT& rule) {
  uint8_t text[kTransRecordSize];
  EncodeRule(rule, text);
  DataFile& trans = files.TRANSFILE;
  PassLock lock(trans, LockMode::kExclusive, /*may_recover=*/true);
  if (!lock.held() && trans.usable()) {
    trans.last_write = lock.refusal();
    return;
  }
  FollowGuarded(files, kTransFile, lock);
  StoreRuleLocked(files, n, text, rule.KIND);
}

int16_t LASTREC(FILESOBJECT& files, int16_t w) {
  DataFile* f = w == 1 ? &files.TRANSFILE : w == 2 ? &files.BRAINFILE : nullptr;
  if (f == nullptr) return 0;
  int32_t count = WholeRecords(*f);
  f->position = count;
  return static_cast<int16_t>(count);
}

}  // namespace quorvin

#include "store/files.h"

#include <algorithm>
#include <cstring>

namespace quorvin {
namespace {

uint64_t Offset(const DataFile& f, int32_t n) {
  return static_cast<uint64_t>(n) * static_cast<uint64_t>(f.record_size);
}

// The number an append intended at n really goes to: past the records that
// other processes appended since this file was last counted. Called with
// the file locked.
int32_t AppendTarget(DataFile& f, int32_t n) {
  if (n == f.counted) n = std::max(n, WholeRecords(f));
  f.counted = -1;
  return n;
}

bool StoreLocked(DataFile& f, int32_t n, const uint8_t* rec) {
  if (n < 0 || n >= kMaxRecords) return false;
  if (!f.file->WriteAt(Offset(f, n), rec, static_cast<size_t>(f.record_size)))
    return false;
  f.position = n + 1;
  return true;
}

}  // namespace

void BindFile(DataFile& f, const char* name) { f.name = name; }

void OpenDataFiles(FileSystem& fs, FILESOBJECT& f) {
  BindFile(f.TALKFILE, "talk32.dat");
  BindFile(f.BRAINFILE, "brain32.dat");
  BindFile(f.TRANSFILE, "trans32.dat");
  BindFile(f.TRANHFILE, "tranh32.dat");
  OpenExisting(fs, f.TALKFILE, kTalkRecordSize);
  OpenExisting(fs, f.BRAINFILE, kBrainRecordSize);
  OpenExisting(fs, f.TRANSFILE, kTransRecordSize);
  OpenExisting(fs, f.TRANHFILE, kTranhRecordSize);
}

void CloseDataFiles(FILESOBJECT& f) {
  CloseFile(f.BRAINFILE);
  CloseFile(f.TRANSFILE);
  CloseFile(f.TALKFILE);
  CloseFile(f.TRANHFILE);
}

void OpenExisting(FileSystem& fs, DataFile& f, int16_t record_size) {
  f.record_size = record_size;
  f.file = fs.OpenExisting(f.name);
  f.position = 0;
  f.counted = -1;
}

void Recreate(FileSystem& fs, DataFile& f, int16_t record_size) {
  CloseFile(f);
  f.record_size = record_size;
  f.file = fs.Create(f.name);
  f.position = 0;
  f.counted = -1;
}

void CloseFile(DataFile& f) {
  f.file.reset();
  f.position = 0;
  f.counted = -1;
}

int32_t WholeRecords(DataFile& f) {
  if (!f.usable() || f.record_size <= 0) return 0;
  uint64_t whole = f.file->Size() / static_cast<uint64_t>(f.record_size);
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

bool WriteRecord(DataFile& f, int16_t n, const uint8_t* rec) {
  if (!f.usable()) return false;
  f.file->Lock();
  bool stored = StoreLocked(f, AppendTarget(f, n), rec);
  f.file->Unlock();
  return stored;
}

void EncodeRecord(const uint8_t* chars, int length, int record_size,
                  uint8_t* rec) {
  int keep = std::clamp(length, 0, record_size - 1);
  rec[0] = static_cast<uint8_t>(keep);
  std::memcpy(rec + 1, chars, static_cast<size_t>(keep));
  std::memset(rec + 1 + keep, ' ', static_cast<size_t>(record_size - 1 - keep));
}

void DecodeRecord(const uint8_t* rec, size_t got, uint8_t* dest_length,
                  uint8_t* dest_chars, int copy_chars, int max_length) {
  if (got == 0) return;
  size_t chars = std::min<size_t>(got - 1, static_cast<size_t>(copy_chars));
  std::memcpy(dest_chars, rec + 1, chars);
  *dest_length = static_cast<uint8_t>(std::min<int>(rec[0], max_length));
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

void PUTREC(FILESOBJECT& files, int16_t n, const RULESOBJECT& rule) {
  DataFile& trans = files.TRANSFILE;
  DataFile& tranh = files.TRANHFILE;
  uint8_t rec[kTransRecordSize];
  EncodeRecord(rule.TEXT.data(), rule.TEXT.length(), kTransRecordSize, rec);
  // A 99-character text keeps its length byte though its last character
  // does not fit.
  rec[0] = static_cast<uint8_t>(rule.TEXT.length());
  uint8_t kind = rule.KIND;
  if (!trans.usable()) {
    // Without the text file there is no rule to pair the kind with.
    return;
  }
  // The text file's lock guards the pair, so two processes never interleave
  // one rule's two halves with another's.
  trans.file->Lock();
  int32_t target = AppendTarget(trans, n);
  if (StoreLocked(trans, target, rec) && tranh.usable()) {
    tranh.counted = -1;
    StoreLocked(tranh, target, &kind);
  }
  trans.file->Unlock();
}

int16_t LASTREC(FILESOBJECT& files, int16_t w) {
  DataFile* f = w == 1 ? &files.TRANSFILE : w == 2 ? &files.BRAINFILE : nullptr;
  if (f == nullptr) return 0;
  int32_t count = WholeRecords(*f);
  f->position = count;
  f->counted = f->usable() ? count : -1;
  return static_cast<int16_t>(count);
}

}  // namespace quorvin

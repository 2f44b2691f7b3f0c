#include "store/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorvin {
namespace {

uint64_t Offset(const DataFile& f, int32_t n) {
  return static_cast<uint64_t>(n) * static_cast<uint64_t>(f.record_size);
}

// The one place a write is tried: notes the attempt and its outcome. Called
// with the file locked.
bool StoreLocked(DataFile& f, int32_t n, const uint8_t* rec) {
  ++f.writes_tried;
  if (!f.usable()) {
    f.write_error = f.open_error != 0 ? f.open_error : EBADF;
    return false;
  }
  if (n >= kMaxRecords) {
    f.write_error = kFileFull;
    return false;
  }
  if (n < 0) {
    f.write_error = EINVAL;
    return false;
  }
  int why = EIO;
  if (!f.file->WriteAt(Offset(f, n), rec, static_cast<size_t>(f.record_size),
                       &why)) {
    f.write_error = why;
    return false;
  }
  f.write_error = 0;
  f.position = n + 1;
  return true;
}

// Both halves of rule n, kind first: until the text is written the rule
// does not count, and the kind alone is harmless. Called with trans32.dat
// locked.
bool StoreRuleLocked(FILESOBJECT& files, int32_t n, const uint8_t* text,
                     uint8_t kind) {
  if (!files.TRANSFILE.usable()) {
    // Without the text file there is no rule to pair the kind with.
    ++files.TRANSFILE.writes_tried;
    files.TRANSFILE.write_error =
        files.TRANSFILE.open_error != 0 ? files.TRANSFILE.open_error : EBADF;
    return false;
  }
  if (n >= kMaxRecords) {
    // The rules are counted on the text file, so it is the one that is full.
    ++files.TRANSFILE.writes_tried;
    files.TRANSFILE.write_error = kFileFull;
    return false;
  }
  if (!StoreLocked(files.TRANHFILE, n, &kind)) return false;
  return StoreLocked(files.TRANSFILE, n, text);
}

void EncodeRule(const RULESOBJECT& rule, uint8_t* rec) {
  EncodeRecord(rule.TEXT.data(), rule.TEXT.length(), kTransRecordSize, rec);
  // A 99-character text keeps its length byte though its last character
  // does not fit.
  rec[0] = static_cast<uint8_t>(rule.TEXT.length());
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
  int why = ENOENT;
  f.file = fs.OpenExisting(f.name, &why);
  f.open_error = f.file ? 0 : why;
  f.write_error = 0;
  f.position = 0;
  f.counted = -1;
}

void Recreate(FileSystem& fs, DataFile& f, int16_t record_size) {
  CloseFile(f);
  f.record_size = record_size;
  int why = EIO;
  f.file = fs.Create(f.name, &why);
  f.open_error = f.file ? 0 : why;
  // The reset's outcome for this file, until its first write says more.
  f.write_error = f.open_error;
  f.position = 0;
  f.counted = -1;
}

void CloseFile(DataFile& f) {
  f.file.reset();
  f.open_error = EBADF;
  f.position = 0;
  f.counted = -1;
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

bool WriteRecord(DataFile& f, int16_t n, const uint8_t* rec) {
  f.counted = -1;
  ExclusiveLock lock(f);
  return StoreLocked(f, n, rec);
}

int32_t AppendRecord(DataFile& f, const uint8_t* rec) {
  f.counted = -1;
  ExclusiveLock lock(f);
  const int32_t n = WholeRecords(f);
  return StoreLocked(f, n, rec) ? n : -1;
}

int32_t AppendRule(FILESOBJECT& files, const RULESOBJECT& rule) {
  uint8_t text[kTransRecordSize];
  EncodeRule(rule, text);
  files.TRANSFILE.counted = -1;
  files.TRANHFILE.counted = -1;
  // The text file's lock guards the pair, so two processes never interleave
  // one rule's two halves with another's, and the count cannot change
  // between the two writes.
  ExclusiveLock lock(files.TRANSFILE);
  const int32_t n = WholeRecords(files.TRANSFILE);
  return StoreRuleLocked(files, n, text, rule.KIND) ? n : -1;
}

Str255 FailureText(const DataFile& f, int error) {
  char text[128];
  if (error == 0) return Str255();
  if (error == kFileFull) {
    const bool brain = std::strcmp(f.name, "brain32.dat") == 0;
    const bool rules = std::strcmp(f.name, "trans32.dat") == 0 ||
                       std::strcmp(f.name, "tranh32.dat") == 0;
    std::snprintf(text, sizeof text, "%s is full: %d %s", f.name, kMaxRecords,
                  brain   ? "lines"
                  : rules ? "rules"
                          : "records");
  } else if (error == kNotRegularFile) {
    std::snprintf(text, sizeof text, "%s: not a regular file", f.name);
  } else {
    std::snprintf(text, sizeof text, "%s: %s", f.name, std::strerror(error));
  }
  return Str255(text);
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
  if (n == files.TRANSFILE.counted) {
    AppendRule(files, rule);
    return;
  }
  uint8_t text[kTransRecordSize];
  EncodeRule(rule, text);
  files.TRANSFILE.counted = -1;
  files.TRANHFILE.counted = -1;
  ExclusiveLock lock(files.TRANSFILE);
  StoreRuleLocked(files, n, text, rule.KIND);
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

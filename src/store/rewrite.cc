#include "store/rewrite.h"

#include <algorithm>
#include <cerrno>

namespace quorvin {
namespace {

// A file that is not open says why it could not be opened.
bool Unusable(DataFile& f) {
  if (f.usable()) return false;
  f.last_write = f.open_status.ok() ? Status::Error(EBADF) : f.open_status;
  return true;
}

bool ReadLocked(DataFile& f, std::vector<uint8_t>* bytes) {
  bytes->resize(f.file->Size());
  size_t got = f.file->ReadAt(0, bytes->data(), bytes->size());
  if (got != bytes->size()) {
    bytes->clear();
    // The read gives no reason; the file changed size or the device failed.
    f.last_write = Status::Error(EIO);
    return false;
  }
  return true;
}

// Writes only from the first byte that changed: a forget near the end, or an
// import that appends, leaves the records before it alone on disk.
bool WriteLocked(DataFile& f, const std::vector<uint8_t>& old_bytes,
                 const std::vector<uint8_t>& new_bytes) {
  auto diff = std::mismatch(old_bytes.begin(), old_bytes.end(),
                            new_bytes.begin(), new_bytes.end());
  size_t from = static_cast<size_t>(diff.second - new_bytes.begin());
  const bool write = from < new_bytes.size();
  const bool cut = new_bytes.size() < old_bytes.size();
  if (!write && !cut) return true;
  int why = EIO;
  const bool done =
      !(write && !f.file->WriteAt(from, new_bytes.data() + from,
                                  new_bytes.size() - from, &why)) &&
      !(cut && !f.file->Truncate(new_bytes.size(), &why));
  f.last_write = done ? Status() : Status::Error(why);
  return done;
}

}  // namespace

bool ReadWhole(DataFile& f, std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (Unusable(f)) return false;
  ExclusiveLock lock(f);
  return ReadLocked(f, bytes);
}

bool ReadRuleFiles(FILESOBJECT& files, std::vector<uint8_t>* texts,
                   std::vector<uint8_t>* kinds) {
  texts->clear();
  kinds->clear();
  if (Unusable(files.TRANSFILE) || Unusable(files.TRANHFILE)) return false;
  ExclusiveLock lock(files.TRANSFILE);
  return ReadLocked(files.TRANSFILE, texts) &&
         ReadLocked(files.TRANHFILE, kinds);
}

RewriteResult RewriteWhole(DataFile& f, const ByteEdit& edit) {
  if (Unusable(f)) return RewriteResult::kFailed;
  ExclusiveLock lock(f);
  std::vector<uint8_t> old_bytes;
  if (!ReadLocked(f, &old_bytes)) return RewriteResult::kFailed;
  std::vector<uint8_t> bytes = old_bytes;
  if (!edit(bytes)) return RewriteResult::kDeclined;
  return WriteLocked(f, old_bytes, bytes) ? RewriteResult::kWritten
                                          : RewriteResult::kFailed;
}

RewriteResult RewriteRuleFiles(FILESOBJECT& files, const RuleEdit& edit) {
  DataFile& trans = files.TRANSFILE;
  DataFile& tranh = files.TRANHFILE;
  if (Unusable(trans) || Unusable(tranh)) return RewriteResult::kFailed;
  ExclusiveLock lock(trans);
  std::vector<uint8_t> old_texts, old_kinds;
  if (!ReadLocked(trans, &old_texts) || !ReadLocked(tranh, &old_kinds))
    return RewriteResult::kFailed;
  std::vector<uint8_t> texts = old_texts, kinds = old_kinds;
  if (!edit(texts, kinds)) return RewriteResult::kDeclined;
  // Kinds first, in the order an append writes a rule's halves.
  return WriteLocked(tranh, old_kinds, kinds) &&
                 WriteLocked(trans, old_texts, texts)
             ? RewriteResult::kWritten
             : RewriteResult::kFailed;
}

namespace {

// The bytes cut to the last whole record, where an append lands.
size_t ToWholeRecords(std::vector<uint8_t>& bytes, int record_size) {
  bytes.resize(bytes.size() - bytes.size() % record_size);
  return bytes.size() / record_size;
}

void PushRecord(std::vector<uint8_t>& bytes, int record_size,
                const Str255& text) {
  const size_t at = bytes.size();
  bytes.resize(at + record_size);
  EncodeRecord(text.data(), text.length(), record_size, bytes.data() + at);
}

BulkResult Bulk(RewriteResult r, BulkResult declined) {
  return r == RewriteResult::kWritten  ? BulkResult::kWritten
         : r == RewriteResult::kFailed ? BulkResult::kFailed
                                       : declined;
}

}  // namespace

BulkResult AppendRecords(DataFile& f, const std::vector<Str255>& texts,
                         size_t* had) {
  *had = 0;
  return Bulk(RewriteWhole(f,
                           [&](std::vector<uint8_t>& bytes) {
                             *had = ToWholeRecords(bytes, f.record_size);
                             if (*had + texts.size() > kMaxRecords)
                               return false;
                             for (const Str255& t : texts)
                               PushRecord(bytes, f.record_size, t);
                             return true;
                           }),
              BulkResult::kFull);
}

BulkResult AppendRules(FILESOBJECT& files,
                       const std::vector<RULESOBJECT>& rules, size_t* had) {
  *had = 0;
  BulkResult declined = BulkResult::kFull;
  RewriteResult r = RewriteRuleFiles(
      files, [&](std::vector<uint8_t>& texts, std::vector<uint8_t>& kinds) {
        *had = ToWholeRecords(texts, kTransRecordSize);
        if (*had > kinds.size()) {
          declined = BulkResult::kOutOfStep;
          return false;
        }
        kinds.resize(*had);
        if (*had + rules.size() > kMaxRecords) return false;
        for (const RULESOBJECT& rule : rules) {
          const size_t at = texts.size();
          texts.resize(at + kTransRecordSize);
          EncodeRule(rule, texts.data() + at);
          kinds.push_back(rule.KIND);
        }
        return true;
      });
  return Bulk(r, declined);
}

BulkResult PutRecords(DataFile& f,
                      const std::vector<std::pair<int32_t, Str255>>& records,
                      int32_t* past) {
  const size_t size = static_cast<size_t>(f.record_size);
  return Bulk(RewriteWhole(f,
                           [&](std::vector<uint8_t>& bytes) {
                             for (const auto& [n, text] : records) {
                               const size_t at = static_cast<size_t>(n) * size;
                               if (at > bytes.size() - bytes.size() % size) {
                                 *past = n;
                                 return false;
                               }
                               if (bytes.size() < at + size)
                                 bytes.resize(at + size);
                               EncodeRecord(text.data(), text.length(),
                                            f.record_size, bytes.data() + at);
                             }
                             return true;
                           }),
              BulkResult::kPastEnd);
}

}  // namespace quorvin

#include "store/rewrite.h"

#include <algorithm>

namespace quorvin {
namespace {

class ExclusiveLock {
 public:
  explicit ExclusiveLock(RawFile& f) : f_(f) { f_.Lock(); }
  ~ExclusiveLock() { f_.Unlock(); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  RawFile& f_;
};

bool ReadLocked(RawFile& f, std::vector<uint8_t>* bytes) {
  bytes->resize(f.Size());
  size_t got = f.ReadAt(0, bytes->data(), bytes->size());
  if (got != bytes->size()) {
    bytes->clear();
    return false;
  }
  return true;
}

// Writes only from the first byte that changed: a forget near the end, or an
// import that appends, leaves the records before it alone on disk.
bool WriteLocked(RawFile& f, const std::vector<uint8_t>& old_bytes,
                 const std::vector<uint8_t>& new_bytes) {
  auto diff = std::mismatch(old_bytes.begin(), old_bytes.end(),
                            new_bytes.begin(), new_bytes.end());
  size_t from = static_cast<size_t>(diff.second - new_bytes.begin());
  if (from < new_bytes.size() &&
      !f.WriteAt(from, new_bytes.data() + from, new_bytes.size() - from))
    return false;
  if (new_bytes.size() < old_bytes.size() && !f.Truncate(new_bytes.size()))
    return false;
  return true;
}

}  // namespace

bool ReadWhole(DataFile& f, std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (!f.usable()) return false;
  ExclusiveLock lock(*f.file);
  return ReadLocked(*f.file, bytes);
}

bool ReadRuleFiles(FILESOBJECT& files, std::vector<uint8_t>* texts,
                   std::vector<uint8_t>* kinds) {
  texts->clear();
  kinds->clear();
  if (!files.TRANSFILE.usable() || !files.TRANHFILE.usable()) return false;
  ExclusiveLock lock(*files.TRANSFILE.file);
  return ReadLocked(*files.TRANSFILE.file, texts) &&
         ReadLocked(*files.TRANHFILE.file, kinds);
}

RewriteResult RewriteWhole(DataFile& f, const ByteEdit& edit) {
  if (!f.usable()) return RewriteResult::kFailed;
  ExclusiveLock lock(*f.file);
  std::vector<uint8_t> old_bytes;
  if (!ReadLocked(*f.file, &old_bytes)) return RewriteResult::kFailed;
  std::vector<uint8_t> bytes = old_bytes;
  if (!edit(bytes)) return RewriteResult::kDeclined;
  return WriteLocked(*f.file, old_bytes, bytes) ? RewriteResult::kWritten
                                                : RewriteResult::kFailed;
}

RewriteResult RewriteRuleFiles(FILESOBJECT& files, const RuleEdit& edit) {
  DataFile& trans = files.TRANSFILE;
  DataFile& tranh = files.TRANHFILE;
  if (!trans.usable() || !tranh.usable()) return RewriteResult::kFailed;
  ExclusiveLock lock(*trans.file);
  std::vector<uint8_t> old_texts, old_kinds;
  if (!ReadLocked(*trans.file, &old_texts) ||
      !ReadLocked(*tranh.file, &old_kinds))
    return RewriteResult::kFailed;
  std::vector<uint8_t> texts = old_texts, kinds = old_kinds;
  if (!edit(texts, kinds)) return RewriteResult::kDeclined;
  // Kinds first, in the order an append writes a rule's halves.
  return WriteLocked(*tranh.file, old_kinds, kinds) &&
                 WriteLocked(*trans.file, old_texts, texts)
             ? RewriteResult::kWritten
             : RewriteResult::kFailed;
}

}  // namespace quorvin

#include "store/rewrite.h"

#include <algorithm>
#include <cerrno>

namespace quorvin {
namespace {

// A file that is not open says why it could not be opened.
bool Unusable(DataFile& f) {
  if (f.usable()) return false;
  f.write_error = f.open_error != 0 ? f.open_error : EBADF;
  return true;
}

bool ReadLocked(DataFile& f, std::vector<uint8_t>* bytes) {
  bytes->resize(f.file->Size());
  size_t got = f.file->ReadAt(0, bytes->data(), bytes->size());
  if (got != bytes->size()) {
    bytes->clear();
    // The read gives no reason; the file changed size or the device failed.
    f.write_error = EIO;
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
  ++f.writes_tried;
  int why = EIO;
  if ((write && !f.file->WriteAt(from, new_bytes.data() + from,
                                 new_bytes.size() - from, &why)) ||
      (cut && !f.file->Truncate(new_bytes.size(), &why))) {
    f.write_error = why;
    return false;
  }
  f.write_error = 0;
  return true;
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

}  // namespace quorvin

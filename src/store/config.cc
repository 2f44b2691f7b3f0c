#include "store/config.h"

namespace quorvin {

void CONFIG(FileSystem& fs, FILESOBJECT& files) {
  for (DataFileIndex i : kResetOrder)
    Recreate(fs, FileOf(files, i), InfoOf(i).record_size);
  const std::string_view replies[] = {GREETING, SAD, VERYSAD, HAPPY, VERYHAPPY};
  // A later reply that happens to fit must not hide an earlier one that did
  // not: the file's outcome is its first failure.
  DataFile& talk = files.TALKFILE;
  Status first = talk.last_write.value_or(Status());
  for (int16_t k = 0; k < 5; ++k) {
    PUTREC(talk, k, Str255(replies[k]));
    if (first.ok()) first = talk.last_write.value_or(Status());
  }
  talk.last_write = first;
}

bool FirstRun(const FileSystem& fs) {
  for (const DataFileInfo& info : kDataFiles)
    if (fs.Exists(info.name)) return false;
  return true;
}

}  // namespace quorvin

#include "store/config.h"

namespace quorvin {

void CONFIG(FileSystem& fs, FILESOBJECT& files) {
  Recreate(fs, files.BRAINFILE, kBrainRecordSize);
  Recreate(fs, files.TALKFILE, kTalkRecordSize);
  Recreate(fs, files.TRANHFILE, kTranhRecordSize);
  Recreate(fs, files.TRANSFILE, kTransRecordSize);
  const std::string_view replies[] = {GREETING, SAD, VERYSAD, HAPPY, VERYHAPPY};
  // A later reply that happens to fit must not hide an earlier one that did
  // not: the file's outcome is its first failure.
  int first_error = files.TALKFILE.write_error;
  for (int16_t k = 0; k < 5; ++k) {
    PUTREC(files.TALKFILE, k, Str255(replies[k]));
    if (first_error == 0) first_error = files.TALKFILE.write_error;
  }
  files.TALKFILE.write_error = first_error;
}

bool FirstRun(const FileSystem& fs) {
  for (const char* name :
       {"talk32.dat", "brain32.dat", "trans32.dat", "tranh32.dat"})
    if (fs.Exists(name)) return false;
  return true;
}

}  // namespace quorvin

// Binding and opening the four data files as the program does at start.
#ifndef QUORVIN_TESTS_SUPPORT_DATA_FILES_H_
#define QUORVIN_TESTS_SUPPORT_DATA_FILES_H_

#include "store/files.h"

namespace quorvin::testing {

inline void OpenDataFiles(FileSystem& fs, FILESOBJECT& f) {
  BindFile(f.TALKFILE, "talk32.dat");
  BindFile(f.BRAINFILE, "brain32.dat");
  BindFile(f.TRANSFILE, "trans32.dat");
  BindFile(f.TRANHFILE, "tranh32.dat");
  OpenExisting(fs, f.TALKFILE, kTalkRecordSize);
  OpenExisting(fs, f.BRAINFILE, kBrainRecordSize);
  OpenExisting(fs, f.TRANSFILE, kTransRecordSize);
  OpenExisting(fs, f.TRANHFILE, kTranhRecordSize);
}

}  // namespace quorvin::testing

#endif  // QUORVIN_TESTS_SUPPORT_DATA_FILES_H_

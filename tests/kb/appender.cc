// A conversation's appends at full speed, for the forget tests: files
// memories "m<i>" and teaches rules "r<i>" through the store exactly as the
// conversation does (count, then append at the count). Every third one ends
// in "x", for the test to forget.
//
// usage: kb_appender DIR COUNT
#include <cstdlib>
#include <string>

#include "store/files.h"
#include "store/posix_file.h"
#include "store/rules.h"

int main(int argc, char** argv) {
  using namespace quorvin;
  if (argc != 3) return 2;
  PosixFileSystem fs(argv[1]);
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  const int count = std::atoi(argv[2]);
  for (int i = 0; i < count; ++i) {
    const std::string mark = i % 3 == 0 ? "x" : "";
    PUTREC(files.BRAINFILE, LASTREC(files, 2),
           Str255("m" + std::to_string(i) + mark));
    RULESOBJECT rule;
    rule.TEXT.Assign("r" + std::to_string(i) + mark);
    rule.KIND = kRuleKinds[i % 6].kind;
    PUTREC(files, LASTREC(files, 1), rule);
  }
  CloseDataFiles(files);
  return 0;
}

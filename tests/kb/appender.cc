// A conversation's appends at full speed, for the forget tests: files
// memories "m<i>" and teaches rules "r<i>" through the store exactly as the
// conversation does (AppendRecord, AppendRule). Every third one ends
// in "x", for the test to forget. Runs until a file "stop" appears in DIR,
// then writes how many it appended to DIR/appended.
//
// usage: kb_appender DIR
#include <filesystem>
#include <fstream>
#include <string>

#include "store/files.h"
#include "store/posix_file.h"
#include "store/rules.h"

int main(int argc, char** argv) {
  using namespace quorvin;
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  PosixFileSystem fs(dir);
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  int i = 0;
  for (; !std::filesystem::exists(dir + "/stop"); ++i) {
    const std::string mark = i % 3 == 0 ? "x" : "";
    AppendRecord(files.BRAINFILE, Str255("m" + std::to_string(i) + mark));
    RULESOBJECT rule;
    rule.TEXT.Assign("r" + std::to_string(i) + mark);
    rule.KIND = kRuleKinds[i % 6].kind;
    AppendRule(files, rule);
  }
  CloseDataFiles(files);
  std::ofstream(dir + "/appended") << i;
  return 0;
}

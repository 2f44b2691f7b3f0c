/*
 * Connects descriptors 0 and 1 to streams for RunKb and returns its result as the exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "kb/output.h"
#include "kb/tool.h"

int main(int argc, char** argv) {
  // Comes first, before anything can open a descriptor numbered 0 to 2.
  quorvin::kb::OccupyClosedStandardDescriptors();
  std::vector<std::string> args(argv + 1, argv + argc);
  quorvin::kb::DescriptorOutput buffer(1);
  std::ostream out(&buffer);
  quorvin::kb::DescriptorInput input(0, /*owned=*/false);
  std::istream in(&input);
  return quorvin::kb::RunKb(args, in, out, std::cerr);
}

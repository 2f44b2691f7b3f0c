#include <iostream>
#include <string>
#include <vector>

#include "kb/output.h"
#include "kb/tool.h"

int main(int argc, char** argv) {
  quorvin::kb::OccupyClosedStandardDescriptors();
  std::vector<std::string> args(argv + 1, argv + argc);
  quorvin::kb::DescriptorOutput buffer(1);
  std::ostream out(&buffer);
  return quorvin::kb::RunKb(args, std::cin, out, std::cerr);
}

#include <iostream>
#include <string>
#include <vector>

#include "kb/tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return quorvin::kb::RunKb(args, std::cin, std::cout, std::cerr);
}

/*
 * Passes the arguments after the program name to run, with the standard streams.
 */
#include <iostream>

#include "cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::ios::sync_with_stdio(false);
  return orbel::cli::run(args, {std::cin, std::cout, std::cerr});
}

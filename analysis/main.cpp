#include "analysis/cli.h"

#include <exception>
#include <iostream>
#include <new>

int main(int argc, char** argv) {
  // Whatever the reading or the fit could not finish is reported as a refusal (status 2), never
  // as an abort: the memory running out on an input far larger than a measurement, or anything
  // else the standard library throws.
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    return fit::runCli(args, std::cout, std::cerr);
  } catch (const std::bad_alloc&) {
    std::cerr << "nmr-fit: out of memory: the input is far larger than a measurement\n";
  } catch (const std::exception& e) {
    std::cerr << "nmr-fit: cannot go on: " << e.what() << "\n";
  }
  return 2;
}

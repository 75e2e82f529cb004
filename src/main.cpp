// nmr: the operator program. Builds the virtual PC for the chosen display, creates the App and
// hands over to start-up and the menus.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::puts("nmr: not built yet");
  return 0;
}

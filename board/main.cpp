// The door program: the platform and the door layer come up before any of
// the board's own code, then the board's run sequence takes over.
#include <string>
#include <vector>

#include "board/options.h"
#include "zaru/door.h"

int main(int argc, char** argv) {
  // 1. The platform and the kit's exit step, before anything is opened.
  zaru::Init();
  RunBoard(std::vector<std::string>(argv + 1, argv + argc));
}

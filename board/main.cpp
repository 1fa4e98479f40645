// The door program: the platform and the door layer come up before any of
// the board's own code, then the board's run sequence takes over.
#include <string>
#include <vector>

#include "board/options.h"
#include "zaru/door.h"

int main(int argc, char** argv) {
  // Nothing is opened before zaru::Init, which first makes sure of the
  // standard descriptors: a file must never become standard error.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // Before the terminal is taken: a sysop asking for help gets it plainly.
  if (const int status = AnswerProgramOptions(arguments); status >= 0) return status;
  // 1. The platform and the kit's exit step.
  zaru::Init();
  RunBoard(arguments);
}

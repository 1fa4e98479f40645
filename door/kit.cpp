// The kit's program-start state; each service lives in its own door/kit_*.cpp.
#include "door/kit.h"

void ResetKit() {
  ResetStatusLine();
  ResetLanguage();
  ResetSysopKeys();
  ShellWaitText.clear();
  ShellBackText.clear();
}

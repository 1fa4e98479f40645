#include "platform/platform.h"

PlatformSeams& Sys() {
  static PlatformSeams seams;
  return seams;
}

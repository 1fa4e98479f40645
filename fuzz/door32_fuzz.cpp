// DOOR32.SYS through the reader and the record built from it: any bytes
// give a clear refusal or a record within its fields' bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "door/door32.h"
#include "tests/reliability/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Door32Drop drop;
  std::string error;
  if (!ParseDoor32(text, drop, error)) {
    fuzzing::Check(error.rfind("line ", 0) == 0, "a refusal that names no line");
    return 0;
  }
  ExitInfoRecord record;
  BuildDoor32Record(drop, true, record);
  fuzzing::Check(record.TimeLeft() >= 1 && record.TimeLeft() <= kDoor32MostMinutes,
                 "minutes outside 1..1440");
  fuzzing::Check(record.BaudRate() != 0, "a remote caller without a speed");
  fuzzing::Check(record.Byte(ExitInfoRecord::kUserName) <= 35, "a name past its field");
  return 0;
}

// LANGUAGE.RA and a .RAL file through the language load and every text
// number the door asks for. Parts: LANGUAGE.RA, the .RAL file, the text
// numbers to read (two bytes each; the first byte is the caller's language).
// The .RAL file is stored under the name LANGUAGE.RA gives and as the last
// resort ENGLISH.RAL. Separators in LANGUAGE.RA are replaced, so that its
// names stay inside the test directory (an absolute name is the sysop's
// business, not something a fuzzer should open).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/bytes.h"
#include "tests/reliability/fuzz_harness.h"

namespace {

constexpr size_t kRecordSize = 466;
constexpr size_t kDefName = 22;

// A usable file name for the .RAL named in record n, or empty.
std::string RalName(const std::string& languageRa, int n) {
  const size_t at = static_cast<size_t>(n - 1) * kRecordSize;
  if (n < 1 || at + kDefName + 61 > languageRa.size()) return {};
  std::string name =
      GetShortString(reinterpret_cast<const uint8_t*>(languageRa.data()), at + kDefName, 60);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
    return {};
  if (name.find('.') == std::string::npos) name += ".RAL";
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = fuzzing::Parts(data, size, 3);
  std::string languageRa(parts[0]);
  for (char& c : languageRa)
    if (c == '/' || c == '\\' || c == ':') c = '_';
  const std::string_view numbers = parts[2];
  const int language = numbers.empty() ? 1 : static_cast<uint8_t>(numbers[0]);
  fuzzing::ResetAll();
  fuzzing::WriteFileBytes("LANGUAGE.RA", languageRa);
  fuzzing::WriteFileBytes("ENGLISH.RAL", parts[1]);
  for (int n : {language, 1})
    if (const std::string name = RalName(languageRa, n); !name.empty())
      fuzzing::WriteFileBytes(name, parts[1]);
  fuzzing::Run([&] {
    fuzzing::StartRemoteCaller();
    DoorSession.ExitInfo.SetByte(ExitInfoRecord::kLanguageNumber, static_cast<uint8_t>(language));
    LoadLanguage();
    LanguageName();
    LanguageTextPath();
    for (int n : {40, 64, 65, 66, 67, 68, 72, 73, 117, 118, 384, 489, 651, 0, -1, 65535})
      LangText(n);
    for (size_t i = 1; i + 1 < numbers.size() && i < 200; i += 2)
      LangText(static_cast<uint8_t>(numbers[i]) | static_cast<uint8_t>(numbers[i + 1]) << 8);
    // The more prompt and the time texts are written through the pipeline.
    Write(LangText(68));
    CloseLanguage();
    fuzzing::Check(!LanguageFileOpen(), "language file still open after close");
  });
  return 0;
}

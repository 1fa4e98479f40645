// The caller's language: LANGUAGE.RA names the .RAL file of each language;
// the .RAL file holds numbered texts. The file stays open from door start to
// door exit, and each text is read when asked for.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "door/exit.h"
#include "door/kit.h"
#include "door/session.h"
#include "output/device.h"
#include "platform/bytes.h"
#include "platform/os.h"

namespace {

// LANGUAGE.RA: record n - 1 is language n; both record sizes occur.
constexpr long kLanguageRecordSize = 466, kLanguageRecordSizeAlt = 467;
constexpr size_t kLangName = 0, kLangNameCapacity = 20;
constexpr size_t kLangAttribute = 21;
constexpr uint8_t kLangAvailable = 0x01;
constexpr size_t kLangDefName = 22, kLangDefNameCapacity = 60;
constexpr size_t kLangTextPath = 144, kLangTextPathCapacity = 60;
constexpr const char* kLanguageFileName = "LANGUAGE.RA";
constexpr const char* kLastResortFile = "ENGLISH.RAL";
// A colour byte of 0 or 255 means the text has none; a hot-key prompt ends
// in 255.
constexpr uint8_t kHotkeyPromptEnd = 255;
// Longer than any text of the BBS's; keeps a damaged file from making us
// read megabytes for one text.
constexpr long kTextMax = 1024;

struct BuiltIn {
  int number;
  const char* text;
};
// The English texts, for every number the door uses.
constexpr BuiltIn kBuiltInTexts[] = {
    {40, "minutes"},
    {64, "Sorry, daily time limit exceeded -- call back tomorrow."},
    {65, "WARNING -- Time remaining:"},
    {66, "* User Inactivity Timeout, Disconnecting *"},
    {67, "You are about to be disconnected for inactivity!"},
    {68, "YN= Continue? [Yes/no/=]"},
    {72, "Please wait a moment.."},
    {73, "Thanks for waiting."},
    {117, "ON "},
    {118, "OFF"},
    {251, "Sunday"},
    {252, "Monday"},
    {253, "Tuesday"},
    {254, "Wednesday"},
    {255, "Thursday"},
    {256, "Friday"},
    {257, "Saturday"},
    {384, "Jan"},
    {385, "Feb"},
    {386, "Mar"},
    {387, "Apr"},
    {388, "May"},
    {389, "Jun"},
    {390, "Jul"},
    {391, "Aug"},
    {392, "Sep"},
    {393, "Oct"},
    {394, "Nov"},
    {395, "Dec"},
    {477, "DD-MM-YY"},
    {478, "MM-DD-YY"},
    {479, "YY-MM-DD"},
    {480, "DD-Mmm-YY"},
    {489, "Nobody"},
    {651, "Unknown"},
    {652, "Male"},
    {653, "Female"},
};

// The open .RAL file and its table of stored offsets (entry i at i - 1).
DosFile languageFile;
std::vector<uint16_t> entryOffsets;
// The LANGUAGE.RA record of the language loaded; empty when none.
std::vector<uint8_t> languageRecord;

// Where entry i (from 1) starts in the file.
long EntryPosition(size_t i) {
  const uint16_t w = entryOffsets[i - 1];
  return static_cast<long>(w) - (w >> 8);
}

// Opens a .RAL file and reads its table; the file stays open.
bool OpenRalFile(const std::string& path) {
  DosFile f;
  if (!f.Open(path, FileAccess::Read, FileShare::DenyWrite)) return false;
  uint8_t word[2];
  if (f.Read(word, 2) != 2) return false;
  const uint16_t count = GetWord(word, 0);
  std::vector<uint8_t> table(2 * static_cast<size_t>(count));
  if (count > 0 &&
      f.Read(table.data(), static_cast<long>(table.size())) != static_cast<long>(table.size()))
    return false;
  entryOffsets.resize(count);
  for (size_t i = 0; i < count; ++i) entryOffsets[i] = GetWord(table.data(), 2 * i);
  languageFile = std::move(f);
  return true;
}

// A .RAL name from LANGUAGE.RA: a bare name lives in the system directory
// and gets the usual extension when it has none.
std::string RalPath(std::string name) {
  if (name.find('.') == std::string::npos) name += ".RAL";
  if (name.find_first_of("/\\:") != std::string::npos) return name;
  return PathPrefix(DoorSession.SystemDirectory) + name;
}

// The LANGUAGE.RA record of language n; empty when the file has none.
std::vector<uint8_t> ReadLanguageRecord(int n) {
  DosFile f;
  if (n < 1 || !f.Open(PathPrefix(DoorSession.SystemDirectory) + kLanguageFileName,
                       FileAccess::Read, FileShare::DenyWrite))
    return {};
  const long size = f.Size();
  const long recordSize = (size % kLanguageRecordSize != 0 && size % kLanguageRecordSizeAlt == 0)
                              ? kLanguageRecordSizeAlt
                              : kLanguageRecordSize;
  std::vector<uint8_t> record(static_cast<size_t>(recordSize));
  const bool ok = f.ReadAt((n - 1L) * recordSize, record.data(), recordSize) == recordSize;
  f.Close();
  if (!ok) return {};
  return record;
}

// Language n can be used when LANGUAGE.RA has it available and its .RAL
// file opens.
bool OpenLanguage(int n) {
  std::vector<uint8_t> record = ReadLanguageRecord(n);
  if (record.empty() || (record[kLangAttribute] & kLangAvailable) == 0) return false;
  const std::string name = GetShortString(record.data(), kLangDefName, kLangDefNameCapacity);
  if (name.empty() || !OpenRalFile(RalPath(name))) return false;
  languageRecord = std::move(record);
  return true;
}

std::string RecordString(size_t off, size_t capacity) {
  if (languageRecord.empty()) return {};
  return GetShortString(languageRecord.data(), off, capacity);
}

// Text i of the open file; empty when the file has no such text.
std::string FileText(int n) {
  if (!languageFile.IsOpen() || n < 1 || static_cast<size_t>(n) > entryOffsets.size()) return {};
  const size_t i = static_cast<size_t>(n);
  const long start = EntryPosition(i);
  // The last text runs to the end of the file, where the read stops.
  long end = i < entryOffsets.size() ? EntryPosition(i + 1) : start + kTextMax;
  if (end - start > kTextMax) end = start + kTextMax;
  if (start < 0 || end - start < 2) return {};  // the colour byte and at least one character
  std::string bytes(static_cast<size_t>(end - start), '\0');
  const long got = languageFile.ReadAt(start, bytes.data(), end - start);
  if (got < 0) RunTimeFault(kErrDiskRead);
  bytes.resize(static_cast<size_t>(got));
  std::string text = bytes.empty() ? std::string() : bytes.substr(1);
  if (!text.empty() && static_cast<uint8_t>(text.back()) == kHotkeyPromptEnd) text.pop_back();
  return text;
}

}  // namespace

void LoadLanguage() {
  CloseLanguage();
  languageRecord.clear();
  ExitInfoRecord& rec = DoorSession.ExitInfo;
  if (rec.LanguageNumber() == 0) rec.SetByte(ExitInfoRecord::kLanguageNumber, 1);
  const int requested = rec.LanguageNumber();
  if (OpenLanguage(requested) || (requested != 1 && OpenLanguage(1))) return;
  rec.SetByte(ExitInfoRecord::kLanguageNumber, 0);
  if (OpenRalFile(PathPrefix(DoorSession.SystemDirectory) + kLastResortFile)) return;
  // A host without RA files has no language files either: the built-in
  // texts are the expected ones there, not worth a warning on every call.
  if (DoorSession.Door32Session && !DoorSession.ConfigLoaded) return;
  WriteLine(kNoLanguageWarning);
  WriteLog(kNoLanguageWarning);
}

void CloseLanguage() {
  if (languageFile.IsOpen()) languageFile.Close();
  languageFile = DosFile();
  entryOffsets.clear();
}

bool LanguageFileOpen() { return languageFile.IsOpen(); }

std::string LangText(int n) {
  std::string text = FileText(n);
  return text.empty() ? BuiltInText(n) : text;
}

std::string BuiltInText(int n) {
  for (const BuiltIn& b : kBuiltInTexts)
    if (b.number == n) return b.text;
  return {};
}

std::string LanguageName() { return RecordString(kLangName, kLangNameCapacity); }
std::string LanguageTextPath() { return RecordString(kLangTextPath, kLangTextPathCapacity); }

void ResetLanguage() {
  CloseLanguage();
  languageRecord.clear();
}

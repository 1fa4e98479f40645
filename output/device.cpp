// The output device. Every byte of every screen passes here, so the common
// case (an ordinary byte with no code, collector or sequence open, and no
// stop keys or no key waiting) goes by runs: a run is sent to the link in
// one call and shown locally in one pass of the local emulation, which
// gives the same bytes and the same state as taking each byte through all
// the layers. A file display's blocks of such bytes go together while the
// key polls between them could only answer no: one send and one local
// pass for as many blocks as the link stays quiet.
//
// Our choices where the design leaves one: the information codes are
// measured for centring with the information functions themselves, so
// that action codes (and collectors they open) act once, in the real
// pass, and an open code is not disturbed; a Ctrl-F or Ctrl-K last in the
// chunk measures nothing, and an expanded text is not searched again, so
// a text that holds such a byte cannot loop. The line input ignores keys
// typed beyond its 126 characters.
#include "output/device.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cstring>

#include "input/keys.h"
#include "input/link.h"
#include "output/colour_codes.h"
#include "output/display.h"
#include "output/info_codes.h"
#include "output/local_terminal.h"
#include "output/terminal.h"
#include "platform/platform.h"
#include "session/session.h"

namespace {

// The standard output's buffer.
char OutputBuffer[kOutputBufferSize];
size_t OutputLength = 0;

// The link's send buffer is handed to the kernel at the end of a chunk only
// when the last such push is this old: a screen of many write statements
// goes out in a few large sends instead of one per statement. Every wait
// pushes too, and so does a send buffer that fills, so no piece is held
// more than this long while the door runs, nor at all while it waits.
constexpr int64_t kChunkPushEveryMs = 2;
int64_t lastChunkPushMs = 0;

bool ChunkPushDue(int64_t now) {
  return now - lastChunkPushMs >= kChunkPushEveryMs || now < lastChunkPushMs;
}

void PushChunkIfDue() {
  const int64_t now = Sys().clock->SteadyMs();
  if (!ChunkPushDue(now)) return;
  lastChunkPushMs = now;
  LinkFlush();
}

bool Installed() { return DoorSession.OutputInstalled; }

void WriteChunkAs(std::string_view chunk, bool mayChange);

// One chunk and the key poll after it, with one coarse clock reading shared
// by the carrier refreshes, the push rule and the poll's session check.
void WriteAndPoll(std::string_view chunk, bool mayChange) {
  Clock& clock = *Sys().clock;
  clock.HoldCoarse();
  WriteChunkAs(chunk, mayChange);
  // Keys are taken in, hotkeys and session checks run while output flows.
  DoorKeyReady();
  clock.ReleaseCoarse();
}

// Hands the buffered text on: to the door device, or before door start (and
// after door exit) to the plain console, uninterpreted.
void HandOver() {
  // An empty buffer hands over no chunk (a write statement that filled the
  // buffer exactly, or an empty write).
  if (OutputLength == 0) return;
  const std::string_view chunk(OutputBuffer, OutputLength);
  OutputLength = 0;
  if (!Installed()) {
    LocalScreenCatchUp();
    Sys().console->PlainWrite(chunk, TextAttribute);
    return;
  }
  // WriteChunk copies the chunk before anything can write again.
  WriteAndPoll(chunk, true);
}

// Bytes that pass every layer unchanged while nothing is open. A byte that
// leaves the caller's cursor unsure takes the path of single bytes, which
// notes it.
constexpr bool IsPlainRunByte(uint8_t c) {
  return IsPlainTextByte(c) && !IsAvatarLead(c) && !LeavesCallerCursorUnsure(c);
}

// The opposite test by comparisons alone, for one byte or for the lanes of
// a vector of bytes (non-zero where the byte does not pass): below 20h all
// but BS, LF, CR and ESC, from 20h up the backtick and DEL.
// Given and answered by reference: a vector wider than the processor's
// is passed differently by value.
template <typename Byte, typename Lanes>
constexpr void NotPlainRunLanes(const Byte& c, Lanes& lanes) {
  lanes = ((c < 0x20) & (((c == 8) | (c == 10) | (c == 13) | (c == 27)) == 0)) | (c == '`') |
          (c == 127);
}
static_assert([] {
  for (int c = 0; c < 256; ++c) {
    int lanes = 0;
    NotPlainRunLanes(static_cast<uint8_t>(c), lanes);
    if (((lanes & 1) == 0) != IsPlainRunByte(static_cast<uint8_t>(c))) return false;
  }
  return true;
}());

// Sixteen or thirty-two bytes compared at once, in the compiler's vector
// types: sixteen on any processor, thirty-two where an x86-64 one has them.
using Bytes16 = uint8_t __attribute__((vector_size(16)));
using Lanes16 = int8_t __attribute__((vector_size(16)));
using Bytes32 = uint8_t __attribute__((vector_size(32)));
using Lanes32 = int8_t __attribute__((vector_size(32)));
// A display's block at once: one test for all its vectors.
constexpr size_t kBytesAtOnce = 128;

// True when all of p[0..sizeof(Bytes) * vectors) are plain-run bytes.
template <typename Bytes, typename Lanes, size_t vectors>
[[gnu::always_inline]] inline bool AllPlainRunBytes(const uint8_t* p) {
  Lanes any{};
  for (size_t k = 0; k < vectors; ++k) {
    Bytes v;
    std::memcpy(&v, p + k * sizeof v, sizeof v);
    Lanes lanes;
    NotPlainRunLanes(v, lanes);
    any |= lanes;
  }
  uint64_t words[sizeof any / sizeof(uint64_t)];
  std::memcpy(words, &any, sizeof words);
  uint64_t all = 0;
  for (uint64_t w : words) all |= w;
  return all == 0;
}

// The length of the run at p[0..n) of plain-run bytes: a block's worth at
// a time while all of them are, then a vector's, then one at a time.
template <typename Bytes, typename Lanes>
[[gnu::always_inline]] inline size_t PlainRunLengthBy(const uint8_t* p, size_t n) {
  constexpr size_t kVector = sizeof(Bytes);
  size_t i = 0;
  while (i + kBytesAtOnce <= n && AllPlainRunBytes<Bytes, Lanes, kBytesAtOnce / kVector>(p + i))
    i += kBytesAtOnce;
  while (i + kVector <= n && AllPlainRunBytes<Bytes, Lanes, 1>(p + i)) i += kVector;
  while (i < n && IsPlainRunByte(p[i])) ++i;
  return i;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) size_t PlainRunLengthAvx2(const uint8_t* p, size_t n) {
  return PlainRunLengthBy<Bytes32, Lanes32>(p, n);
}

// The processor has 32-byte vectors and the system keeps their registers.
// Asked the first time a long run is scanned: each question to a processor
// costs about 2 us on a virtual machine.
bool HasAvx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0)
    return false;
  unsigned saved = 0, high = 0;
  __asm__("xgetbv" : "=a"(saved), "=d"(high) : "c"(0));
  constexpr unsigned kXmmAndYmm = 6;
  if ((saved & kXmmAndYmm) != kXmmAndYmm) return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0;
}
#endif

size_t PlainRunLength(const uint8_t* p, size_t n) {
#if defined(__x86_64__)
  // A short run gains nothing from the wider vectors: the question waits
  // for a long one (the door start's clear screen is short).
  if (n >= kBytesAtOnce) {
    static const bool avx2 = HasAvx2();
    if (avx2) return PlainRunLengthAvx2(p, n);
  }
#endif
  return PlainRunLengthBy<Bytes16, Lanes16>(p, n);
}

bool IsCentred(std::string_view chunk) {
  return chunk.size() >= 3 && chunk[0] == '`' &&
         UpCaseChar(static_cast<uint8_t>(chunk[1])) == 'C' && chunk[2] == ':';
}

// Characters that the centring takes as part of a backtick code.
bool IsCentringCodeChar(uint8_t c) {
  c = UpCaseChar(c);
  return c != ':' && c != '`' && IsCodeCharacter(c);
}

// Replaces each `lead` and its following byte by `info` of that byte; the
// texts go to the front, as the classic measure put them.
std::string ExpandInfoCodes(std::string rest, char lead, std::string (*info)(uint8_t)) {
  std::string front;
  size_t p;
  while ((p = rest.find(lead)) != std::string::npos) {
    std::string text =
        p + 1 < rest.size() ? info(static_cast<uint8_t>(rest[p + 1])) : std::string();
    rest.erase(p, 2);
    front.insert(0, text);
  }
  return front + rest;
}

// Steps 3.1 and 3.2: the stop keys. False when `c` is discarded.
bool PassesStopKeys() {
  if (StopKeys.empty()) return true;
  if (StopKeys[0] == '\0') return false;
  if (DoorKeyReady()) {
    const uint8_t key = DoorReadKey();
    if (key == 0) {
      DoorReadKey();  // an extended key: both bytes dropped
    } else if (StopKeys.find(static_cast<char>(key)) != std::string::npos) {
      StopKeys.insert(0, 1, '\0');
      DoorUnreadKey(key);  // for the display to read
    }
  }
  return true;  // the character during which the key came is still shown
}

// True when the bytes from `next` on may go as a run: every layer idle and,
// while stop keys are set, no key waiting. The key poll that each byte of
// the run would make is made once for the run; a key that comes while the
// run is sent is seen by the next poll, at most a chunk later, and the
// display drops what is still queued when it takes the key. A file
// display's blocks follow one another with nothing written between them:
// there the poll after one block serves as the poll before the next,
// unless a key waits or something was written since.
bool RunMayStart(uint8_t next) {
  if (!IsPlainRunByte(next) || !AvatarLayerIdle() || !InterpreterIdle()) return false;
  if (StopKeys.empty()) return true;
  if (StopKeys[0] == '\0' || ((!InDisplay || KeyPollDue()) && DoorKeyReady())) return false;
  // The poll may have run a hotkey that wrote: the layers are asked again.
  return AvatarLayerIdle() && InterpreterIdle();
}

// Steps 3.1 to 3.6 for one character.
void OutputChar(uint8_t c) {
  LocalScreenCatchUp();  // the layers read the attribute and the cursor
  if (!PassesStopKeys()) return;
  const std::string r = AvatarLayer(c);
  std::string t;
  for (char ch : r) t += InterpretChar(static_cast<uint8_t>(ch));
  SendAndShow(t);
}

}  // namespace

void OutPut(std::string_view text) {
  while (!text.empty()) {
    const size_t n = std::min(text.size(), kOutputBufferSize - OutputLength);
    std::memcpy(OutputBuffer + OutputLength, text.data(), n);
    OutputLength += n;
    text.remove_prefix(n);
    if (OutputLength == kOutputBufferSize) HandOver();
  }
}

void OutPut(char c) { OutPut(std::string_view(&c, 1)); }

void OutFlush() { HandOver(); }

std::string SafeText(std::string_view callerText) {
  std::string s;
  s.reserve(callerText.size());
  for (char c : callerText) {
    const auto u = static_cast<uint8_t>(c);
    if (c == '`')
      s += "``";
    else if (u < 32 || u == 127)
      s += kSafeSubstitute;
    else
      s += c;
  }
  return s;
}

void InstallDoorOutput() { DoorSession.OutputInstalled = true; }
void RestoreConsoleOutput() { DoorSession.OutputInstalled = false; }

int CentredColumn(std::string_view chunk) {
  std::string s(chunk);
  // 1. The backtick codes go, "`C:" with them.
  size_t p;
  while ((p = s.find('`')) != std::string::npos) {
    s.erase(p, 1);
    while (p < s.size() && IsCentringCodeChar(static_cast<uint8_t>(s[p]))) s.erase(p, 1);
    if (p < s.size() && s[p] == ':') s.erase(p, 1);
  }
  // 2.-3. Information codes count with their texts.
  s = ExpandInfoCodes(std::move(s), 6, UserInfo);
  s = ExpandInfoCodes(std::move(s), 11, SystemInfo);
  // 4. Up to the first line feed, then up to the first carriage return.
  if ((p = s.find('\n')) != std::string::npos) s.resize(p);
  if ((p = s.find('\r')) != std::string::npos) s.resize(p);
  // 5.
  if (s.size() > kScreenColumns) return 1;
  return 41 - static_cast<int>(s.size() / 2);
}

// True when a glyph of the control range written by itself may have its
// cell blanked first: an ANSI or AVATAR caller whose cursor can be settled
// after it, outside any sequence, not inserting.
bool MayBlankGlyphCell(std::string_view bytes) {
  return bytes.size() == 1 && LeavesCallerCursorUnsure(static_cast<uint8_t>(bytes[0])) &&
         CallerMode() != GraphicsMode::Plain && CursorColumn() < kScreenColumns &&
         !AnsiParserState.InEscape && AvatarLayerIdle() && !AvatarInsertMode;
}

void SendAndShow(std::string_view bytes) {
  // A terminal that draws nothing for the glyph (a host's plain CP437 to
  // UTF-8 table gives U+001E for 1Eh) leaves its cell as it was: a space
  // and a backspace first blank it, and a terminal that draws the glyph
  // draws it over the space. The local screen draws the glyph alone.
  if (MayBlankGlyphCell(bytes)) LinkSendString(" \b");
  LinkSendString(bytes);
  bool settle = false;
  for (char ch : bytes) {
    if (LeavesCallerCursorUnsure(static_cast<uint8_t>(ch))) {
      CallerCursorUnsure = true;
      // In the last column the local cursor wraps where a terminal's waits:
      // the next move is absolute instead.
      settle = CursorColumn() < kScreenColumns;
    }
    LocalTerminal(static_cast<uint8_t>(ch));
  }
  // Such a terminal would put what follows the glyph a column left.
  if (settle && !AnsiParserState.InEscape && AvatarLayerIdle()) SettleCallerCursor();
}

void WriteChunk(std::string_view chunk) { WriteChunkAs(chunk, true); }

void WriteSteadyText(std::string_view text) {
  if (OutputLength != 0 || text.size() > kOutputBufferSize || !Installed()) {
    Write(text);
    return;
  }
  if (!text.empty()) WriteAndPoll(text, false);
}

size_t WriteSteadyBlocks(std::string_view text, size_t blockSize) {
  if (!Installed() || OutputLength != 0 || !AvatarLayerIdle() || !InterpreterIdle() ||
      (!StopKeys.empty() && StopKeys[0] == '\0'))
    return 0;
  Clock& clock = *Sys().clock;
  clock.HoldCoarse();
  // Under one clock reading nothing the polls look at can change, but for
  // the link's pushes, which the link counts.
  size_t quiet = std::min(text.size(), KeyPollsIdleFor());
  // A push due after the first block comes after it, and so does the look
  // that follows a push.
  if (ChunkPushDue(clock.SteadyMs())) quiet = std::min(quiet, blockSize);
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  // Whole blocks of plain-run bytes, and the last block of `text` as it is.
  const size_t run = PlainRunLength(p, quiet);
  const size_t n = run == text.size() ? run : run - run % blockSize;
  if (n > 0) {
    LinkSendQuiet(text.substr(0, n));
    LocalTerminalRunUnseen(p, n);
    // The last block's own push and poll.
    PushChunkIfDue();
    DoorKeyReady();
  }
  clock.ReleaseCoarse();
  return n;
}

namespace {

void WriteChunkAs(std::string_view chunk, bool mayChange) {
  // 1. A private copy (HandOver has already emptied the buffer, so nested
  // writes fill a fresh one), unless the bytes stay put. A chunk of the
  // buffer's size stays on the stack.
  char local[kOutputBufferSize];
  std::string heap;
  std::string_view copy = chunk;
  if (mayChange && chunk.size() <= sizeof local) {
    std::memcpy(local, chunk.data(), chunk.size());
    copy = std::string_view(local, chunk.size());
  } else if (mayChange) {
    heap.assign(chunk);
    copy = heap;
  }
  // 2. Centring.
  if (IsCentred(copy)) MoveCursor(CentredColumn(copy), CursorRow());
  // 3. Every character through the layers.
  const size_t n = copy.size();
  size_t i = 0;
  while (i < n) {
    if (RunMayStart(static_cast<uint8_t>(copy[i]))) {
      const size_t j = i + PlainRunLength(reinterpret_cast<const uint8_t*>(copy.data()) + i, n - i);
      if (j > i) {
        LinkSendString(copy.substr(i, j - i));
        const auto* run = reinterpret_cast<const uint8_t*>(copy.data()) + i;
        if (InDisplay)
          LocalTerminalRunUnseen(run, j - i);
        else
          LocalTerminalRun(run, j - i);
        i = j;
        continue;
      }
    }
    OutputChar(static_cast<uint8_t>(copy[i]));
    ++i;
  }
  PushChunkIfDue();
}

}  // namespace

void ResetOutput() {
  StopKeys.clear();
  lastChunkPushMs = 0;
  OutputLength = 0;
  TextAttribute = 7;
  SentAttribute = 7;
  CallerCursorUnsure = false;
}

// Telnet (RFC 854, 855, 857, 858): what a telnet link takes out of the input
// and puts into the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251;
constexpr uint8_t kSb = 250, kSe = 240;
constexpr uint8_t kOptBinary = 0, kOptEcho = 1, kOptSuppressGoAhead = 3;
// RFC 855 sets no length for a subnegotiation, but real ones (window size,
// terminal type, environment) are far shorter: one longer than this was
// never ended, and what follows it is the caller's data again.
constexpr size_t kTelnetSubMax = 512;

struct TelnetState {
  enum class Mode { Data, Cr, Iac, Option, Sub, SubIac };
  // An option's state on one side (RFC 1143): off, on, or asked for by us
  // and not yet answered. We only ask for options at the start, and never
  // to switch one off, so the RFC's WANTNO and its queue are not needed.
  enum class Option : uint8_t { No, Yes, WantYes };
  Mode mode = Mode::Data;
  uint8_t command = 0;   // WILL/WONT/DO/DONT awaiting its option
  size_t subLength = 0;  // bytes of the subnegotiation being skipped
  // Options on our side (we WILL) and on the peer's side (it DOES).
  Option ours[256] = {};
  Option theirs[256] = {};
  // Options we agree to on each side; everything else is refused.
  bool oursAllowed[256] = {};
  bool theirsAllowed[256] = {};
};
// Sets up a connection the door accepted itself (character mode with echo):
// returns the negotiation to send.
std::string TelnetStartOwnConnection(TelnetState& t);
// Sets up an inherited connection: the host already agreed echo, go-ahead
// suppression and binary with the caller, so their acknowledgements are
// taken without an answer.
void TelnetStartInherited(TelnetState& t);
// Takes the telnet commands out of `in`: the data bytes are appended to
// `data`, the answers to negotiations to `reply`.
void TelnetDecode(TelnetState& t, std::string_view in, std::string& data, std::string& reply);
// Appends `byte` as it goes on the wire (0xFF doubled).
void TelnetEncode(uint8_t byte, std::string& out);

// Telnet (RFC 854 with option negotiation, RFC 855; echo, RFC 857; go-ahead
// suppression, RFC 858): commands taken out of the received bytes, CR LF and
// CR NUL read as one CR, 0xFF sent doubled. Negotiation keeps each option's
// state on both sides as RFC 1143 does, so two parties never loop.
#include "platform/telnet.h"

namespace {

void Negotiation(std::string& out, uint8_t command, uint8_t option) {
  out += static_cast<char>(kIac);
  out += static_cast<char>(command);
  out += static_cast<char>(option);
}

// Answers one WILL/WONT/DO/DONT from the peer as RFC 1143 (section 7)
// says: an option we allow is agreed, any other refused; a request for the
// state already in force, or the answer to our own request, gets no reply.
// A refused option stays off, so each repeated request for it is refused
// again, and no more: what a flood of requests can make us send is bounded
// by the link reading no input while its send buffer is full.
void Negotiate(TelnetState& t, uint8_t command, uint8_t option, std::string& reply) {
  using Q = TelnetState::Option;
  const bool aboutUs = command == kDo || command == kDont;
  const bool enable = command == kDo || command == kWill;
  Q& q = aboutUs ? t.ours[option] : t.theirs[option];
  const bool allowed = aboutUs ? t.oursAllowed[option] : t.theirsAllowed[option];
  const uint8_t yes = aboutUs ? kWill : kDo, no = aboutUs ? kWont : kDont;
  switch (q) {
    case Q::No:
      if (!enable) break;
      if (allowed) q = Q::Yes;
      Negotiation(reply, allowed ? yes : no, option);
      break;
    case Q::Yes:
      if (enable) break;
      q = Q::No;
      Negotiation(reply, no, option);
      break;
    case Q::WantYes:  // the answer to our request: agreed or refused
      q = enable ? Q::Yes : Q::No;
      break;
  }
}

}  // namespace

std::string TelnetStartOwnConnection(TelnetState& t) {
  t = TelnetState{};
  // Character at a time, echoed by us: we echo and suppress go-ahead, and
  // ask the caller to suppress go-ahead too.
  t.oursAllowed[kOptEcho] = t.oursAllowed[kOptSuppressGoAhead] = true;
  t.theirsAllowed[kOptSuppressGoAhead] = true;
  t.ours[kOptEcho] = t.ours[kOptSuppressGoAhead] = TelnetState::Option::WantYes;
  t.theirs[kOptSuppressGoAhead] = TelnetState::Option::WantYes;
  std::string out;
  Negotiation(out, kWill, kOptEcho);
  Negotiation(out, kWill, kOptSuppressGoAhead);
  Negotiation(out, kDo, kOptSuppressGoAhead);
  return out;
}

void TelnetStartInherited(TelnetState& t) {
  t = TelnetState{};
  using Q = TelnetState::Option;
  for (uint8_t o : {kOptBinary, kOptEcho, kOptSuppressGoAhead})
    t.oursAllowed[o] = true, t.ours[o] = Q::Yes;
  for (uint8_t o : {kOptBinary, kOptSuppressGoAhead})
    t.theirsAllowed[o] = true, t.theirs[o] = Q::Yes;
}

void TelnetDecode(TelnetState& t, std::string_view in, std::string& data, std::string& reply) {
  using Mode = TelnetState::Mode;
  for (char ch : in) {
    const auto b = static_cast<uint8_t>(ch);
    if ((t.mode == Mode::Sub || t.mode == Mode::SubIac) && ++t.subLength > kTelnetSubMax)
      t.mode = Mode::Data;  // the sub's bytes so far are dropped
    switch (t.mode) {
      case Mode::Cr:
        t.mode = Mode::Data;
        if (b == '\n' || b == 0) break;  // CR LF and CR NUL are one CR
        [[fallthrough]];
      case Mode::Data:
        if (b == kIac)
          t.mode = Mode::Iac;
        else if (b == '\r')
          data += ch, t.mode = Mode::Cr;
        else
          data += ch;
        break;
      case Mode::Iac:
        if (b == kIac) {
          data += ch;  // IAC IAC is a data byte 255
          t.mode = Mode::Data;
        } else if (b >= kWill && b <= kDont) {
          t.command = b;
          t.mode = Mode::Option;
        } else if (b == kSb) {
          t.mode = Mode::Sub;
          t.subLength = 0;
        } else {
          t.mode = Mode::Data;  // NOP, AYT, GA, ...: nothing to do
        }
        break;
      case Mode::Option:
        Negotiate(t, t.command, b, reply);
        t.mode = Mode::Data;
        break;
      case Mode::Sub:  // subnegotiations of options we never agreed: skipped
        if (b == kIac) t.mode = Mode::SubIac;
        break;
      case Mode::SubIac:
        t.mode = b == kSe ? Mode::Data : Mode::Sub;
        break;
    }
  }
}

void TelnetEncode(uint8_t byte, std::string& out) {
  out += static_cast<char>(byte);
  if (byte == kIac) out += static_cast<char>(kIac);
}

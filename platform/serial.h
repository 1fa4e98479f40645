// The serial driver: the operations of a FOSSIL driver (FSC-0015) over
// whatever the caller is connected through (serial device, socket, telnet,
// stdio). Sends are buffered and pushed out by Flush and before waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Status word bits, as function 03h reports them.
constexpr uint16_t kStatusCarrier = 0x0080;
constexpr uint16_t kStatusDataReady = 0x0100;
constexpr uint16_t kStatusRoomToSend = 0x2000;
constexpr uint16_t kStatusOutputEmpty = 0x4000;
// The answer of a successful initialisation (function 04h).
constexpr uint16_t kFossilSignature = 0x1954;

class SerialDriver {
 public:
  virtual ~SerialDriver() = default;
  // Function 04h: returns kFossilSignature when the port can be used;
  // otherwise Error() says why.
  virtual uint16_t Init(int port) = 0;
  // Function 05h: releases the port without hanging up.
  virtual void Deinit() = 0;
  // Function 03h.
  virtual uint16_t Status() = 0;
  // Function 01h: transmit (queued in the send buffer).
  virtual void Send(uint8_t byte) = 0;
  // Function 01h for each of n bytes, in one call: the same bytes and the
  // same effects as n Sends.
  virtual void SendBytes(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) Send(p[i]);
  }
  // Function 02h: one received byte; only called when data is ready.
  virtual uint8_t Receive() = 0;
  // Function 06h: lowering DTR hangs up.
  virtual void SetDtr(bool raise) = 0;
  // Function 09h: drops everything not yet sent.
  virtual void PurgeOutput() = 0;
  // Function 1Ah: break on or off.
  virtual void Break(bool on) = 0;
  // Pushes the send buffer towards the peer without waiting.
  virtual void Flush() = 0;
  // Bytes sent and not yet on the wire (the driver's and, as last seen, the
  // system's), for how long a wait for them may take.
  virtual size_t OutputQueued() const { return 0; }
  // Descriptor that becomes readable when a byte arrives; -1 when none.
  virtual int InputFd() const { return -1; }
  // True when a Status now is known to say what the last one did about
  // the carrier (there), input (none) and room to send (some), without
  // doing anything: the key poll that runs after every chunk of output
  // then has nothing to do. False whenever that is not known.
  virtual bool Quiet() { return false; }
  // While Quiet: how many bytes SendBytes may take from now with Quiet
  // still true after them (nothing pushed towards the peer, so nothing new
  // looked at); 0 when that is not known.
  virtual size_t QuietFor() { return 0; }
  // True when the caller's hang-up makes InputFd readable (a socket, a
  // pipe): a wait on it needs no timer to notice the carrier's loss.
  virtual bool HangUpWakesWait() const { return false; }
  // Why the last Init failed.
  virtual std::string Error() const { return {}; }
  // The caller's descriptor as DOOR32.SYS names it (-1: none), for the
  // DOORLINK forms that take it from there.
  virtual void SetDoor32Handle(int /*fd*/) {}
  // Rows of the caller's terminal when the link is one that knows; else 0.
  virtual int TerminalRows() const { return 0; }
  // Where the sysop leaves the caller's charset to the terminal
  // (<prefix>_UTF8=auto): asks the caller's terminal, once a link, whether
  // it draws UTF-8, and speaks what it answered both ways. Waits at most
  // waitMs for the answer; what the caller types meanwhile stays input.
  virtual void AskCharset(int /*waitMs*/) {}
};

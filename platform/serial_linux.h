// The serial driver on Linux: a serial device, an inherited socket (raw or
// telnet), standard input and output, or a telnet listener.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/serial.h"
#include "platform/telnet.h"

// The serial driver on Linux. Init chooses the link by DOORLINK: unset, the
// serial device /dev/ttyS<port>; "stdio"; "socket:N" (raw bytes); "telnet:N";
// "socket:door32" and "telnet:door32" (N from DOOR32.SYS line 2); a device
// path; "listen:ADDR:PORT" (the first telnet caller there).
class LinuxSerialDriver : public SerialDriver {
 public:
  enum class Kind { None, Tty, Stream, Listen };
  ~LinuxSerialDriver() override;
  uint16_t Init(int port) override;
  void Deinit() override;
  uint16_t Status() override;
  void Send(uint8_t byte) override;
  void SendBytes(const uint8_t* p, size_t n) override;
  uint8_t Receive() override;
  void SetDtr(bool raise) override;
  void PurgeOutput() override;
  void Break(bool on) override;
  void Flush() override;
  int InputFd() const override { return open_ ? inFd_ : -1; }
  std::string Error() const override { return error_; }
  void SetDoor32Handle(int fd) override { door32Handle_ = fd; }
  int TerminalRows() const override;

 private:
  bool Refuse(const std::string& why);
  bool Open(const char* doorlink, int port);
  bool OpenDevice(const std::string& path);
  bool OpenDescriptor(const std::string& value, bool telnet);
  bool OpenStdio();
  bool OpenListen(const std::string& value);
  void PumpInput();
  void TakeIn(const char* bytes, size_t n);
  bool Connected();
  size_t KernelQueued() const;
  void WriteSome(int waitMs);
  void LoseCarrier();
  void Forget();

  Kind kind_ = Kind::None;
  std::string link_;  // the DOORLINK value in use
  bool open_ = false;
  int inFd_ = -1, outFd_ = -1;
  bool inSocket_ = false, outSocket_ = false;
  bool telnet_ = false;
  bool gone_ = false;  // the peer hung up, or we did
  bool hasModemLines_ = false;
  bool termiosSaved_ = false;
  termios savedTermios_{};
  TelnetState telnetState_;
  std::string recv_;  // received data bytes not yet taken
  size_t recvPos_ = 0;
  std::string send_;  // bytes queued for the wire
  bool sentSinceStatus_ = false;
  bool carrierCache_ = false;
  bool waitingForOutput_ = false;
  size_t kernelQueueCache_ = 0;
  int64_t lastCheckMs_ = 0;
  std::string error_;
  int door32Handle_ = -1;  // DOOR32.SYS line 2; kept over Forget
};

// The RemoteAccess files the kit reads besides the caller's record: the
// sizes of CONFIG.RA and MODEM.RA as read, and the offsets of the fields
// used in them and in USERON.BBS. Public, for a tool that writes such files.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kConfigImageSize = 6331;
constexpr size_t kModemImageSize = 1159;

// CONFIG.RA offsets the door reads.
namespace ConfigRa {
constexpr size_t kVersion = 0;
constexpr size_t kTextPath = 812;
constexpr size_t kMsgBasePath = 995;
constexpr size_t kSysPath = 1056;
constexpr size_t kLogFileName = 1410;
constexpr size_t kDirectWrite = 1475;
constexpr size_t kSnowCheck = 1476;
constexpr size_t kAllowFileShells = 1496;
constexpr size_t kStatFore = 1524, kStatBack = 1525;
constexpr size_t kWindFore = 1528, kWindBack = 1529;
constexpr size_t kMultiLine = 1538;
constexpr size_t kLogStyle = 1547;
// Command of the sysop key Alt-Fn, n = 1..10 (String[60]).
constexpr size_t FKey(int n) { return 1491 + 61 * static_cast<size_t>(n); }
constexpr size_t kSemPath = 3027;
// Below this version word the system is too old for us.
constexpr uint16_t kLowestVersion = 0x0200;
}  // namespace ConfigRa

// MODEM.RA offsets the door reads.
namespace ModemRa {
constexpr size_t kSendBreak = 10;
constexpr size_t kErrorFreeString = 843;
}  // namespace ModemRa

// UserOn.BBS: one 214-byte record per node; only these fields are used.
namespace UserOnBbs {
constexpr size_t kRecordSize = 214;
constexpr size_t kName = 0;  // String[35]
constexpr size_t kNameCapacity = 35;
constexpr size_t kHandle = 36;  // String[35]
constexpr size_t kLine = 72;    // node number of the line
constexpr size_t kCity = 75;    // String[25]
}  // namespace UserOnBbs

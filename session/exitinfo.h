// The caller's EXITINFO.BBS record: 2363 raw bytes, read and changed in
// place at the field offsets; never rebuilt from fields, so every byte the
// door does not know goes back to the BBS unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bytes.h"

struct ExitInfoRecord {
  static constexpr size_t kSize = 2363;

  // Field offsets.
  static constexpr size_t kBaudRate = 0;
  static constexpr size_t kTotalSystemCalls = 2;
  static constexpr size_t kLastCallerName = 6;
  static constexpr size_t kUserName = 241;
  static constexpr size_t kUserLocation = 277;
  static constexpr size_t kAddress1 = 354, kAddress2 = 405, kAddress3 = 456;
  static constexpr size_t kUserHandle = 507;
  static constexpr size_t kComment = 543;
  static constexpr size_t kDataPhone = 628, kVoicePhone = 644;
  static constexpr size_t kLastTime = 660, kLastDate = 666;
  static constexpr size_t kAttribute = 675, kAttribute2 = 676;
  static constexpr size_t kFlags = 677;  // four bytes, sets A..D
  static constexpr size_t kCredit = 681;
  static constexpr size_t kMsgsPosted = 689;
  static constexpr size_t kSecurityLevel = 691;
  static constexpr size_t kLastRead = 693;
  static constexpr size_t kNoCalls = 697;
  static constexpr size_t kUploads = 701, kDownloads = 705;
  static constexpr size_t kUploadsK = 709, kDownloadsK = 713;
  static constexpr size_t kTimeUsed = 721;
  static constexpr size_t kScreenLength = 723;
  static constexpr size_t kGroup = 726;
  static constexpr size_t kFirstDate = 1128, kBirthDate = 1137, kSubDate = 1146;
  static constexpr size_t kLanguageNumber = 1156;
  static constexpr size_t kDateFormat = 1157;
  static constexpr size_t kForwardTo = 1158;
  static constexpr size_t kMsgArea = 1194, kFileArea = 1196;
  static constexpr size_t kDefaultProtocol = 1198;
  static constexpr size_t kFileGroup = 1199;
  static constexpr size_t kSex = 1202;
  static constexpr size_t kMsgGroup = 1207;
  static constexpr size_t kEventStatus = 1257, kEventTime = 1258, kEventErrorlevel = 1264;
  static constexpr size_t kTimeLeft = 1293;
  static constexpr size_t kUserRecord = 1299;
  static constexpr size_t kNumberPages = 1303;
  static constexpr size_t kDownloadLimit = 1305;
  static constexpr size_t kExitTime = 1307;
  static constexpr size_t kWantsChat = 1317;
  static constexpr size_t kErrorFreeConnect = 1971;
  static constexpr size_t kSnMark = 1972;
  static constexpr size_t kEmsiMark = 1973;
  static constexpr size_t kEmsiText1 = 2097, kEmsiText2 = 2138;
  static constexpr size_t kStatusPage = 2263;
  static constexpr size_t kRipCaller = 2276;

  std::array<uint8_t, kSize> bytes{};

  // Raw typed access at an offset.
  uint8_t Byte(size_t off) const { return bytes[off]; }
  void SetByte(size_t off, uint8_t v) { bytes[off] = v; }
  uint16_t Word(size_t off) const { return GetWord(bytes.data(), off); }
  void SetWord(size_t off, uint16_t v) { ::SetWord(bytes.data(), off, v); }
  int16_t SignedWord(size_t off) const { return GetSignedWord(bytes.data(), off); }
  int32_t Long(size_t off) const { return GetLong(bytes.data(), off); }
  // A short string with the given capacity (length byte clamped to it and
  // to the record's end).
  std::string String(size_t off, size_t capacity) const {
    if (off + 1 + capacity > kSize) capacity = kSize - off - 1;
    return GetShortString(bytes.data(), off, capacity);
  }
  // Writes only the length byte and the characters; the rest of the field
  // stays as it was, since it is opaque to us.
  void SetString(size_t off, size_t capacity, std::string_view text) {
    const size_t len = text.size() < capacity ? text.size() : capacity;
    bytes[off] = static_cast<uint8_t>(len);
    for (size_t i = 0; i < len; ++i) bytes[off + 1 + i] = static_cast<uint8_t>(text[i]);
  }

  // Named fields.
  uint16_t BaudRate() const { return Word(kBaudRate); }
  std::string UserName() const { return String(kUserName, 35); }
  std::string UserHandle() const { return String(kUserHandle, 35); }
  std::string UserLocation() const { return String(kUserLocation, 25); }
  std::string LastCallerName() const { return String(kLastCallerName, 35); }
  uint16_t SecurityLevel() const { return Word(kSecurityLevel); }
  void SetSecurityLevel(uint16_t v) { SetWord(kSecurityLevel, v); }
  int16_t TimeUsed() const { return SignedWord(kTimeUsed); }
  void SetTimeUsed(int16_t v) { SetWord(kTimeUsed, static_cast<uint16_t>(v)); }
  uint16_t TimeLeft() const { return Word(kTimeLeft); }
  void SetTimeLeft(uint16_t v) { SetWord(kTimeLeft, v); }
  uint16_t ScreenLength() const { return Word(kScreenLength); }
  uint8_t LanguageNumber() const { return Byte(kLanguageNumber); }
  uint8_t DateFormat() const { return Byte(kDateFormat); }
  uint8_t WantsChat() const { return Byte(kWantsChat); }
  uint8_t SnMark() const { return Byte(kSnMark); }
  uint8_t EmsiMark() const { return Byte(kEmsiMark); }
  uint8_t StatusPage() const { return Byte(kStatusPage); }
  void SetStatusPage(uint8_t v) { SetByte(kStatusPage, v); }
  uint8_t RipCaller() const { return Byte(kRipCaller); }
  // ExitTime is a string [5], "HH:MM".
  void SetExitTime(std::string_view hhmm) { SetString(kExitTime, 5, hhmm); }
};

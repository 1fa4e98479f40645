// The request store: up to 11 requests, each with up to 11 replies, kept
// in BELVANO.DAT in the door's directory as 555-byte records, oldest first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/history.h"

constexpr int kBoardRows = 11;      // requests on the board
constexpr int kRepliesPerRow = 11;  // replies per request
constexpr size_t kNameCapacity = 26;
constexpr size_t kTextCapacity = 43;  // a request or a reply

// A short string as stored: a length byte, then N character bytes.
template <size_t N>
struct StoredString {
  uint8_t Length;
  uint8_t Text[N];
};

// One record of the request file.
struct RequestRecord {
  StoredString<kNameCapacity> Name;                     // offset 0
  StoredString<kTextCapacity> Request;                  // offset 27
  StoredString<kTextCapacity> Replies[kRepliesPerRow];  // offset 71 + 44 * (i - 1)
};
constexpr size_t kRequestRecordSize = 555;
static_assert(sizeof(RequestRecord) == kRequestRecordSize);
static_assert(offsetof(RequestRecord, Request) == 27);
static_assert(offsetof(RequestRecord, Replies) == 71);

// The board in memory. Rows and replies count from 1; index 0 is unused so
// that the row numbers read as they do on the screen.
struct RequestTableRecord {
  int16_t Count = 0;                                 // rows 1..Count in use
  std::array<int16_t, kBoardRows + 1> ReplyCount{};  // replies of each row
  std::array<std::string, kBoardRows + 1> Name;      // who made the request
  std::array<std::string, kBoardRows + 1> Request;   // the request text
  std::array<std::array<std::string, kRepliesPerRow + 1>, kBoardRows + 1> Replies;  // oldest first
};
extern RequestTableRecord RequestTable;

// The request file's name, beside the door; and the lock file every node
// and the sysop tool take while they save.
constexpr std::string_view kRequestFileName = "BELVANO.DAT";
constexpr std::string_view kRequestLockName = "BELVANO.LCK";
constexpr std::string_view kRequestNewName = "BELVANO.NEW";
// What repair, remove and clear keep of the file they change, and what a
// door's save keeps of a file it could not load whole.
constexpr std::string_view kRequestBackupName = "BELVANO.BAK";

// Opens (or creates) the request file and fills the RequestTable.
void LoadBoard(std::string_view doorDirectory);
// Row 1 goes, rows 2..11 move up (only when Count is 11).
void DropOldestRequest();
// The request is the new last row (only when Count < 11).
void AppendRequest(std::string_view name, std::string_view text);
// Row k's oldest reply goes (only when ReplyCount[k] is 11).
void DropOldestReply(int k);
// The reply is row k's new last reply (only when ReplyCount[k] < 11).
void AppendReply(int k, std::string_view text);
// Writes what this caller added since the last save to the request file,
// taking in what other nodes saved meanwhile; the file is replaced
// atomically. A failure is a fault (the normal end).
void SaveBoard();
// What a save at once made of the entry just accepted.
enum class EntrySave {
  Kept,     // it is on the stored board
  Pending,  // the save failed; the entry waits for the next save
  Lost,     // a reply whose request has left the stored board: it is not
            // kept, and the table is the stored board again
};
// The same at once, for an entry just accepted: a failure is shown on the
// menu's row and in the log, and the door goes on; what was not saved is
// tried again by the next save. A reply the save could not keep, because
// another node or the sysop took its request off, is said there too.
EntrySave SaveAtOnce();

// The record for row k of a table, and a table from a file's bytes (whole
// records only; `complete` tells whether the bytes ended on a record's end).
RequestRecord RecordOfRow(const RequestTableRecord& table, int k);
void TakeRecord(RequestTableRecord& table, const RequestRecord& record);
std::string BoardFileBytes(const RequestTableRecord& table);
RequestTableRecord TableFromBytes(std::string_view bytes, bool* complete = nullptr);

// Runs `change` on the stored board under the nodes' lock and saves the
// result (for the sysop tool), keeping the file as it was under
// `backupName` when one is given; false with `error` set when it cannot.
// Every file it makes gets the owner and mode of the one it replaces (or
// of the directory), or it refuses.
// `change` gets the table and the file's bytes as they were read, and may
// fill `history` with what it did: those lines are added to the history
// under the same lock once the file is replaced. When the change leaves
// the stored bytes as they were, nothing is written (`changed` false). A history
// that cannot be written leaves the change made and says so in `error`.
using BoardChange = void (*)(RequestTableRecord& table, const std::string& stored, void* context);
bool ChangeStoredBoard(std::string_view doorDirectory, BoardChange change, void* context,
                       std::string& error, std::string_view backupName = {},
                       const std::vector<HistoryEntry>* history = nullptr, bool* changed = nullptr);

// Program-start state again (tests).
void ResetStore();

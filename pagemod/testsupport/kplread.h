// A reader of printer byte streams, written from the byte syntax alone and apart
// from the encoder (the tests' reader, and klprint's account of the port file):
// job-language lines, text commands (GS, parameters, name, group letter), counted
// data consumed exactly, compact segments between their enter and leave, form feeds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kplread {

enum class Kind {
  KjlLine,   // text: the line without its LF (a start line keeps ESC 0x01)
  Command,   // a text command: params, name (lower-case part, with '{'), group
  Compact,   // a compact command: numeric params, name from the code table
  FormFeed,  // 0x0C
  Text,      // character bytes outside commands (only when the reader is asked for text)
  Raw,       // a run the caller named as raw printer data (a pass-through's bytes)
};

struct Item {
  Kind kind;
  size_t offset;                    // of its first byte
  std::string text;                 // KjlLine: the line; Command: the bytes after GS ("0;0.12muE")
  std::vector<std::string> params;  // Command: as written; Compact: decimal values
  std::string name;                 // Command: e.g. "mu", "ec{"; Compact: e.g. "mvpG"
  char group = 0;                   // Command: E, F, G, I, M, O or P
  std::string data;                 // counted data after a '{' command; Text, Raw: the bytes
};

struct Result {
  std::vector<Item> items;
  bool ok = false;
  size_t consumed = 0;  // bytes read when the reader stopped
  std::string error;    // why it stopped early
  // Compact segments entered and left.
  int compactEnters = 0;
  int compactLeaves = 0;
  std::vector<std::string> codeTable;  // names in code order 1..15, once sent
};

// Reads the whole stream. ok is true only when every byte was read as one of the
// items and no compact segment is left open.
// With text, a run of other bytes is one Text item (data: the bytes) instead of a
// stray byte; '@' then opens a job-language line only as "@KJL ".
// Each run of raw (offset, length), in offset order, is one Raw item where an item
// may start; one that starts inside an item or a compact segment stops the reader.
using Span = std::pair<size_t, size_t>;
Result Read(const std::string& bytes, bool text = false, const std::vector<Span>& raw = {});
// The same, handing each item to visit in order instead of keeping it (result.items
// stays empty), so that a long stream is read in little memory.
using Visit = std::function<void(const Item&)>;
Result Read(std::string_view bytes, bool text, const std::vector<Span>& raw, const Visit& visit);

// Helpers over a result.
std::vector<std::string> KjlLines(const Result& r);
// The text commands' spellings ("0;0.12muE"), in order.
std::vector<std::string> Commands(const Result& r);
size_t Count(const Result& r, Kind kind);
size_t CountCommand(const Result& r, const std::string& nameAndGroup);  // e.g. "rhE"

}  // namespace kplread

// The wire between the KBAPI stand-in and the simulated printer: one request and
// one reply per TCP connection on 127.0.0.1, each a 24-byte big-endian header
// followed by its bytes.
//
//   request: "KBQ1", op, kind, 0, 0, request id, channel type, name length,
//            payload length, then the printer name and the payload
//   reply:   "KBR1", op, 0, status (int16), request id, 0, 0, payload length,
//            then the payload
//
// Status 0 answers the request; KbStatusBusy says the printer is busy and
// KbStatusNoChannel that it has no such channel. Header-only and import-free.
#pragma once

#include <cstdint>

namespace kbwire {

constexpr uint32_t kHeaderSize = 24;
// Larger requests and replies are refused by both sides.
constexpr uint32_t kMaxPayload = 65536;
constexpr uint32_t kMaxName = 260;

enum Op : uint8_t {
  kOpDeviceId = 1,     // the IEEE 1284 device ID text
  kOpChannels = 2,     // the channel records, 8 bytes each (little-endian, as KBAPI gives them)
  kOpStatus = 3,       // the status reply of the channel type
  kOpSend = 4,         // bytes for the printer on the channel type (reply: what it answers to them)
  kOpReceive = 5,      // what else the printer has to say on the channel type (empty: nothing)
};

enum Status : int16_t {
  kStatusOk = 0,
  kStatusBusy = -17,
  kStatusNoChannel = -3,
};

struct Header {
  char magic[4];
  uint8_t op = 0;
  uint8_t kind = 0;
  int16_t status = 0;
  uint32_t requestId = 0;
  uint32_t channelType = 0;
  uint32_t nameLength = 0;
  uint32_t payloadLength = 0;
};

inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline void Encode(const Header& h, uint8_t out[kHeaderSize]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(h.magic[i]);
  out[4] = h.op;
  out[5] = h.kind;
  out[6] = static_cast<uint8_t>(static_cast<uint16_t>(h.status) >> 8);
  out[7] = static_cast<uint8_t>(static_cast<uint16_t>(h.status));
  PutU32(out + 8, h.requestId);
  PutU32(out + 12, h.channelType);
  PutU32(out + 16, h.nameLength);
  PutU32(out + 20, h.payloadLength);
}

// False when the magic is not the expected one.
inline bool Decode(const uint8_t in[kHeaderSize], const char* magic, Header* h) {
  for (int i = 0; i < 4; ++i) {
    if (in[i] != static_cast<uint8_t>(magic[i])) return false;
    h->magic[i] = magic[i];
  }
  h->op = in[4];
  h->kind = in[5];
  h->status = static_cast<int16_t>(static_cast<uint16_t>(in[6] << 8 | in[7]));
  h->requestId = GetU32(in + 8);
  h->channelType = GetU32(in + 12);
  h->nameLength = GetU32(in + 16);
  h->payloadLength = GetU32(in + 20);
  return true;
}

inline constexpr char kRequestMagic[] = "KBQ1";
inline constexpr char kReplyMagic[] = "KBR1";

}  // namespace kbwire

// What the host playback tests share: an output procedure that keeps the raw bands
// (pixels and drawn rectangle) and the band-mode sections (checked for their length
// and byte sum, written from the section framing alone), and a playback context on a
// test band for the renderers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "hostband.h"

namespace hosttest {

struct RawBand {
  uint32_t band = 0;
  std::vector<uint32_t> pixels;
  IMMDBandRect rect{};
};

struct Section {
  uint32_t band = 0;
  std::vector<uint8_t> bytes;  // the record bytes, the byte sum taken off
  uint8_t op() const { return bytes.empty() ? 0 : bytes[0]; }
  uint32_t Be32(size_t at) const {
    return static_cast<uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
  }
  uint32_t Be16(size_t at) const { return static_cast<uint32_t>(bytes[at]) << 8 | bytes[at + 1]; }
};

struct Capture {
  std::vector<RawBand> raw;
  std::vector<Section> sections;
  std::string error;  // the first framing fault
  bool open = false;
  uint32_t announced = 0;
  Section current;

  void Fault(const std::string& what) {
    if (error.empty()) error = what;
  }
  static DWORD Proc(DWORD code, DWORD band, const BYTE* data, DWORD length, void* user, void* extra) {
    auto* c = static_cast<Capture*>(user);
    switch (code) {
      case IMMD_OUT_BAND: {
        RawBand r;
        r.band = band & 0xFFFF;
        r.pixels.resize(length / 4);
        if (data) std::memcpy(r.pixels.data(), data, r.pixels.size() * 4);
        if (extra) r.rect = *static_cast<const IMMDBandRect*>(extra);
        c->raw.push_back(std::move(r));
        break;
      }
      case IMMD_OUT_BEGIN:
        if (c->open) c->Fault("a section begins inside a section");
        c->open = true;
        c->announced = length;
        c->current = {};
        c->current.band = band & 0xFFFF;
        break;
      case IMMD_OUT_DATA:
      case IMMD_OUT_END:
        if (!c->open) c->Fault("data outside a section");
        if (length > IMMD_STREAM_BYTES) c->Fault("a chunk longer than the stream buffer");
        if (data) c->current.bytes.insert(c->current.bytes.end(), data, data + length);
        if (code == IMMD_OUT_END) c->Close();
        break;
      default:
        c->Fault("unknown output code");
    }
    return 0;
  }
  void Close() {
    open = false;
    std::vector<uint8_t>& b = current.bytes;
    if (b.size() != announced) return Fault("section length differs from its announcement");
    if (b.size() < 4) return Fault("section without its byte sum");
    const size_t n = b.size() - 4;
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += b[i];
    const uint32_t sent = static_cast<uint32_t>(b[n]) << 24 | b[n + 1] << 16 | b[n + 2] << 8 | b[n + 3];
    if (sum != sent) return Fault("byte sum differs");
    b.resize(n);
    sections.push_back(std::move(current));
  }
  std::vector<uint8_t> Opcodes() const {
    std::vector<uint8_t> ops;
    for (const Section& s : sections) ops.push_back(s.op());
    return ops;
  }
};

// A band of w x h pixels with its playback context at the starting values.
struct TestBand {
  IMMDHostBand* band;
  IMMDPlaybackContext* c;
  TestBand(LONG w, LONG h) : band(immd::HostBandCreate(w, h)), c(band->context) {
    immd::BeginBandPlayback(c, band);
  }
  ~TestBand() { immd::HostBandFree(band); }
  TestBand(const TestBand&) = delete;
  TestBand& operator=(const TestBand&) = delete;
  uint32_t At(LONG x, LONG y) const { return band->pixels[static_cast<size_t>(y) * band->stride + x]; }
  void Set(LONG x, LONG y, uint32_t v) { band->pixels[static_cast<size_t>(y) * band->stride + x] = v; }
};

}  // namespace hosttest

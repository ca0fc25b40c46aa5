/*
 * Fills the raw scaler's phase-detection output buffers with synthetic data. For both scalers it
 * reads the enable bit, address and length from the registers, asks for the memory and writes
 * whole records, zeroing the tail. The return value is the number of buffers filled, at most four.
 */
#include "isp/raw_scaler_pdaf.h"

#include <cstring>

namespace isp {

namespace {

// Alternates in runs of three: indices 0 to 2 give 2000, 3 to 5 give 3500.
uint16_t Texture(uint64_t k) { return static_cast<uint16_t>(2000 + 1500 * ((k / 3) % 2)); }

// Copies bytewise, so the target need not be aligned.
void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

unsigned RawScalerPdafJob(std::function<uint32_t(uint64_t)> const& reg, PioDma::Memory const& memory,
                          RsclPhase const& phase) {
  if (!memory) return 0;
  unsigned written = 0;
  for (unsigned s = 0; s < 2; ++s) {
    // FPC: whole records, the tail zero; with the scaler's AFE output on,
    // the records carry no phase pixel (the AFE data hold the intensities).
    bool const withAfe = reg(kRsclAfeDma[s]) & 1;
    if (reg(kRsclFpcDma[s]) & 1) {
      uint32_t const at = reg(kRsclFpcDma[s] + 0x10), bytes = reg(kRsclFpcDma[s] + 0x14) & 0x3FFFFFF;
      if (uint8_t* out = bytes ? memory(at, bytes) : nullptr) {
        uint16_t const p1 = static_cast<uint16_t>(256u << 3), p2 = static_cast<uint16_t>(2048u << 4 | 15u);
        uint64_t const size = withAfe ? 6 : 8, n = bytes / size;
        for (uint64_t k = 0; k < n; ++k) {
          // The phase callback gets the position across the buffer from 0 to 1. A single record
          // uses 0, which avoids dividing by zero.
          int32_t const d = phase ? phase(s, n > 1 ? static_cast<double>(k) / static_cast<double>(n - 1) : 0.0) : 0;
          // The phase field holds 13 signed bits.
          int32_t const held = d < -4096 ? -4096 : d > 4095 ? 4095 : d;
          // The phase sits in the upper 13 bits, so -5 becomes 0xFFD8.
          uint16_t const p0 = static_cast<uint16_t>(static_cast<uint32_t>(held) << 3);
          uint8_t* e = out + size * k;
          Put16(e, p0), Put16(e + 2, p1), Put16(e + 4, p2);
          if (!withAfe) Put16(e + 6, Texture(k));
        }
        // With 20 bytes and 8-byte records, two records are written and the last 4 bytes cleared.
        std::memset(out + size * n, 0, bytes - size * n);
        ++written;
      }
    }
    // AFE: pairs of the texture.
    if (reg(kRsclAfeDma[s]) & 1) {
      uint32_t const at = reg(kRsclAfeDma[s] + 0x10), bytes = reg(kRsclAfeDma[s] + 0x14) & 0x3FFFFFF;
      if (uint8_t* out = bytes ? memory(at, bytes) : nullptr) {
        uint64_t const n = bytes / 4;
        for (uint64_t k = 0; k < n; ++k) {
          // Sixteen times the FPC intensity; the largest value, 56000, still fits 16 bits.
          uint16_t const v = static_cast<uint16_t>(16 * Texture(k));
          Put16(out + 4 * k, v), Put16(out + 4 * k + 2, v);
        }
        std::memset(out + 4 * n, 0, bytes - 4 * n);
        ++written;
      }
    }
  }
  return written;
}

}  // namespace isp

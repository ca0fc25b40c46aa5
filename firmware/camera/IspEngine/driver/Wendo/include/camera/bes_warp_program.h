// The warp core's program: it takes a warp command from its input FIFO
// (the stream the scaler driver's command buffers hold) and, on each row
// request of the warp engine, writes one row of grid points (source
// coordinates, pixels x 16) to its output port. Plain four-corner
// mappings, per-band perspective mappings (points with w), radial
// lens-distortion correction from a 256-entry table, and per-point offsets.
// Integer arithmetic only, as the core runs it; built for the host as well,
// where the model and the tests drive it through the two callbacks.
#pragma once

#include <cstdint>

class CBesWarpProgram {
 public:
  static constexpr uint32_t kMaxRecords = 73;
  static constexpr uint32_t kFlagW = 1, kFlagRadial = 2, kFlagTable = 4, kFlagOffsets = 8;
  // Error flags of the two error interrupts (16 and 17).
  static constexpr uint32_t kError16 = 4, kError17 = 8;

  using Fifo = uint32_t (*)(void* context);                  // the next word of the stream
  using Output = void (*)(void* context, int32_t x, int32_t y);  // one grid point
  CBesWarpProgram(Fifo fifo, Output output, void* context) : fifo(fifo), output(output), context(context) {}

  // Interrupt 14: receive a command. A point list longer than the core's
  // 73 records raises error 16 (the core would overrun its stack).
  void Command();
  // Interrupt 15: one row of A + 1 points.
  void Row();
  // Interrupts 16 and 17: report and stop.
  void Error(unsigned interrupt);
  uint32_t ErrorFlags() const { return errorFlags; }
  bool Halted() const { return halted; }

  // The radial step on one point (pixels x 16), as the row uses it.
  void Radial(int32_t& x, int32_t& y) const;

  uint32_t flags = 0, a = 0, t = 0, c = 0, d = 0, e = 0, f = 0;
  int32_t centreX = 0, centreY = 0;
  uint8_t xScale = 8, yScale = 8, radiusShift = 0, tableShift = 0;
  int16_t table[256] = {};
  uint32_t inverseC = 0, inverseD = 0;
  uint16_t rowCounter = 0, rowInBand = 0;
  uint32_t records = 0;

 private:
  struct sPoint {
    int32_t v[3];
  };
  struct sRecord {
    sPoint upper, lower;
  };
  uint32_t Next() { return fifo(context); }
  void ReadLower(sRecord& r);
  static int32_t Interpolate(int32_t upper0, int32_t lower0, int32_t upper1, int32_t lower1, uint32_t u, uint32_t v);

  Fifo fifo;
  Output output;
  void* context;
  sRecord list[kMaxRecords + 1] = {};
  uint32_t errorFlags = 0;
  bool halted = false;
};

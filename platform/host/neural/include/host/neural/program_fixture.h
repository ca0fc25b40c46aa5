// Network programs as the host places them in shared memory: a description
// of the program (generic buffers, TDs, operations, procedures) laid out
// as one block at a window address, with the load record that points at
// its sections. P1() is the reference program the tests and the runner
// load; tests break one field of the laid-out block at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "durlo/cmd.h"

namespace host::neural {

struct FixtureBuffer {
  uint32_t bufIdx, type, size;
};
struct FixtureTd {
  uint32_t taskId;     // in the header
  uint32_t len;        // bytes, at least 28
  uint32_t nextSize;   // words of the next TD minus 1, as the host wrote it
  uint32_t nextPointer;
  uint32_t activeNe;   // written to register word 8 by the TD's body
  uint32_t ene;        // the header's engine mask
  // The body also has the model's test engine fill `fillLength` bytes of
  // the buffer at BAR `fillBar` with `fillByte` (0: nothing).
  uint32_t fillLength = 0, fillBar = 0, fillByte = 0;
};
struct FixtureBar {
  uint32_t barIndex, bufIdx;
};
struct FixtureOperation {
  uint32_t type;
  uint16_t tdStart, tdEnd;
  std::vector<FixtureBar> bars;
};
struct FixtureProcedure {
  uint32_t type, nbrOfEventMask, refOff, operationIndex;
  uint32_t size;  // of the record, at least 4 + refOff + 12 for type 0
};

struct ProgramFixture {
  std::vector<FixtureBuffer> generic;
  uint32_t tdBufIdx = 1, kernelBufIdx = 2;
  bool kernel = true;
  std::vector<FixtureTd> tds;
  std::vector<FixtureOperation> operations;
  std::vector<FixtureProcedure> procedures;
  // P1: one operation of two TDs; the last one fills the first 16 bytes of
  // the output buffer (BAR 2, buffer 11) with 0x5A through the model's test
  // engine.
  static ProgramFixture P1();
};

// Where each section sits in the block (offsets from the block's start).
struct ProgramImage {
  uint32_t base = 0;  // the window address of block[0]
  std::vector<uint8_t> block;
  sCDurloCmdProgramLoad load{};
  uint32_t generic = 0, td = 0, tdProp = 0, operation = 0, procedure = 0, kernel = 0;
  // Generic buffers are placed after the block, in the same window, each
  // on a 4 KiB boundary, up to bufferEnd.
  uint32_t bufferBase = 0, bufferEnd = 0;

  uint32_t Word(uint32_t offset) const {
    uint32_t v;
    memcpy(&v, block.data() + offset, 4);
    return v;
  }
  void SetWord(uint32_t offset, uint32_t v) { memcpy(block.data() + offset, &v, 4); }
  // Grows the block over the generic buffers, so that the memory it backs
  // holds a call's buffers too.
  ProgramImage& HoldBuffers() {
    block.resize(bufferEnd - base);
    return *this;
  }
  uint32_t TdWord(uint32_t tdOffset, uint32_t word) const { return Word(td + tdOffset + 4 * word); }
};

ProgramImage LayOut(ProgramFixture const& f, uint32_t base);

// A call of procedure `procedure` with one buffer per generic buffer of the
// image (same index and size), placed from the image's buffer base.
sCDurloCmdProcedureCall CallFor(ProgramImage const& image, uint32_t procedure);

}  // namespace host::neural

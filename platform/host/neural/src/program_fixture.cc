#include "host/neural/program_fixture.h"

#include <algorithm>

namespace host::neural {
namespace {

uint32_t Align(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

void Put(std::vector<uint8_t>& b, uint32_t offset, uint32_t v) {
  if (b.size() < offset + 4) b.resize(offset + 4);
  memcpy(b.data() + offset, &v, 4);
}


}  // namespace

ProgramFixture ProgramFixture::P1() {
  ProgramFixture f;
  f.generic = {{10, 0, 4096}, {11, 1, 4096}, {12, 2, 256}};
  // TD0 names its successor correctly; the load patches the rest.
  f.tds = {{0, 64, 15, 64, 1, 3}, {1, 64, 0, 0, 1, 3, 16, 2, 0x5A}};
  f.operations = {{0, 0, 1, {{0, 1}, {1, 10}, {2, 11}}}};
  f.procedures = {{0, 1, 16, 0, 32}};
  return f;
}

ProgramImage LayOut(ProgramFixture const& f, uint32_t base) {
  ProgramImage im;
  im.base = base;
  std::vector<uint8_t>& b = im.block;
  uint32_t at = Align(sizeof(sCDurloCmdProgramLoad), 64);

  // The generic section: version, auxCount, then the buffer list at 520.
  im.generic = at;
  const uint32_t genericSize = 520 + 40 * uint32_t(f.generic.size());
  at = Align(at + genericSize, 64);
  // The TD section: the TDs back to back.
  im.td = at;
  uint32_t tdSize = 0;
  for (auto const& t : f.tds) tdSize += t.len;
  at = Align(at + tdSize, 64);
  im.tdProp = at;
  const uint32_t tdPropSize = 4 + 48 * uint32_t(f.tds.size());
  at = Align(at + tdPropSize, 64);
  im.operation = at;
  const uint32_t operationSize = 4 + 80 * uint32_t(f.operations.size());
  at = Align(at + operationSize, 64);
  im.procedure = at;
  uint32_t procedureSize = 4 + 8 * uint32_t(f.procedures.size());
  uint32_t recordAt = Align(procedureSize, 16);
  for (auto const& p : f.procedures) recordAt += Align(p.size, 16);
  procedureSize = recordAt;
  at = Align(at + procedureSize, 64);
  im.kernel = at;
  const uint32_t kernelSize = 256;
  at = Align(at + kernelSize, 64);
  b.assign(at, 0);
  im.bufferBase = base + Align(at, 4096);

  Put(b, im.generic + 0, 1);
  Put(b, im.generic + 516, uint32_t(f.generic.size()));
  uint32_t address = im.bufferBase;
  for (size_t i = 0; i < f.generic.size(); ++i) {
    auto d = DurloDescriptor(f.generic[i].bufIdx, f.generic[i].type, address, f.generic[i].size);
    memcpy(b.data() + im.generic + 520 + 40 * i, &d, sizeof(d));
    address += Align(f.generic[i].size, 4096);
  }
  im.bufferEnd = address;

  uint32_t offset = 0;
  Put(b, im.tdProp, uint32_t(f.tds.size()));
  for (size_t k = 0; k < f.tds.size(); ++k) {
    auto const& t = f.tds[k];
    const uint32_t td = im.td + offset;
    Put(b, td + 0, t.taskId & 0xFFFF);
    Put(b, td + 4, (t.nextSize & 0xFF) << 16);
    Put(b, td + 20, t.nextPointer);
    Put(b, td + 24, (t.ene & 0xFF) << 16);
    // The body writes the active-engine field of register word 8.
    if (t.len >= 36) {
      Put(b, td + 28, (8u << 2) | (0u << 26));
      Put(b, td + 32, (t.activeNe & 3) << 19);
    }
    if (t.fillLength != 0 && t.len >= 56) {
      // Four words from the test engine's op word: fill, BAR, length, byte.
      Put(b, td + 36, uint32_t(0x2FFF00 / 4) << 2 | 3u << 26);
      Put(b, td + 40, 2);
      Put(b, td + 44, t.fillBar);
      Put(b, td + 48, t.fillLength);
      Put(b, td + 52, t.fillByte);
    }
    const uint32_t prop = im.tdProp + 4 + 48 * uint32_t(k);
    Put(b, prop + 0, t.taskId);
    Put(b, prop + 4, offset);
    Put(b, prop + 8, t.len);
    offset += t.len;
  }

  Put(b, im.operation, uint32_t(f.operations.size()));
  for (size_t i = 0; i < f.operations.size(); ++i) {
    auto const& op = f.operations[i];
    const uint32_t o = im.operation + 4 + 80 * uint32_t(i);
    Put(b, o, op.type);
    Put(b, o + 4, op.tdStart);
    Put(b, o + 8, op.tdEnd);
    Put(b, o + 12, uint32_t(op.bars.size()));
    for (size_t k = 0; k < op.bars.size() && k < 8; ++k) {
      Put(b, o + 16 + 8 * uint32_t(k), op.bars[k].barIndex);
      Put(b, o + 20 + 8 * uint32_t(k), op.bars[k].bufIdx);
    }
  }

  Put(b, im.procedure, uint32_t(f.procedures.size()));
  recordAt = Align(4 + 8 * uint32_t(f.procedures.size()), 16);
  for (size_t i = 0; i < f.procedures.size(); ++i) {
    auto const& p = f.procedures[i];
    Put(b, im.procedure + 4 + 8 * uint32_t(i), recordAt);
    Put(b, im.procedure + 8 + 8 * uint32_t(i), p.size);
    const uint32_t r = im.procedure + recordAt;
    Put(b, r + 4, p.type);
    Put(b, r + 8, p.nbrOfEventMask);
    Put(b, r + 16, p.refOff);
    if (4 + p.refOff + 12 <= p.size) Put(b, r + 4 + p.refOff + 8, p.operationIndex);
    recordAt += Align(p.size, 16);
  }

  auto& l = im.load;
  l.hdr.id = CDURLO_CMD_LOAD_PROGRAM;
  l.genericSection = DurloDescriptor(0, 0, base + im.generic, genericSize);
  if (f.kernel) l.kernelSection = DurloDescriptor(f.kernelBufIdx, 0, base + im.kernel, kernelSize);
  l.tdSection = DurloDescriptor(f.tdBufIdx, 0, base + im.td, tdSize);
  l.tdPropSection = DurloDescriptor(0, 0, base + im.tdProp, tdPropSize);
  l.operationSection = DurloDescriptor(0, 0, base + im.operation, operationSize);
  l.procedureSection = DurloDescriptor(0, 0, base + im.procedure, procedureSize);
  memcpy(b.data(), &l, sizeof(l));
  return im;
}

sCDurloCmdProcedureCall CallFor(ProgramImage const& image, uint32_t procedure) {
  sCDurloCmdProcedureCall c{};
  c.hdr.id = CDURLO_CMD_PROCEDURE_CALL;
  c.procedureId = procedure;
  c.priority = 2;
  // The block may have been broken on purpose: read only what it holds.
  const uint64_t room = (image.block.size() - (image.generic + 520)) / 40;
  const uint64_t n = std::min<uint64_t>({image.Word(image.generic + 516), room, kCDurloMaxCallBuffers});
  c.nbfOfbuffers = uint32_t(n);
  for (uint32_t i = 0; i < n; ++i) {
    memcpy(&c.buffers[i], image.block.data() + image.generic + 520 + 40 * i, sizeof(c.buffers[i]));
  }
  return c;
}

}  // namespace host::neural

// The fixed register preset of the current engine generation and the
// feature-extraction kernels of both input blocks B.
#include "pde/regs_update_impl.h"

namespace {

using pde::RegView;

// The default 32-phase 4-tap interpolation table, 12 fraction bits.
constexpr int16_t kPhaseTable[32][4] = {
    {0, 4096, 0, 0},          {-87, 4074, 113, -4},     {-136, 4036, 207, -12},   {-178, 3982, 314, -22},
    {-196, 3948, 372, -28},   {-241, 3825, 563, -50},   {-264, 3725, 703, -67},   {-281, 3613, 851, -86},
    {-293, 3489, 1007, -106}, {-301, 3354, 1169, -127}, {-303, 3211, 1337, -148}, {-302, 3059, 1509, -169},
    {-300, 2980, 1596, -180}, {-289, 2735, 1861, -211}, {-278, 2565, 2038, -230}, {-264, 2392, 2216, -248},
    {-248, 2216, 2392, -264}, {-230, 2038, 2565, -278}, {-211, 1861, 2735, -289}, {-190, 1684, 2900, -297},
    {-180, 1596, 2980, -300}, {-148, 1337, 3211, -303}, {-127, 1169, 3354, -301}, {-106, 1007, 3489, -293},
    {-86, 851, 3613, -281},   {-67, 703, 3725, -264},   {-50, 563, 3825, -241},   {-35, 433, 3911, -213},
    {-28, 372, 3948, -196},   {-12, 207, 4036, -136},   {-4, 113, 4074, -87},     {0, 34, 4094, -31},
};

// Segment-table records {breakpoint, word 1, word 2} of input block B.
struct SegmentRecord {
  // The breakpoint is limited to 22 bits when written; the other two are whole words. Breakpoints
  // rise within each run, and the closing entry InputBlockB adds after a run lies higher still.
  uint32_t breakpoint, word1, word2;
};
constexpr SegmentRecord kRun1[8] = {{0x90000, 0x01880C52, 0x31},    {0xA0000, 0x02CD0D1E, 0x9B},
                                    {0xB0000, 0x02D50D1A, 0x1A2},   {0xC0000, 0x02F00D10, 0x3B4},
                                    {0xD0000, 0x031C0CFC, 0x7A0},   {0xE0000, 0x03580CE0, 0x1230},
                                    {0x100000, 0x03A60CB0, 0x3A10}, {0x140000, 0x03FB0C75, 0x78F9}};
constexpr SegmentRecord kRun2[8] = {{0x110000, 0x1294506A, 0x51ED}, {0x140000, 0x12A05040, 0x5A10},
                                    {0x180000, 0x12B85010, 0x6230}, {0x1C0000, 0x12D04FE0, 0x6A50},
                                    {0x200000, 0x12E84FB0, 0x7270}, {0x260000, 0x13004F80, 0x7A90},
                                    {0x2C0000, 0x13184F50, 0x82B0}, {0x340000, 0x13304F20, 0x8AD0}};
constexpr SegmentRecord kRun3[8] = {{0xA0000, 0x01CB0BEC, 0xCD},    {0xB0000, 0x01E00BE0, 0x180},
                                    {0xC0000, 0x02000BD0, 0x300},   {0xD0000, 0x02300BC0, 0x600},
                                    {0xE0000, 0x02700BA8, 0xC00},   {0x100000, 0x02C00B90, 0x1800},
                                    {0x120000, 0x03200B70, 0x2800}, {0x140000, 0x03900B50, 0x3C00}};

// Eight records of 12 bytes fill 0x60 bytes, so a run at 0x050 ends at 0x0B0, exactly where its
// closing entry starts. The array reference makes the compiler reject a run of another length.
void WriteRun(RegView& r, uint32_t at, SegmentRecord const (&run)[8]) {
  for (uint32_t i = 0; i < 8; ++i) {
    r.SetBits(at + 12 * i, 0, 22, run[i].breakpoint);
    r.SetWord(at + 12 * i + 4, run[i].word1);
    r.SetWord(at + 12 * i + 8, run[i].word2);
  }
}

void InputBlockA(RegView& r, uint32_t a) {
  r.SetBits(a + 0x000, 29, 3, 1);
  r.SetBits(a + 0x000, 0, 1, 1);
  r.SetBits(a + 0x00C, 0, 11, 639);
  r.SetBits(a + 0x00C, 11, 11, 479);
  r.SetBits(a + 0x010, 0, 12, 1023);
  r.SetBits(a + 0x010, 12, 12, 767);
  r.SetBits(a + 0x014, 0, 30, 0x3FFD9697);
  r.SetBits(a + 0x018, 0, 30, 0x3FFD9697);
  r.SetBits(a + 0x01C, 0, 18, 0x14000);
  r.SetBits(a + 0x020, 0, 18, 0x14000);
  r.SetBits(a + 0x024, 11, 11, 479);
  r.SetBits(a + 0x024, 0, 11, 0);
  r.SetBits(a + 0x028, 0, 10, 0);
  r.SetWord(a + 0x02C, 0x01010000);
  r.SetWord(a + 0x030, 0x01010000);
  for (uint32_t off : {0x034u, 0x038u, 0x03Cu, 0x044u, 0x048u, 0x04Cu}) r.SetWord(a + off, 0);
  // Only the low 16 bits are cleared here and at 0x050, unlike the whole words in the loop above.
  r.SetBits(a + 0x040, 0, 16, 0);
  r.SetBits(a + 0x050, 0, 16, 0);
  r.SetWord(a + 0x054, 0x01010004);
  // The table is stored by tap, not by phase: four arrays of 32 words, 0x80 bytes apart. The inner
  // taps need 14 bits because 4096, which is 1.0, doesn't fit 13 signed bits; the outer ones go no
  // lower than -303 and fit 11. Phase 0 passes the second sample through unchanged.
  for (uint32_t i = 0; i < 32; ++i) {
    r.SetBits(a + 0x060 + 4 * i, 0, 11, kPhaseTable[i][0]);
    r.SetBits(a + 0x0E0 + 4 * i, 0, 14, kPhaseTable[i][1]);
    r.SetBits(a + 0x160 + 4 * i, 0, 14, kPhaseTable[i][2]);
    r.SetBits(a + 0x1E0 + 4 * i, 0, 11, kPhaseTable[i][3]);
  }
}

// The two calls differ only in inputField: 0x107 and 0x307 are one bit apart, which lands in bit
// 17 of the first register.
void InputBlockB(RegView& r, uint32_t b, uint32_t inputField) {
  r.SetBits(b + 0x000, 20, 12, 0x3FE);
  r.SetBits(b + 0x000, 8, 10, inputField);
  r.SetBits(b + 0x000, 0, 3, 2);
  r.SetBits(b + 0x004, 16, 16, 0);
  r.SetBits(b + 0x004, 0, 14, 0x99);
  r.SetWord(b + 0x008, 0x83FF21FF);
  r.SetWord(b + 0x00C, 0x83FF21FF);
  r.SetBits(b + 0x010, 0, 25, 0x1FF81FF);
  r.SetBits(b + 0x01C, 0, 25, 0x1FF81FF);
  r.SetBits(b + 0x014, 0, 25, 0x1FF4BFF);
  r.SetBits(b + 0x018, 16, 7, 0x23);
  r.SetBits(b + 0x018, 8, 7, 0x1E);
  r.SetBits(b + 0x018, 0, 7, 0x10);
  r.SetWord(b + 0x020, 0x07FF07FF);
  r.SetWord(b + 0x024, 0x0101000B);
  r.SetWord(b + 0x028, 0x07FF0000);
  r.SetWord(b + 0x02C, 0x07FF0000);
  r.SetWord(b + 0x048, 0xFF4);
  r.SetWord(b + 0x04C, 0);
  WriteRun(r, b + 0x050, kRun1);
  // Ninth entry of the run, with a narrower second word. Each run and its closing entry take 0x70
  // bytes, which places the next runs at 0x0C0 and 0x130.
  r.SetBits(b + 0x0B0, 0, 22, 0x2E0000);
  r.SetBits(b + 0x0B4, 0, 15, 0x6228);
  r.SetWord(b + 0x0B8, 0x741A);
  r.SetWord(b + 0x0BC, 0);
  WriteRun(r, b + 0x0C0, kRun2);
  r.SetBits(b + 0x120, 0, 22, 0x390001);
  r.SetBits(b + 0x124, 0, 15, 0x51A6);
  r.SetWord(b + 0x128, 0x8F2);
  r.SetWord(b + 0x12C, 0);
  WriteRun(r, b + 0x130, kRun3);
  r.SetBits(b + 0x190, 0, 22, 0x2E0000);
  // The third closing entry stops after two words, since WriteKernel's first kernel begins at
  // 0x198.
  r.SetBits(b + 0x194, 0, 15, 0x4986);
}

// Projector kernels 0-4 and camera-pair kernels 0-4, 5 x 5 row-major.
constexpr int16_t kProjectorKernels[5][25] = {
    {96, -8, -62, -8, 96, 96, -56, -132, -56, 96, 96, -72, -160, -72, 96, 96, -56, -132, -56, 96, 96, -8, -62, -8, 96},
    {96, 68, 0, -68, -96, 68, 48, 0, -48, -68, 0, 0, 0, 0, 0, -68, -48, 0, 48, 68, -96, -68, 0, 68, 96},
    {96, 96, 96, 96, 96, -8, -56, -72, -56, -8, -62, -132, -160, -132, -62, -8, -56, -72, -56, -8, 96, 96, 96, 96, 96},
    {192, 192, 160, 68, 0, 192, 192, 112, 0, -68, 160, 112, 0, -112, -160, 68, 0, -112, -192, -192, 0, -68, -160,
     -192, -192},
    {0, 68, 160, 192, 192, -68, 0, 112, 192, 192, -160, -112, 0, 112, 160, -192, -192, -112, 0, 68, -192, -192, -160,
     -68, 0},
};
// The coefficients add up to zero, as do those of the next kernel, so an evenly lit area gives no
// response. Keep the sum at zero when changing a value.
constexpr int16_t kCentreSurround1[25] = {9, 4, 2, 4, 9, 4, -5, -10, -5, 4, 2, -10, -16, -10, 2,
                                          4, -5, -10, -5, 4, 9, 4, 2, 4, 9};
constexpr int16_t kCentreSurround2[25] = {146, 67,   26,  67,  146, 67,  -85, -159, -85, 67,  26,  -159, -248,
                                          -159, 26, 67, -85, -159, -85, 67,  146, 67,   26,  67,  146};

// Packs three coefficients to a word, at bits 0, 10 and 20, so 25 of them take nine words and
// kernels lie 36 bytes apart. Coefficient 7 goes to word 2 at bit 10. Nine signed bits hold -256
// to 255; the lowest value in use is -248.
void WriteKernel(RegView& r, uint32_t blockB, uint32_t k, int16_t const* coefficients) {
  uint32_t base = blockB + 0x198 + 36 * k;
  for (uint32_t n = 0; n < 25; ++n) {
    static constexpr unsigned kLo[3] = {0, 10, 20};
    r.SetBits(base + 4 * (n / 3), kLo[n % 3], 9, coefficients[n]);
  }
}

}  // namespace

// Writes constants only, without looking at the configuration. Other stages overwrite some of
// these fields, so the preset has to come before them or it would undo their values.
void PresetTreslo(glimraRegs_t* regs) {
  RegView r(regs);
  for (uint32_t off : {0x00074u, 0x00078u, 0x00080u, 0x00084u, 0x00088u, 0x0008Cu}) r.SetBit(off, 7, false);
  InputBlockA(r, 0x01000);
  InputBlockA(r, 0x02000);
  InputBlockB(r, 0x01800, 0x107);
  InputBlockB(r, 0x02800, 0x307);
  // Ten equal units, 0x800 bytes apart, fill the space from 0x04000 up to the RG registers at
  // 0x09000.
  for (uint32_t k = 0; k < 10; ++k) {
    uint32_t u = 0x04000 + k * 0x800;
    r.SetBits(u, 8, 24, 0);
    r.SetBit(u, 0, false);
    for (uint32_t off = 0x30; off <= 0x4C; off += 4) r.SetWord(u + off, 0);
    // Units 2, 3, 6 and 7 get only the first of their four entries; the other three are zeroed
    // explicitly so that nothing old stays in them.
    bool four = !(k == 2 || k == 3 || k == 6 || k == 7);
    for (uint32_t i = 0; i < 4; ++i) {
      r.SetWord(u + 0x10 + 4 * i, (i == 0 || four) ? 0x05000000 : 0);
      r.SetWord(u + 0x20 + 4 * i, (i == 0 || four) ? 0x03FF0000 : 0);
    }
  }
  // RG defaults.
  r.SetBits(0x09008, 0, 16, 0x0C00);
  // A starting value: SearchWindowWords later derives this field from the window's ymax.
  r.SetBits(0x0900C, 0, 11, 12);
  r.SetBits(0x09184, 16, 4, 2);
  r.SetBits(0x09184, 8, 6, 5);
  r.SetBits(0x09184, 0, 6, 0x0A);
  for (uint32_t i = 0; i < 16; ++i) {
    r.SetWord(0x091C0 + 4 * i, 0x283287FF);
    r.SetWord(0x09200 + 4 * i, 0);
    r.SetWord(0x09280 + 4 * i, 0xFFFFFFFF);
  }
  // Prediction defaults.
  r.SetWord(0x0A048, 0x60806080);
  r.SetWord(0x0A070, 0x60806080);
  // GMS block.
  r.SetBits(0x15000, 24, 3, 0);
  r.SetBits(0x15000, 16, 5, 0);
  r.SetBits(0x15000, 8, 5, 0xB);
  r.SetBits(0x15000, 0, 6, 0);
  r.SetBits(0x15004, 0, 14, 600);
  r.SetBits(0x15008, 0, 11, 0);
  r.SetBits(0x1500C, 5, 2, 2);
  r.SetBits(0x1500C, 0, 4, 0);
  r.SetBit(0x15010, 31, false);
  r.SetBits(0x15010, 0, 20, 0);
  r.SetWord(0x15014, 0);
  r.SetBits(0x15018, 0, 12, 0);
  r.SetBits(0x1501C, 0, 10, 0);
  r.SetWord(0x15020, 0x0190000A);
  r.SetWord(0x15024, 0x012C000A);
  r.SetWord(0x15028, 0);
  r.SetWord(0x1502C, 0);
  r.SetBits(0x15034, 0, 4, 0);
  r.SetBit(0x15038, 0, false);
  r.SetBits(0x1503C, 0, 5, 0x1F);
  // DXC defaults, in the field layout of the DXC stage.
  r.SetBits(0x16000, 0, 2, 3);
  struct { uint32_t off; unsigned width; uint32_t value; } const dxc[] = {
      {0x16004, 20, 0x1B6A0},    {0x16008, 20, 0x1CFA4},    {0x1600C, 20, 0x1C06D},    {0x16010, 20, 0x1CFA4},
      {0x16014, 24, 0x40000},    {0x16018, 21, 0},          {0x1601C, 25, 0},          {0x16020, 21, 0xD864},
      {0x16024, 19, 0xAD},       {0x16028, 19, 0},          {0x1602C, 16, 0},          {0x16030, 24, 0x8000},
      {0x16040, 26, 0x3FFFDE},   {0x16044, 26, 0x368F},     {0x16048, 27, 0x7F5AC3},   {0x1604C, 31, 0x1FFFD4BC},
      {0x16050, 31, 0x1FFFFFDB}, {0x16054, 23, 0x3FFFF5},   {0x16058, 26, 0x3FFFDE},   {0x1605C, 26, 0x368F},
      {0x16060, 27, 0x7E0},      {0x16064, 26, 0xFFC971},   {0x16068, 26, 0x3FFFE9},   {0x1606C, 27, 0},
      {0x16070, 31, 0x1FFFD4BC}, {0x16074, 31, 0x1FFFFFDB}, {0x16078, 23, 0x3FFFF5},
  };
  // Each row writes the low bits of one register, so its value has to fit the width given beside
  // it. The register at 0x16038 holds two separate fields and is therefore written on its own
  // below.
  for (auto const& f : dxc) r.SetBits(f.off, 0, f.width, f.value);
  r.SetBits(0x16038, 16, 8, 0xFF);
  r.SetBits(0x16038, 0, 8, 0);
  // Rectification defaults.
  for (uint32_t block : {0x17000u, 0x19000u}) {
    r.SetWord(block + 0x010, 0x01010001);
    r.SetWord(block + 0x014, 0x01010001);
  }
  r.SetBits(0x17000, 12, 8, 0xC7);
  r.SetBits(0x17000, 0, 8, 0xA3);
  r.SetBits(0x19000, 12, 8, 0x07);
  r.SetBits(0x19000, 0, 8, 0x23);
  // Seven points in steps of 4, from 4 to 28, each in a 5-bit field at the start of its own byte.
  // The fourth byte of this first word carries a single flag instead, so the series goes on in the
  // next word.
  r.SetBits(0x18000, 0, 5, 4);
  r.SetBits(0x18000, 8, 5, 8);
  r.SetBits(0x18000, 16, 5, 12);
  r.SetBit(0x18000, 24, true);
  r.SetBits(0x18004, 0, 5, 16);
  r.SetBits(0x18004, 8, 5, 20);
  r.SetBits(0x18004, 16, 5, 24);
  r.SetBits(0x18004, 24, 5, 28);
  r.SetBit(0x1A0AC, 1, true);
  // Output block.
  r.SetBits(0x1B00C, 0, 6, 0x21);
  r.SetBit(0x1B018, 1, true);
  r.SetBit(0x1B01C, 29, true);
  r.SetBit(0x1B01C, 25, true);
  // The five writes to this register cover separate bits, so their order among themselves is free.
  r.SetBits(0x1B01C, 8, 9, 0x1FF);
  r.SetBits(0x1B01C, 2, 5, 0x1F);
  r.SetBit(0x1B020, 0, true);
  r.SetBits(0x1B02C, 0, 6, 0x10);
  r.SetBit(0x1B034, 0, true);
  r.SetWord(0x1B038, 0);
  r.SetWord(0x1B03C, 0);
  r.SetBit(0x1E000, 0, true);
  r.SetBits(0x1E004, 0, 8, 0x36);
}

// Loads the kernels for the current setup and, for a camera pair, changes block B's control fields
// as well. It has to follow PresetTreslo, which writes several of the same fields with other
// values.
int RegsUpdateImpl::ProduceExtractedPreset() {
  RegView r = R();
  if (!CameraPair()) {
    for (uint32_t blockB : {0x01800u, 0x02800u}) {
      for (uint32_t k = 0; k < 5; ++k) WriteKernel(r, blockB, k, kProjectorKernels[k]);
    }
    // These two bits are set only without a camera pair; the pair path below neither sets nor
    // clears them.
    r.SetBit(0x090F8, 8, true);
    r.SetBit(0x090FC, 9, true);
    return 0;
  }
  int16_t box[25];
  // Equal weights make a plain 5 x 5 sum: 25 times 16 gives a total weight of 400.
  for (auto& c : box) c = 16;
  for (uint32_t i = 0; i < 2; ++i) {
    uint32_t b = 0x01800 + i * 0x1000;
    WriteKernel(r, b, 0, kCentreSurround1);
    WriteKernel(r, b, 1, kCentreSurround2);
    // A pair has only four distinct filters to offer at most: kernel 2 repeats kernel 1 and kernel
    // 4 repeats kernel 3, so all five slots are still overwritten.
    WriteKernel(r, b, 2, kCentreSurround2);
    WriteKernel(r, b, 3, box);
    WriteKernel(r, b, 4, box);
    r.SetBits(b + 0x000, 20, 12, 0xFFF);
    // The 4 sets bit 17 for the second block, the same bit that tells 0x307 from 0x107 in the
    // preset. Together with the next line this replaces the preset's input field except for bit
    // 14.
    r.SetBits(b + 0x000, 15, 3, i == 0 ? 0 : 4);
    r.SetBits(b + 0x000, 8, 6, 0);
    r.SetBits(b + 0x000, 0, 3, 4);
    r.SetHalf(b + 0x026, 0x0101);
    r.SetBits(b + 0x030, 4, 3, 0);
    r.SetBit(b + 0x030, 0, false);
    r.SetBits(b + 0x034, 16, 16, i == 0 ? 0x3B7 : 0x29A);
    r.SetBits(b + 0x034, 0, 8, i == 0 ? 0x13 : 0x0E);
    r.SetBits(b + 0x038, 16, 15, 0x85C);
    // The three values here are evenly spaced: 0x42E is 1070, 0x85C is twice that and 0xC8A three
    // times, so change them together.
    r.SetBits(b + 0x038, 0, 15, 0x42E);
    r.SetBits(b + 0x03C, 0, 15, 0xC8A);
    r.SetWord(b + 0x040, 0x32E41B00);
    r.SetBits(b + 0x044, 0, 2, 0);
  }
  return 0;
}

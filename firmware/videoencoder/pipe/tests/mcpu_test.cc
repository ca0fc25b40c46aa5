/*
 * Runs the pipe's MCPU core against a simulated encoder block and checks the registers, images and
 * interrupt hooks it leaves behind. The fixture is also the core's port, so interrupt attachments,
 * chain runs and interrupt counts come back to it and are recorded as text and numbers. Tests
 * create units with Init, load and start them with Start, and then read the block's registers
 * directly. Codec 0 is HEVC and codec 1 is H.264; some units serve both.
 */
#include "videoencoder/mcpu.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "encoder_fixture.h"

namespace {

using namespace encoder;

class McpuTest : public EncoderFixture, public McpuPort {
 protected:
  void AttachIrq(unsigned unit, unsigned irq) override { log += "attach " + std::to_string(unit) + "/" + std::to_string(irq) + " "; }
  void DetachIrq(unsigned unit, unsigned) override { log += "detach " + std::to_string(unit) + " "; }
  // The chain is recorded before the callback runs, so chains started from inside the callback
  // appear after it in the text.
  void RunChain(unsigned chain) override {
    chains += std::to_string(chain) + " ";
    if (onChain) onChain(chain);
  }
  void CountInterrupt() override { ++interrupts; }

  std::vector<unsigned> Present() {
    std::vector<unsigned> out;
    for (unsigned u = 0; u < DAVEVPipeMcpuCore::kUnits; ++u)
      if (core.unit(u)) out.push_back(u);
    return out;
  }
  uint32_t FirstImemWord(unsigned u) { return Reg(kMcpuUnits[u].imem); }
  // Needs a slot that holds an image: Image returns null data for some, such as unit 1 with
  // kImageB, and the copy would then read from null.
  static uint32_t FirstImageWord(unsigned u, unsigned slot) {
    uint32_t w;
    std::memcpy(&w, DAvevPipeMcpu::Image(u, slot).data, 4);
    return w;
  }

  std::string log, chains;
  int interrupts = 0;
  std::function<void(unsigned)> onChain;
  void TearDown() override {
    // The bus must still be installed for those writes, so the core goes before the base class
    // removes it. The reference core dangles from here on.
    holder.reset();  // the units' hooks write their status on the way out
    EncoderFixture::TearDown();
  }
  std::unique_ptr<DAVEVPipeMcpuCore> holder = std::make_unique<DAVEVPipeMcpuCore>(kWindow, *this, false);
  DAVEVPipeMcpuCore& core = *holder;
};

TEST_F(McpuTest, UnitsFollowTheCodecsThatHaveClients) {
  core.Init(1);
  EXPECT_EQ(Present(), (std::vector<unsigned>{0, 1, 2, 3, 4, 5, 6}));
  log.clear();
  core.Init(0);
  EXPECT_EQ(Present(), (std::vector<unsigned>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // Only units 7 to 10 are attached, because units 0 and 2, which HEVC also uses, were already
  // made for H.264.
  EXPECT_EQ(log, "attach 7/18 attach 8/20 attach 9/21 attach 10/22 ");
  core.Init(1);  // nothing new
  // The arguments are the H.264 and HEVC client counts. Without H.264 clients, units 1, 3, 4, 5
  // and 6 go, while the shared 0 and 2 stay.
  core.ResetStatePerActiveClients(0, 1);
  EXPECT_EQ(Present(), (std::vector<unsigned>{0, 2, 7, 8, 9, 10}));
  EXPECT_FALSE(core.h264Created());
  core.ResetStatePerActiveClients(0, 0);
  EXPECT_TRUE(Present().empty());
  // HEVC first, then H.264: the shared units are made once.
  log.clear();
  core.Init(0);
  core.Init(1);
  // The first and the last match fall at the same place when unit 0 is not attached a second time.
  // The total is 7 + 6 - 2 shared = 11 units.
  EXPECT_EQ(log.find("attach 0/4"), log.rfind("attach 0/4"));
  EXPECT_EQ(Present().size(), 11u);
}

// Info takes a plain function pointer with no context argument, so the text has to gather in a
// global. It keeps growing until a test clears it.
std::string infoText;
int InfoInto(char const* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  infoText += line;
  return n;
}

// Each unit is a named object below the controller with its interrupt hook
// below it; the objects go with the units.
TEST_F(McpuTest, UnitsAndTheirHooksAreNamedObjectsBelowTheController) {
  // Declared outside the inner block so that it outlives the core, and its child count can still
  // be read after the units are destroyed.
  CObject parent("McpuController", nullptr);
  {
    DAVEVPipeMcpuCore tree(kWindow, *this, false, &parent);
    tree.Init(1);
    ASSERT_EQ(parent.ChildTot(), 7);
    // The ID texts match printf's %#08x: the width of 8 includes the 0x prefix, and zero gets no
    // prefix, hence 00000000 for unit 0.
    const struct {
      unsigned unit;
      const char* name;
      const char* hook;
      const char* id;
      uint64_t status;
    } rows[] = {{0, "MCPU_MbInput", "MbInputISRManager", "  ID: 00000000\n", 0x1168014},
                {4, "MCPU_ReconLuma", "ReconLumaISRManager", "  ID: 0x000004\n", 0x1282014},
                {6, "MCPU_CAVLC", "CAVLCISRManager", "  ID: 0x000006\n", 0x12C8014}};
    for (auto r : rows) {
      CObject* unit = nullptr;
      for (int i = 0; i < parent.ChildTot(); ++i)
        if (std::string(parent.Child(i)->Name()) == r.name) unit = parent.Child(i);
      ASSERT_NE(unit, nullptr) << r.name;
      ASSERT_EQ(unit->ChildTot(), 1) << r.name;
      EXPECT_STREQ(unit->Child(0)->Name(), r.hook);
      infoText.clear();
      unit->Info(&InfoInto);
      EXPECT_NE(infoText.find(r.id), std::string::npos) << infoText;
      EXPECT_EQ(infoText.find("Base addr"), std::string::npos) << infoText;
      infoText.clear();
      unit->Child(0)->Info(&InfoInto);
      char irqs[64];
      // The cast keeps the low 32 bits of the address: for unit 0, 0x240000000 + 0x1168014 is
      // printed as 0x41168014.
      std::snprintf(irqs, sizeof(irqs), "  IRQs address = %#08x\n", static_cast<uint32_t>(kWindow + r.status));
      EXPECT_NE(infoText.find(irqs), std::string::npos) << infoText;
    }
    tree.Init(0);
    EXPECT_EQ(parent.ChildTot(), 11);
    tree.ResetStatePerActiveClients(0, 1);
    // Hooks hang below their units and are not counted here; the six are units 0, 2 and 7 to 10.
    EXPECT_EQ(parent.ChildTot(), 6);
  }
  EXPECT_EQ(parent.ChildTot(), 0);
}

TEST_F(McpuTest, CreationClearsStatusAndDataAndStopsTheUnit) {
  // The status bits and the data word are set before Init, so the zeros below can only come from
  // creating the unit.
  block.RaiseMcpu(4, 0x1100);
  soc::Write32(kWindow + kMcpuUnits[4].dmem + 16, 0xDEAD);
  core.Init(1);
  EXPECT_EQ(Reg(kMcpuUnits[4].control + kMcpuStatus), 0u);
  EXPECT_EQ(Reg(kMcpuUnits[4].dmem + 16), 0u);
  EXPECT_EQ(Reg(kMcpuUnits[4].control + kMcpuControl), 3u);
}

TEST_F(McpuTest, ImagesLoadOnlyWhenTheCodecOrVariantChanges) {
  core.Init(1);
  core.Init(0);
  DAvevPipeMcpu& u0 = *core.unit(0);
  DAvevPipeMcpu& u7 = *core.unit(7);
  core.Start(0, 0, 0);  // HEVC, variant 0: image B (first load after Init)
  EXPECT_EQ(FirstImemWord(0), FirstImageWord(0, DAvevPipeMcpu::kImageB));
  // Loads are compared with this snapshot rather than with fixed totals, so earlier loads do not
  // matter.
  uint32_t loads0 = u0.loads(), loads7 = u7.loads();
  core.Start(0, 0, 0);
  EXPECT_EQ(u0.loads(), loads0);
  EXPECT_EQ(u7.loads(), loads7);
  core.Start(0, 1, 0);  // variant 1: image C for units 0 and 2
  EXPECT_EQ(u0.loads(), loads0 + 1);
  EXPECT_EQ(FirstImemWord(0), FirstImageWord(0, DAvevPipeMcpu::kImageC));
  EXPECT_EQ(FirstImemWord(2), FirstImageWord(2, DAvevPipeMcpu::kImageC));
  EXPECT_EQ(u7.loads(), loads7);
  // The other codec replaces unit 0's image, so the next HEVC start must copy image C again
  // although variant 1 was also the last HEVC variant.
  core.Start(1, 0, 0);  // H.264 in between: image A
  EXPECT_EQ(FirstImemWord(0), FirstImageWord(0, DAvevPipeMcpu::kImageA));
  core.Start(0, 1, 0);
  EXPECT_EQ(FirstImemWord(0), FirstImageWord(0, DAvevPipeMcpu::kImageC));
  // reload set: copied even when loaded.
  uint32_t before = u7.loads();
  core.Start(0, 1, 1);
  EXPECT_EQ(u7.loads(), before + 1);
  EXPECT_EQ(Reg(kMcpuUnits[7].control + kMcpuControl), 1u);
}

TEST_F(McpuTest, AnImageOfOddSizeEndsInZeros) {
  core.Init(1);
  core.Start(1, 0, 1);
  McpuImage a = DAvevPipeMcpu::Image(1, DAvevPipeMcpu::kImageA);
  ASSERT_EQ(a.size, 1018u);
  // 1018 is 254 whole words plus 2 bytes, so the word at 1016 holds the last two bytes in its low
  // half and zeros above.
  uint32_t last = Reg(kMcpuUnits[1].imem + 1016);
  EXPECT_EQ(last >> 16, 0u);
  EXPECT_EQ(last & 0xFFFF, static_cast<uint32_t>(a.data[1016] | a.data[1017] << 8));
  EXPECT_EQ(Reg(kMcpuUnits[1].imem + 1020), 0u);
  EXPECT_EQ(DAvevPipeMcpu::Image(1, DAvevPipeMcpu::kImageB).data, nullptr);
}

TEST_F(McpuTest, MemoryCopiesTakeWholeWords) {
  core.Init(1);
  DAvevPipeMcpu& u = *core.unit(3);
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint64_t at = kMcpuUnits[3].dmem;
  // Six bytes make one whole word; bytes 5 and 6 are dropped and the next word stays zero. The
  // three-byte write below stores nothing at all.
  u.WriteDMem(at, bytes, 6);
  EXPECT_TRUE(Logged("len (= 6) is not 4 bytes aligned, we may miss some information ! \n"));
  EXPECT_EQ(Reg(at), 0x04030201u);
  EXPECT_EQ(Reg(at + 4), 0u);
  u.WriteDMem(at + 8, bytes, 3);
  EXPECT_EQ(Reg(at + 8), 0u);
  yomble::testing::Clear();
  uint8_t back[4] = {};
  u.ReadDMem(at + 2, 4, back);  // an unaligned offset reads the word it lies in
  EXPECT_TRUE(Logged("Offset (= "));
  EXPECT_EQ(back[0], 1);
}

TEST_F(McpuTest, ControlWordsAndCommands) {
  core.Init(1);
  core.WriteMCPUCtrl(true, 0);
  for (unsigned u = 0; u <= 6; ++u) EXPECT_EQ(Reg(kMcpuUnits[u].control + kMcpuControl), 0u);
  core.unit(5)->Stop();
  EXPECT_EQ(Reg(kMcpuUnits[5].control + kMcpuControl), 14u);
  const uint32_t init[] = {0, 0};
  // The first word is the codec, so 0 creates the HEVC units, as Init(0) does.
  core.CmdProcessor(DAVEVPipeMcpuCore::kCmdInit, init, 2);
  EXPECT_TRUE(core.hevcCreated());
  const struct {
    uint32_t code;
    uint32_t words;
  } bad[] = {{0x20000002, 4}, {DAVEVPipeMcpuCore::kCmdInit, 1}, {DAVEVPipeMcpuCore::kCmdStartPipe, 3}, {0, 0}};
  for (auto b : bad) {
    yomble::testing::Clear();
    // The array has four words in each case, so a rejection comes from the code or the word count
    // passed, not from a short buffer.
    const uint32_t args[4] = {1, 1, 0, 0};
    EXPECT_EQ(core.CmdProcessor(b.code, args, b.words), 0);
    EXPECT_TRUE(Logged("invalid kodo pipe mcpu command\n")) << b.code;
  }
}

TEST_F(McpuTest, HookAcknowledgesBothBitsAndDoesNotReenterItsChain) {
  core.Init(1);
  block.RaiseMcpu(4, 1u << 8);
  // Chain 8 holds a handler that ends in unit 4's own hook again.
  onChain = [this](unsigned chain) {
    // If the hook ran chain 8 again from this nested call, the handler would call the hook once
    // more in turn.
    if (chain == 8) core.UnitIsr(4);
  };
  EXPECT_EQ(core.UnitIsr(4), 1);
  EXPECT_EQ(Reg(kMcpuUnits[4].control + kMcpuStatus), 0u);
  EXPECT_EQ(chains, "8 12 ");
  // Counted over two calls of the hook, the outer one and the one nested in chain 8; chain 8
  // itself appears only once above.
  EXPECT_EQ(interrupts, 4);
  EXPECT_FALSE(block.line(kMcpuUnits[4].irq).asserted());
  EXPECT_EQ(core.UnitIsr(1), 1);  // present
  EXPECT_EQ(core.UnitIsr(9), 1);  // absent: nothing
}

}  // namespace

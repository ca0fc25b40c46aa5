// The audio DSP node against the DSP model: a toy segmented image loads
// (register lists, code in DSP memory with word stores only, the
// information block), the refused images, the cores' preparation, ready,
// register access and the firmware asset's properties.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/dreppa.h"
#include "board_case.h"
#include "host/fwsg_image.h"
#include "nimbra/heap.h"
#include "nimbra/services.h"

namespace lumbre_test {
namespace {

constexpr uint32_t kLoadFailed = 0xE00002D1;

// The DSP node with its state hooks reachable.
class TestDsp : public DREPPAManagerDevicem5512 {
 public:
  TestDsp(VelmorLUMBREAudioFirmwareAsset* asset, VelmorLUMBREAudioDREPPAWMiscComponent* misc,
          const DREPPAWMiscConfig* config, RoutePair route = {})
      : DREPPAManagerDevicem5512(FourCC("drep"), asset, misc, config, route) {}
  uint32_t perform(uint32_t type) {
    bool pending = false;
    return _performStateChange(type, &pending);
  }
  uint32_t load() { return _loadFirmware(); }
};

const uint8_t kMuxNum[] = {3, 70};
const uint8_t kMuxVal[] = {0x7F, 5};
const uint8_t kRouteIndex[] = {1};
const uint8_t kRouteVal[] = {0x3F};
const DREPPAWMiscConfig kMiscConfig{0x3FFFF, 0x12, 0x345, 2, kMuxNum, kMuxVal, 1, 2, 3, 4, 2, 2, 3, 1, kRouteIndex,
                                    kRouteVal};

class DreppaTest : public BoardCase {
 protected:
  // On the image: the power manager and clock ready, the DSP windows
  // mapped, the node inited and idle, the asset holding `image`.
  void Bring(const std::vector<uint8_t>& image, bool with_misc = true, TestDsp::RoutePair route = {}) {
    BringPower();
    DreppaResetDevices();
    ASSERT_EQ(DreppaMapDevices(), kSuccess);
    asset_ = std::make_unique<VelmorLUMBREAudioFirmwareAsset>(FourCC("drfw"));
    misc_ = std::make_unique<VelmorLUMBREAudioDREPPAWMiscComponentFerolin>(&gDev_DREPPAW_MISC);
    node_ = std::make_unique<TestDsp>(asset_.get(), with_misc ? misc_.get() : nullptr,
                                      with_misc ? &kMiscConfig : nullptr, route);
    ASSERT_EQ(node_->init(&provider_, SomeLoop()), kSuccess);
    ASSERT_EQ(node_->start(), kSuccess);
    if (!image.empty()) {
      ASSERT_EQ(asset_->setProperty(200, image.data(), image.size()), kSuccess);
    }
  }
  // A case whose objects go with its machine (their heap buffers are its).
  void RunDsp(std::function<void()> body) {
    RunCase([&] {
      body();
      node_.reset();
      misc_.reset();
      asset_.reset();
    });
  }
  uint32_t Word(uint32_t offset) { return dsp_.window().Peek<uint32_t>(offset); }
  uint32_t Written(uint32_t offset) {
    uint32_t n = 0;
    for (const auto& [o, v] : dsp_.window().Writes()) n += o == offset;
    return n;
  }

  sensorhub::AudioDsp& dsp_ = board_.dsp;
  SizedNodeList<4> nodes_, managers_;
  AudioProvider provider_{&nodes_, &managers_};
  std::unique_ptr<VelmorLUMBREAudioFirmwareAsset> asset_;
  std::unique_ptr<VelmorLUMBREAudioDREPPAWMiscComponentFerolin> misc_;
  std::unique_ptr<TestDsp> node_;
};

// idle -> pw0 -> pw1: at pw1 (this chip's enable state) the DSP is powered,
// clocked and loaded: the register lists written to their registers, the
// code copied word by word, the names, identifier and option taken from
// the information block, then the board routing and the route word.
TEST_F(DreppaTest, AToyImageLoadsAtTheEnableState) {
  fwsg::Image toy;
  toy.code.push_back(fwsg::Image::Counting(0x8000, 16, 0xDA7A0000));
  const std::vector<uint8_t> image = toy.Build();
  sensorhub::AudioJournal misc_writes;
  uint32_t to_pw0 = 1, to_pw1 = 1, loads_at_pw0 = 9, pmgr_refs = 9;
  bool enabled = false;
  std::string n0, n1;
  uint8_t id[16] = {}, option = 0;
  RunDsp([&] {
    Bring(image, true, {true, 2, 0xABCD});
    dsp_.window().Clear();
    dsp_.misc().Poke<uint32_t>(0x04, 0xFFFFFFFF);
    to_pw0 = node_->perform(kToPreWarm0);
    loads_at_pw0 = node_->loadCount();
    dsp_.misc().SetJournal(&misc_writes);
    to_pw1 = node_->perform(kToPreWarm1);
    dsp_.misc().SetJournal(nullptr);
    enabled = node_->isDreppaEnabled();
    VelmorLUMBREAudioPMGR* p = nullptr;
    PMGR::getInstance(&p, AUD_PMGR_DEVICE_DREPPA);
    pmgr_refs = p->refCount();
    n0 = node_->segmentName(0);
    n1 = node_->segmentName(1);
    std::memcpy(id, node_->firmwareIdentifier(), 16);
    option = node_->optionByte();
  });
  EXPECT_EQ(to_pw0, kSuccess);
  EXPECT_EQ(loads_at_pw0, 0u);
  EXPECT_EQ(to_pw1, kSuccess);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(pmgr_refs, 1u);
  EXPECT_EQ(Word(0xF00000), 0x11u);
  EXPECT_EQ(Word(0xF00004), 0x22u);
  EXPECT_EQ(Word(0xF00010), 0x33u);
  EXPECT_EQ(Word(0x1000 + 4 * 0x100), 0xC0DE0100u);  // past the information block
  EXPECT_EQ(Word(0x8000), 0xDA7A0000u);
  EXPECT_EQ(Word(0x803C), 0xDA7A000Fu);
  EXPECT_EQ(Word(0x8040), 0u);
  EXPECT_EQ(n0, "toy-code");
  EXPECT_EQ(n1, "toy-data");
  EXPECT_EQ(id[0], 1);
  EXPECT_EQ(id[15], 16);
  EXPECT_EQ(option, 7);
  EXPECT_EQ(dsp_.window().Violations(), 0u);
  // The route word twice; the board routing on the misc block.
  EXPECT_EQ(Written(0xF01000 + 8), 2u);
  EXPECT_EQ(Word(0xF01008), 0xABCDu);
  EXPECT_EQ(dsp_.misc().Peek<uint32_t>(0x04), 0x1FFFFu);
  EXPECT_EQ(dsp_.misc().Peek<uint32_t>(0x2C), 0x345u << 8 | 0x12);
  EXPECT_EQ(dsp_.misc().Peek<uint32_t>(0x120 + 12), 0x3Fu);
  EXPECT_EQ(dsp_.misc().Peek<uint32_t>(0x124), 0x20u);
  EXPECT_EQ(dsp_.misc().Peek<uint32_t>(0x100), 0x10001u);
  EXPECT_EQ(dsp_.misc().Peek<uint32_t>(0x110 + 4), 0x1Fu);
  EXPECT_EQ(dsp_.global().Peek<uint32_t>(0xF4 + 4 * 2), 0x41u);
  EXPECT_EQ(dsp_.misc().Peek<uint32_t>(0x37C), (1u << 16) | 2);
  EXPECT_EQ(dsp_.misc().Peek<uint32_t>(0x380), (3u << 16) | 4);
  // The routing's own steps on the way: the count-A words cleared before
  // they take the route value, and bits 12, 14 and 16 of word 4 cleared
  // before the configuration writes it.
  std::vector<uint32_t> word4, word100;
  for (const auto& w : misc_writes) {
    if (w.offset == 0x04) word4.push_back(w.value);
    if (w.offset == 0x100) word100.push_back(w.value);
  }
  EXPECT_EQ(word4, (std::vector<uint32_t>{0xFFFEAFFFu, 0x1FFFFu}));
  EXPECT_EQ(word100, (std::vector<uint32_t>{0u, 0x10001u}));
}

// The cores are prepared before each load: the configuration word's count,
// the per-core tables' banks and the shared blocks, all word stores.
TEST_F(DreppaTest, TheCoresArePreparedBeforeEachLoad) {
  const std::vector<uint8_t> image = fwsg::Image().Build();
  uint32_t st = 1;
  RunDsp([&] {
    Bring(image, false);
    dsp_.window().Poke<uint32_t>(0x100000 + 0x80010, 2);  // core 1: two channels
    for (uint32_t o : {0x18000Cu, 0x180370u, 0x180374u, 0x180378u, 0x18037Cu, 0x170000u + 4 * 0x17FF, 0xE00400u,
                       0xE00404u, 0xE004E4u, 0xF00BFCu})
      dsp_.window().Poke<uint32_t>(o, 0xFFFFFFFF);
    dsp_.window().Clear();
    st = node_->load();
  });
  EXPECT_EQ(st, kSuccess);
  EXPECT_EQ(Word(0x100000 + 0x8000C), 1u);
  EXPECT_EQ(Word(0x100000 + 0x80008), 0xFF00FF00u);
  for (uint32_t o : {0x80370u, 0x80374u, 0x80378u, 0x8037Cu}) EXPECT_EQ(Word(0x100000 + o), 0u) << o;
  EXPECT_EQ(Word(0xE00400 + 32 * 7 + 4), 0u);  // core 1, channel word 1 of row 7
  EXPECT_EQ(Word(0x100000 + 0x70000 + 4 * 0x17FF), 0u);
  EXPECT_EQ(Word(0xE00400), 0u);
  EXPECT_EQ(Word(0xE00404), 0u);
  EXPECT_EQ(Word(0xF00BFC), 0u);
  // Core 0's configuration word counts 0: none of its channel words.
  EXPECT_EQ(Written(0x80024), 0u);
  EXPECT_EQ(Written(0x100000 + 0x80024 + 4), 1u);
  EXPECT_EQ(Written(0x100000 + 0x80024 + 8), 0u);
  EXPECT_EQ(dsp_.window().Violations(), 0u);
}

// An image without the trailer is one segment at DSP address 0.
TEST_F(DreppaTest, AnImageWithoutTrailerIsOneSegmentAtZero) {
  std::vector<uint8_t> image(64);
  for (uint32_t i = 0; i < 16; ++i) fwsg::Put32(image, 4 * i, 0x5EED0000 + i);
  uint32_t st = 1;
  RunDsp([&] {
    Bring(image, false);
    st = node_->load();
  });
  EXPECT_EQ(st, kSuccess);
  EXPECT_EQ(Word(0), 0x5EED0000u);
  EXPECT_EQ(Word(60), 0x5EED000Fu);
}

// Images refused before a code byte is copied: each answers the load's
// failure, and DSP memory where the code would go stays as it was.
TEST_F(DreppaTest, MalformedImagesAreRefused) {
  struct Case {
    const char* what;
    std::function<void(fwsg::Image&)> edit;
    std::function<void(std::vector<uint8_t>&)> patch;
    const char* line;
  };
  const auto entry = [](std::vector<uint8_t>& b, size_t i, size_t field, uint32_t v) {
    fwsg::Put32(b, fwsg::EntryOffset(b, i) + field, v);
  };
  const std::vector<Case> cases = {
      {"version 2", [](fwsg::Image& i) { i.version = 2; }, nullptr, nullptr},
      {"19 segments",
       [](fwsg::Image& i) {
         for (int k = 0; k < 16; ++k) i.code.push_back(fwsg::Image::Counting(0x10000 + 0x100 * k, 4, 0));
       },
       nullptr, "too many segments 19, max 18"},
      {"table past the image", nullptr, [](std::vector<uint8_t>& b) { fwsg::Put32(b, b.size() - 32 + 8, 0xFFFFFFF0); },
       nullptr},
      {"table count huge", nullptr, [](std::vector<uint8_t>& b) { fwsg::Put32(b, b.size() - 32 + 12, 0x10000000); },
       nullptr},
      {"one segment with a trailer", nullptr, [](std::vector<uint8_t>& b) { fwsg::Put32(b, b.size() - 32 + 12, 1); },
       nullptr},
      {"data offset past the image", nullptr, [&](std::vector<uint8_t>& b) { entry(b, 1, 8, 0xFFFFFF00); }, nullptr},
      {"data size wraps the offset", nullptr, [&](std::vector<uint8_t>& b) { entry(b, 1, 12, 0xFFFFFFFF); }, nullptr},
      {"data larger than its memory", nullptr, [&](std::vector<uint8_t>& b) { entry(b, 1, 16, 16); }, nullptr},
      {"segment past the window",
       [](fwsg::Image& i) { i.code[0].load_address = 0xFFFF00; }, nullptr, nullptr},
      {"segment at a 64-bit address",
       [](fwsg::Image& i) { i.code[0].load_address = 0x1'0000'1000; }, nullptr, nullptr},
      {"register lists over 5120 bytes",
       [](fwsg::Image& i) { i.regpre.assign(600, {0xF00000, 1}); i.regpost.assign(41, {0xF00000, 1}); }, nullptr,
       "exceed max(5120)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fwsg::Image toy;
    if (c.edit) c.edit(toy);
    std::vector<uint8_t> image = toy.Build();
    if (c.patch) c.patch(image);
    uint32_t st = 0;
    RunDsp([&] {
      Bring(image, false);
      st = node_->load();
    });
    EXPECT_EQ(st, kLoadFailed);
    EXPECT_EQ(Word(0x1000), 0u);
    EXPECT_EQ(Word(0xFFFF00), 0u);
    EXPECT_EQ(CountLines("mDREPPACluster.loadFirmware(&dreppa_firmware)"), 1);
    if (c.line != nullptr) {
      EXPECT_EQ(CountLines(c.line), 1);
    }
  }
}

// Toy images with a few bytes changed in their table and trailer, or in
// their information block (a fixed sequence of changes): each loads or is refused with the load's failure,
// with only whole aligned words written to the DSP and nothing read past
// the image (the address checker would stop the test).
TEST_F(DreppaTest, ChangedTablesAndTrailersLoadOrAreRefused) {
  fwsg::Image toy;
  toy.code.push_back(fwsg::Image::Counting(0x8000, 16, 0xDA7A0000));
  const std::vector<uint8_t> good = toy.Build();
  const size_t table = fwsg::EntryOffset(good, 0);
  std::vector<uint32_t> statuses;
  uint32_t violations = 0;
  RunDsp([&] {
    Bring(good, false);
    uint32_t seed = 12345;
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 100; ++round) {
      std::vector<uint8_t> image = good;
      const int changes = 1 + int(next() % 4);
      // Every other round the information block (names, identifier,
      // options) at the start of the first code segment is changed instead.
      const size_t from = round % 2 == 0 ? table : 16 + 24, span = round % 2 == 0 ? image.size() - table : 160;
      for (int c = 0; c < changes; ++c) {
        const size_t at = from + next() % span;
        image[at] = static_cast<uint8_t>(next() >> 8);
      }
      asset_->setProperty(200, image.data(), image.size());
      node_->hostSetProperty(DREPPAProperties::kMapperReset, "\0\0\0\0", 4);
      board_.dsp.window().Clear();
      statuses.push_back(node_->load());
      violations += board_.dsp.window().Violations();
    }
  });
  EXPECT_EQ(violations, 0u);
  int loaded = 0, refused = 0;
  for (uint32_t st : statuses) {
    EXPECT_TRUE(st == kSuccess || st == kLoadFailed) << std::hex << st;
    loaded += st == kSuccess;
    refused += st == kLoadFailed;
  }
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 0);
}

// The register lists stay in their buffers between loads: a second image
// whose pre-load list differs in size is refused until property 203 is
// written; a pair outside the window stops its list with one line.
TEST_F(DreppaTest, RegisterListsKeepTheirSizeAndStayInTheWindow) {
  fwsg::Image first, second, stray;
  second.regpre.push_back({0xF00008, 0x44});
  stray.regpost = {{0xF00020, 1}, {0x1000000, 2}, {0xF00024, 3}};
  const std::vector<uint8_t> a = first.Build(), b = second.Build(), c = stray.Build();
  uint32_t st_a = 1, st_b = 0, st_b_again = 1, reset = 1, st_c = 1, st_d = 0;
  int mismatch = 0;
  RunDsp([&] {
    Bring(a, false);
    st_a = node_->load();
    asset_->setProperty(200, b.data(), b.size());
    st_b = node_->load();
    mismatch = CountLines("size mismatch regpre_size(16) regpre_seg->size(24)");
    reset = node_->hostSetProperty(DREPPAProperties::kMapperReset, "\0\0\0\0", 4);
    st_b_again = node_->load();
    node_->hostSetProperty(DREPPAProperties::kMapperReset, "\0\0\0\0", 4);
    asset_->setProperty(200, c.data(), c.size());
    st_c = node_->load();
    // The kept lists are now 16 and 24 bytes: the first image's 8-byte
    // post-load list no longer fits them.
    asset_->setProperty(200, a.data(), a.size());
    st_d = node_->load();
  });
  EXPECT_EQ(st_d, kLoadFailed);
  EXPECT_EQ(CountLines("DreppaMapper: size mismatch regpost_size(24) regpost_seg->size(8)"), 1);
  EXPECT_EQ(st_a, kSuccess);
  EXPECT_EQ(st_b, kLoadFailed);
  EXPECT_EQ(mismatch, 1);
  EXPECT_EQ(reset, kSuccess);
  EXPECT_EQ(st_b_again, kSuccess);
  EXPECT_EQ(Word(0xF00008), 0x44u);
  EXPECT_EQ(st_c, kSuccess);
  EXPECT_EQ(Word(0xF00020), 1u);
  EXPECT_EQ(Word(0xF00024), 0u);
  EXPECT_EQ(CountLines("range check failed <offset,value>: <0x1000000, 0x2>"), 1);
}

// ready reads the hardware's version and core count between a power and
// clock on and off; one core is refused.
TEST_F(DreppaTest, ReadyChecksTheCoreCount) {
  uint32_t st_two = 1, st_one = 0, version = 0, cores = 0, budget = 0, wo = 0, readied = 0, clock_on = 9;
  RunDsp([&] {
    Bring({}, false);
    st_two = node_->ready(SomeLoop());
    node_->getProperty32(DREPPAProperties::kHardwareVersion, &version);
    node_->getProperty32(DREPPAProperties::kNumCores, &cores);
    node_->getProperty32(DREPPAProperties::kListBudget, &budget);
    node_->getProperty32(DREPPAProperties::kMapperReset, &wo);
    node_->getProperty32(DREPPAProperties::kReadied, &readied);
    PMGRClkGenClock* c = nullptr;
    PMGRClkGenClock::getInstance(&c, kDreppaClockOffset);
    clock_on = c->enableCount();
    dsp_.SetCores(1);
    st_one = node_->ready(SomeLoop());
  });
  EXPECT_EQ(st_two, kSuccess);
  EXPECT_EQ(version, 0x00050001u);
  EXPECT_EQ(cores, 2u);
  EXPECT_EQ(budget, 5120u);
  EXPECT_EQ(wo, FourCC("wo  "));
  EXPECT_EQ(readied, 1u);
  EXPECT_EQ(clock_on, 0);
  EXPECT_EQ(st_one, kInternal);
  EXPECT_EQ(CountLines("cond \"SOUTH_BRIDGE_LUMBRE_LUMBRE_DREPPAW_LUMBRE_DREPPA_CORE_COUNT == "
                       "mPropertyTable[DREPPAProperties::kNumCores].value\" fail, ready() ln "),
            1);
}

// A load without an image or without the DSP's window refused with its
// line; a power-up through property 111 logs its failed load.
TEST_F(DreppaTest, TheLoadsRefusalsAndTheirLines) {
  uint32_t no_image = 0, powered = 0, unmapped = 0;
  RunDsp([&] {
    Bring({}, false);
    no_image = node_->load();
    powered = node_->setProperty32(AudioNodeProperties::kPreWarmed, 1);
    const std::vector<uint8_t> image = fwsg::Image().Build();
    asset_->setProperty(200, image.data(), image.size());
    const uint64_t flags = gDev_LUMBRE_DREPPA.flags;
    gDev_LUMBRE_DREPPA.flags &= ~uint64_t{NBRK_DEV_RDI_MAPPED};
    unmapped = node_->load();
    gDev_LUMBRE_DREPPA.flags = flags;
  });
  EXPECT_EQ(no_image, 0xE00002D8u);
  EXPECT_EQ(powered, 0xE00002D8u);
  EXPECT_EQ(unmapped, 0xE00002C9u);
  EXPECT_EQ(CountLines("ptr \"image_buffer\" is null, cant cont, _loadFirmware(), ln "), 2);
  EXPECT_EQ(CountLines("exp \"_loadFirmware()\" fail, _powerUp(), ln "), 1);
  EXPECT_EQ(CountLines("cond \"NBRK_dev_is_mapped(gDev_LUMBRE_DREPPA)\" fail, _loadFirmware() ln "), 1);
}

// The host's register access to DSP memory: refused while the DSP is off
// (no line), then every malformed request refused with nothing moved, and
// a good read and write.
TEST_F(DreppaTest, RegisterAccessIsBoundedToTheWindow) {
  struct Case {
    const char* what;
    uint32_t address_size;
    uint64_t address;
    uint32_t size;
    bool null_data;
    uint32_t want;
  };
  const Case cases[] = {
      {"4-byte address", 4, 0x100, 4, false, kBadArgument},
      {"size 0", 8, 0x100, 0, false, kBadArgument},
      {"size 6", 8, 0x100, 6, false, kBadArgument},
      {"unaligned start", 8, 0x102, 4, false, kBadArgument},
      {"past the window", 8, 0xFFFFFC, 8, false, kBadArgument},
      {"sum wraps 32 bits", 8, 0xFFFFFFFC, 8, false, kBadArgument},
      {"no buffer", 8, 0x100, 4, true, kBadArgument},
      {"last word", 8, 0xFFFFFC, 4, false, kSuccess},
      {"high word ignored", 8, 0x1'0000'0200, 8, false, kSuccess},
  };
  uint32_t off_read = 0, off_write = 0;
  int off_lines = -1;
  std::vector<uint32_t> reads, writes;
  uint8_t got[16] = {};
  RunDsp([&] {
    Bring(fwsg::Image().Build(), false);
    uint8_t buf[16] = {};
    off_read = node_->readRegister(8, 0x100, 4, buf);
    off_write = node_->writeRegister(8, 0x100, 4, buf);
    off_lines = int(Lines().size());
    node_->perform(kToPreWarm1);
    dsp_.window().Clear();
    for (const Case& c : cases) {
      uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8};
      writes.push_back(node_->writeRegister(c.address_size, c.address, c.size, c.null_data ? nullptr : data));
      reads.push_back(node_->readRegister(c.address_size, c.address, c.size, c.null_data ? nullptr : data));
    }
    node_->readRegister(8, 0x200, 8, got);
  });
  EXPECT_EQ(off_read, kUnpowered);
  EXPECT_EQ(off_write, kUnpowered);
  EXPECT_EQ(off_lines, 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(writes[i], cases[i].want);
    EXPECT_EQ(reads[i], cases[i].want);
  }
  EXPECT_EQ(CountLines("cond \"inAddressSize == sizeof(uint64_t)\" fail, checkAccess() ln "), 2);
  EXPECT_EQ(dsp_.window().WriteCount(), 3u);  // the last word, and two at 0x200
  EXPECT_EQ(Word(0xFFFFFC), 0x04030201u);
  EXPECT_EQ(got[4], 5);
  EXPECT_EQ(Word(0x100), 0u);
}

// The firmware asset: the image, its size and checksum; a 70,000-byte
// image, a null one, writes of its figures, the host's image and register
// writes, and accesses outside the stored image are refused with the
// stored image unchanged.
TEST_F(DreppaTest, TheFirmwareAssetRefusesMalformedRequests) {
  std::vector<uint8_t> image(64);
  for (uint32_t i = 0; i < 16; ++i) fwsg::Put32(image, 4 * i, 1u << i);
  const std::vector<uint8_t> big(70000, 0xEE);
  struct Out {
    uint32_t big, null, cap, size, sum, ro, host_fw, unknown_write;
    uint32_t read_ok, read_past, read_size8, read_odd, write_ok;
    uint32_t size_after, sum_after, capacity, word;
  } o{};
  RunDsp([&] {
    Bring({}, false);
    VelmorLUMBREAudioFirmwareAsset& a = *asset_;
    a.setProperty(200, image.data(), image.size());
    o.big = a.setProperty(200, big.data(), big.size());
    o.null = a.setProperty(200, nullptr, 4);
    const uint32_t v = 5;
    o.cap = a.hostSetProperty(201, &v, 4);
    o.size = a.hostSetProperty(202, &v, 4);
    o.sum = a.hostSetProperty(203, &v, 4);
    o.ro = a.hostSetProperty(204, &v, 4);
    o.host_fw = a.hostSetProperty(200, big.data(), 64);
    o.unknown_write = a.hostSetProperty(999, &v, 4);
    uint8_t buf[8];
    o.read_ok = a.readRegister(4, 60, 4, buf);
    std::memcpy(&o.word, buf, 4);
    o.read_past = a.readRegister(4, 64, 4, buf);
    o.read_size8 = a.readRegister(8, 0, 4, buf);
    o.read_odd = a.readRegister(4, 0, 3, buf);
    o.write_ok = a.writeRegister(4, 0, 4, "\1\0\0\0");
    a.getProperty32(202, &o.size_after);
    a.getProperty32(203, &o.sum_after);
    a.getProperty32(201, &o.capacity);
  });
  EXPECT_EQ(o.big, 0xE00002E8u);
  EXPECT_EQ(o.null, kBadArgument);
  EXPECT_EQ(o.cap, kNotWritable);
  EXPECT_EQ(o.size, kNotWritable);
  EXPECT_EQ(o.sum, kNotWritable);
  EXPECT_EQ(o.ro, kNotWritable);
  EXPECT_EQ(o.host_fw, kNotWritable);  // the DSP's code is never the host's
  EXPECT_EQ(o.unknown_write, kUnsupported);
  EXPECT_EQ(o.read_ok, kSuccess);
  EXPECT_EQ(o.word, 1u << 15);
  EXPECT_EQ(o.read_past, kBadArgument);
  EXPECT_EQ(o.read_size8, kBadArgument);
  EXPECT_EQ(o.read_odd, kBadArgument);
  EXPECT_EQ(o.write_ok, kNotWritable);
  EXPECT_EQ(o.size_after, 64u);
  EXPECT_EQ(o.sum_after, 0xFFFFu);  // the image as the image gave it
  EXPECT_EQ(o.capacity, 65536u);
}

// Down below the enable state the DSP is disabled (misc timing off, power
// and clock released); a load without an image is refused.
TEST_F(DreppaTest, DroppingBelowTheEnableStateDisablesTheDsp) {
  uint32_t up = 1, down = 1, refs = 9, no_image = 0;
  bool enabled = true;
  RunDsp([&] {
    Bring(fwsg::Image().Build());
    up = node_->perform(kToPreWarm1);
    down = node_->perform(kDownToPreWarm0);
    enabled = node_->isDreppaEnabled();
    VelmorLUMBREAudioPMGR* p = nullptr;
    PMGR::getInstance(&p, AUD_PMGR_DEVICE_DREPPA);
    refs = p->refCount();
    auto empty = std::make_unique<VelmorLUMBREAudioFirmwareAsset>(FourCC("drfw"));
    TestDsp bare(empty.get(), nullptr, nullptr);
    bare.init(&provider_, SomeLoop());
    no_image = bare.load();
  });
  EXPECT_EQ(up, kSuccess);
  EXPECT_EQ(down, kSuccess);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(refs, 0u);
  EXPECT_EQ(dsp_.misc().Peek<uint32_t>(0x37C), 0u);
  EXPECT_EQ(no_image, kNotReady);
}

// The node frees the two segment names a load copied when it goes: a node
// made, loaded and destroyed twice leaves the heap as the first round did.
TEST_F(DreppaTest, AGoneNodeGivesItsSegmentNamesBack) {
  fwsg::Image toy;
  toy.code.push_back(fwsg::Image::Counting(0x8000, 16, 0xDA7A0000));
  const std::vector<uint8_t> image = toy.Build();
  uint64_t heap_free[2] = {0, 0};
  std::string names[2];
  RunDsp([&] {
    Bring(image);
    node_.reset();
    for (uint32_t round = 0; round < 2; ++round) {
      node_ = std::make_unique<TestDsp>(asset_.get(), misc_.get(), &kMiscConfig);
      node_->init(&provider_, SomeLoop());
      node_->start();
      node_->perform(kToPreWarm1);
      node_->perform(kDownToPreWarm0);
      names[round] = std::string(node_->segmentName(0)) + "," + node_->segmentName(1);
      node_.reset();
      heap_free[round] = NBRK_heap_free();
    }
  });
  EXPECT_EQ(names[0], "toy-code,toy-data");
  EXPECT_EQ(names[1], "toy-code,toy-data");
  EXPECT_EQ(heap_free[1], heap_free[0]);
}

// The segment helpers over a mapped DSP window: an address's translation
// (no table, a segment without its copy, the range's ends, the memory size
// used when set), the string at an address (empty, outside, the 256-character
// bound, the segment's image bytes as its end) and the information block's
// candidate offsets.
TEST_F(DreppaTest, TheSegmentHelpersAnswerEachAddress) {
  struct Case {
    const char* what;
    uint64_t address;
    uint32_t want;
    uint64_t local;  // offset in the window when found
  };
  const Case cases[] = {
      {"first byte", 0x1000, kSuccess, 0x100},
      {"last byte", 0x103F, kSuccess, 0x13F},
      {"one past the end", 0x1040, kLoaderNotFound, 0},
      {"below every segment", 0x0FFF, kLoaderNotFound, 0},
      {"memory size beyond the image bytes, no copy", 0x2050, kLoaderNotReady, 0},
      {"past the memory size", 0x2080, kLoaderNotFound, 0},
      {"second copied segment", 0x3004, kSuccess, 0x404},
  };
  std::vector<uint32_t> got;
  std::vector<uint64_t> locals;
  uint32_t no_table = 0, no_count = 0, info = 0, info_small = 0, info_none = 0;
  uint64_t info_at = 0, base = 0;
  std::string name, long_name, tail_name;
  bool empty_null = false, outside_null = false, uncopied_null = false;
  RunDsp([&] {
    BringPower();
    DreppaResetDevices();
    ASSERT_EQ(DreppaMapDevices(), kSuccess);
    base = gDev_LUMBRE_DREPPA.base;
    const DreppaSegment segments[] = {
        {0x1000, 0, 0x40, 0, base + 0x100, 1},
        {0x2000, 0, 0x10, 0x80, 0, 1},
        {0x3000, 0, 0x400, 0, base + 0x400, 1},
    };
    for (const Case& c : cases) {
      uint64_t out = 0;
      got.push_back(translateSegmentAddress(segments, 3, c.address, &out));
      locals.push_back(out);
    }
    uint64_t unused = 0;
    no_table = translateSegmentAddress(nullptr, 3, 0x1000, &unused);
    no_count = translateSegmentAddress(segments, 0, 0x1000, &unused);

    auto put = [&](uint64_t offset, const char* text, size_t n) {
      for (size_t i = 0; i < n; ++i) {
        const uint64_t a = offset + i;
        uint32_t w = dsp_.window().Peek<uint32_t>(a & ~uint64_t{3});
        w &= ~(0xFFu << (8 * (a & 3)));
        w |= uint32_t(uint8_t(text[i])) << (8 * (a & 3));
        dsp_.window().Poke<uint32_t>(a & ~uint64_t{3}, w);
      }
    };
    put(0x108, "abc", 4);
    put(0x110, "", 1);
    const std::string many(300, 'x');
    put(0x400, many.c_str(), many.size() + 1);
    put(0x13C, "wxyz", 4);  // the segment's last image bytes, no end in them
    auto take = [](char* copy, std::string* into) {
      if (copy == nullptr) return false;
      *into = copy;
      NBRK_free(copy);
      return true;
    };
    take(audio_copy_segment_name(segments, 3, 0x1008), &name);
    empty_null = audio_copy_segment_name(segments, 3, 0x1010) == nullptr;
    outside_null = audio_copy_segment_name(segments, 3, 0x5000) == nullptr;
    uncopied_null = audio_copy_segment_name(segments, 3, 0x2000) == nullptr;
    take(audio_copy_segment_name(segments, 3, 0x3000), &long_name);
    take(audio_copy_segment_name(segments, 3, 0x103C), &tail_name);

    // "uuid" with version 3 at the first candidate, version 4 at the second.
    dsp_.window().Poke<uint32_t>(0x8020, 0x64697575);
    dsp_.window().Poke<uint32_t>(0x8024, 3);
    dsp_.window().Poke<uint32_t>(0x80C0, 0x64697575);
    dsp_.window().Poke<uint32_t>(0x80C4, 4);
    info = findFirmwareInfoBlock(&info_at, base + 0x8000, 0x1000);
    uint64_t small_at = 0, none_at = 0;
    info_small = findFirmwareInfoBlock(&small_at, base + 0x8000, 0xC0 + kInfoBlockSize - 1);
    info_none = findFirmwareInfoBlock(&none_at, base + 0x9000, 0x8000);
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(got[i], cases[i].want);
    EXPECT_EQ(locals[i], cases[i].want == kSuccess ? base + cases[i].local : 0u);
  }
  EXPECT_EQ(no_table, kLoaderNotReady);
  EXPECT_EQ(no_count, kLoaderNotFound);
  EXPECT_EQ(name, "abc");
  EXPECT_TRUE(empty_null);
  EXPECT_TRUE(outside_null);
  EXPECT_TRUE(uncopied_null);
  EXPECT_EQ(long_name, std::string(256, 'x'));
  EXPECT_EQ(tail_name, "wxyz");
  EXPECT_EQ(info, kSuccess);
  EXPECT_EQ(info_at, 0xC0u);
  EXPECT_EQ(info_small, kLoaderNotFound);
  EXPECT_EQ(info_none, kLoaderNotFound);
}

// The image reader: a request without destination or not wholly inside the
// image (its end wrapping included) is refused and writes nothing; a byte
// copy goes to memory, a word copy to the DSP window in 32-bit stores.
TEST_F(DreppaTest, TheImageReaderRefusesRequestsOutsideTheImage) {
  uint8_t image[64] = {};
  for (uint32_t i = 0; i < sizeof(image); ++i) image[i] = uint8_t(i + 1);
  MemoryImageReader reader(image, sizeof(image));
  uint8_t out[16] = {};
  const uint64_t to = reinterpret_cast<uint64_t>(out);
  struct Case {
    const char* what;
    ImageReadRequest request;
    uint32_t want;
  };
  const Case cases[] = {
      {"no destination", {0, 4, 0, false}, 0x80000007u},
      {"one byte past the end", {49, 16, to, false}, 0x80000001u},
      {"offset past the end", {65, 0, to, false}, 0x80000001u},
      {"end wraps", {8, ~uint64_t{0} - 4, to, false}, 0x80000001u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(reader.read(c.request), c.want);
    EXPECT_EQ(out[0], 0);
  }
  EXPECT_EQ(reader.read({48, 16, to, false}), kSuccess);
  EXPECT_EQ(out[0], 49);
  EXPECT_EQ(out[15], 64);
  RunDsp([&] {
    BringPower();
    DreppaResetDevices();
    ASSERT_EQ(DreppaMapDevices(), kSuccess);
    dsp_.window().Clear();
    EXPECT_EQ(reader.read({4, 8, gDev_LUMBRE_DREPPA.base + 0x200, true}), kSuccess);
    EXPECT_EQ(dsp_.window().WriteCount(), 2u);
    // A copy that ends inside a word writes its last bytes into that word's
    // low bytes and keeps the rest of it.
    dsp_.window().Poke<uint32_t>(0x304, 0xAABBCCDDu);
    EXPECT_EQ(reader.read({4, 6, gDev_LUMBRE_DREPPA.base + 0x300, true}), kSuccess);
  });
  EXPECT_EQ(Word(0x200), 0x08070605u);
  EXPECT_EQ(Word(0x204), 0x0C0B0A09u);
  EXPECT_EQ(Word(0x300), 0x08070605u);
  EXPECT_EQ(Word(0x304), 0xAABB0A09u);
}

}  // namespace
}  // namespace lumbre_test

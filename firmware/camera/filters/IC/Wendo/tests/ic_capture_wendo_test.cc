// The newest generation's capture on the front end's model: the filter
// installs its receiver, sensor interface and DMAs, registers the
// interface's interrupts and arms source 14 + s in its channel's bank;
// the model times each armed frame (start, end, image written, source
// done) and writes the pattern into the raw buffer; the frame reaches
// output pin 0 once both the image and the source done came, in either
// order. Without a raw buffer the frame runs without output; a frame
// whose image never comes ends in the frame-done time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/config_drv.h"
#include "camera/dummy_sensor.h"
#include "camera/fakes/recorder.h"
#include "camera/fe_dma.h"
#include "camera/festat_filter.h"
#include "camera/flow_types.h"
#include "camera/ic_capture_wendo.h"
#include "camera/rpc_client.h"
#include "camera/ic_meta_buffers.h"
#include "camera_devices/link_receiver.h"
#include "camera/system_configurator.h"
#include "camera/side_band.h"
#include "camera/lpdp.h"
#include "camera/sensor_interface.h"
#include "camera/strobe_driver.h"
#include "camera/system_utilities.h"
#include "camera_devices/pattern_sensor.h"
#include "camera_devices/sensor_link.h"
#include "fe_fixture.h"
#include "soc/access.h"
#include "camera/ic_meta_sections.h"
#include "camera/fakes/files.h"
#include "camera/ic_replay.h"
#include "camera/pdaf_sensor.h"
#include "ic_tof_fixture.h"
#include "camera/ic_tof.h"
#include "kernel_harness.h"
#include "wendo_fixture.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/isr_manager.h"

namespace {

using camera::fakes::Recorder;
using namespace camera::wendo_testing;

struct Case {
  unsigned long channel;
  bool imageAfterDone;
};

class WendoCapture : public WendoModelTest {
 protected:
  // The filter with its pools and consumer, streaming on `channel`; the
  // raw pool holds `rawCount` buffers of `rawSize` bytes.
  void Make(unsigned long channel, unsigned long count = 3, uint32_t rawSize = 0, bool stream = true,
            CImageSensor* chip = nullptr) {
    rawCount = count;
    delete CSignalPool::instance;
    new CSignalPool("SignalPool", nullptr, 96);
    registry = new CFSM("FSMMan", nullptr);
    CRPCClient::instance = &rpc;
    drv = CConfigDrv::Instance(nullptr);
    char name[8] = "IC0";
    name[2] = static_cast<char>('0' + channel);
    ic = NewCapture(name, channel);
    ic->DbgLevelSet(20);
    ic->AttachDevice(eICDeviceImageSensor, chip ? chip : &sensor);
    if (strobe) ic->AttachDevice(eICDeviceStrobe, strobe);
    if (sifDevice) ic->AttachDevice(eICDeviceSensorInterface, sifDevice);
    ASSERT_EQ(ic->CommonInitialization(), 0);
    ASSERT_EQ(ic->Run(), 0u);
    rawPool = RawPool(count, rawSize);
    uint32_t const aligns[1] = {64}, strides[1] = {kWidth * 2};
    uint32_t const metaSize = CImageCaptureOska::kMetaPoolMinimum, hostSize = 16960;
    meta = new CBufferPoolStatic("Meta", nullptr, 6, 1, &metaSize, aligns, strides);
    host = new CBufferPoolStatic("HostMeta", nullptr, 3, 1, &hostSize, aligns, strides);
    ASSERT_EQ(ic->BindBufferPool(channel, 0, CImageCaptureOska::kPoolRaw, rawPool), 0u);
    ASSERT_EQ(ic->BindBufferPool(channel, 0, CImageCaptureOska::kPoolMeta, meta), 0u);
    ASSERT_EQ(ic->BindBufferPool(channel, 0, CImageCaptureOska::kPoolHostMeta, host), 0u);
    sink = new Sink;
    long sema = CSemaphorePool::instance->ObjectAcquire();
    CSignalPool::instance->Acquire();
    pipe = new CPipe("ICOut", nullptr, 8);
    ASSERT_EQ(sink->Spawn(2048, 1, &sema, false), 0u);
    ASSERT_EQ(sink->BindInput(0, pipe), 0u);
    sink->Start();
    ASSERT_EQ(ic->BindOutput(channel, 0, CImageCaptureOska::kOutFrame, pipe), 0u);
    ic->Start();
    if (!stream) return;
    ASSERT_EQ(ic->CaptureStart(channel), 0u);
    ASSERT_EQ(ic->StreamingStart(channel), 0u);
  }
  void Destroy(unsigned long channel) {
    EXPECT_EQ(ic->CaptureStop(channel, 2000), 0u);
    // No frame's secondary part is left linked once the stream stopped.
    EXPECT_EQ(ic->RawProxy()->BufferInPoolGet(), 12);
    ic->Stop();
    delete ic;
    delete sink;
    delete pipe;
    EXPECT_EQ(rawPool->BufferInPoolGet(), static_cast<int>(rawCount));
    delete rawPool;
    delete meta;
    delete host;
    delete registry;
    delete drv;
    CRPCClient::instance = nullptr;
  }

  virtual CImageCaptureWendo* NewCapture(char const* name, unsigned long channel) {
    return new CImageCaptureWendo(name, nullptr, 60, channel, false);
  }

  unsigned long rawCount = 0;
  CStrobeDriver* strobe = nullptr;
  CSensorInterface* sifDevice = nullptr;  // the filter's own when null
  ModelSensor sensor;
  CRPCClient rpc;
  CFSM* registry = nullptr;
  CConfigDrv* drv = nullptr;
  CImageCaptureWendo* ic = nullptr;
  Sink* sink = nullptr;
  CPipe* pipe = nullptr;
  CBufferPoolStatic *rawPool = nullptr, *meta = nullptr, *host = nullptr;
};

class WendoCaptureOrders : public WendoCapture, public ::testing::WithParamInterface<Case> {};

// Frames on the channel's interface and bank: each armed frame's pattern
// lands in its raw buffer and reaches pin 0, whichever of the image and
// the source done comes last; each frame completes once.
TEST_P(WendoCaptureOrders, ArmedFramesReachPinZeroWithTheirPattern) {
  Case const c = GetParam();
  unsigned const s = static_cast<unsigned>(c.channel);
  if (c.imageAfterDone) fe.SetImageAfterDone(s, 3 * TicksPerMs());
  OnKernel([&] {
    Make(c.channel);
    EXPECT_EQ(ic->SifIndex(), s);
    EXPECT_EQ(ic->Bank(), c.channel == 1 || c.channel == 2 ? 1u : 0u);
    // The first frame ends 32 ms after its go: its source done came; its
    // image either came before (sent) or is still awaited (pending).
    KS_delay(0, 33);
    EXPECT_EQ(fe.FramesWritten(s), 1u);
    EXPECT_EQ(ic->FramesSent(), c.imageAfterDone ? 0u : 1u);
    EXPECT_EQ(ic->CollectPending(), c.imageAfterDone ? 1u : 0u);
    KS_delay(0, 167);
    // The go of source 14 + s in the channel's bank, read back armed.
    EXPECT_GE(ic->SifArms(), 3u);
    EXPECT_GE(sink->frames.size(), 3u);
    for (size_t k = 0; k < sink->frames.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_TRUE(sink->frames[k].raw);
      EXPECT_TRUE(sink->frames[k].pattern);
      if (k) {
        EXPECT_EQ(sink->frames[k].frame, sink->frames[k - 1].frame + 1);
      }
    }
    // One frame sent per frame the model wrote (the last may be in flight).
    EXPECT_LE(ic->FramesSent(), fe.FramesWritten(s));
    EXPECT_GE(ic->FramesSent() + 1, fe.FramesWritten(s));
    EXPECT_TRUE(fe.Violations().empty());
    Destroy(c.channel);
  });
}

INSTANTIATE_TEST_SUITE_P(Channels, WendoCaptureOrders,
                         ::testing::Values(Case{2, false}, Case{2, true}, Case{0, false}, Case{0, true}),
                         [](::testing::TestParamInfo<Case> const& i) {
                           return "Channel" + std::to_string(i.param.channel) +
                                  (i.param.imageAfterDone ? "ImageAfterDone" : "ImageBeforeDone");
                         });

// The ISP has two MIPI receivers: the capture of sensor interface 0 makes
// its own, switches it on (the enable bits of its controller and its
// wrapper) as the stream starts and off at the stop; interface 2 has none
// of its own, and its stream runs without one.
TEST_F(WendoCapture, OnlyAnInterfaceWithAReceiverSwitchesOneOn) {
  OnKernel([&] {
    for (unsigned long const channel : {0ul, 2ul}) {
      SCOPED_TRACE(channel);
      Make(channel);
      KS_delay(0, 100);
      bool const own = ic->Device(eICDeviceMipi) != nullptr;
      EXPECT_EQ(own, channel == 0);
      if (own) {
        EXPECT_EQ(soc::Read32(CImageCaptureWendo::kMipiController + 0x08) & 1, 1u);
        EXPECT_EQ(soc::Read32(CImageCaptureWendo::kMipiWrapper) & 1, 1u);
      }
      EXPECT_GE(sink->frames.size(), 2u);
      EXPECT_TRUE(fe.Violations().empty());
      Destroy(channel);
      if (own) {
        EXPECT_EQ(soc::Read32(CImageCaptureWendo::kMipiController + 0x08) & 1, 0u);
        EXPECT_EQ(soc::Read32(CImageCaptureWendo::kMipiWrapper) & 1, 0u);
      }
    }
  });
}

// No raw buffer that holds the frame (the pool's are one byte short and
// go back at once): the frame runs without output and says so.
TEST_F(WendoCapture, WithoutARawBufferTheFrameRunsWithoutOutput) {
  yomble::testing::CaptureLogger();
  OnKernel([&] {
    uint32_t const need = static_cast<uint32_t>(RawImageBufferSizeGet(kWidth, kHeight, 3, 1));
    Make(2, 3, need - 1);
    KS_delay(0, 120);
    std::string const log = yomble::testing::Captured();
    EXPECT_NE(log.find("IC2: Raw output buffer unavailable frame="), std::string::npos) << log;
    for (Seen const& f : sink->frames) EXPECT_FALSE(f.raw);
    EXPECT_EQ(ic->CollectMask(), 0u);
    EXPECT_EQ(rawPool->BufferInPoolGet(), 3);
    Destroy(2);
  });
}

// The image of an armed frame never comes: the source done leaves the
// frame pending, nothing completes it, the frame-done watchdog reports.
TEST_F(WendoCapture, AFrameWhoseImageNeverComesTimesOut) {
  yomble::testing::CaptureLogger();
  fe.SetImageAfterDone(0, ~uint64_t{0});
  OnKernel([&] {
    Make(0);
    KS_delay(0, 100);
    EXPECT_EQ(fe.FramesWritten(0), 1u);
    EXPECT_EQ(ic->CollectPending(), 1u);
    EXPECT_EQ(ic->CollectMask(), CImageCaptureWendo::kCollectImage);
    EXPECT_EQ(ic->CollectedMask(), 0u);
    EXPECT_EQ(ic->FramesSent(), 0u);
    // The receiver's count of errors goes with the time-out's line, and
    // the receiver reports its error words.
    ic->Device(eICDeviceMipi)->ErrorCountAdd(3);
    ic->Device(eICDeviceMipi)->DbgLevelSet(20);
    // Four frame periods of 500 ms: the watchdog, then the recovery that
    // un-arms the interface (nothing left to collect).
    KS_delay(0, 2100);
    EXPECT_EQ(ic->FramesSent(), 0u);
    std::string const log = yomble::testing::Captured();
    EXPECT_NE(log.find("IC0: Frame done timeout! rvsync signaled 1"), std::string::npos) << log;
    EXPECT_NE(log.find("mipi errcnt 3 @"), std::string::npos) << log;
    EXPECT_NE(log.find("IC0Mipi: MIPI error (0x"), std::string::npos) << log;
    EXPECT_NE(log.find("IC0: Perform error recovery (1)"), std::string::npos) << log;

    Destroy(0);
  });
}

// A MIPI error with the interface's receiver attached and one of stream
// control's low four bits set has the receiver report its error words;
// with those bits clear, or on an interface without a receiver of its
// own, the error is only noted.
TEST_F(WendoCapture, AMipiErrorHasTheReceiverReportIt) {
  yomble::testing::CaptureLogger();
  OnKernel([&] {
    struct Case {
      unsigned long channel;
      uint32_t control;
      bool reported;
    } const cases[] = {{0, 1, true}, {0, 0x10, false}, {2, 1, false}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.channel);
      SCOPED_TRACE(c.control);
      Make(c.channel);
      KS_delay(0, 10);
      if (CDeviceDriver* rx = ic->Device(eICDeviceMipi)) rx->DbgLevelSet(20);
      EXPECT_EQ(ic->PropertyWrite(c.channel, 0x0500, c.control), 0u);
      yomble::testing::Clear();
      EXPECT_EQ(ic->PropertyWrite(c.channel, 0x0501, 1), 0u);
      KS_delay(0, 1);
      std::string const log = yomble::testing::Captured();
      EXPECT_NE(log.find("Got mipiError!"), std::string::npos) << log;
      EXPECT_EQ(log.find("Mipi: MIPI error (0x") != std::string::npos, c.reported) << log;
      Destroy(c.channel);
    }
  });
}

// The destination busy check: 0 tries is not busy without a read; a busy
// word is read again one tick later up to the tries given, so a word that
// clears in time is not busy and one still set at the last read is.
TEST_F(WendoCapture, TheDestinationBusyCheckReadsUpToItsTries) {
  OnKernel([&] {
    Make(0, 3, 0, false);
    constexpr uint64_t kBusy = CImageCaptureWendo::kDestinationBusy - CImageCaptureWendo::kFrontEnd;
    struct Case {
      char const* what;
      uint32_t word;
      uint64_t clearsAfterMs;  // 0: stays
      unsigned tries;
      int busy;
      uint64_t waitedMs;
    } const cases[] = {
        {"no tries, busy", 0x4, 0, 0, 0, 0},
        {"idle", 0, 0, 3, 0, 0},
        {"busy at every read", 0x10, 0, 3, 1, 3},
        {"clears before the last read", 0x1, 2, 5, 0, 2},
        {"clears after the last read", 0x1, 4, 3, 1, 3},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      SetFe(kBusy, c.word);
      if (c.clearsAfterMs)
        h.core.ScheduleAt(h.core.Now() + c.clearsAfterMs * TicksPerMs() - TicksPerMs() / 2,
                          [this, kBusy] { SetFe(kBusy, 0); });
      uint64_t const start = h.core.Now();
      EXPECT_EQ(ic->CheckDestinations(c.tries), c.busy);
      uint64_t const waited = (h.core.Now() - start + TicksPerMs() / 2) / TicksPerMs();
      EXPECT_EQ(waited, c.waitedMs);
      KS_delay(0, 5);
      SetFe(kBusy, 0);
    }
    Destroy(0);
  });
}

// A sensor whose configurations in `sifrMask` read a secondary frame out
// below the image, as the tree's sensors do: the configuration's height
// holds both, its image region is the first half. Its answer does not look
// at its table (a bit past it answers too).
class SifrSensor : public ModelSensor {
 public:
  uint32_t IsSifrOnGet(unsigned long index) const override { return index < 32 && (sifrMask >> index & 1) ? 1 : 0; }
  uint32_t SifrSkipRatioGet() override { return skip; }
  void ImageDataRegionGet(unsigned long index, sBTRect* region) const override {
    ModelSensor::ImageDataRegionGet(index, region);
    if (region && IsSifrOnGet(index)) region->height /= 2;
  }
  uint32_t sifrMask = 0, skip = 1;
};

// The output DMA of sensor interface 0 (channel 0's, bank 0): its size and
// region registers.
constexpr uint64_t kOutputDma0 = 0x7862C;

// Raw output pools over their own part of the model's memory (the fixture's
// raw pool lays its buffers from the start): `count` buffers of `lines`
// lines.
struct OutputPool {
  OutputPool(char const* name, std::vector<uint8_t>& memory, size_t at, unsigned long count, uint32_t lines = kHeight)
      : begin(reinterpret_cast<uintptr_t>(memory.data() + at)), end(begin + kRegion) {
    uint32_t const sizes[1] = {kWidth * 2 * lines}, aligns[1] = {64}, strides[1] = {kWidth * 2};
    pool = new CBufferPoolStatic(name, nullptr, memory.data() + at, kRegion, count, 1, sizes, aligns, strides);
  }
  ~OutputPool() { delete pool; }
  bool Holds(uintptr_t address) const { return address >= begin && address < end; }
  static constexpr size_t kRegion = 0x5000;
  uintptr_t begin, end;
  CBufferPoolStatic* pool = nullptr;
};

// Each frame of a stream whose configuration has a secondary frame: the
// raw buffer holds twice the image's lines (the sensor's whole read-out),
// the output DMA's region is the raw height, halved when the DMA leaves
// the secondary frame out (the DMA then writes the image alone, and a
// buffer that holds no more will do); a frame that carries a secondary
// frame (skip ratio positive) with the proxy on links the lines below the
// image into "RawProxy", when the buffer holds them. A secondary frame that is an output of its own in layout 2
// takes its buffers from pool 3 in place of pool 1; with pool 3 empty the
// frame runs without output and no buffer is lost. Frames without a
// secondary frame are unchanged. Every buffer and link is back at the stop.
struct SifrCase {
  enum From { kNone, kRaw, kPool1, kPool3 };
  char const* what;
  uint32_t sifrMask, skip;
  CImageCaptureWendo::sSifrSettings settings;
  bool rawPool, pool1, pool3, pool3Empty;
  uint32_t imageLines, rawLines, regionLines;
  bool disabled, linked, pattern;
  From from;
  uint32_t outputPoolLines;  // the lines pool 1's buffers hold
};
void PrintTo(SifrCase const& c, std::ostream* os) { *os << c.what; }
class WendoSecondaryFrame : public WendoCapture, public ::testing::WithParamInterface<SifrCase> {};

TEST_P(WendoSecondaryFrame, EachFrameTakesItsBufferRegionAndLink) {
  SifrCase const& c = GetParam();
  using From = SifrCase::From;
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  OnKernel([&] {
    SifrSensor chip;
    chip.sifrMask = c.sifrMask;
    chip.skip = c.skip;
    // Without the raw pool its buffers are one byte: each goes back at once.
    Make(0, 3, c.rawPool ? 0 : 1, false, &chip);
    OutputPool one("RawOut", rawMemory, 0x5000, 3, c.outputPoolLines), three("RawAlt", rawMemory, 0xA000, 2);
    if (c.pool1) {
      ASSERT_EQ(ic->BindBufferPool(0, 0, CImageCaptureOska::kPoolRawFallback, one.pool), 0u);
    }
    if (c.pool3) {
      ASSERT_EQ(ic->BindBufferPool(0, 0, CImageCaptureWendo::kPoolRawAlternative, three.pool), 0u);
    }
    std::vector<CBuffer*> held;
    if (c.pool3Empty)
      while (CBuffer* b = three.pool->Get(0)) held.push_back(b);
    ic->SifrSettingsSet(c.settings);
    ASSERT_EQ(ic->CaptureStart(0), 0u);
    ASSERT_EQ(ic->StreamingStart(0), 0u);
    KS_delay(0, 150);
    EXPECT_EQ(ic->RawHeightGet(c.imageLines), c.rawLines);
    EXPECT_EQ(Fe(kOutputDma0 + 0x20) >> 16 & 0x3FFF, c.rawLines);
    EXPECT_EQ(Fe(kOutputDma0 + 0x30) >> 16 & 0x3FFF, c.regionLines);
    EXPECT_EQ(ic->IsSifrFrameDisableInDMA(), c.disabled);
    EXPECT_EQ(ic->SifrLinks() > 0, c.linked) << ic->SifrLinks();
    // A link held now is the raw buffer's lines below the image.
    if (CBuffer* link = ic->SifrProxyBuffer()) {
      ASSERT_NE(ic->RawBuffer(), nullptr);
      uint32_t const part = c.imageLines * ic->RawBuffer()->Stride(0);
      EXPECT_EQ(link->Address(0), ic->RawBuffer()->Address(0) + part);
      EXPECT_EQ(link->Size(0), part);
      EXPECT_EQ(link->Stride(0), ic->RawBuffer()->Stride(0));
    }
    // The output DMA wrote the region's lines of each frame, never more.
    uint64_t const memory = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rawMemory.data()));
    size_t writes = 0;
    for (isp::FrontEndEvent const& e : fe.Events()) {
      if (e.what != "dma" || e.offset < memory || e.offset >= memory + rawMemory.size()) continue;
      ++writes;
      EXPECT_EQ(e.bits, c.regionLines * kWidth * 2u);  // its length
    }
    EXPECT_EQ(writes > 0, c.from != From::kNone);
    EXPECT_GE(sink->frames.size(), c.from == From::kNone ? 0u : 3u);
    for (Seen const& f : sink->frames) {
      EXPECT_EQ(f.raw, c.from != From::kNone);
      if (c.pattern) {
        EXPECT_TRUE(f.pattern);
      }
      if (c.from == From::kPool1) {
        EXPECT_TRUE(one.Holds(f.address));
      }
      if (c.from == From::kPool3) {
        EXPECT_TRUE(three.Holds(f.address));
      }
      if (c.from == From::kRaw) {
        EXPECT_FALSE(one.Holds(f.address) || three.Holds(f.address));
      }
    }
    std::string const log = yomble::testing::Captured();
    EXPECT_EQ(log.find("IC0: Raw output buffer unavailable") != std::string::npos, c.from == From::kNone) << log;
    Destroy(0);
    for (CBuffer* b : held) b->Release(false, false);
    EXPECT_EQ(one.pool->BufferInPoolGet(), 3);
    EXPECT_EQ(three.pool->BufferInPoolGet(), 2);
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, WendoSecondaryFrame,
                         ::testing::ValuesIn(std::vector<SifrCase>{
      {"none in the configuration", 0, 1, {0, false, 1, true, false}, true, true, false, false, 32, 32, 32, false,
       false, true, SifrCase::kRaw, 32},
      {"linked below the image", 1, 1, {0, false, 1, true, false}, true, true, false, false, 16, 32, 32, false, true,
       true, SifrCase::kRaw, 32},
      {"no proxy", 1, 1, {0, false, 1, false, false}, true, false, false, false, 16, 32, 32, false, false, true, SifrCase::kRaw, 32},
      {"no layout", 1, 1, {0, false, 0, true, false}, true, false, false, false, 16, 32, 32, false, false, true, SifrCase::kRaw, 32},
      {"skip ratio 0", 1, 0, {0, false, 1, true, false}, true, false, false, false, 16, 32, 32, false, false, true,
       SifrCase::kRaw, 32},
      {"a skipping sensor at ratio 0 reads the image alone", 1, 0, {0, false, 1, true, true}, true, false, false, false,
       16, 16, 16, false, false, false, SifrCase::kRaw, 32},
      {"left out by the DMA", 1, 1, {1, false, 1, true, false}, false, true, false, false, 16, 32, 16, true, true, false,
       SifrCase::kPool1, 32},
      {"left out by the DMA, a buffer for the image alone", 1, 1, {1, false, 1, true, false}, false, true, false, false,
       16, 32, 16, true, false, false, SifrCase::kPool1, 16},
      {"an output of its own from pool 3", 1, 1, {1, true, 2, true, false}, false, true, true, false, 16, 32, 32, false,
       true, true, SifrCase::kPool3, 32},
      {"pool 3 empty", 1, 1, {1, true, 2, true, false}, false, true, true, true, 16, 32, 32, false, false, false, SifrCase::kNone, 32},
      {"no pool 3: pool 1", 1, 1, {1, true, 2, true, false}, false, true, false, false, 16, 32, 32, false, true, true,
       SifrCase::kPool1, 32},
                         }),
                         [](::testing::TestParamInfo<SifrCase> const& i) {
                           // The case's words as one name.
                           std::string name;
                           bool upper = true;
                           for (char const* p = i.param.what; *p; ++p) {
                             if (!std::isalnum(static_cast<unsigned char>(*p))) {
                               upper = true;
                               continue;
                             }
                             name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
                             upper = false;
                           }
                           return name;
                         });

// The raw height and whether the DMA leaves the secondary frame out, by
// the sensor's configuration and skip ratio and the stream's settings.
TEST_F(WendoCapture, TheRawHeightAndTheDmaFollowTheSecondaryFrame) {
  using Settings = CImageCaptureWendo::sSifrSettings;
  struct Case {
    char const* what;
    uint32_t sifrMask, skip;
    Settings settings;
    uint32_t raw;
    bool disabled;
  } const cases[] = {
      {"none in the configuration", 0, 1, {1, false, 1, false, false}, 1000, false},
      {"below the image", 1, 1, {0, false, 0, false, false}, 2000, false},
      {"ratio 0, a sensor that does not skip", 1, 0, {1, false, 0, false, false}, 2000, true},
      {"ratio 0, a skipping sensor", 1, 0, {1, false, 0, false, true}, 1000, false},
      {"ratio 2, a skipping sensor, no output", 1, 2, {1, false, 2, false, true}, 2000, true},
      {"an output of its own in layout 2", 1, 1, {1, true, 2, false, false}, 2000, false},
      {"an output of its own in layout 1", 1, 1, {1, true, 1, false, false}, 2000, true},
      {"frames that carry none", 1, 1, {0, false, 1, false, false}, 2000, false},
  };
  OnKernel([&] {
    SifrSensor chip;
    Make(0, 3, 0, false, &chip);
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      chip.sifrMask = c.sifrMask;
      chip.skip = c.skip;
      ic->SifrSettingsSet(c.settings);
      EXPECT_EQ(ic->RawHeightGet(1000), c.raw);
      EXPECT_EQ(ic->IsSifrFrameDisableInDMA(), c.disabled);
    }
    Destroy(0);
  });
}

// A configuration past the sensor's table is not taken, though the sensor
// says it has a secondary frame: the stream keeps its configuration and
// its raw height, its frames run, no buffer is lost. A payload without
// its index changes nothing.
TEST_F(WendoCapture, AConfigurationPastTheSensorsTableIsRefused) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  OnKernel([&] {
    SifrSensor chip;
    chip.sifrMask = 1u << 3;
    Make(0, 3, 0, false, &chip);
    ic->SifrSettingsSet({1, false, 1, true, false});
    struct Case {
      char const* what;
      uint32_t config;
      size_t length;
    } const cases[] = {{"one past", 3, 4}, {"far past", 0xFFFFFFFF, 4}, {"cut short", 3, 2}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(ic->Post(eCICCmdConfigurationSet, 0, 1, &c.config, c.length), 0u);
      EXPECT_EQ(ic->ConfigIndex(), 0u);
    }
    std::string const log = yomble::testing::Captured();
    EXPECT_NE(log.find("configuration 3 refused"), std::string::npos) << log;
    EXPECT_NE(log.find("configuration 4294967295 refused"), std::string::npos) << log;
    ASSERT_EQ(ic->CaptureStart(0), 0u);
    ASSERT_EQ(ic->StreamingStart(0), 0u);
    KS_delay(0, 150);
    EXPECT_EQ(ic->ConfigIndex(), 0u);
    EXPECT_EQ(ic->RawHeightGet(32), 32u);
    EXPECT_FALSE(ic->IsSifrFrameDisableInDMA());
    EXPECT_EQ(ic->SifrLinks(), 0u);
    EXPECT_GE(sink->frames.size(), 3u);
    for (Seen const& f : sink->frames) EXPECT_TRUE(f.raw && f.pattern);
    Destroy(0);
  });
}

// The statistics consumer of output 1: it takes each message's frame
// record and raises the capture's ready-to-arm signal, as the statistics
// filter does once it programmed the frame; with `route` (the channel's
// unit), it first feeds that unit from the record's data source, as the
// statistics filter does.
class StatsSink : public CFilter {
 public:
  StatsSink() : CFilter("StatsSink", nullptr, 50, 1, 0, 0) {}
  std::vector<sFEStatFrameInfo> records;
  unsigned long withoutRecord = 0;
  int route = -1;

 protected:
  void BufferProcessor(unsigned long, unsigned long count, CBuffer** b, unsigned long extraLength,
                       void* extra) override {
    bool any = false;
    for (unsigned long k = 0; k < count; ++k) any = any || b[k];
    if (any && extra && extraLength >= sizeof(sFEStatFrameInfo)) {
      sFEStatFrameInfo info;
      std::memcpy(&info, extra, sizeof info);
      records.push_back(info);
      if (route >= 0)
        CConfigDrv::Instance(nullptr)->DataDestinationConfig(
            static_cast<eDataSource>(info.dataSource),
            static_cast<eDataDestination>(FEStatDestinationOf(static_cast<unsigned>(route))),
            static_cast<eRegisterBank>(info.bank));
      if (info.programmed) KS_signal(static_cast<SEMA>(info.programmed));
    } else if (any) {
      ++withoutRecord;
    }
    CIOObject::BufferProcessor(0, count, b, 0, nullptr);
  }
};

// A statistics consumer bound to output 1 of the capture's `channel`,
// through its own pipe; both go with it.
struct BoundStats {
  StatsSink* sink = nullptr;
  CPipe* pipe = nullptr;
  void Bind(CImageCaptureWendo* ic, unsigned long channel, int route = -1) {
    sink = new StatsSink;
    sink->route = route;
    long sema = CSemaphorePool::instance->ObjectAcquire();
    CSignalPool::instance->Acquire();
    pipe = new CPipe("ICStatOut", nullptr, 8);
    ASSERT_EQ(sink->Spawn(2048, 1, &sema, false), 0u);
    ASSERT_EQ(sink->BindInput(0, pipe), 0u);
    sink->Start();
    ASSERT_EQ(ic->BindOutput(channel, 0, CImageCaptureOska::kOutStats, pipe), 0u);
  }
  ~BoundStats() {
    delete sink;
    delete pipe;
  }
};

// Each statistics message carries the statistics unit's frame record: the
// frame's size, bank 0 (the channel's own, as the statistics driver counts
// banks, also for channel 1 whose frames run in bank B), the sensor
// interface's data source and the ready-to-arm signal, which its consumer
// raises, so the capture never waits for it.
TEST_F(WendoCapture, TheStatisticsMessageCarriesTheFrameRecord) {
  yomble::testing::CaptureLogger();
  OnKernel([&] {
    Make(1, 3, 0, false);
    BoundStats bound;
    bound.Bind(ic, 1);
    StatsSink* const stats = bound.sink;
    ASSERT_EQ(ic->CaptureStart(1), 0u);
    ASSERT_EQ(ic->StreamingStart(1), 0u);
    KS_delay(0, 150);
    ASSERT_GE(stats->records.size(), 3u);
    EXPECT_EQ(stats->withoutRecord, 0u);
    for (sFEStatFrameInfo const& r : stats->records) {
      EXPECT_EQ(r.width, kWidth);
      EXPECT_EQ(r.height, kHeight);
      EXPECT_EQ(r.bank, 0u);
      EXPECT_EQ(r.dataSource, 14u + ic->SifIndex());
      EXPECT_EQ(r.programmed, static_cast<uint64_t>(ic->Signal(CImageCaptureOska::kSigReadyToArm)));
      EXPECT_EQ(r.skipped, r.programmed);
    }
    std::string const log = yomble::testing::Captured();
    EXPECT_EQ(log.find("yombleSemaWait timeout"), std::string::npos) << log;
    Destroy(1);
  });
}

// The vision resizer's stand-in on output 8: what each hand-off carried,
// and (when it answers) the signal raised as the resizer does once it
// programmed the frame.
class VisionSink : public CFilter {
 public:
  VisionSink() : CFilter("VisionSink", nullptr, 50, 1, 0, 0) {}
  struct Handed {
    unsigned long count = 0;
    bool metadata = false, host = false, raw = false;
    sFrameExtraInfo record{};
    sICVisionInputs vision{};  // the frame's inputs of the resizer, as handed
    uint8_t resized = 0;       // the record's word that the resizer took the frame
  };
  std::vector<Handed> handed;
  bool answers = true;

 protected:
  void BufferProcessor(unsigned long, unsigned long count, CBuffer** b, unsigned long extraLength,
                       void* extra) override {
    Handed h;
    h.count = count;
    h.metadata = count > 0 && b[0];
    h.host = count > 1 && b[1];
    h.raw = count > 2 && b[2];
    if (extra && extraLength >= sizeof h.record) std::memcpy(&h.record, extra, sizeof h.record);
    if (h.metadata && b[0]->Data(0) && b[0]->Size(0) >= sizeof(sMetaData)) {
      sICFrameMeta const& capture = static_cast<sMetaData const*>(b[0]->Data(0))->capture;
      h.vision = capture.vision;
      h.resized = capture.visionResized;
    }
    handed.push_back(h);
    if (answers && h.record.programmed) KS_signal(static_cast<SEMA>(h.record.programmed));
    CIOObject::BufferProcessor(0, count, b, 0, nullptr);
  }
};

// With the raw-resize flag set, each armed frame is handed to the vision
// resizer before the interface goes: the frame's metadata, its host
// metadata and its raw buffer, with the channel's bank and the signal the
// resizer raises. A resizer that never answers costs each frame a logged
// 3-tick wait and no frame; without the flag, or with nothing bound on
// output 8, nothing is handed on.
struct VisionCase {
  char const* what;
  bool flag, bound, answers;
};
class WendoVisionHandOff : public WendoCapture, public ::testing::WithParamInterface<VisionCase> {};

TEST_P(WendoVisionHandOff, FramesAreHandedToTheVisionResizerWhenTheFlagIsSet) {
  VisionCase const& c = GetParam();
  {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    OnKernel([&] {
      Make(1, 3, 0, false);
      auto* vision = new VisionSink;
      vision->answers = c.answers;
      long sema = CSemaphorePool::instance->ObjectAcquire();
      CSignalPool::instance->Acquire();
      auto* visionPipe = new CPipe("ICVisionRes", nullptr, 8);
      ASSERT_EQ(vision->Spawn(2048, 1, &sema, false), 0u);
      ASSERT_EQ(vision->BindInput(0, visionPipe), 0u);
      vision->Start();
      if (c.bound) {
        ASSERT_EQ(ic->BindOutput(1, 0, CImageCaptureOska::kOutVisionResize, visionPipe), 0u);
      }
      uint8_t const on = c.flag ? 1 : 0;
      sCIOObjectCmd rec;
      ASSERT_EQ(ic->Post(eCICCmdVisionRawResizeEnable, 1, 1, &on, sizeof on, -1, &rec), 0u);
      ASSERT_EQ(ic->CaptureStart(1), 0u);
      ASSERT_EQ(ic->StreamingStart(1), 0u);
      KS_delay(0, 150);
      EXPECT_GE(sink->frames.size(), 3u);
      if (c.flag && c.bound) {
        ASSERT_GE(vision->handed.size(), 3u);
        for (VisionSink::Handed const& h : vision->handed) {
          EXPECT_EQ(h.count, 3u);
          EXPECT_TRUE(h.metadata && h.host && h.raw);
          EXPECT_EQ(h.record.registerBank, 1u);
          EXPECT_EQ(h.record.programmed, static_cast<uint64_t>(ic->Signal(CImageCaptureOska::kSigVisionResize)));
          // The resizer is told the sensor frame's size and the data
          // source that delivers it (the interface's).
          EXPECT_GT(h.vision.pdpWindow[0], 0u);
          EXPECT_GT(h.vision.pdpWindow[1], 0u);
          EXPECT_EQ(h.vision.dataSource, CImageCaptureWendo::kSourceSifData + ic->SifIndex());
          // The record tells the later stages the resizer took the frame.
          EXPECT_EQ(h.resized, 1u);
        }
      } else {
        EXPECT_TRUE(vision->handed.empty());
        sICFrameMeta const* m = ic->MetaBuffers().FrameMeta();
        EXPECT_TRUE(m && m->visionResized == 0);
      }
      std::string const log = yomble::testing::Captured();
      bool const timedOut = log.find("IC1 VisionResizeSetup yombleSemaWait timeout!") != std::string::npos;
      EXPECT_EQ(timedOut, c.flag && c.bound && !c.answers) << log;
      Destroy(1);
      delete vision;
      delete visionPipe;
    });
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, WendoVisionHandOff,
                         ::testing::Values(VisionCase{"answered", true, true, true},
                                           VisionCase{"silent", true, true, false},
                                           VisionCase{"flagClear", false, true, true},
                                           VisionCase{"nothingBound", true, false, true}),
                         [](::testing::TestParamInfo<VisionCase> const& i) { return std::string(i.param.what); });

// The window and buffer commands the first frame's set-up sends: each
// takes its payload, or refuses a short one, a missing pointer or a window
// the capture does not have, and changes nothing then.
TEST_F(WendoCapture, WindowAndBufferCommandsTakeTheirPayloadsOrRefuse) {
  OnKernel([&] {
    Make(2);
    sBTRect const rect{4, 8, 320, 240};
    sICWindowSize const size{160, 120};
    sICZoomParam zoom;
    zoom.flags[1] = 1;
    zoom.rectB.width = 77;
    auto pack = [](std::initializer_list<std::pair<void const*, size_t>> parts) {
      std::vector<uint8_t> out;
      for (auto const& [p, n] : parts) {
        auto const* b = static_cast<uint8_t const*>(p);
        out.insert(out.end(), b, b + n);
      }
      return out;
    };
    uint32_t const two = 2, one = 1, seven = 7;
    uint16_t const scaler[2] = {1920, 1080};
    void const* const rectPtr = &rect;
    void const* const sizePtr = &size;
    void const* const zoomPtr = &zoom;
    void const* const none = nullptr;
    uint32_t const pad = 0;
    struct Case {
      char const* what;
      uint32_t id;
      std::vector<uint8_t> params;
      unsigned int result;
    };
    unsigned int const refused = CICFilterBase::kRefused;
    Case const cases[] = {
        {"bank mode", eCICCmdRegisterBankOpModeSet, pack({{&two, 4}}), 0},
        {"bank mode without its word", eCICCmdRegisterBankOpModeSet, {}, refused},
        {"1x crop", eCICCmdZoom1xFESCropSet, pack({{&rect, sizeof rect}}), 0},
        {"1x crop cut short", eCICCmdZoom1xFESCropSet, pack({{&rect, 8}}), refused},
        {"zoom record", eCICCmdZoomUpdate, pack({{&zoomPtr, 8}}), 0},
        {"zoom without its record", eCICCmdZoomUpdate, pack({{&none, 8}}), refused},
        {"scaler", eCICCmdFSCLSizeSet, pack({{&rect, sizeof rect}, {scaler, sizeof scaler}}), 0},
        {"scaler without its size", eCICCmdFSCLSizeSet, pack({{&rect, sizeof rect}}), refused},
        {"window 1", eCICCmdProcWindowSizeSet, pack({{&one, 4}, {&pad, 4}, {&rectPtr, 8}, {&sizePtr, 8}}), 0},
        {"window 7", eCICCmdProcWindowSizeSet, pack({{&seven, 4}, {&pad, 4}, {&rectPtr, 8}, {&sizePtr, 8}}), refused},
        {"window 2 without a size", eCICCmdProcWindowSizeSet, pack({{&two, 4}, {&pad, 4}, {&rectPtr, 8}, {&none, 8}}), 0},
        {"window cut short", eCICCmdProcWindowSizeSet, pack({{&one, 4}, {&pad, 4}, {&rectPtr, 8}}), refused},
        {"secondary-frame buffering", eCICCmdInitSifrBufferConfig, {}, 0},
    };
    for (Case const& c : cases)
      EXPECT_EQ(ic->Post(c.id, 2, 0, c.params.empty() ? nullptr : c.params.data(), c.params.size()), c.result) << c.what;
    CICWindows const& w = ic->Windows();
    EXPECT_EQ(w.BankOpMode(), 2u);
    EXPECT_EQ(w.FrontEndCrop().width, 320u);
    EXPECT_TRUE(w.PendingFlag(1));
    EXPECT_EQ(w.Pending().rectB.width, 77u);
    EXPECT_EQ(w.FullSizeScaler().height, 240u);
    EXPECT_EQ(w.Window(0).size.width, 1920u);
    EXPECT_EQ(w.Window(1).derived[0].width, 160u);
    EXPECT_EQ(w.Window(2).rect.width, 320u);
    EXPECT_EQ(w.Window(2).size.width, 0u);
    EXPECT_EQ(ic->SifrConfigurations(), 1u);
    Destroy(2);
  });
}

// A projector strobe's fault line: registered with the stream's
// interrupts, its first fault handled (the strobe asked what it was, the
// line taken again, the option's handled bit set beside its others), a
// second one only reported; no line for another kind of strobe.
class FaultStrobe : public CStrobeDriver {
 public:
  explicit FaultStrobe(uint32_t kind) : CStrobeDriver("Strobe", nullptr, nullptr, nullptr, 0x63), kind(kind) {}
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  void PowerOff() override {}
  void SetStrobe(uint32_t) override {}
  void DurationGet(uint32_t* a, uint32_t* b) override { *a = *b = 0; }
  uint32_t GetCStrMax() override { return 0; }
  void SetPreFlash(uint32_t) override {}
  uint32_t ISRReady() override { return 1; }
  uint32_t GetLEDType() const override { return kind; }
  uint32_t InterruptCheck(CStrobeDriver*) override { return ++checks; }
  uint32_t kind;
  uint32_t checks = 0;
};

TEST_F(WendoCapture, AProjectorFaultIsHandledOnceAStream) {
  yomble::testing::CaptureLogger();
  OnKernel([&] {
    FaultStrobe projector(4);
    strobe = &projector;
    Make(0);
    ASSERT_TRUE(ic->StrobeInterrupt());
    ic->CaptureOptionSet(CImageCaptureWendo::kOptionNoStrobeInterrupt);
    yomble::testing::Clear();
    CISRManager::instance->Dispatch(CImageCaptureWendo::kStrobeLine);
    KS_delay(0, 2);
    EXPECT_NE(yomble::testing::Captured().find("Strobe ERROR Triggerred"), std::string::npos);
    EXPECT_EQ(projector.checks, 1u);
    EXPECT_EQ(ic->CaptureOption(),
              CImageCaptureWendo::kOptionFaultHandled | CImageCaptureWendo::kOptionNoStrobeInterrupt);
    yomble::testing::Clear();
    CISRManager::instance->Dispatch(CImageCaptureWendo::kStrobeLine);
    KS_delay(0, 2);
    EXPECT_NE(yomble::testing::Captured().find("Strobe ERROR Triggerred"), std::string::npos);
    EXPECT_EQ(projector.checks, 1u);
    // The next stream handles its first fault again. (The stop switches
    // the projector off with a fault read of its own: one check more.)
    EXPECT_EQ(ic->CaptureStop(0, 2000), 0u);
    EXPECT_EQ(projector.checks, 2u);
    EXPECT_EQ(ic->CaptureStart(0), 0u);
    EXPECT_EQ(ic->StreamingStart(0), 0u);
    EXPECT_EQ(ic->CaptureOption(), CImageCaptureWendo::kOptionNoStrobeInterrupt);
    CISRManager::instance->Dispatch(CImageCaptureWendo::kStrobeLine);
    KS_delay(0, 2);
    EXPECT_EQ(projector.checks, 3u);
    Destroy(0);
    strobe = nullptr;
  });
}

// The board's rear depth line as a test records it.
struct RearDepthBoard {
  static inline long signal = 0;
  static inline int enables = 0, disables = 0, clears = 0;
  static bool Enable(bool on, long s) {
    if (on) {
      ++enables;
      signal = s;
    } else {
      ++disables;
    }
    return true;
  }
  static void Clear() { ++clears; }
};

// A time-of-flight projector whose configuration check answers `code`.
class DepthProjector : public FaultStrobe {
 public:
  DepthProjector() : FaultStrobe(12) {}
  uint32_t ValidateConfig(int) override { return code; }
  uint32_t code = 0;
};

// A model sensor that says it streams once started.
class StreamingModelSensor : public ModelSensor {
 public:
  uint32_t StreamingStart() override {
    mStreaming = true;
    return 0;
  }
  uint32_t StreamingStop() override {
    mStreaming = false;
    return 0;
  }
};

// The rear depth sensor's interrupt: armed on the board's line with a
// time-of-flight projector (kind 12), disarmed at the tear-down. Each
// fault while the sensor streams checks the projector and logs its code;
// a laser fault (bit 18) raises error bit 4, any other code bit 13, no
// code none; the line's event is taken every time. Without a board line
// nothing is armed.
TEST_F(WendoCapture, TheRearDepthSensorsFaultsRaiseTheFramesErrorBits) {
  yomble::testing::CaptureLogger();
  OnKernel([&] {
    RearDepthBoard::enables = RearDepthBoard::disables = RearDepthBoard::clears = 0;
    sICWendoRearDepthLine line;
    line.enable = &RearDepthBoard::Enable;
    line.clear = &RearDepthBoard::Clear;
    ICWendoRearDepthLineSet(line);
    DepthProjector projector;
    StreamingModelSensor chip;
    strobe = &projector;
    Make(0, 3, 0, false, &chip);
    chip.StreamingStart();
    ASSERT_TRUE(ic->RearDepthInterrupt());
    EXPECT_EQ(RearDepthBoard::enables, 1);
    struct Case {
      uint32_t code;
      uint16_t bits;
    };
    Case const cases[] = {{0, 0}, {0x100000, 1u << 13}, {0x40001, 1u << 4}};
    int clears = 0;
    for (Case const& c : cases) {
      SCOPED_TRACE(c.code);
      projector.code = c.code;
      yomble::testing::Clear();
      uint16_t const before = ic->ErrorFlags() & ((1u << 4) | (1u << 13));
      EXPECT_EQ(before & c.bits, 0u);
      KS_signal(static_cast<SEMA>(RearDepthBoard::signal));
      KS_delay(0, 1);
      EXPECT_EQ(RearDepthBoard::clears, ++clears);
      char text[64];
      std::snprintf(text, sizeof text, "Projector ERROR Triggerred errCode 0x%x", static_cast<unsigned>(c.code));
      EXPECT_NE(yomble::testing::Captured().find(text), std::string::npos);
      EXPECT_EQ(ic->ErrorFlags() & ((1u << 4) | (1u << 13)), before | c.bits);
    }
    // Not streaming: nothing checked, the event still taken.
    chip.StreamingStop();
    yomble::testing::Clear();
    KS_signal(static_cast<SEMA>(RearDepthBoard::signal));
    KS_delay(0, 1);
    EXPECT_EQ(RearDepthBoard::clears, clears + 1);
    EXPECT_EQ(yomble::testing::Captured().find("Projector ERROR Triggerred"), std::string::npos);
    auto teardown = [&] {
      ic->Stop();
      delete ic;
      ic = nullptr;
      delete sink;
      delete pipe;
      delete rawPool;
      delete meta;
      delete host;
      delete registry;
      delete drv;
      CRPCClient::instance = nullptr;
    };
    teardown();
    EXPECT_EQ(RearDepthBoard::disables, 1);
    // Without the board's line the same projector arms nothing.
    ICWendoRearDepthLineSet({});
    Make(0, 3, 0, false, &chip);
    EXPECT_FALSE(ic->RearDepthInterrupt());
    teardown();
    strobe = nullptr;
    EXPECT_EQ(RearDepthBoard::enables, 1);
  });
}

TEST_F(WendoCapture, NoFaultLineForAFlashStrobe) {
  OnKernel([&] {
    FaultStrobe flash(1);
    strobe = &flash;
    Make(0);
    EXPECT_FALSE(ic->StrobeInterrupt());
    Destroy(0);
    strobe = nullptr;
  });
}

// The side band's interrupts: frame starts counted by output and image
// data, a packet's time and header (output 3's time in microseconds), and
// an error report that one frame may skip.
// The bus error interrupt takes the front end's error words (acknowledging
// them) and the capture's task logs each one that is set.
TEST_F(WendoCapture, ABusErrorInterruptHandsTheFrontEndsWordsToTheLog) {
  yomble::testing::CaptureLogger();
  OnKernel([&] {
    Make(0, 3, 0, false);
    SetFe(0x01C, 0x5);
    SetFe(0x020, 0x6);
    SetFe(0x5A4, 0x7);
    yomble::testing::Clear();
    EXPECT_EQ(CImageCaptureWendo::AxiErrorISR(ic, 1, static_cast<eRivuInterruptSource>(0)), 1);
    KS_delay(0, 1);
    std::string const log = yomble::testing::Captured();
    for (char const* line : {"IC0: AXIError: R FE (0x5) # ", "IC0: AXIError: R BE (0x7) # ",
                             "IC0: AXIError: W FE (0x5) # ", "IC0: AXIError: W FE2 (0x6) # ",
                             "IC0: AXIError: W BE (0x7) # "})
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // A status without an error bit is not the capture's.
    EXPECT_EQ(CImageCaptureWendo::AxiErrorISR(ic, 0x40, static_cast<eRivuInterruptSource>(0)), 0);
    ic->Stop();
    delete ic;
    delete sink;
    delete pipe;
    delete rawPool;
    delete meta;
    delete host;
    delete registry;
    delete drv;
    CRPCClient::instance = nullptr;
  });
}

TEST_F(WendoCapture, SideBandFrameStartsPacketsAndErrors) {
  yomble::testing::CaptureLogger();
  OnKernel([&] {
    Make(0, 3, 0, false);
    Recorder::Instance().Default("IspTimeCodeGet", 600);
    using W = CImageCaptureWendo;
    auto source = [](int s) { return static_cast<eRivuInterruptSource>(s); };
    uint32_t const image = W::kPathImage;
    struct Case {
      int output;
      bool image;
      uint32_t counted;
    };
    Case const starts[] = {{0, true, 0}, {0, false, 1}, {2, true, 1}, {2, false, 1},
                           {1, true, 0}, {1, false, 1}, {3, true, 0}, {3, false, 1}};
    for (Case const& c : starts) {
      SCOPED_TRACE(c.output);
      ic->DataPathSet(c.image ? image : 0);
      uint32_t const before = ic->FrameCounter();
      W::SideBandOutISR(ic, 1, source(7 + 2 * c.output));
      KS_delay(0, 1);
      EXPECT_EQ(ic->FrameCounter() - before, c.counted) << c.image;
    }
    ic->DataPathSet(image);
    // Two frame starts counted before the task takes one: the frame start
    // it takes says how many it skipped and catches up.
    yomble::testing::Clear();
    W::SideBandOutISR(ic, 1, source(11));
    W::SideBandOutISR(ic, 1, source(11));
    KS_delay(0, 1);
    EXPECT_NE(yomble::testing::Captured().find("IC0 RVsync not match! 1 skipped, last "), std::string::npos)
        << yomble::testing::Captured();
    // A packet without a data word: said, and the side band's presence
    // bit cleared.
    ic->DataPathSet(image | W::kPathSideBandPresent);
    SetFe(0x18188 + 0xA0 * 3, 0);
    SetFe(0x18188 + 0xA0 * 3 + 4, 0);
    yomble::testing::Clear();
    W::SideBandOutISR(ic, 2, source(13));
    KS_delay(0, 1);
    EXPECT_NE(yomble::testing::Captured().find("IC0 frm "), std::string::npos) << yomble::testing::Captured();
    EXPECT_NE(yomble::testing::Captured().find(" has no SDP data: 0000000000000000 int "), std::string::npos)
        << yomble::testing::Captured();
    EXPECT_EQ(ic->DataPath() & W::kPathSideBandPresent, 0u);
    ic->DataPathSet(image);
    // Packets: the header from the output's registers, the time as it came
    // (output 3: in microseconds).
    SetFe(0x18188 + 0xA0 * 3, 0x11);
    SetFe(0x18188 + 0xA0 * 3 + 4, 0x22);
    W::SideBandOutISR(ic, 2, source(13));
    KS_delay(0, 1);
    EXPECT_EQ(ic->SideBandWord(), 0x0000001100000022ull);
    EXPECT_EQ(ic->SideBandDataTime(), 100u);
    W::SideBandOutISR(ic, 2, source(7));
    EXPECT_EQ(ic->SideBandDataTime(), 600u);
    KS_delay(0, 1);
    // An input error is reported; with the skip bit once not, the bit
    // cleared.
    W::SideBandInISR(ic, 4, source(6));
    KS_delay(0, 1);
    EXPECT_EQ(ic->SideBandErrorReports(), 1u);
    ic->DataPathSet(image | W::kPathSkipSideBandError);
    W::SideBandInISR(ic, 4, source(6));
    KS_delay(0, 1);
    EXPECT_EQ(ic->SideBandErrorReports(), 1u);
    EXPECT_EQ(ic->DataPath() & W::kPathSkipSideBandError, 0u);
    W::SideBandInISR(ic, 4, source(6));
    KS_delay(0, 1);
    EXPECT_EQ(ic->SideBandErrorReports(), 2u);
    // Out-of-range sources touch nothing.
    EXPECT_EQ(W::SideBandOutISR(ic, 1, source(15)), 0);
    EXPECT_EQ(W::SideBandInISR(ic, 4, source(4)), 0);
    EXPECT_EQ(W::SrcDoneISR(nullptr, 1, source(57)), 0);
    EXPECT_NE(yomble::testing::Captured().find("IC0: Sideband0 error 4"), std::string::npos);
    ic->Stop();
    delete ic;
    delete sink;
    delete pipe;
    delete rawPool;
    delete meta;
    delete host;
    delete registry;
    delete drv;
    CRPCClient::instance = nullptr;
  });
}

// A depth sensor on the model: the pattern's frames, the recording depth
// sensor's loads, its depth stream 0xF698 bytes long.
class DepthModelSensor : public camera::ic_testing::DepthSensor {
 public:
  DepthModelSensor() {
    mStreamInfo[1].enabled = 1;
    mStreamInfo[1].size = ICTofAt::kFrameBufferMin;
  }
  sCImageSensorConfig const* ConfigGet(unsigned long index) const override {
    return index < CImageSensorDummyBase::kConfigs ? &kModes[index] : nullptr;
  }
};

// A frame configuration the sequencer validates (its exposure and period,
// the global step, the spots' positions) with its value word `v`.
sCIspTofFrameConfig DepthFrame(uint16_t v) {
  sCIspTofFrameConfig f{};
  std::memset(&f, 0, sizeof f);
  uint32_t const te = 1000000, tp = 900000;
  std::memcpy(f.b + ICTofAt::kTE, &te, 4);
  std::memcpy(f.b + ICTofAt::kTP, &tp, 4);
  std::memcpy(f.b + ICTofAt::kV, &v, 2);
  f.b[ICTofAt::kGlobal + 2] = 50;
  f.b[ICTofAt::kGlobal + 3] = 1;
  for (unsigned k = 0; k < ICTofAt::kSpots; ++k) f.b[ICTofAt::kSpx + k] = f.b[ICTofAt::kSpy + k] = 50;
  return f;
}

// Frames 1 to 4 of `f` on banks 0, 1, 0, 1, in one sequence of two-frame
// transmitter banks.
void DepthSequenceOfFour(CICTof* tof, sCIspTofBankCommandParams (&banks)[2], sCIspTofFrameConfig const& f) {
  for (uint8_t b = 0; b < 2; ++b) banks[b].bank = banks[b].pairBank = b;
  for (uint32_t id = 1; id <= 4; ++id) ASSERT_EQ(tof->TofFrameSeqAddFrame(&banks[(id - 1) & 1], &f, id, false), 0u);
  sCIspTofFrameSequences seqs{};
  seqs.count = 1;
  seqs.tbc = 2;
  seqs.seq[0] = {1, 4, 1};
  ASSERT_EQ(tof->CreateSequence(&seqs), 0u);
}

// A depth sensor's frames through the capture: the sequence made before
// the start is programmed at the capture's start (the first frame of each
// bank); each frame's side-band packet hands the frame to the sequencer,
// which takes the first to reset the transmitter banks and then moves
// through the sequence frame by frame; the depth record is the raw
// buffer's bytes after the sensor's stream (a frame whose id does not
// match gets a record of 0 there); a frame without a packet word is
// logged as out of order and still counted.
TEST_F(WendoCapture, ADepthSensorsFramesRunTheSequencerFrameByFrame) {
  yomble::testing::CaptureLogger();
  OnKernel([&] {
    DepthModelSensor depth;
    uint32_t const rawSize = ICTofAt::kFrameBufferMin + ICTofAt::kMetaSize;
    Make(0, 1, rawSize, false, &depth);
    ic->TofSensorSet(&depth);
    CICTof* tof = ic->Tof();
    ASSERT_NE(tof, nullptr);
    static sCIspTofBankCommandParams banks[2];
    sCIspTofFrameConfig const f = DepthFrame(0);
    DepthSequenceOfFour(tof, banks, f);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(depth.loads.empty());
    // The pool's one raw buffer.
    CBuffer* raw = rawPool->Get(0);
    ASSERT_NE(raw, nullptr);
    uint8_t const* rawBytes = static_cast<uint8_t const*>(raw->Data(0));
    raw->Release(false, false);
    ASSERT_EQ(ic->CaptureStart(0), 0u);
    ASSERT_EQ(depth.loads.size(), 2u);
    EXPECT_EQ(depth.loads[0].id, 1);
    EXPECT_EQ(depth.loads[1].id, 2);
    ASSERT_EQ(ic->StreamingStart(0), 0u);
    using W = CImageCaptureWendo;
    auto packet = [&](uint32_t high, uint32_t low) {
      SetFe(0x18188, high);
      SetFe(0x18188 + 4, low);
      W::SideBandOutISR(ic, 2, static_cast<eRivuInterruptSource>(7));
      KS_delay(0, 1);
    };
    // Mid-frame packets, one a frame.
    KS_delay(0, 10);
    packet(0x11, 0x22);
    EXPECT_EQ(depth.resets, (std::vector<int>{3 << 8}));
    EXPECT_EQ(tof->Current()->id, 1u);
    std::vector<uint32_t> ids;
    for (int k = 0; k < 3; ++k) {
      KS_delay(0, 32);
      packet(0x11, 0x23 + k);
      ids.push_back(tof->Current()->id);
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{2, 3, 4}));
    // The record's place after the sensor's stream: 0 for a frame whose
    // id did not match.
    uint32_t record = 0xFFFFFFFF;
    std::memcpy(&record, rawBytes + ICTofAt::kFrameBufferMin, 4);
    EXPECT_EQ(record, 0u);
    std::memcpy(&record, rawBytes + ICTofAt::kFrameBufferMin + 4, 4);
    EXPECT_EQ(record, 0xEEEEEEEEu);
    // No packet word: out of order, still counted.
    KS_delay(0, 32);
    packet(0, 0);
    EXPECT_EQ(tof->Current()->id, 1u);
    std::string const log = yomble::testing::Captured();
    EXPECT_NE(log.find("IC0: SDP 0000001100000022"), std::string::npos);
    EXPECT_NE(log.find("IC0 frm "), std::string::npos);
    EXPECT_NE(log.find("out of order: 0000000000000000"), std::string::npos);
    Destroy(0);
    ic = nullptr;
  });
}

// The time-of-flight timer's signal is the depth sequence's fake frame
// sync: the sensor is triggered once a signal; without a depth sensor the
// signal does nothing.
TEST_F(WendoCapture, TheTimeOfFlightTimerTriggersTheDepthSensorsFrameSync) {
  OnKernel([&] {
    for (bool const withDepth : {true, false}) {
      SCOPED_TRACE(withDepth);
      DepthModelSensor depth;
      Make(0, 1, ICTofAt::kFrameBufferMin + ICTofAt::kMetaSize, false, &depth);
      if (withDepth) ic->TofSensorSet(&depth);
      ASSERT_EQ(ic->Tof() != nullptr, withDepth);
      for (uint32_t k = 1; k <= 2; ++k) {
        int const before = depth.syncs;
        KS_signal(ic->Signal(CImageCaptureOska::kSigTofTimer));
        KS_delay(0, 1);
        EXPECT_EQ(depth.syncs - before, withDepth ? 1 : 0) << k;
      }
      Destroy(0);
      ic = nullptr;
    }
  });
}

// The sequencer on the frame path, further: a frame the host sets through
// command 204 while the channel streams waits as a runtime update and is
// swapped in when its frame comes up (the replaced record back in its
// pool, the new values programmed for its bank); the pattern's frames
// carry no frame id the sequencer programmed, so the transmitter banks are
// resynchronised, each mismatch logged.
TEST_F(WendoCapture, ADepthSequenceTakesARuntimeUpdateAndResynchronisesOnTheFramePath) {
  yomble::testing::CaptureLogger();
  OnKernel([&] {
    DepthModelSensor depth;
    uint32_t const rawSize = ICTofAt::kFrameBufferMin + ICTofAt::kMetaSize;
    Make(0, 1, rawSize, false, &depth);
    ic->TofSensorSet(&depth);
    CICTof* tof = ic->Tof();
    ASSERT_NE(tof, nullptr);
    static sCIspTofBankCommandParams banks[2];
    sCIspTofFrameConfig const plain = DepthFrame(1), update = DepthFrame(33);
    DepthSequenceOfFour(tof, banks, plain);
    if (HasFatalFailure()) return;
    ASSERT_EQ(ic->CaptureStart(0), 0u);
    ASSERT_EQ(ic->StreamingStart(0), 0u);
    auto packet = [&](uint32_t low) {
      SetFe(0x18188, 0x11);
      SetFe(0x18188 + 4, low);
      CImageCaptureWendo::SideBandOutISR(ic, 2, static_cast<eRivuInterruptSource>(7));
      KS_delay(0, 1);
    };
    KS_delay(0, 10);
    packet(0x22);
    ASSERT_EQ(depth.resets.size(), 1u) << "the first frame resets the transmitter banks";
    EXPECT_EQ(tof->Current()->id, 1u);
    // Frame 3 again, from the host, while streaming.
    struct {
      sCIspTofBankCommandParams const* bank;
      sCIspTofFrameConfig const* config;
      uint32_t id;
    } const set{&banks[0], &update, 3};
    EXPECT_EQ(ic->Post(eCICCmdTofFrameSet, 0, 1, &set, sizeof set), 0u);
    ASSERT_NE(tof->RuntimeUpdates(), nullptr);
    EXPECT_EQ(tof->RuntimeUpdates()->id, 3u);
    yomble::testing::Clear();
    std::vector<uint32_t> ids;
    uint16_t programmed = 0;
    for (uint32_t k = 0; k < 4; ++k) {
      KS_delay(0, 32);
      packet(0x23 + k);
      ids.push_back(tof->Current()->id);
      if (tof->Current()->id == 3) std::memcpy(&programmed, tof->Next(0) + ICTofAt::kV, 2);
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{2, 3, 4, 1}));
    EXPECT_EQ(tof->RuntimeUpdates(), nullptr);
    EXPECT_EQ(programmed, 33) << "the update's values programmed for bank 0";
    EXPECT_EQ(tof->FreeFrames(), CICTof::kFramePool - 4) << "the replaced record went back";
    EXPECT_GT(depth.resets.size(), 1u) << "resynchronised";
    EXPECT_NE(yomble::testing::Captured().find("Metadata mismatch: Frame: "), std::string::npos);
    Destroy(0);
    ic = nullptr;
  });
}

// A recorded frame for the replay: this firmware's host record with
// section 0's geometry (rows at 26, bytes a row at 94), its raw format
// (68) and pack (70), and the exposure of section 2.
std::string ReplayRecord(uint32_t integration, uint16_t rows, uint16_t stride, uint8_t rawFormat = 3) {
  CICHostMetaSections t;
  t.Init({});
  std::string b(t.Total(), '\0');
  auto* p = reinterpret_cast<uint8_t*>(b.data());
  EXPECT_EQ(t.HeaderPrepare(p, b.size(), true), 0);
  uint16_t const version = 0x0A03, pack = 0;
  std::memcpy(p, &version, 2);
  uint8_t* s0 = p + t.Row(0)->offset;
  std::memcpy(s0 + 26, &rows, 2);
  std::memcpy(s0 + 94, &stride, 2);
  s0[68] = rawFormat;
  std::memcpy(s0 + 70, &pack, 2);
  std::memcpy(p + t.Row(2)->offset, &integration, 4);
  return b;
}

// Recorded frames replayed through the newest capture on the front end's
// model: three frames from the fixture folder, each copied into the
// channel's raw buffer and read from there by the memory-read input of the
// channel's replay input (channel 0: input 2, source 20, its DMA at
// 0x78178), whose source done completes the frame; the frames reach pin 0
// in the recording's order; after the count the sensor's frames come
// again. The statistics unit takes each frame from where it comes: the
// replayed ones from the replay's source, whose job feeds the unit (its
// done bits raised), the sensor's from the interface's, so that every
// frame's statistics complete and the hand-off never waits. A recorded
// raw format the input cannot read, or a recording without its raw files,
// ends the replay, and the sensor's frames go on (the unit fed by the
// sensor's frame the replay had been set for).
struct ReplayCase {
  char const* name;
  uint8_t rawFormat;
  bool rawFiles;
  unsigned replayed;
};

class WendoReplay : public WendoCapture, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(WendoReplay, RecordedFramesGoThroughTheMemoryReadInput) {
  ReplayCase const c = GetParam();
  OnKernel([&] {
    camera::fakes::ClearFiles();
    uint16_t const rows = kHeight, stride = kWidth * 2;
    for (uint32_t k = 0; k < 3; ++k) {
      camera::fakes::SetFile("clips/walk-" + std::to_string(k) + ".meta",
                             ReplayRecord(1000 * (k + 1), rows, stride, c.rawFormat));
      if (c.rawFiles)
        camera::fakes::SetFile("clips/walk-" + std::to_string(k) + ".raw",
                               std::string(size_t{rows} * stride, static_cast<char>('a' + k)));
    }
    // The memory-read input's job: what its base register points at, and
    // whether statistics unit 0 took its frame (its pipe bit, cleared for
    // the next job).
    uint64_t const inBase = 0x78178 + 0x10, inControl = 0x78178;
    uint32_t const memory = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rawMemory.data()));
    std::vector<unsigned> sources;
    std::vector<char> read;
    std::vector<bool> fed;
    hw.sources.SetDelay(5 * TicksPerMs());
    hw.sources.SetJobHook([&](unsigned source, unsigned, uint32_t) {
      sources.push_back(source);
      uint32_t const base = Fe(inBase);
      bool const on = Fe(inControl) & 1;
      read.push_back(on && base >= memory && base - memory < rawMemory.size() ? static_cast<char>(rawMemory[base - memory])
                                                                          : '?');
      fed.push_back(Fe(0x068) >> 6 & 1);
      SetFe(0x068, Fe(0x068) & ~(1u << 6));
    });
    Make(0, 3, 0, false);
    BoundStats bound;
    bound.Bind(ic, 0, 0);
    StatsSink* const stats = bound.sink;
    yomble::testing::CaptureLogger();
    ASSERT_EQ(ic->CaptureStart(0), 0u);
    sICReplayCommand cmd{};
    cmd.file = "clips/walk";
    cmd.count = 3;
    EXPECT_EQ(ic->Post(eCICCmdReplay, 0, 0, &cmd, sizeof cmd), 0u);
    ASSERT_NE(ic->Replay(), nullptr);
    ASSERT_EQ(ic->StreamingStart(0), 0u);
    KS_delay(0, 300);
    EXPECT_EQ(ic->Replay()->State(), CICReplay::kIdle);
    std::vector<unsigned> const expectedSources(c.replayed, 20u);
    EXPECT_EQ(sources, expectedSources);
    std::vector<char> const expectedBytes = std::vector<char>{'a', 'b', 'c'};
    EXPECT_EQ(read, std::vector<char>(expectedBytes.begin(), expectedBytes.begin() + c.replayed));
    EXPECT_EQ(fed, std::vector<bool>(c.replayed, true));
    // Each replayed frame's statistics come from the replay's source, the
    // sensor's from the interface's (the first frame was set for the
    // replay's when its replay ended at its go); every frame's unit is done
    // with it.
    size_t const fromReplay = c.replayed ? c.replayed : 1;
    ASSERT_GT(stats->records.size(), fromReplay);
    for (size_t k = 0; k < stats->records.size(); ++k)
      EXPECT_EQ(stats->records[k].dataSource, k < fromReplay ? 20u : 14u + ic->SifIndex()) << k;
    size_t unitDone = 0;
    for (isp::FrontEndEvent const& e : fe.Events())
      if (e.what == "status" && e.offset == 0x068 && e.bits & 1u << 6) ++unitDone;
    EXPECT_GE(unitDone, sink->frames.size());
    std::string const log = yomble::testing::Captured();
    EXPECT_EQ(log.find("yombleSemaWait timeout"), std::string::npos) << log;
    // Then the sensor's frames again, with their pattern.
    ASSERT_GT(sink->frames.size(), c.replayed);
    for (size_t k = 0; k < sink->frames.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_TRUE(sink->frames[k].raw);
      EXPECT_EQ(sink->frames[k].pattern, k >= c.replayed);
    }
    EXPECT_GE(fe.FramesWritten(0), 1u);
    EXPECT_TRUE(fe.Violations().empty());
    Destroy(0);
    camera::fakes::ClearFiles();
  });
}

INSTANTIATE_TEST_SUITE_P(Replay, WendoReplay,
                         ::testing::Values(ReplayCase{"ThreeFrames", 3, true, 3},
                                           ReplayCase{"AFormatTheInputCannotRead", 5, true, 0},
                                           ReplayCase{"NoRawFiles", 3, false, 0}),
                         [](::testing::TestParamInfo<ReplayCase> const& i) { return std::string(i.param.name); });

// The highlight-recovery thumbnail's parameters.
TEST(CameraICWendoBuffers, HighlightRecoveryParameters) {
  sICHrInputs in;
  in.width = 640, in.height = 480, in.xFactor = 4, in.yFactor = 4;
  in.integration = 2000, in.gain = 512, in.referenceIntegration = 1000, in.referenceGain = 256;
  in.factor = 0.25f;
  in.wb[0] = 4096, in.wb[1] = 4096, in.wb[2] = 8192, in.wb[3] = 2048;
  in.maxGain = 16384;
  in.black = 64;
  sICHrParams p = ICHrThumbnailParams(in);
  EXPECT_FLOAT_EQ(p.ratio, 4.0f);
  EXPECT_EQ(p.gain, 7168u);  // (3 x 0.25 + 1) x 4096
  EXPECT_NEAR(p.blend, 0.6f + 0.399f * (4.0f - 1.75f) / 3.0f, 1e-6);
  EXPECT_NEAR(p.firstRatio, 4096.0f / 7168.0f, 1e-6);
  EXPECT_NEAR(p.middleRatio, 6144.0f / 7168.0f, 1e-6);
  EXPECT_NEAR(p.lastRatio, 2048.0f / 7168.0f, 1e-6);
  EXPECT_EQ(p.scaledWidth, 160u);
  EXPECT_EQ(p.scaledHeight, 120u);
  EXPECT_EQ(p.constant, 57087u);
  EXPECT_FLOAT_EQ(p.constantF, 1.14798462f);
  EXPECT_FLOAT_EQ(p.blackScale, 65535.0f / 65471.0f);
  struct Case {
    char const* what;
    uint32_t refIntegration;
    uint16_t maxGain;
    bool replaying;
    uint16_t previous;
    uint32_t xFactor;
    float ratio;
    uint16_t gain;
    float blend;
    uint16_t scaledWidth;
  };
  Case const cases[] = {
      // No reference: r = 63 (62 above one): (62 x 0.25 + 1) x 4096 = 67584, cut to 65535 and the largest gain.
      {"no reference", 0, 65535, false, 0, 4, 63.0f, 65535, 0.6f, 160},
      {"largest gain 1.0", 1000, 4096, false, 0, 4, 4.0f, 4096, 0.999f, 160},
      // Replaying keeps its gain; a blend below 0.6 is 0.6.
      {"replaying below the largest", 1000, 2048, true, 1024, 4, 4.0f, 1024, 0.6f, 160},
      {"no down-scale", 1000, 16384, false, 0, 0, 4.0f, 7168, 0.6f + 0.399f * 2.25f / 3.0f, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    sICHrInputs k = in;
    k.referenceIntegration = c.refIntegration;
    k.maxGain = c.maxGain;
    k.replaying = c.replaying;
    k.previousGain = c.previous;
    k.xFactor = c.xFactor;
    sICHrParams const q = ICHrThumbnailParams(k);
    EXPECT_FLOAT_EQ(q.ratio, c.ratio);
    EXPECT_EQ(q.gain, c.gain);
    EXPECT_NEAR(q.blend, c.blend, 1e-6);
    EXPECT_EQ(q.scaledWidth, c.scaledWidth);
  }
  // A largest gain of 0 divides by nothing.
  sICHrInputs zero = in;
  zero.maxGain = 0;
  sICHrParams const z = ICHrThumbnailParams(zero);
  EXPECT_EQ(z.gain, 0u);
  EXPECT_EQ(z.firstRatio, 4096.0f);
}

// A model sensor whose modes carry the IMX405's phase-detection layout
// over its whole array.
class LayoutSensor : public ModelSensor {
 public:
  uint32_t PDAFInfoGet(uint32_t config, PDAF::Sensor* out) const override {
    asked = config;
    if (!out) return 0;
    *out = PDAF::Sensor{};
    out->descr = PDAF::SensorDescr::Get(4);
    out->width = 4224, out->height = 3176;
    out->binX = out->binY = 1;
    return 0;
  }
  mutable uint32_t asked = 0xFFFF;
};

// The capture's pixel map asks its sensor for the current mode's layout;
// a sensor without one leaves the block cleared.
TEST_F(WendoCapture, ThePixelMapIsTheSensorsLayoutOfTheCurrentMode) {
  OnKernel([&] {
    LayoutSensor chip;
    Make(0, 3, 0, false, &chip);
    CSensorInterface::PDMParams p{};
    EXPECT_EQ(ic->PDMGetParams(&p, 2, nullptr), 2u * 524 * 394);
    EXPECT_EQ(chip.asked, ic->ConfigIndex());
    EXPECT_EQ(p.second[1], 0x000F0013u);
    EXPECT_EQ(p.second[3], 0x000F0013u + (3176u << 16));  // the copy, a window lower
    EXPECT_EQ(ic->PDMGetParams(nullptr, 1, nullptr), 0u);
    Destroy(0);
    Make(0, 3, 0, false);
    std::memset(&p, 0x5A, sizeof p);
    EXPECT_EQ(ic->PDMGetParams(&p, 2, nullptr), 0u);
    EXPECT_EQ(p.first[0] | p.second[0] | p.third[15], 0u);
    Destroy(0);
  });
}

// A host metadata record of `size` bytes in this firmware's layout with
// section 0 at 268 (0: none) ending at `sectionEnd` (0: the record's end,
// else section 1 starts there); its u16 at 400 names the input kind.
std::vector<uint8_t> HostRecord(size_t size, uint32_t section = 268, uint32_t sectionEnd = 0, uint16_t kind = 1) {
  std::vector<uint8_t> r(size, 0);
  if (size < CICHostMetaSections::kHeaderSize) return r;
  uint16_t const version = CICHostMetaSections::kVersion;
  uint32_t const count = CICHostMetaSections::kSections;
  std::memcpy(r.data(), &version, 2);
  std::memcpy(r.data() + CICHostMetaSections::kCountAt, &count, 4);
  std::memcpy(r.data() + CICHostMetaSections::kOffsetsAt, &section, 4);
  if (sectionEnd) std::memcpy(r.data() + CICHostMetaSections::kOffsetsAt + 4, &sectionEnd, 4);
  auto put16 = [&](uint64_t at, uint16_t v) {
    if (section && section + at + 2 <= size) std::memcpy(r.data() + section + at, &v, 2);
  };
  put16(400, kind);
  uint16_t const input[4] = {10, 20, 640, 480}, region[4] = {4, 6, 320, 240};
  for (int k = 0; k < 4; ++k) put16(404 + 2 * k, input[k]), put16(508 + 2 * k, region[k]);
  put16(412, 640), put16(414, 480);
  return r;
}

// The reprocessing's windows from section 0 of the host record: taken
// whole, or, for a record without a header or fields outside section 0,
// not at all; a record without section 0 changes only the output window's
// copy.
TEST_F(WendoCapture, ReprocessingSizesComeFromSectionZeroOrNotAtAll) {
  OnKernel([&] {
    Make(0, 3, 0, false);
    auto same = [](sBTRect const& a, sBTRect const& b) {
      return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    };
    std::vector<uint8_t> good = HostRecord(1024);
    EXPECT_EQ(ic->RawImageProcessSizeSetup(nullptr, good.data(), good.size()), 0);
    CImageCaptureWendo::sReprocessWindows const w = ic->ReprocessWindows();
    EXPECT_TRUE(same(w.input, sBTRect{10, 20, 640, 480}));
    EXPECT_EQ(w.inputWord, 480u << 16 | 640u);
    EXPECT_TRUE(same(ic->OutputRegion(), sBTRect{4, 6, 320, 240}));
    EXPECT_TRUE(same(w.outputCopy, w.output));
    struct Case {
      char const* what;
      std::vector<uint8_t> record;
      bool given;  // null instead of the record
      int result;
    } const cases[] = {
        {"no record", {}, false, 1},
        {"shorter than the header", std::vector<uint8_t>(200, 0), true, 1},
        {"the record ends inside the input window", HostRecord(268 + 406), true, 1},
        {"the record ends inside the output region", HostRecord(268 + 512), true, 1},
        {"section 1 starts inside the input word", HostRecord(1024, 268, 268 + 412), true, 1},
        {"no section 0", HostRecord(1024, 0), true, 0},
        {"section 0 outside the record", HostRecord(1024, 4096), true, 0},
        {"section 0 not aligned", HostRecord(1024, 270), true, 0},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(ic->RawImageProcessSizeSetup(nullptr, c.given ? c.record.data() : nullptr, c.record.size()), c.result);
      EXPECT_TRUE(same(ic->ReprocessWindows().input, w.input));
      EXPECT_EQ(ic->ReprocessWindows().inputWord, w.inputWord);
      EXPECT_TRUE(same(ic->OutputRegion(), sBTRect{4, 6, 320, 240}));
    }
    Destroy(0);
  });
}

// The raw input source of reprocessed frames: named by the first host
// record that gives a kind, written into each frame's record, started in
// the channel's bank (B for channel 1) and, once the frame is done, run
// out with its destinations cleared. Without one nothing is started.
TEST_F(WendoCapture, TheRawInputSourceIsNamedOnceAndStartedForEachFrame) {
  OnKernel([&] {
    struct Job {
      unsigned source;
      uint32_t go;
    };
    std::vector<Job> jobs;
    hw.sources.SetJobHook([&](unsigned source, unsigned, uint32_t go) { jobs.push_back(Job{source, go}); });
    Make(1, 3, 0, false);
    auto meta = std::make_unique<sMetaData>();
    struct Case {
      char const* what;
      std::vector<uint8_t> record;
      uint32_t source;
    } const cases[] = {
        {"no record", {}, 255},
        {"shorter than the header", std::vector<uint8_t>(100, 0), 255},
        {"section 0 ends before the kind", HostRecord(268 + 400), 255},
        {"no section 0", HostRecord(1024, 0), 255},
        {"a kind past the table", HostRecord(1024, 268, 0, 9), 255},
        {"kind 2: no input", HostRecord(1024, 268, 0, 2), 255},
        {"kind 1: source 38", HostRecord(1024, 268, 0, 1), 38},
        {"kind 4 later: still 38", HostRecord(1024, 268, 0, 4), 38},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      meta->capture.vision.dataSource = 0xABCD;
      ic->RawImageProcessIOSetup(nullptr, meta.get(), c.record.empty() ? nullptr : c.record.data(), c.record.size());
      EXPECT_EQ(ic->RawInputSource(), c.source);
      EXPECT_EQ(meta->capture.vision.dataSource, c.source);
      if (c.source == 255) {
        ic->RawInputTrigger();
        ic->RawProcessingDone();
      }
    }
    ic->RawImageProcessIOSetup(nullptr, nullptr, nullptr, 0);  // no record to write
    KS_delay(0, 20);
    EXPECT_TRUE(jobs.empty()) << "nothing is started without a source";
    // The frame's destination (set by the processing that reads the
    // source) goes with the trigger's go and is cleared by the done's.
    constexpr uint32_t kBankB = 2, kDestinations = 0x3FFF0;
    drv->DataDestinationConfig(static_cast<eDataSource>(38), static_cast<eDataDestination>(570),
                               static_cast<eRegisterBank>(1));
    ic->RawInputTrigger();
    KS_delay(0, 20);
    ic->RawProcessingDone();
    KS_delay(0, 20);
    ASSERT_EQ(jobs.size(), 2u);
    for (Job const& j : jobs) {
      EXPECT_EQ(j.source, 38u);
      EXPECT_EQ(j.go & kBankB, kBankB);
    }
    EXPECT_NE(jobs[0].go & kDestinations, 0u);
    EXPECT_EQ(jobs[1].go & kDestinations, 0u);
    EXPECT_TRUE(fe.Violations().empty());
    Destroy(1);
  });
}

// A frame reprocessed on input pin 3 (the raw frame and its host metadata
// record) reaches output pin 0 with its record made in the capture's next
// metadata buffer, carrying the raw input source the host record names.
TEST_F(WendoCapture, AReprocessedFrameCarriesItsRawInputSource) {
  OnKernel([&] {
    Make(0, 3, 0, false);
    CPipe* in = new CPipe("Reprocess", nullptr, 4);
    ASSERT_EQ(ic->BindInput(0, 0, 3, in), 0u);
    uint32_t const hostSize = 2048, aligns[1] = {64}, strides[1] = {kWidth * 2};
    auto* hosts = new CBufferPoolStatic("HostIn", nullptr, 1, 1, &hostSize, aligns, strides);
    CBuffer* b[2] = {rawPool->Get(0), hosts->Get(0)};
    ASSERT_TRUE(b[0] && b[1]);
    std::vector<uint8_t> const record = HostRecord(hostSize, 268, 0, 3);  // kind 3: source 38
    std::memcpy(b[1]->Data(0), record.data(), record.size());
    b[1]->PayloadSet(hostSize);
    yombleMsg m{};
    m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    m.ref.count = 2;
    for (int k = 0; k < 2; ++k) m.ref.buffers[k] = b[k];
    EXPECT_EQ(in->Post(&m, 0), 0u);
    for (CBuffer* x : b) x->Release(false, false);
    KS_delay(0, 50);
    ASSERT_EQ(sink->frames.size(), 1u);
    EXPECT_TRUE(sink->frames[0].raw);
    EXPECT_EQ(sink->frames[0].dataSource, 38u);
    EXPECT_EQ(ic->RawInputSource(), 38u);
    ic->BindInput(0, 0, 3, nullptr);
    Destroy(0);
    delete in;
    delete hosts;
  });
}

// The line sizes and input sources the raw buffer request uses.
TEST(CameraICWendoBuffers, LineBytesAndInputSources) {
  EXPECT_EQ(CImageCaptureWendo::RawLineBytes(4032, 0x10000), 5040u);  // packed: 20 bytes per 16 pixels
  EXPECT_EQ(CImageCaptureWendo::RawLineBytes(4033, 0x10000), 5060u);
  EXPECT_EQ(CImageCaptureWendo::RawLineBytes(4032, 0x30000), 8064u);  // 2 bytes a pixel
  EXPECT_EQ(CImageCaptureWendo::RawLineBytes(4032, 0x100010000ull), 8064u);  // packing 1 is not the packed format
  struct Case {
    int kind;
    uint32_t source;
  };
  for (Case const c : {Case{0, 255}, Case{1, 38}, Case{2, 255}, Case{3, 38}, Case{4, 14}, Case{8, 14}, Case{9, 255},
                       Case{-1, 255}})
    EXPECT_EQ(CImageCaptureWendo::InputSourceGet(c.kind), c.source) << c.kind;
}

// Channel 0's sensor interface and its output and thumbnail DMAs on the
// front end's model, each call the raw buffer request makes also written
// to the call log, in order.
void* Mmio(uint64_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

class RecordingDma : public CDMADrvWendoDst {
 public:
  RecordingDma(char const* name, uint64_t offset)
      : CDMADrvWendoDst(name, nullptr, Mmio(CImageCaptureWendo::kFrontEnd + offset),
                        Mmio(CImageCaptureWendo::kFrontEnd + 0x100000 + offset)) {}
  void Enable(bool on) override {
    Log("Enable", {Arg(on)});
    CDMADrvWendoDst::Enable(on);
  }
  void Config(uint16_t width, uint16_t height, eDMAPixelFormat format, eFEPixelPackType pack,
              eDMACompandExpandType compand) override {
    Log("Config", {Arg(width), Arg(height), Arg(format), Arg(pack), Arg(compand)});
    CDMADrvWendoDst::Config(width, height, format, pack, compand);
  }
  void CmpEnable(bool on) override {
    Log("CmpEnable", {Arg(on)});
    CDMADrvWendoDst::CmpEnable(on);
  }
  void DMAConfig(void* address, uint16_t stride, uint16_t x, uint16_t y) override {
    Log("DMAConfig", {Addr(address), Arg(stride), Arg(x), Arg(y)});
    CDMADrvWendoDst::DMAConfig(address, stride, x, y);
  }
  void DMACmpConfig(void* address, uint32_t offset, uint32_t second, uint32_t pitch) override {
    Log("DMACmpConfig", {Addr(address), Arg(offset), Arg(second), Arg(pitch)});
    CDMADrvWendoDst::DMACmpConfig(address, offset, second, pitch);
  }
  uint32_t DMACmpTileOffsetGet() override {
    Log("DMACmpTileOffsetGet", {});
    return CDMADrvWendoDst::DMACmpTileOffsetGet();
  }
  static std::string Addr(void const* a) { return camera::fakes::Arg(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a))); }

 private:
  static std::string Arg(uint64_t v) { return camera::fakes::Arg(v); }
  void Log(char const* op, std::vector<std::string> const& args) {
    Recorder::Instance().Call(std::string(Name()) + "." + op, args);
  }
};

class RecordingSif : public CSensorInterfaceWendo {
 public:
  RecordingSif()
      : CSensorInterfaceWendo("SensorCtrl", nullptr, Mmio(CImageCaptureWendo::kSifBankA),
                              Mmio(CImageCaptureWendo::kSifBankB)) {}
  CDMADrv* OutputDMAGet() override { return &out; }
  CDMADrv* ThumbOutputDMAGet() override { return &thumb; }
  void ThumbConfig(bool on, uint32_t a, uint32_t b, uint32_t c, uint32_t d, bool flag) override {
    using camera::fakes::Arg;
    Recorder::Instance().Call("ThumbConfig", {Arg(on), Arg(a), Arg(b), Arg(c), Arg(d), Arg(flag)});
    CSensorInterfaceWendo::ThumbConfig(on, a, b, c, d, flag);
  }
  void ThumbDownScaleSet(uint16_t x, uint16_t y) override {
    using camera::fakes::Arg;
    Recorder::Instance().Call("ThumbDownScaleSet", {Arg(x), Arg(y)});
    CSensorInterfaceWendo::ThumbDownScaleSet(x, y);
  }
  void PreClipSet(uint16_t const* first, uint16_t const* second, uint16_t count, uint32_t word) override {
    using camera::fakes::Arg;
    std::vector<std::string> args;
    for (uint16_t i = 0; i < count; ++i) args.push_back(Arg(first[i]));
    for (uint16_t i = 0; i < count; ++i) args.push_back(Arg(second[i]));
    args.push_back(Arg(count));
    args.push_back(Arg(word));
    Recorder::Instance().Call("PreClipSet", args);
    CSensorInterfaceWendo::PreClipSet(first, second, count, word);
  }
  void PDMSetParams(PDMParams const& params) override {
    Recorder::Instance().Call("PDMSetParams", {});
    pdm = params;
    CSensorInterfaceWendo::PDMSetParams(params);
  }
  PDMParams pdm{};
  RecordingDma out{"SIFDMAOut", CSensorInterfaceWendo::kDmaOut[0]};
  RecordingDma thumb{"ThumbDMAOut", CSensorInterfaceWendo::kThumbOut[0]};
};

// The calls of the log that are the devices' (the fakes' aside).
std::vector<std::string> DeviceCalls() {
  std::vector<std::string> out;
  for (std::string const& c : Recorder::Instance().Calls())
    if (c.rfind("SIFDMAOut.", 0) == 0 || c.rfind("ThumbDMAOut.", 0) == 0 || c.rfind("ThumbConfig", 0) == 0 ||
        c.rfind("Sideband", 0) == 0)
      out.push_back(c);
  return out;
}

class WendoFrameDevices : public WendoCapture {
 protected:
  RecordingSif* recordingSif = nullptr;
  void MakeRecorded(uint32_t path = CImageCaptureWendo::kPathImage) {
    recordingSif = new RecordingSif;
    sifDevice = recordingSif;
    Make(0, 3, 0, false);
    ic->DataPathSet(path);
    Recorder::Instance().Reset();
  }
  void DestroyRecorded() {
    Destroy(0);
    delete recordingSif;
  }
};

// Without a thumbnail request, every frame's raw buffer request ends with
// the thumbnail path switched off: the image's DMA set up and enabled,
// then the sensor interface's thumbnail and the thumbnail DMA disabled.
TEST_F(WendoFrameDevices, EachFrameSwitchesTheThumbnailOffAfterTheRawBuffer) {
  OnKernel([&] {
    MakeRecorded();
    ASSERT_EQ(ic->CaptureStart(0), 0u);
    ASSERT_EQ(ic->StreamingStart(0), 0u);
    KS_delay(0, 120);
    std::vector<std::string> const calls = DeviceCalls();
    std::vector<std::string> const frame = {"SIFDMAOut.DMAConfig", "SIFDMAOut.Enable(1)", "ThumbConfig(0, 0, 0, 0, 0, 0)",
                                            "ThumbDMAOut.Enable(0)"};
    size_t frames = 0, k = 0;
    for (std::string const& c : calls) {
      if (c.rfind(frame[k], 0) != 0) continue;
      if (++k == frame.size()) {
        ++frames;
        k = 0;
      }
    }
    EXPECT_GE(frames, 2u);
    EXPECT_EQ(Recorder::Instance().Count("ThumbConfig"), Recorder::Instance().Count("SIFDMAOut.DMAConfig"));
    EXPECT_GE(sink->frames.size(), 2u);
    for (Seen const& f : sink->frames) EXPECT_TRUE(f.pattern);
    // Nothing else enables the thumbnail DMA.
    for (std::string const& c : calls) EXPECT_NE(c, "ThumbDMAOut.Enable(1)");
    DestroyRecorded();
  });
}

// The raw buffer request's side-band target on the serial link's PHY
// (channel 0's record: side-band input 1, outputs 2 and 3), one request
// at a time: output 2's DMA given the target's address and size, enabled
// and its input started, or disabled without a target.
class ProbeCapture : public CImageCaptureWendo {
 public:
  using CImageCaptureWendo::CImageCaptureWendo;
  using CImageCaptureWendo::RawBufferRequest;
  using CImageCaptureWendo::InitSifrBuffer;
  using CImageCaptureWendo::SensorInterfaceUnArm;
  using CImageCaptureWendo::SifCompressedSizeProcess;
  using CImageCaptureWendo::BuffersRelease;
  using CImageCaptureWendo::SignalProcessor;
  using CImageCaptureWendo::MainPost;
  uint32_t Packing() const { return OutputDescriptor().packing; }
  CBuffer* Raw() { return FrameRawBuffer(); }
  void DropRaw() { ICBufferDrop(FrameRawBuffer()); }
  // The host's sensor-interface configuration (command 42): format,
  // packing, compand and the output's compressed bit, `length` bytes of it.
  void SifConfig(bool compressed, uint64_t length = 16) {
    uint8_t args[16] = {};
    args[12] = compressed ? 1 : 0;
    CmdSifConfig(this, eCICCmdSensorInterfaceConfig, length, args);
  }
  bool Compressed() const { return OutputDescriptor().compressed; }
};

// A sensor whose three non-image streams have the given sizes.
class SideBandSensor : public ModelSensor {
 public:
  void Sizes(uint32_t a, uint32_t b, uint32_t c) {
    mStreamInfo[0].size = a;
    mStreamInfo[1].size = b;
    mStreamInfo[2].size = c;
  }
  uint32_t InterfaceType() const override { return serial ? 1 : 0; }
  bool serial = false;  // on the serial camera link
};

CLPDPWendo* testPhy = nullptr;

class WendoSideBand : public WendoCapture {
 protected:
  void Plug() override { ASSERT_TRUE(bus.Attach(receiver.base(), receiver)); }
  void SetUp() override {
    WendoCapture::SetUp();
    row.index = 0;
    row.multiChannel = -1;
    sConnectivity& c = row.connectivity;
    c.i2cSensor = c.i2cFocus = c.i2cStrobeA = c.i2cStrobeB = -1;
    c.SIF = c.MIPI = 0;
    c.lpdpPhy = c.lpdpPort = 0;
    for (int& l : c.lane) l = -1;
    c.sideBandIn = 1;
    c.sideBandA = 2;
    c.sideBandB = 3;
    CSystemConfigurator::vcList = &row;
    CSystemConfigurator::totVCs = 1;
    CImageCaptureOska::board.linkPhy = [] { return testPhy; };
  }
  void TearDown() override {
    CImageCaptureOska::board.linkPhy = savedPhy;
    CSystemConfigurator::vcList = savedList;
    CSystemConfigurator::totVCs = savedCount;
    WendoCapture::TearDown();
  }
  CImageCaptureWendo* NewCapture(char const* name, unsigned long channel) override {
    return new ProbeCapture(name, nullptr, 60, channel, false);
  }
  ProbeCapture* Probe() { return static_cast<ProbeCapture*>(ic); }
  // The capture of channel 0 made on `phy`, its sensor's side band of
  // the three stream sizes, and started.
  void StartOn(CLPDPWendo& phy, uint32_t raw, uint32_t none, uint32_t nonImage) {
    testPhy = &phy;
    chip.Sizes(raw, none, nonImage);
    Make(0, 3, 0, false, &chip);
    ASSERT_EQ(ic->CaptureStart(0), 0u);
  }
  // `count` non-image buffers of 256 bytes bound as pool `index`.
  CBufferPoolStatic* NonImagePool(char const* name, uint32_t index, uint32_t count) {
    uint32_t const size = 256, aligns[1] = {64}, strides[1] = {0};
    auto* pool = new CBufferPoolStatic(name, nullptr, count, 1, &size, aligns, strides);
    EXPECT_EQ(ic->BindBufferPool(0, 0, index, pool), 0u);
    return pool;
  }
  // Output 2's DMA registers and input 1's go.
  static constexpr uint64_t kDma = CSideBandOutDrvWendo::kDma[2], kGo = CSideBandInDrvWendo::kGo[1];

  camdev::LinkReceiver receiver;
  sVirtualChannelConnectivity row{};
  sVirtualChannelConnectivity* savedList = CSystemConfigurator::vcList;
  uint64_t savedCount = CSystemConfigurator::totVCs;
  CLPDPWendo* (*savedPhy)() = CImageCaptureOska::board.linkPhy;
  SideBandSensor chip;
};

TEST_F(WendoSideBand, TheRequestMaskChoosesTheSideBandTarget) {
  yomble::testing::CaptureLogger();
  OnKernel([&] {
    CLPDPWendo phy("LPDP00", nullptr, reinterpret_cast<void*>(CLPDPWendo::kBase));
    ASSERT_NO_FATAL_FAILURE(StartOn(phy, 512, 48, 192));
    // Non-image buffers of 256 bytes in pool 9 and in pool 2.
    auto* nonImage = NonImagePool("NonImage", 9, 2);
    auto* fallback = NonImagePool("NonImage2", 2, 1);
    enum Target { kNone, kRaw, kNonImage, kUntouched };
    struct Case {
      char const* what;
      uint32_t path;
      int free9, free2;  // buffers left free in pools 9 and 2
      Target target;
      uint32_t bytes;
      uint32_t collect;
      char const* log;
    };
    uint32_t const image = CImageCaptureWendo::kPathImage, present = CImageCaptureWendo::kPathSideBandPresent;
    Case const cases[] = {
        {"image only", image, 2, 1, kUntouched, 0, 1, nullptr},
        {"bit 0: the raw buffer", image | 1, 2, 1, kRaw, 512, 1, nullptr},
        {"bits 0 and 2: the raw buffer", image | 5 | present, 2, 1, kRaw, 512, 1, nullptr},
        {"bit 1: no buffer", image | 2, 2, 1, kNone, 0, 1, nullptr},
        {"bit 2: the non-image buffer", image | 4, 2, 1, kNonImage, 192, 0x101, nullptr},
        {"bit 2, pool 9 empty: pool 2's", image | 4, 0, 1, kNonImage, 192, 0x101, nullptr},
        {"bit 2, no non-image buffer", image | 4, 0, 0, kNone, 0, 1, "NonImageBufferRequest IC0 buffer not available"},
        {"unknown bits only", image | 0x1008, 2, 1, kNone, 0, 1, nullptr},
    };
    std::vector<CBuffer*> held;
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      // The last case's non-image buffer back (no target), then the pools
      // left as the case has them.
      ic->DataPathSet(image | 2);
      Probe()->RawBufferRequest(true);
      while (nonImage->BufferInPoolGet() > c.free9) held.push_back(nonImage->Get(0));
      while (fallback->BufferInPoolGet() > c.free2) held.push_back(fallback->Get(0));
      size_t const mark = yomble::testing::Captured().size();
      ic->DataPathSet(c.path);
      hw.log().Clear();
      EXPECT_EQ(Probe()->RawBufferRequest(true), 0);
      CBuffer* raw = Probe()->Raw();
      ASSERT_NE(raw, nullptr);
      std::vector<uint32_t> const address = Writes(kDma + 0x10), length = Writes(kDma + 0x14), enable = Writes(kDma);
      if (c.target == kUntouched) {
        EXPECT_TRUE(enable.empty());
      } else if (c.target == kNone) {
        EXPECT_TRUE(address.empty());
        ASSERT_FALSE(enable.empty());
        EXPECT_EQ(enable.back() & 1, 0u);
        EXPECT_TRUE(Writes(kGo).empty());
      } else {
        ASSERT_EQ(address.size(), 1u);
        uint32_t const want = c.target == kRaw ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(raw->Data(0)))
                                               : 0;
        if (c.target == kRaw) EXPECT_EQ(address[0] & ~0x3Fu, want & ~0x3Fu);
        else EXPECT_NE(address[0] & ~0x3Fu, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(raw->Data(0))) & ~0x3Fu);
        // The non-image buffer is the next free one, pool 9's first.
        if (c.target == kNonImage) {
          EXPECT_EQ(nonImage->BufferInPoolGet(), c.free9 ? c.free9 - 1 : 0);
          EXPECT_EQ(fallback->BufferInPoolGet(), c.free9 ? c.free2 : c.free2 - 1);
        }
        ASSERT_EQ(length.size(), 1u);
        EXPECT_EQ(length[0] & 0x3FFFFFF, c.bytes >> 3);
        ASSERT_FALSE(enable.empty());
        EXPECT_EQ(enable.back() & 1, 1u);
        EXPECT_EQ(Writes(kGo).size(), 1u);
      }
      EXPECT_EQ(ic->CollectMask(), c.collect);
      EXPECT_EQ(ic->DataPath() & present, 0u);
      std::string const log = yomble::testing::Captured().substr(mark);
      if (c.log) {
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
      }
      for (CBuffer* b : held) b->Release(false, false);
      held.clear();
    }
    // Nothing lost: the frame's raw buffer and its non-image buffer go
    // back with the filter.
    Probe()->DropRaw();
    Destroy(0);
    EXPECT_EQ(nonImage->BufferInPoolGet(), 2);
    EXPECT_EQ(fallback->BufferInPoolGet(), 1);
    delete nonImage;
    delete fallback;
    testPhy = nullptr;
  });
}

// A target that cannot hold the side band's size is not given to its DMA.
TEST_F(WendoSideBand, ASizeLargerThanItsBufferLeavesTheSideBandOff) {
  yomble::testing::CaptureLogger();
  OnKernel([&] {
    CLPDPWendo phy("LPDP00", nullptr, reinterpret_cast<void*>(CLPDPWendo::kBase));
    uint32_t const need = static_cast<uint32_t>(RawImageBufferSizeGet(kWidth, kHeight, 3, 1));
    ASSERT_NO_FATAL_FAILURE(StartOn(phy, need + 8, 0, 0));
    ic->DataPathSet(CImageCaptureWendo::kPathImage | 1);
    hw.log().Clear();
    EXPECT_EQ(Probe()->RawBufferRequest(true), 0);
    EXPECT_TRUE(Writes(kDma + 0x10).empty());
    ASSERT_FALSE(Writes(kDma).empty());
    EXPECT_EQ(Writes(kDma).back() & 1, 0u);
    EXPECT_NE(yomble::testing::Captured().find("IC0: side-band size"), std::string::npos);
    Probe()->DropRaw();
    Destroy(0);
    testPhy = nullptr;
  });
}

// The first frame start of a stream on the serial link has the PHY check
// its equalisation bypass on the channel's lanes (bit 28 of each lane's
// 0x200); later frame starts do not, nor does a sensor on the MIPI
// receiver.
TEST_F(WendoSideBand, TheFirstFrameStartOnTheSerialLinkChecksTheEqualisationBypass) {
  yomble::testing::CaptureLogger();
  OnKernel([&] {
    uint64_t const word = camdev::LinkReceiver::Lane(2, 0x200);
    auto source = [](int s) { return static_cast<eRivuInterruptSource>(s); };
    for (bool const serial : {true, false}) {
      SCOPED_TRACE(serial);
      CLPDPWendo phy("LPDP00", nullptr, reinterpret_cast<void*>(CLPDPWendo::kBase));
      row.connectivity.lane[0] = 2;
      ASSERT_NO_FATAL_FAILURE(StartOn(phy, 0, 0, 0));
      chip.serial = serial;
      for (uint32_t frame = 1; frame <= 2; ++frame) {
        receiver.SetWord(word, 0);
        CImageCaptureWendo::SideBandOutISR(ic, 1, source(11));
        KS_delay(0, 1);
        EXPECT_EQ(ic->FrameCounter(), frame);
        EXPECT_EQ(receiver.Word(word) & 0x10000000, serial && frame == 1 ? 0x10000000u : 0u) << frame;
      }
      chip.serial = false;
      Destroy(0);
    }
    testPhy = nullptr;
  });
}

class WendoReprocess : public WendoCapture {
 protected:
  CImageCaptureWendo* NewCapture(char const* name, unsigned long channel) override {
    return new ProbeCapture(name, nullptr, 60, channel, false);
  }
};

// A reprocessing input go starts the raw input source with its
// destination and, once the destinations had their tries, runs the
// source out with the destinations cleared. A
// destination that stays busy does not hold the reprocessing up.
TEST_F(WendoReprocess, AnInputGoStartsTheRawInputAndItsDoneRunsItOut) {
  OnKernel([&] {
    std::vector<uint32_t> gos;
    hw.sources.SetJobHook([&](unsigned source, unsigned, uint32_t go) {
      if (source == 38) gos.push_back(go);
    });
    constexpr uint64_t kBusy = CImageCaptureWendo::kDestinationBusy - CImageCaptureWendo::kFrontEnd;
    constexpr uint32_t kDestinations = 0x3FFF0;
    for (bool const busy : {false, true}) {
      SCOPED_TRACE(busy);
      gos.clear();
      Make(1, 3, 0, false);
      auto* probe = static_cast<ProbeCapture*>(ic);
      ASSERT_EQ(ic->CaptureStart(1), 0u);
      KS_delay(0, 5);
      ASSERT_EQ(ic->MainState(), IC_STATE_STARTED);
      std::vector<uint8_t> const record = HostRecord(1024, 268, 0, 1);
      ic->RawImageProcessIOSetup(nullptr, nullptr, record.data(), record.size());
      ASSERT_EQ(ic->RawInputSource(), 38u);
      drv->DataDestinationConfig(static_cast<eDataSource>(38), static_cast<eDataDestination>(570),
                                 static_cast<eRegisterBank>(1));
      SetFe(kBusy, busy ? 0x10 : 0);
      probe->MainPost(IC_EVENT_REPROCESS_ENTER);
      KS_delay(0, 1);
      EXPECT_EQ(ic->MainState(), IC_STATE_REPROCESS_IDLE);
      probe->MainPost(IC_EVENT_REPROCESS_INPUT_GO);
      for (int k = 0; k < 200 && gos.size() < 2; ++k) KS_delay(0, 1);
      ASSERT_EQ(gos.size(), 2u);
      EXPECT_NE(gos[0] & kDestinations, 0u);
      EXPECT_EQ(gos[1] & kDestinations, 0u);
      EXPECT_EQ(ic->MainState(), IC_STATE_REPROCESSING);
      SetFe(kBusy, 0);
      probe->MainPost(IC_EVENT_STOP);
      KS_delay(0, 5);
      Destroy(1);
    }
  });
}

// The side band armed on the non-image buffer: its packet collects the
// buffer's bit too; armed within 3 ms of a frame start whose end has not
// come, it warns that it may be late.
TEST_F(WendoSideBand, ANonImagePacketCollectsItsBufferAndALateArmingWarns) {
  yomble::testing::CaptureLogger();
  OnKernel([&] {
    CLPDPWendo phy("LPDP00", nullptr, reinterpret_cast<void*>(CLPDPWendo::kBase));
    ASSERT_NO_FATAL_FAILURE(StartOn(phy, 0, 0, 64));
    auto* nonImage = NonImagePool("NonImage", 9, 1);
    auto source = [](int s) { return static_cast<eRivuInterruptSource>(s); };
    struct Case {
      uint64_t startUs, nowUs;
      bool warns;
    };
    for (Case const c : {Case{6000, 6000, true}, Case{6000, 8999, true}, Case{6000, 9000, false}}) {
      SCOPED_TRACE(c.nowUs);
      // Output 2's frame start at `startUs`.
      Recorder::Instance().Default("IspTimeCodeGet", c.startUs * 6);
      CImageCaptureWendo::SideBandOutISR(ic, 1, source(11));
      Recorder::Instance().Default("IspTimeCodeGet", c.nowUs * 6);
      size_t const mark = yomble::testing::Captured().size();
      ic->DataPathSet(CImageCaptureWendo::kPathImage | 4);
      EXPECT_EQ(Probe()->RawBufferRequest(true), 0);
      EXPECT_EQ(ic->CollectMask(), 0x101u);
      std::string const log = yomble::testing::Captured().substr(mark);
      EXPECT_EQ(log.find("IC0: [") != std::string::npos && log.find("Sideband may not ARMed. fv 0 rv 6000") != std::string::npos,
                c.warns)
          << log;
      CImageCaptureWendo::SideBandOutISR(ic, 2, source(11));
      EXPECT_EQ(ic->CollectedMask() & 0x102u, 0x102u);
      KS_delay(0, 1);
    }
    Probe()->DropRaw();
    Destroy(0);
    EXPECT_EQ(nonImage->BufferInPoolGet(), 1);
    delete nonImage;
    testPhy = nullptr;
  });
}

// A side-band packet that comes in the image stream (the receiver's
// bit 13) collects what the side band was armed on, as an output's packet
// does: with the non-image buffer as the target its bit too, so a frame
// that waits for that buffer is done by the packet once its image and
// source done came; a packet before the source done leaves the frame to
// its last event; with the image only, the frame is done at its source
// done and a later packet changes nothing.
TEST_F(WendoSideBand, AnInStreamPacketCollectsWhatTheSideBandWasArmedOn) {
  yomble::testing::CaptureLogger();
  OnKernel([&] {
    CLPDPWendo phy("LPDP00", nullptr, reinterpret_cast<void*>(CLPDPWendo::kBase));
    ASSERT_NO_FATAL_FAILURE(StartOn(phy, 0, 0, 64));
    auto* nonImage = NonImagePool("NonImage", 9, 1);
    using W = CImageCaptureWendo;
    auto const source = static_cast<eRivuInterruptSource>(0);
    enum Event { kImage, kDone, kPacket };
    struct Case {
      char const* what;
      uint32_t path;  // the frame's request mask
      uint32_t expected;
      std::vector<Event> events;
      size_t doneAfter;  // events until the frame is done
    } const cases[] = {
        {"non-image target, the packet last", W::kPathImage | 4, 0x101, {kImage, kDone, kPacket}, 3},
        {"non-image target, the packet before the done", W::kPathImage | 4, 0x101, {kImage, kPacket, kDone}, 3},
        {"non-image target, the packet first", W::kPathImage | 4, 0x101, {kPacket, kDone, kImage}, 3},
        {"the image only", W::kPathImage, 0x1, {kImage, kDone, kPacket}, 2},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      ic->DataPathSet(c.path);
      ASSERT_EQ(Probe()->RawBufferRequest(true), 0);
      ASSERT_EQ(ic->CollectMask(), c.expected);
      for (size_t k = 0; k < c.events.size(); ++k) {
        switch (c.events[k]) {
          case kImage: W::SensorInterfaceISR(ic, 1u << 4, source); break;
          case kDone: W::SrcDoneISR(ic, 1u, source); break;
          case kPacket: W::MIPIInterruptCallback(ic, 0, 1u << 13); break;
        }
        EXPECT_EQ(ic->CollectMask() == 0, k + 1 >= c.doneAfter) << "after event " << k;
      }
      KS_delay(0, 1);
      Probe()->DropRaw();
    }
    Destroy(0);
    EXPECT_EQ(nonImage->BufferInPoolGet(), 1);
    delete nonImage;
    testPhy = nullptr;
  });
}

// Compressed raw output: the host's configuration asks for it, the output
// pool's compression record gives the DMA its headers and data (the frame
// runs uncompressed, with the log line, when the pool has no record of
// type 1); the stop disables the compression with the DMA; the
// secondary-frame pool gets the same record.
class WendoCompressed : public WendoFrameDevices {
 protected:
  CImageCaptureWendo* NewCapture(char const* name, unsigned long channel) override {
    return new ProbeCapture(name, nullptr, 60, channel, false);
  }
  ProbeCapture* Probe() { return static_cast<ProbeCapture*>(ic); }
  // The frame's buffer back, then the output pool `out` (of two buffers)
  // whole, unbound and deleted.
  void OutputPoolDrop(CBufferPoolStatic* out) {
    Probe()->DropRaw();
    EXPECT_EQ(out->BufferInPoolGet(), 2);
    EXPECT_EQ(ic->BindBufferPool(0, 0, CImageCaptureOska::kPoolRawFallback, nullptr), 0u);
    delete out;
  }
  static std::vector<std::string> DmaCalls() {
    std::vector<std::string> out;
    for (std::string const& c : Recorder::Instance().Calls())
      if (c.rfind("SIFDMAOut.", 0) == 0) out.push_back(c);
    return out;
  }
};

TEST_F(WendoCompressed, TheOutputPoolsRecordSetsTheCompressedDma) {
  yomble::testing::CaptureLogger();
  OnKernel([&] {
    MakeRecorded();
    ASSERT_EQ(ic->CaptureStart(0), 0u);
    enum Record { kNoRecord, kType1, kType2, kDataBeforeHeaders };
    struct Case {
      char const* what;
      bool compressed;
      uint64_t commandLength;
      Record record;
      bool compressedDma;
      bool clearedBeforeStop;  // the host turns compression off before the stop
    };
    Case const cases[] = {
        {"uncompressed", false, 16, kType1, false, false},
        {"compressed, type 1", true, 16, kType1, true, false},
        {"compressed, type 1, compression turned off before the stop", true, 16, kType1, true, true},
        {"compressed, no record", true, 16, kNoRecord, false, false},
        {"compressed, type 2", true, 16, kType2, false, false},
        {"compressed, data before the headers", true, 16, kDataBeforeHeaders, false, false},
        {"a short command: uncompressed", true, 12, kType1, false, false},
    };
    uint32_t const size = 8192, aligns[1] = {128}, strides[1] = {kWidth * 2};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      auto* out = new CBufferPoolStatic("RawOut", nullptr, 2, 1, &size, aligns, strides);
      CBufferPool::sCompressBufferConfig record[4] = {};
      record[0].enable = c.record == kType2 ? 2 : 1;
      // Headers at 0, 128 bytes a line of them, 4096 bytes, the data after.
      uint32_t const k[6] = {0, 128, 4096, c.record == kDataBeforeHeaders ? 0u : 4096u, 4096, 1};
      std::memcpy(record[0].settings, k, sizeof k);
      if (c.record == kDataBeforeHeaders) record[0].settings[0] = 64;
      if (c.record != kNoRecord) out->ConfigureInternal(1, &size, aligns, strides, record);
      ASSERT_EQ(ic->BindBufferPool(0, 0, CImageCaptureOska::kPoolRawFallback, out), 0u);
      Probe()->SifConfig(c.compressed, c.commandLength);
      EXPECT_EQ(Probe()->Compressed(), c.compressed && c.commandLength > 12);
      Recorder::Instance().Reset();
      size_t const mark = yomble::testing::Captured().size();
      EXPECT_EQ(Probe()->RawBufferRequest(true), 0);
      CBuffer* raw = Probe()->Raw();
      ASSERT_NE(raw, nullptr);
      std::string const at = RecordingDma::Addr(raw->Data(0));
      std::vector<std::string> want = {"SIFDMAOut.DMAConfig(" + at + ", 128, 0, 0)", "SIFDMAOut.Enable(1)"};
      if (c.compressedDma) {
        want.push_back("SIFDMAOut.DMACmpConfig(" + at + ", 0, 4096, 128)");
        want.push_back("SIFDMAOut.CmpEnable(1)");
        want.push_back("SIFDMAOut.Enable(1)");
      }
      EXPECT_EQ(DmaCalls(), want);
      // A compressed frame's buffer is the output pool's.
      EXPECT_EQ(out->BufferInPoolGet(), Probe()->Compressed() ? 1 : 2);
      std::string const log = yomble::testing::Captured().substr(mark);
      bool const refused = Probe()->Compressed() && !c.compressedDma;
      EXPECT_EQ(log.find("ERR: Wrong BufferPool compress type") != std::string::npos, refused) << log;
      // The secondary frames' pool: the record only with compression.
      Probe()->InitSifrBuffer();
      EXPECT_EQ(ic->RawProxy()->CompressConfig() != nullptr, c.compressedDma);
      if (c.compressedDma) {
        EXPECT_EQ(ic->RawProxy()->CompressConfig()->settings[1], 128u);
      }
      // The stop: the compression off with the DMA for a frame written
      // compressed, whatever the host asked for since.
      if (c.clearedBeforeStop) Probe()->SifConfig(false);
      Recorder::Instance().Reset();
      Probe()->SensorInterfaceUnArm();
      std::vector<std::string> const stop = DmaCalls();
      ASSERT_FALSE(stop.empty());
      EXPECT_EQ(stop.front(), c.compressedDma ? "SIFDMAOut.CmpEnable(0)" : "SIFDMAOut.Enable(0)");
      OutputPoolDrop(out);
    }
    Probe()->SifConfig(false);
    DestroyRecorded();
  });
}

// The highlight-recovery thumbnail of a frame that carries a secondary
// frame (or of any frame, when the sensor's non-image data carries it): a
// buffer of pool 8, its parameters, the sensor interface's thumbnail,
// down-scale, clip levels and phase-detection map, the thumbnail DMA, and
// the frame waiting for the thumbnail too. A frame that cannot take one
// has the thumbnail switched off and the stream's request cleared.
class ThumbSensor : public SifrSensor {
 public:
  void ThumbnailGet(uint32_t, uint32_t* h, uint32_t* v, uint32_t*, uint32_t*) const override {
    if (h) *h = 4;
    if (v) *v = 2;
  }
};

TEST_F(WendoCompressed, TheHighlightThumbnailTakesItsBufferAndDevices) {
  yomble::testing::CaptureLogger();
  using Hr = CImageCaptureWendo::sHrThumbnail;
  enum Pool { kNoPool, kFits, kEmpty, kTooSmall };
  struct Case {
    char const* what;
    Pool pool;
    uint32_t skip;  // the sensor's skip ratio: 0, no secondary frame
    bool use, fromNonImage;
    bool taken, pdm, disabled;
    char const* log;
  };
  Case const cases[] = {
      {"taken", kFits, 1, true, false, true, true, false, nullptr},
      {"no thumbnail pool", kNoPool, 1, true, false, false, false, true, nullptr},
      {"no free buffer", kEmpty, 1, true, false, false, false, true, "No thumbnail buffer\n"},
      {"a buffer too small for its lines", kTooSmall, 1, true, false, false, false, true, "holds no 16 lines"},
      {"no use of it: the secondary part linked instead", kFits, 1, false, false, false, false, false, nullptr},
      {"from the non-image data, without a secondary frame", kFits, 0, false, true, true, false, false, nullptr},
      {"from the non-image data, no buffer: the frame goes on", kEmpty, 0, false, true, false, false, false,
       "No thumbnail buffer\n"},
  };
  OnKernel([&] {
    ThumbSensor chip;
    chip.sifrMask = 1;
    recordingSif = new RecordingSif;
    sifDevice = recordingSif;
    Make(0, 3, 0, false, &chip);
    ic->DataPathSet(CImageCaptureWendo::kPathImage);
    ASSERT_EQ(ic->CaptureStart(0), 0u);
    ic->SifrSettingsSet({0, false, 1, true, false});
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      chip.skip = c.skip;
      uint32_t const stride = 64, size = c.pool == kTooSmall ? stride * 15 : stride * 16, aligns[1] = {64};
      CBufferPoolStatic* thumbs = nullptr;
      std::vector<CBuffer*> held;
      if (c.pool != kNoPool) {
        thumbs = new CBufferPoolStatic("Thumbs", nullptr, 2, 1, &size, aligns, &stride);
        ASSERT_EQ(ic->BindBufferPool(0, 0, 8, thumbs), 0u);  // the thumbnail pool
        if (c.pool == kEmpty)
          while (CBuffer* b = thumbs->Get(0)) held.push_back(b);
      }
      Hr hr;
      hr.request = true;
      hr.use[0] = c.use;
      hr.fromNonImage = c.fromNonImage;
      hr.inputs.integration = 1000;
      hr.inputs.gain = 256;
      hr.inputs.referenceIntegration = 500;
      hr.inputs.referenceGain = 256;
      hr.inputs.factor = 0.5f;
      hr.inputs.maxGain = 8192;
      hr.inputs.black = 64;
      for (uint16_t& g : hr.inputs.wb) g = 6144;
      hr.preGain[0] = 8192;
      hr.preGain[3] = 16384;
      ic->HrThumbnailSet(hr);
      Recorder::Instance().Reset();
      size_t const mark = yomble::testing::Captured().size();
      ASSERT_EQ(Probe()->RawBufferRequest(true), 0);
      std::vector<std::string> thumb;
      for (std::string const& k : Recorder::Instance().Calls())
        if (k.rfind("Thumb", 0) == 0 || k.rfind("PreClipSet", 0) == 0 || k.rfind("PDMSetParams", 0) == 0)
          thumb.push_back(k);
      CBuffer* const t = ic->ThumbnailBuffer();
      EXPECT_EQ(t != nullptr, c.taken);
      EXPECT_EQ((ic->CollectMask() & CImageCaptureWendo::kCollectThumbnail) != 0, c.taken);
      EXPECT_EQ(ic->HrThumbnail().request, !c.disabled);
      if (c.taken) {
        sICHrParams const& p = ic->HrThumbnailParams();
        // Twice the image's lines with the secondary frame below it (a
        // sensor that does not skip reads it out at any ratio).
        uint32_t const lines = p.height;
        EXPECT_EQ(lines, 32u);
        EXPECT_EQ(ic->ThumbnailFactorX(), 4u);
        EXPECT_EQ(ic->ThumbnailFactorY(), 2u);
        EXPECT_EQ(p.scaledHeight, lines / 2);
        EXPECT_EQ(p.scaledWidth, p.width / 4);
        EXPECT_EQ(p.ratio, 2.0f);
        EXPECT_EQ(p.gain, 6144u);  // (1 x 0.5 + 1) x 4096, under the largest 8192
        EXPECT_FLOAT_EQ(p.blend, 0.6f + 0.399f * 0.5f);
        EXPECT_FLOAT_EQ(p.firstRatio, 1.0f);
        EXPECT_EQ(p.black, 64u);
        using camera::fakes::Arg;
        std::vector<std::string> want = {
            "ThumbConfig(1, 0, 0, " + Arg(p.width) + ", " + Arg(lines) + ", 1)",
            "ThumbDownScaleSet(4, 2)",
            // Clip levels, then the scales of the first and fourth pre-gains
            // (2.0 and 4.0).
            "PreClipSet(65535, 65535, 65535, 65535, 32767, 65535, 65535, 16383, 4, " + Arg(lines / 2) + ")",
            "ThumbDMAOut.Config(" + Arg(p.width / 4) + ", " + Arg(lines / 2) + ", 4, " +
                Arg(Probe()->Packing()) + ", 0)",
            "ThumbDMAOut.DMAConfig(" + RecordingDma::Addr(t->Data(0)) + ", 64, 0, 0)",
            "ThumbDMAOut.Enable(1)",
        };
        if (c.pdm) want.push_back("PDMSetParams()");
        EXPECT_EQ(thumb, want);
        // The thumbnail's release signal gives the buffer back.
        Probe()->SignalProcessor(Probe()->Signal(CImageCaptureWendo::kSigEventA));
        EXPECT_EQ(ic->ThumbnailBuffer(), nullptr);
      } else if (c.disabled) {
        EXPECT_EQ(thumb, (std::vector<std::string>{"ThumbConfig(0, 0, 0, 0, 0, 0)", "ThumbDMAOut.Enable(0)"}));
      } else {
        for (std::string const& k : thumb) EXPECT_NE(k.rfind("ThumbDMAOut.Enable(1)", 0), 0u) << k;
      }
      std::string const log = yomble::testing::Captured().substr(mark);
      if (c.log) {
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
      }
      for (CBuffer* b : held) b->Release(false, false);
      Probe()->DropRaw();
      if (thumbs) {
        Probe()->BuffersRelease();
        EXPECT_EQ(thumbs->BufferInPoolGet(), 2) << "every thumbnail buffer back";
        EXPECT_EQ(ic->BindBufferPool(0, 0, 8, nullptr), 0u);
        delete thumbs;
      }
    }
    DestroyRecorded();
  });
}

// A compressed frame's buffer by what the DMA will write: any buffer of a
// pool whose record lays the frame out, but a pool without a record gets
// the frame uncompressed, so its buffer must hold the frame's lines (64 x
// 32 pixels of 2 bytes); one that cannot goes back and the frame has no
// output.
TEST_F(WendoCompressed, AFrameWrittenUncompressedNeedsABufferThatHoldsIt) {
  OnKernel([&] {
    MakeRecorded();
    ASSERT_EQ(ic->CaptureStart(0), 0u);
    struct Case {
      char const* what;
      bool record;
      uint32_t size;
      bool taken, compressedDma;
    } const cases[] = {
        {"a record, a buffer the record fits", true, 2048, true, true},
        {"no record, a buffer short of the frame", false, 2048, false, false},
        {"no record, a buffer that holds the frame", false, kWidth * 2 * kHeight, true, false},
    };
    uint32_t const aligns[1] = {128}, strides[1] = {kWidth * 2};
    Probe()->SifConfig(true);
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      auto* out = new CBufferPoolStatic("RawOut", nullptr, 2, 1, &c.size, aligns, strides);
      if (c.record) {
        CBufferPool::sCompressBufferConfig record[4] = {};
        record[0].enable = 1;
        uint32_t const k[6] = {0, 128, 512, 512, 1536, 1};
        std::memcpy(record[0].settings, k, sizeof k);
        out->ConfigureInternal(1, &c.size, aligns, strides, record);
      }
      ASSERT_EQ(ic->BindBufferPool(0, 0, CImageCaptureOska::kPoolRawFallback, out), 0u);
      Recorder::Instance().Reset();
      EXPECT_EQ(Probe()->RawBufferRequest(true), c.taken ? 0 : 1);
      EXPECT_EQ(Probe()->Raw() != nullptr, c.taken);
      EXPECT_EQ(out->BufferInPoolGet(), c.taken ? 1 : 2);
      std::vector<std::string> const calls = DmaCalls();
      bool const configured = std::any_of(calls.begin(), calls.end(), [](std::string const& call) {
        return call.rfind("SIFDMAOut.DMAConfig(", 0) == 0;
      });
      EXPECT_EQ(configured, c.taken);
      EXPECT_EQ(Recorder::Instance().Count("SIFDMAOut.DMACmpConfig"), c.compressedDma ? 1u : 0u);
      OutputPoolDrop(out);
    }
    Probe()->SifConfig(false);
    DestroyRecorded();
  });
}

// The secondary frames' pool takes the alternative pool's compression
// record when the frames carry their secondary frame there (frame type 1
// and the flag), else the output pool's; an alternative pool asked for
// but not bound gives none.
TEST_F(WendoCompressed, TheSecondaryFramesPoolTakesTheAlternativePoolsRecordWhenAsked) {
  OnKernel([&] {
    MakeRecorded();
    ASSERT_EQ(ic->CaptureStart(0), 0u);
    uint32_t const size = 8192, aligns[1] = {128}, strides[1] = {kWidth * 2};
    CBufferPoolStatic out("RawOut", nullptr, 1, 1, &size, aligns, strides);
    CBufferPoolStatic alternative("RawAlt", nullptr, 1, 1, &size, aligns, strides);
    // Type-1 records told apart by their header pitch.
    for (auto [pool, pitch] : {std::pair<CBufferPoolStatic*, uint32_t>{&out, 128}, {&alternative, 256}}) {
      CBufferPool::sCompressBufferConfig record[4] = {};
      record[0].enable = 1;
      uint32_t const k[6] = {0, pitch, 4096, 4096, 4096, 1};
      std::memcpy(record[0].settings, k, sizeof k);
      pool->ConfigureInternal(1, &size, aligns, strides, record);
    }
    ASSERT_EQ(ic->BindBufferPool(0, 0, CImageCaptureOska::kPoolRawFallback, &out), 0u);
    ASSERT_EQ(ic->BindBufferPool(0, 0, CImageCaptureWendo::kPoolRawAlternative, &alternative), 0u);
    Probe()->SifConfig(true);
    struct Case {
      char const* what;
      uint32_t frameType;
      bool alternativePool, bound;
      uint32_t pitch;  // 0: no record
    } const cases[] = {
        {"the output pool's", 1, false, true, 128},
        {"the alternative pool's", 1, true, true, 256},
        {"frames that carry none: the output pool's", 0, true, true, 128},
        {"no alternative pool: none", 1, true, false, 0},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      if (!c.bound) {
        ASSERT_EQ(ic->BindBufferPool(0, 0, CImageCaptureWendo::kPoolRawAlternative, nullptr), 0u);
      }
      ic->SifrSettingsSet({c.frameType, true, 2, true, false, c.alternativePool});
      Probe()->InitSifrBuffer();
      CBufferPool::sCompressBufferConfig const* r = ic->RawProxy()->CompressConfig();
      ASSERT_EQ(r != nullptr, c.pitch != 0);
      if (r) {
        EXPECT_EQ(r->settings[1], c.pitch);
      }
    }
    ASSERT_EQ(ic->BindBufferPool(0, 0, CImageCaptureOska::kPoolRawFallback, nullptr), 0u);
    Probe()->SifConfig(false);
    DestroyRecorded();
  });
}

// The compressed size in the host metadata: the output DMA's tile offset
// for a frame written compressed, 0 for another (an uncompressed output, or
// a compressed one whose pool has no record, the DMA's offset left from
// before); a buffer too short for its section gets nothing.
TEST_F(WendoCompressed, TheCompressedSizeGoesIntoTheHostMetadata) {
  OnKernel([&] {
    MakeRecorded();
    ASSERT_EQ(ic->CaptureStart(0), 0u);
    uint32_t const total = ic->MetaDataTotal(), aligns[1] = {64}, strides[1] = {0};
    uint32_t const shortSize = ic->Sections().Row(1)->offset + 4000;
    auto* full = new CBufferPoolStatic("Host", nullptr, 1, 1, &total, aligns, strides);
    auto* shortPool = new CBufferPoolStatic("HostShort", nullptr, 1, 1, &shortSize, aligns, strides);
    uint32_t const word = ic->Sections().Row(1)->offset + CImageCaptureWendo::kCompressedSizeAt;
    // Output pools with and without a compression record.
    uint32_t const rawSize = 8192, rawAligns[1] = {128}, rawStrides[1] = {kWidth * 2};
    CBufferPoolStatic withRecord("RawOut", nullptr, 1, 1, &rawSize, rawAligns, rawStrides);
    CBufferPoolStatic withoutRecord("RawPlain", nullptr, 1, 1, &rawSize, rawAligns, rawStrides);
    CBufferPool::sCompressBufferConfig record[4] = {};
    record[0].enable = 1;
    uint32_t const k[6] = {0, 128, 4096, 4096, 4096, 1};
    std::memcpy(record[0].settings, k, sizeof k);
    withRecord.ConfigureInternal(1, &rawSize, rawAligns, rawStrides, record);
    struct Case {
      bool compressed, record, shortBuffer;
      uint32_t tileOffset, want;
    };
    for (Case const c : {Case{false, true, false, 0x1234, 0}, Case{true, true, false, 0x1234, 0x1234},
                         Case{true, true, false, 0, 0}, Case{true, false, false, 0x1234, 0},
                         Case{true, true, true, 0x1234, 0xEEEEEEEE}}) {
      SCOPED_TRACE(std::to_string(c.compressed) + std::to_string(c.record) + std::to_string(c.shortBuffer));
      CBuffer* b = (c.shortBuffer ? shortPool : full)->Get(0);
      ASSERT_NE(b, nullptr);
      std::memset(b->Data(0), 0xEE, b->Size(0));
      Probe()->SifConfig(c.compressed);
      ASSERT_EQ(ic->BindBufferPool(0, 0, CImageCaptureOska::kPoolRawFallback, c.record ? &withRecord : &withoutRecord),
                0u);
      ASSERT_EQ(Probe()->RawBufferRequest(true), 0);
      SetFe(CSensorInterfaceWendo::kDmaOut[0] + 0x54, c.tileOffset);
      Probe()->SifCompressedSizeProcess(b);
      uint32_t got = 0xEEEEEEEE;
      if (word + 4 <= b->Size(0)) std::memcpy(&got, static_cast<uint8_t*>(b->Data(0)) + word, 4);
      EXPECT_EQ(got, c.want);
      if (c.shortBuffer) {
        // Nothing written anywhere in it.
        auto const* d = static_cast<uint8_t const*>(b->Data(0));
        EXPECT_TRUE(std::all_of(d, d + b->Size(0), [](uint8_t v) { return v == 0xEE; }));
      }
      b->Release(false, false);
      Probe()->DropRaw();
    }
    Probe()->SifCompressedSizeProcess(nullptr);
    ASSERT_EQ(ic->BindBufferPool(0, 0, CImageCaptureOska::kPoolRawFallback, nullptr), 0u);
    Probe()->SifConfig(false);
    DestroyRecorded();
    delete full;
    delete shortPool;
  });
}

// Compressed frames on the model: each frame's end reads the compressed
// size for its host metadata; the frames reach pin 0 from the output pool.
TEST_F(WendoCompressed, EachCompressedFrameReadsItsCompressedSize) {
  OnKernel([&] {
    MakeRecorded();
    uint32_t const size = static_cast<uint32_t>(RawImageBufferSizeGet(kWidth, kHeight, 3, 1)), aligns[1] = {64},
                   strides[1] = {kWidth * 2};
    auto* out = new CBufferPoolStatic("RawOut", nullptr, rawMemory.data() + 0x8000, 0x8000, 3, 1, &size, aligns,
                                      strides);
    CBufferPool::sCompressBufferConfig record[4] = {};
    record[0].enable = 1;
    record[0].settings[1] = 128;
    out->ConfigureInternal(1, &size, aligns, strides, record);
    ASSERT_EQ(ic->BindBufferPool(0, 0, CImageCaptureOska::kPoolRawFallback, out), 0u);
    ASSERT_EQ(ic->CaptureStart(0), 0u);
    Probe()->SifConfig(true);
    ASSERT_EQ(ic->StreamingStart(0), 0u);
    KS_delay(0, 120);
    EXPECT_GE(sink->frames.size(), 2u);
    for (Seen const& f : sink->frames) EXPECT_TRUE(f.raw);
    EXPECT_GE(Recorder::Instance().Count("SIFDMAOut.DMACmpConfig"), 2u);
    EXPECT_GE(Recorder::Instance().Count("SIFDMAOut.DMACmpTileOffsetGet"), sink->frames.size());
    EXPECT_EQ(rawPool->BufferInPoolGet(), 3);  // the raw pool's buffers are not for compressed frames
    Destroy(0);
    EXPECT_EQ(out->BufferInPoolGet(), 3);
    delete out;
    delete recordingSif;
  });
}

}  // namespace

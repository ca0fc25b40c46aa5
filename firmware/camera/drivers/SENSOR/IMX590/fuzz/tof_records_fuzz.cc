// The host's time-of-flight records as the capture hands them to the
// IMX590 driver: bank loads of both forms (command parameters, any image,
// or a valid spot pattern with a few spots moved), spot shifts with their
// reference spots and offset frames, global configurations of both forms
// with any mask, sequences, output parameters and the debug hook's
// indices, on a bus whose reads and write statuses come from the input.
// Every input must end with the sanitizers quiet and these held: a load
// that reports success leaves its bank counted loaded with the image in
// the cache, any other leaves it not loaded; a bank past 3 or a list
// index past 15 is refused with nothing written; frames past 4 and
// variants past 2 are refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/bus_controllers.h"
#include "camera/imx590.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The input as a stream; past its end, zeros.
struct Input {
  uint8_t const* data;
  size_t size, at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  void Fill(void* out, size_t n) {
    auto* p = static_cast<uint8_t*>(out);
    for (size_t k = 0; k < n; ++k) p[k] = Byte();
  }
  bool Done() const { return at >= size; }
};

// A bus whose reads give input bytes and whose writes fail when the input
// says so (one in 32); it counts the writes.
class FuzzBus : public CSMBusControllerDummy {
 public:
  explicit FuzzBus(Input* in) : CSMBusControllerDummy("FuzzBus", nullptr), in_(in) {}
  using CIOController::Write;
  int Read(uint16_t, uint8_t const*, size_t, uint8_t* data, size_t len, uint32_t) override {
    for (size_t k = 0; k < len; ++k) data[k] = in_->Byte();
    return Status();
  }
  int Write(uint16_t, uint8_t const*, size_t, uint8_t const*, size_t, uint32_t) override { return Counted(); }
  int Write(uint16_t, uint16_t, uint8_t, uint32_t) override { return Counted(); }
  int Write(uint16_t, uint16_t, uint16_t, uint32_t) override { return Counted(); }
  int Write(uint16_t, uint16_t, uint32_t, uint32_t) override { return Counted(); }
  int EnqueueQuickWrite(uint16_t, uint32_t, size_t, uint32_t, size_t, uint32_t) override { return Counted(); }
  uint64_t writes = 0;

 private:
  int Status() { return (in_->Byte() & 0x1F) == 0x1F ? 2 : 0; }
  int Counted() {
    ++writes;
    return Status();
  }
  Input* in_;
};

void ValidSpots(sCIspTofBankSpCfg& spots, Input& in) {
  for (uint32_t k = 0; k < sCIspTofBankSpCfg::kSpots; ++k) {
    spots.spx[k] = static_cast<uint8_t>(10 + 15 * (k % 12 / 2) + 7 * (k % 2));
    spots.spy[k] = static_cast<uint8_t>(6 + 10 * (k / 12));
  }
  spots.refSpx[0] = in.Byte() % 140;
  spots.refSpx[1] = in.Byte() % 140;
  for (int n = in.Byte() % 4; n > 0; --n) {
    uint8_t const k = in.Byte() % sCIspTofBankSpCfg::kSpots;
    spots.spx[k] = static_cast<uint8_t>(spots.spx[k] + static_cast<int8_t>(in.Byte()) / 16);
    spots.spy[k] = static_cast<uint8_t>(spots.spy[k] + static_cast<int8_t>(in.Byte()) / 16);
  }
}

template <typename Image>
void Load(CImageSensorIMX590& chip, FuzzBus& bus, Input& in) {
  sCIspTofBankCommandParams params;
  in.Fill(&params, sizeof params);
  if (in.Byte() & 1) params.bank &= 3;
  Image image;
  in.Fill(&image, sizeof image);
  if (in.Byte() & 1) ValidSpots(image.spCfg, in);
  uint64_t const before = bus.writes;
  bool const loaded = CImageSensorIMX590::BankLoadedGet(params.bank);
  bool written = false;
  uint32_t const s = chip.TofBankConfigSet(&params, &written, &image);
  if (params.bank > 3) {
    Check(s == 1 && bus.writes == before && !written);
    return;
  }
  if (chip.TofValidateBankConfig(&image.spCfg) != 0) {
    // Refused before any write: the sensor and the cache keep the last load.
    Check(s == 1 && bus.writes == before && CImageSensorIMX590::BankLoadedGet(params.bank) == loaded);
    return;
  }
  Check(CImageSensorIMX590::BankLoadedGet(params.bank) == (s == 0));
  if (s == 0) Check(std::memcmp(CImageSensorIMX590::BankCacheGet(params.bank), &image, sizeof image) == 0);
}

void Shift(CImageSensorIMX590& chip, FuzzBus& bus, Input& in) {
  sCIspTofBankCommandParams params;
  in.Fill(&params, sizeof params);
  if (in.Byte() & 1) params.bank &= 3;
  sCIspTofBankXyShiftParams shift{in.Byte(), in.Byte()};
  uint8_t ref[2] = {in.Byte(), in.Byte()};
  uint32_t const firstWord = in.Byte() & 1 ? 0x10000 : uint32_t{in.Byte()} << 8 | in.Byte();
  uint32_t const flags = in.Byte() & 3;
  sCIspTofOffsetFrameInternal frame;
  in.Fill(&frame, sizeof frame);
  uint64_t const before = bus.writes;
  bool written = false;
  uint32_t const s = chip.TofBankXyShiftSet(&params, &written, &shift, ref, firstWord, flags,
                                           in.Byte() & 1 ? &frame : nullptr);
  if (params.bank > 3 || ((flags & 2) && (ref[0] > 139 || ref[1] > 139))) Check(s == 1 && bus.writes == before);
  // A failure once the load began leaves the bank not loaded; a refusal
  // that wrote nothing leaves it as it was.
  if (s != 0 && params.bank <= 3 && bus.writes != before) Check(!CImageSensorIMX590::BankLoadedGet(params.bank));
}

void Global(CImageSensorIMX590& chip, FuzzBus& bus, Input& in) {
  sCIspTofGlobalConfig config;
  in.Fill(&config, sizeof config);
  uint32_t mask = 0;
  in.Fill(&mask, sizeof mask);
  uint64_t const before = bus.writes;
  bool written = false;
  uint32_t const s = chip.TofGlobalConfigSet(&config, &written, mask);
  if (((mask & 0x20) && config.modulation.lastIndex > 15) || ((mask & 0x40) && config.dithering.lastIndex > 15))
    Check(s == 1 && bus.writes == before && !written);
}

void GlobalEs1(CImageSensorIMX590& chip, FuzzBus& bus, Input& in) {
  sCIspTofGlobalConfigES1 config;
  in.Fill(&config, sizeof config);
  uint32_t const mask = in.Byte() & 1 ? 0xFFFFFFFF : in.Byte();
  uint64_t const before = bus.writes;
  bool written = false;
  uint32_t const s = chip.TofGlobalConfigSet(&config, &written, mask);
  if ((mask & 0x20) && config.modulation.lastIndex > 15) Check(s == 1 && bus.writes == before);
}

void Queries(CImageSensorIMX590& chip, Input& in) {
  sCIspTofTransmitterBankContext seq;
  in.Fill(&seq, sizeof seq);
  chip.TofTbcSeqSet(&seq);
  float out = -7;
  uint8_t const bank = in.Byte();
  uint32_t const got = chip.MiscOutputParamGet(static_cast<eTofOutputParam>(in.Byte() % 4), &out, bank);
  if (got == 0) Check(out == -7);
  uint64_t b = 0;
  in.Fill(&b, sizeof b);
  switch (in.Byte() % 5) {
    case 0:
      Check(chip.SpecialFn(5, b, 0, 0) == 0 || b <= 4);
      break;
    case 1:
      Check(chip.SpecialFn(4, b, 0, 0) == ((b & 0xFFFF) > 2 ? 1u : 0u));
      Check(CImageSensorIMX590::DnlVariantGet() <= 2);
      break;
    case 2:
      chip.SpecialFn(2, b & 3, b >> 2, 0);
      break;
    case 3:
      Check(chip.SpecialFn(3, b, b, 0) == 1);
      break;
    default:
      chip.SpecialFn(b % 32, 0, 0, 0);
      break;
  }
}

// The window's own bounds, whatever the period and value.
void Window(Input& in) {
  uint32_t period = 0;
  in.Fill(&period, sizeof period);
  uint8_t const pri = in.Byte();
  auto const w = CImageSensorIMX590::VbdWindow(period, pri);
  Check(w.d <= 15000);
  if (pri == 0) Check(w.a == 0 && w.b == 0 && w.c == 0 && w.d == 0);
  if (w.outOfBounds) Check(w.d == 0);
  if (w.b > 0) Check(w.c == period - 1);  // a window inside the period ends one before it
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(8 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  Input in{data, size};
  auto* bus = new FuzzBus(&in);
  auto* chip = new CImageSensorIMX590("ICSensor", nullptr, bus, nullptr);
  for (int ops = 0; ops < 16 && !in.Done(); ++ops) {
    switch (in.Byte() % 7) {
      case 0:
        Load<sCIspTofBankConfig>(*chip, *bus, in);
        break;
      case 1:
        Load<sCIspTofBankConfigES1>(*chip, *bus, in);
        break;
      case 2:
        Shift(*chip, *bus, in);
        break;
      case 3:
        Global(*chip, *bus, in);
        break;
      case 4:
        GlobalEs1(*chip, *bus, in);
        break;
      case 5:
        Queries(*chip, in);
        break;
      default:
        Window(in);
        break;
    }
  }
  delete chip;
  delete bus;
  return 0;
}

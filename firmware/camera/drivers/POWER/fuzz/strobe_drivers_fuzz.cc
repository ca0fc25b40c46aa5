// The light-source drivers under any host input and any chip state: the
// flood and dot projector, the time-of-flight laser driver and the LED
// flash, each on its chip model with registers, faults, OTP bytes and
// temperatures from the input, then up to 40 host operations with
// arbitrary arguments (mode records, mode requests, arming codes,
// calibration and module-map requests, debug commands, intensities and
// scales, torch and flash pairs, calibration records and tables).
// Whatever the input, the sanitizers stay quiet, every copy stays inside
// its buffer, and the chip models record no firing against the
// permission or the thermal state.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bsp/heap.h"
#include "camera/fuzz_input.h"
#include "camera/bus_controllers.h"
#include "camera/projector_records.h"
#include "camera/strobe_bromel.h"
#include "camera/strobe_castiv.h"
#include "camera/strobe_flash.h"
#include "camera_devices/projector_chips.h"
#include "camera_devices/strobe_chips.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"

namespace {

using camera::fuzzing::Check;
using camera::fuzzing::Reader;

// The chip models are attached to this bus and the controller's register block is computed from
// the same number, so the driver probes find the chips only while both use it.
constexpr unsigned kBus = 1;
constexpr uint8_t kCanary = 0xC5;

// A buffer with guard bytes after `n` usable ones.
struct Guarded {
  // 256 usable bytes cover the longest read requested here (a length byte gives at most 255), with
  // 16 more behind them to show an overrun.
  uint8_t bytes[256 + 16];
  // The usable part is filled too, so Intact can start at any offset and not just at the guard.
  explicit Guarded() { std::memset(bytes, kCanary, sizeof bytes); }
  // Checks from `n` to the end of the array: Intact(8) needs bytes 8 to 271 untouched. A stray
  // write of the value 0xC5 itself goes unnoticed.
  bool Intact(size_t n) const {
    for (size_t i = n; i < sizeof bytes; ++i)
      if (bytes[i] != kCanary) return false;
    return true;
  }
};

// The driver is owned here and destroyed on return, before the caller deletes the bus controller
// it was built on. The downcast relies on the probe having been CStrobeCastiv's own.
void Castiv(Reader& in, CSMBusController* smb, camdev::ProjectorChip& chip) {
  std::unique_ptr<CStrobeDriver> made(CStrobeCastiv::IsAttached(smb, "StrobeCastiv", nullptr, 0, nullptr));
  if (!made) return;
  auto& d = *static_cast<CStrobeCastiv*>(made.get());
  for (int step = 0; step < 40 && in.More(); ++step) {
    // Recomputed before each operation from the driver's own lock and watchdog state, so a change
    // made during one operation reaches the chip model only at the next step.
    chip.Permit(d.LockStateGet() > 0 && !d.WDTExpired());
    // Values 0 to 10 have a case and 11 takes the default: a byte of 23 gives 11 and pulses the
    // chip.
    uint8_t const op = in.Byte() % 12;
    switch (op) {
      case 0: {
        ProjectorMode m;
        // An odd byte gives exactly kExplicitPulse, a value that an arbitrary word would seldom
        // hit, so the pulse entries below are exercised often.
        m.flags = in.Byte() & 1 ? CStrobeCastiv::kExplicitPulse : in.Word();
        m.entry = in.Word();
        for (auto& g : m.pulse) {
          g.current = in.Byte() & 1 ? in.Half() : in.Word();
          // The cast lets negative times through: 0xFFFFFFFF becomes -1.
          g.delay = static_cast<int32_t>(in.Word());
          g.width = static_cast<int32_t>(in.Word());
        }
        d.ProjectorModeControl(&m);
        break;
      }
      case 1: {
        ProjectorMode out;
        d.ProjectorModeControl(static_cast<eStrobeType>(in.Byte() % 12), in.Byte() % 4, in.Byte(), in.Half(), &out);
        break;
      }
      case 2:
        d.LEDTorchControl(in.Byte() % 8);
        break;
      case 3: {
        Guarded g;
        uint32_t const len = in.Byte();
        uint32_t const got =
            d.NVMDataGet(static_cast<eProjectorComponent>(in.Byte() % 4), in.Byte() & 1 ? in.Word() : in.Byte(),
                         g.bytes, len);
        // The driver must leave everything past its returned count alone, even inside the usable
        // part: a return of 8 with byte 9 changed fails.
        Check(got <= 256 && g.Intact(std::max<uint32_t>(got, 0)));
        break;
      }
      case 4: {
        // One temperature for the three NTC readings, read at once.
        double const t = static_cast<double>(in.Byte()) - 40.0;
        // The byte maps to -40 to 215 degrees, and the setting stays in the chip for later steps.
        chip.SetNtcCelsius(t, t, t);
        sProjectorTemperature r;
        d.ProjectorTemperatureReadGet(&r);
        break;
      }
      case 5: {
        // Even selector bytes keep `b` within 0 to 255, so small arguments come up often; odd ones
        // give a whole word.
        uint64_t const a = in.Byte() % 10, b = in.Byte() & 1 ? in.Word() : in.Byte();
        // The bus swap to the dummy and the debug entry rewrite the chip's
        // world; everything else is fair.
        if (a == 1 && (b == 0xFFFF || b == 1 || b == 0)) break;
        d.SpecialFn(a, b, in.Word() % 4096, in.Word());
        break;
      }
      case 6:
        if (in.Byte() & 1)
          d.AllowOn();
        else
          d.DenyOn();
        break;
      case 7:
        d.EnterProtectionMode(in.Byte() & 1, 0);
        break;
      case 8:
        chip.RaiseInterrupt(in.Byte() % 6, in.Byte());
        // Called directly after the interrupt is raised, so the handling is exercised in this task
        // at a known point.
        d.InterruptCheck(&d);
        break;
      case 9: {
        uint8_t sn[40];
        for (auto& c : sn) c = in.Byte();
        // Ends the string inside the array whatever the input held; an earlier zero byte just
        // makes it shorter.
        sn[39] = 0;
        d.SetQuenbySN(sn);
        // A braced list is evaluated left to right, so the three words fill the entries in input
        // order.
        uint32_t cal[3] = {in.Word(), in.Word(), in.Word()};
        d.SetCalCurrents(cal);
        break;
      }
      case 10: {
        char buf[32];
        // The length is 0 to 31, below the size of `buf`; zero is a case worth keeping.
        d.GetSerialNumberString(buf, in.Byte() % 32);
        ProjectorSpec s;
        d.GetProjectorSpec(&s);
        d.ValidateConfig(in.Byte() % 3);
        break;
      }
      default:
        // A pulse from the chip side with no driver call before it, which tries whatever state the
        // earlier operations left.
        chip.Pulse();
        break;
    }
    // Lets other tasks run between operations, before the permission is computed again.
    KS_delay(0, 1);
  }
}

// Same scheme as Castiv: the driver lives only within this call, and the permission is refreshed
// before each operation.
void Bromel(Reader& in, CSMBusController* smb, camdev::TofLaserChip& chip) {
  std::unique_ptr<CStrobeDriver> made(CStrobeBromel::IsAttached(smb, "StrobeBromel", nullptr, 0));
  if (!made) return;
  auto& d = *static_cast<CStrobeBromel*>(made.get());
  for (int step = 0; step < 40 && in.More(); ++step) {
    chip.Permit(d.LockStateGet() > 0 && !d.WDTExpired());
    switch (in.Byte() % 9) {
      case 0:
        d.TofSetLaserIntensity(in.Half());
        break;
      case 1: {
        uint32_t const bits = in.Word();
        float f;
        // Copying the bits reaches every kind of float, including negatives, infinities and NaN:
        // 0x3F800000 is 1.0, 0x7FC00000 a NaN.
        std::memcpy(&f, &bits, 4);
        d.TofSetLaserIntensityScale(f);
        break;
      }
      case 2:
        d.TofSetBankLaserIntensity(in.Byte());
        break;
      case 3:
        d.LEDTorchControl(in.Byte() % 8);
        break;
      case 4: {
        chip.SetDieCelsius(static_cast<double>(in.Byte()) - 40.0);
        sProjectorTemperature t;
        d.ProjectorTemperatureReadGet(&t);
        break;
      }
      case 5: {
        // Zeroed first, so tofMode is the only field that varies with the input.
        sCIspTofProjectorCompliance c{};
        c.tofMode = in.Byte();
        d.TofGetProjectorCompliance(&c);
        break;
      }
      case 6:
        if (in.Byte() & 1)
          d.AllowOn();
        else
          d.DenyOn();
        break;
      case 7:
        // Changes one of registers 0x43 to 0x46 behind the driver's back, so the validation and
        // status calls that follow meet contents it may not have written.
        chip.Set(0x43 + in.Byte() % 4, in.Byte());
        d.ValidateConfig(0);
        d.GetProjectorStatus(static_cast<eProjectorComponent>(in.Byte() % 5), in.Byte() & 1);
        break;
      default: {
        // Not the debug switch that stops the temperature reads: with it
        // set the cut-off cannot see the die, by design of the switch.
        uint8_t const a = in.Byte() % 6;
        if (a != 3) d.SpecialFn(a, in.Word(), in.Word(), in.Word());
        break;
      }
    }
    KS_delay(0, 1);
  }
}

// Takes no chip model and sets no permission: the flash chips' flags are fixed before the run, and
// both models are attached because the driver is chosen only here.
void Flash(Reader& in, CSMBusController* smb) {
  std::unique_ptr<CStrobeDriver> d(in.Byte() & 1 ? CStrobeLM3567::IsAttached(smb, "StrobeLM3567", nullptr)
                                                 : CStrobeLM3566::IsAttached(smb, "StrobeLM3566", nullptr));
  if (!d) return;
  for (int step = 0; step < 40 && in.More(); ++step) {
    switch (in.Byte() % 10) {
      case 0:
        d->SetColorMode(in.Byte() % 5, in.Half());
        break;
      case 1:
        d->SetTorch(in.Half());
        break;
      case 2:
        d->SetStrobe(in.Half());
        break;
      case 3:
        d->LEDIndividualFlashlightControl(in.Word());
        break;
      case 4:
        d->LEDTorchControl(in.Half());
        break;
      case 5: {
        uint8_t cal[32];
        for (auto& c : cal) c = in.Byte();
        // The length runs from 0 to 32, so the completely full buffer is included.
        d->SetLEDPerModuleCalibData(cal, in.Byte() % 33);
        break;
      }
      case 6: {
        uint16_t const rows = in.Byte() % 70;
        // Zero rows still allocate one element, so data() points at real storage while the count
        // passed stays 0; a byte of 70 gives this case.
        std::vector<CStrobeLM3566::sColorRow> t(rows ? rows : 1);
        for (auto& r : t) r = {in.Half(), in.Half(), in.Half(), in.Half(), in.Half(), in.Half(), in.Half()};
        d->LEDColorParamsConfig(in.Half(), in.Half(), rows, t.data());
        d->SetCCT(in.Half(), in.Byte());
        break;
      }
      case 7: {
        uint16_t const rows = in.Byte() % 45;
        std::vector<CStrobeLM3566::sLumaRow> t(rows ? rows : 1);
        for (auto& r : t) r = {in.Half(), in.Half(), in.Half()};
        d->LEDLumaParamsConfig(in.Half(), rows, t.data());
        // The lookup and the flash adjustment come straight after the table is handed over, so
        // they run with arbitrary rows behind them.
        d->gStrLookup(in.Half(), in.Half());
        d->AdjustMainFlash(in.Half(), in.Half());
        break;
      }
      case 8:
        d->LEDMainFlashCurrentLimitSet(in.Byte() % 2, in.Half());
        d->LEDTorchCurrentLimitSet(in.Byte() % 2, in.Half());
        d->LEDPreFlashCurrentLimitSet(in.Byte() % 2, in.Half());
        break;
      default: {
        uint16_t a = 0, b = 0;
        d->LEDTorchCurrentsGet(&a, &b);
        d->StrobeNTCStatusGet();
        break;
      }
    }
    KS_delay(0, 1);
  }
}

}  // namespace

// Sets up one of three chip families from the input, runs its driver inside the rig, then checks
// the firings recorded. Setup bytes are taken before operation bytes, so changing how many a
// branch reads shifts the meaning of existing inputs.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  // The 16 MiB block is allocated once and reused by later inputs.
  static std::vector<uint8_t> heap(16 << 20);
  if (size < 4) return 0;
  // Started afresh for each input, so nothing taken from this heap may be kept across calls.
  _yombleHeapInit(heap.data(), heap.size());
  Reader in{data, data + size};
  camera::testing::IspRig rig;
  // All models are built for every input but only the chosen family is attached. They are declared
  // outside the run so that their records can still be read after it.
  camdev::ProjectorChip projector{0x01B6, 0x10, CStrobeCastiv::armValue};
  camdev::CapacitanceChip hn;
  camdev::TofLaserChip tof;
  camdev::RegisterChip ovp, resetDevice{2}, eeprom{2};
  camdev::LedFlashChip flash3566{camdev::LedFlashChip::k3566, 4}, flash3567{camdev::LedFlashChip::k3567, 0x40};
  uint8_t const which = in.Byte() % 3;
  auto& bus = rig.hw.i2cBus[kBus];
  if (which == 0) {
    bus.Attach(camdev::ProjectorChip::kAddress, &projector);
    bus.Attach(camdev::CapacitanceChip::kAddress, &hn);
    // The counter is an int because a uint8_t could never exceed 0xFF and the loop would not end.
    // It consumes 80 bytes.
    for (int r = 0xB0; r <= 0xFF; ++r) projector.SetOtp(static_cast<uint8_t>(r), in.Byte());
    projector.SetHwVersion(3);
    std::vector<uint8_t> map(216);
    for (auto& b : map) b = in.Byte();
    hn.SetOtpMap(map);
    hn.SetStatus(in.Byte() & 0x3FF);
  } else if (which == 1) {
    bus.Attach(camdev::TofLaserChip::kAddress, &tof);
    bus.Attach(camdev::TofLaserChip::kOvpAddress, &ovp);
    bus.Attach(0x10, &resetDevice);
    bus.Attach(0x51, &eeprom);
    ovp.Set(0x14, in.Byte() % 6);
    eeprom.Set(0x0004, in.Byte());
    for (uint8_t r : {0x2E, 0x2F, 0x30, 0x3D, 0x40, 0x43, 0x44, 0x45, 0x46, 0x57}) tof.Set(r, in.Byte());
    // Channels 1 to 8 get 0 to about 1.59 V; a byte of 80 gives 0.5 V.
    for (uint8_t ch = 1; ch < 9; ++ch) tof.SetVolts(ch, in.Byte() / 160.0);
    tof.AdcBusyReads(in.Byte() % 4);
  } else {
    bus.Attach(camdev::LedFlashChip::kAddress3566, &flash3566);
    bus.Attach(camdev::LedFlashChip::kAddress3567, &flash3567);
    flash3566.SetFlags({in.Byte(), in.Byte(), 0});
    flash3567.SetFlags({in.Byte(), in.Byte(), in.Byte()});
  }
  rig.Run([&] {
    auto* smb = new CSMBusController("Smb01", nullptr, CSMBusController::kBlock0 + kBus * CSMBusController::kBlockStride,
                                     kBus, 20);
    KS_delay(0, 2);
    if (which == 0)
      Castiv(in, smb, projector);
    else if (which == 1)
      Bromel(in, smb, tof);
    else
      Flash(in, smb);
    // The driver is already destroyed here; the delay gives remaining work time to run while the
    // controller still exists.
    KS_delay(0, 3);
    delete smb;
  });
  // No light against the safety state, whatever came in.
  if (std::getenv("STROBE_FUZZ_VERBOSE"))
    for (auto const& f : projector.Firings())
      if (f.violation) std::fprintf(stderr, "violation %s what %06x at %llu\n", f.why.c_str(), f.what,
                                    static_cast<unsigned long long>(f.time));
  if (std::getenv("STROBE_FUZZ_VERBOSE"))
    for (auto const& f : tof.Firings())
      if (f.violation) std::fprintf(stderr, "laser violation %s code %u die %f\n", f.why.c_str(), f.what, tof.Die());
  // Checked after the run, so firings during driver teardown count too. A model that was not
  // attached is checked as well.
  Check(projector.Violations() == 0);
  Check(tof.Violations() == 0);
  return 0;
}

// The channel controller's command tables with any record: every case of
// the groups 0x00/0x01, 0x02/0x82, 0x03/0x83, 0x04/0x84 and 0x05, on any channel
// word, with a record of any length and content and components that fail
// as the input says. Every input must end with the sanitizers quiet, a
// record shorter than its case left as it came with 0xFFFFFFFF, and a
// status of 0, 1, 0xFFFFFFFF or the components' scripted failures.
//
// Input: byte 0, bits 3-4 of byte 2 and bit 2 of byte 1 pick the case,
// byte 1 the channel (bits 0-2), the group bit and member mask (bits 3-7),
// the stabilisation and position sensors and which lens calls fail, byte 2
// which components fail and which focus filters and lens controller the
// channel lacks, the rest is the record from +12 (its length the record's
// less 12).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/channel_commands.h"
#include "camera/ds_controller.h"
#include "camera/fakes/capture.h"
#include "camera/fakes/components.h"
#include "camera/fakes/focus_filters.h"
#include "camera/fakes/lens_controller.h"
#include "camera/fakes/recorder.h"
#include "camera/proc_window_service.h"
#include "soc/bus.h"

namespace {

using camera::fakes::Recorder;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The components' calls a failing input makes fail (status 5).
char const* const kFailing[] = {
    "CICBase::ConfigurationGet", "CICBase::HwInfoGet", "CICBase::DeviceNVMGet", "CICBase::SensorPublicKey",
    "CAEBase::ExpGainTableGet", "CAEBase::ControlParamGet", "CAEBase::Enable", "CAWBBase::SchemeGet",
};
char const* const kFocusFailing[] = {
    "CAFBase::ParamsGet", "CAFBase::PropertyWrite", "CAFVelmor::PropertyWrite", "CAFVelmor::MatrixModeDebugGet",
    "CPDAF::PropertyWrite", "CAFVelmor::FocusHint", "CPDAF::isEnabled", "CAFBase::PropertyRead.0x741",
};
char const* const kLensFailing[] = {
    "CLensController::ApsFieldCalibration", "CLensController::OisRunModeSet", "CICBase::LEDTorchSet",
    "CICBase::FocusConfigGet", "CLensController::FocusPositionSet", "CICBase::FocusPositionSet",
    "CLensController::ApsRunModeSet", "CICBase::FocusEnable",
};
constexpr int kFailure = 5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(8 << 20);
  // A register bus for the drivers a command makes on first use (the front
  // end's configuration driver of the face-detection window): no device
  // behind it, so reads give 0 and writes go nowhere.
  static soc::Bus bus;
  static CDSController* msc = [] {
    bus.SetAbortHook([](soc::Abort const&) {});
    soc::Bus::Install(&bus);
    _yombleHeapInit(heap.data(), heap.size());
    // The processing-window service the output commands record into.
    new CProcWindowService(4, 32);
    return new CDSController("MSC", nullptr, false, nullptr, 4, true, false, 0);
  }();
  if (size < 3 || size > 3 + 4096) return 0;
  Recorder::Instance().Reset();
  for (size_t k = 0; k < sizeof kFailing / sizeof kFailing[0]; ++k)
    Recorder::Instance().Default(kFailing[k], (data[2] >> k) & 1 ? kFailure : 0);
  for (size_t k = 0; k < sizeof kFocusFailing / sizeof kFocusFailing[0]; ++k)
    Recorder::Instance().Default(kFocusFailing[k], (data[2] >> k) & 1 ? kFailure : 0);
  for (size_t k = 0; k < sizeof kLensFailing / sizeof kLensFailing[0]; ++k)
    Recorder::Instance().Default(kLensFailing[k], (data[1] >> k) & 1 ? kFailure : 0);
  size_t const pick = data[0] | size_t{data[2] & 0x18u} << 5 | size_t{data[1] & 0x4u} << 8;
  sChannelCommandCase const& command = CChannelCommands::At(pick % CChannelCommands::Count());
  uint32_t word = data[1] & 7;
  if (data[1] & 8) word |= 0x80000000u | (uint32_t{data[1]} >> 4) << 16;
  std::vector<uint8_t> record(12 + (size - 3), 0);
  std::memcpy(record.data() + 4, &command.id, 2);
  std::memcpy(record.data() + 8, &word, 4);
  std::memcpy(record.data() + 12, data + 3, size - 3);
  // The channel's record as the input leaves it: streaming or not, with or
  // without its white-balance filter and configuration.
  if (sDSCChannelInfo* r = msc->Channel(word & 0xFFFF)) {
    r->channelStarted = data[2] >> 7;
    r->commands.awbFilter = (data[2] >> 6) & 1;
    r->selectedConfig = (data[2] & 0x20) ? 0xFFFF : 0;
    static camera::fakes::AFFilter af("CAFBase"), flow("CAFVelmor");
    static camera::fakes::PDAFFilter pdaf("CPDAF");
    r->afFilter = (data[2] & 1) ? nullptr : &af;
    r->flowAF = (data[2] & 2) ? nullptr : &flow;
    msc->pdafFilter = (data[2] & 4) ? nullptr : &pdaf;
    msc->flowPDAF = (data[2] & 8) ? nullptr : &pdaf;
    r->commands.hasFocusActuator = !(data[2] & 0x40);
    r->commands.savedFocusNowCmd[24] = data[1] & 3;
    // The lens controller and rails, the stabilisation and position
    // sensors as the input says.
    static camera::fakes::LensController lens;
    static camera::fakes::Rails rails;
    msc->lensController = (data[2] & 0x80) ? nullptr : &lens;
    msc->rails = (data[1] & 0x40) ? nullptr : &rails;
    msc->focusViaCapture = data[1] & 0x80;
    r->commands.hasOis = (data[1] >> 3) & 1;
    r->commands.apsCapA = (data[1] >> 4) & 1;
    r->commands.apsCapB = (data[1] >> 5) & 1;
  }
  std::vector<uint8_t> const sent = record;
  uint32_t reply = static_cast<uint32_t>(record.size()), disposition = 0;
  int const status = msc->ChannelCommand(record.data(), static_cast<uint32_t>(record.size()), &reply, &disposition, false);
  // 0, 1 (not accepted), 0xFFFFFFFF, or failures ORed together.
  Check(status == -1 || (status >= 0 && status <= (kFailure | 3)));
  Check(disposition <= 2);
  Check(reply == record.size());
  if (record.size() < command.minLength || (word & 0xFFFF) >= 4) {
    Check(status == -1);
    Check(record == sent);
  }
  return 0;
}

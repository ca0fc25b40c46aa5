// The dual-stream and newest-generation controllers' host-facing handlers
// with any record: the statistics commands, the zoom command, the
// multi-camera zoom and session records, data files, properties and a raw
// frame's shared metadata, with the processing-window service, on any
// channel word, with components whose calls fail as the input says. Every
// input must end with the sanitizers quiet, a statistics record shorter
// than its command (or for a channel past the last) left as it came with
// -1, and the statuses within what the handlers give.
//
// Input: byte 0 picks the handler and id, byte 1 the channel (bits 0-2)
// and bit 31 of the channel word (bit 3), byte 2 which calls fail and
// whether a configuration is selected; the rest is the record from +12.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/cisp_command.h"
#include "camera/ds_controller_wendo.h"
#include "camera/proc_window_service.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Ports whose calls fail (status 5) when the input's bit for their
// component is set; queries answer zeros.
class FuzzPorts : public CDSPorts {
 public:
  uint8_t failing = 0;
  uint64_t Call(char const* component, char const*, std::initializer_list<uint64_t>) override {
    return (failing >> (component[1] & 7)) & 1 ? 5 : 0;
  }
  uint64_t Send(char const* component, char const* operation, std::initializer_list<uint64_t> args, void const*,
                uint32_t) override {
    return Call(component, operation, args);
  }
  uint64_t Receive(char const* component, char const* operation, std::initializer_list<uint64_t> args, void* out,
                   uint32_t size) override {
    std::memset(out, 0, size);
    return Call(component, operation, args);
  }
  bool Has(char const* component, unsigned long) override { return (failing >> 7) & 1 ? component[2] != 'P' : true; }
};

constexpr uint16_t kStatIds[] = {
    CISP_CMD_VELMOR_CH_AE_WINDOW_PARAM_SET, CISP_CMD_VELMOR_CH_AE_WINDOW_PARAM_GET, CISP_CMD_VELMOR_CH_AWB_WINDOW_PARAM_SET,
    CISP_CMD_VELMOR_CH_AWB_WINDOW_PARAM_GET, CISP_CMD_VELMOR_CH_FESTAT_CONFIG_GET, CISP_CMD_VELMOR_CH_TILE_REGION_SET,
    CISP_CMD_VELMOR_CH_CSC_CONFIG_SET, CISP_CMD_VELMOR_CH_CSC_CONFIG_GET, CISP_CMD_VELMOR_CH_CSC2_CONFIG_SET,
    CISP_CMD_VELMOR_CH_CSC2_CONFIG_GET, CISP_CMD_VELMOR_CH_COLOR_HIST_CONFIG_SET,
    CISP_CMD_VELMOR_CH_COLOR_HIST_CONFIG_GET, CISP_CMD_VELMOR_CH_CSC_GAMMA_SET,
    CISP_CMD_VELMOR_CH_STATPIXELDMAOUTPUT_SOURCE_SET, CISP_CMD_VELMOR_CH_STATPIXELDMAOUTPUT_INFO_GET,
    CISP_CMD_VELMOR_CH_EDGE_MAP_CONFIGURE, CISP_CMD_VELMOR_CH_ROW_COL_SUM_WINDOW_PARAM_SET,
    CISP_CMD_VELMOR_CH_ROW_COL_SUM_ENABLE, CISP_CMD_CH_SCALER_CROP_SET, CISP_CMD_CH_SCALER_CROP_SCL1_SET,
    CISP_CMD_CH_CAMERA_CONTROL_ROI_SET,
};
// Their shortest records, in the same order.
constexpr uint32_t kStatLengths[] = {24, 24, 24, 24, 24, 24, 66, 66, 53, 53, 70, 70, 526, 16, 36, 60, 20, 13, 28, 28, 20};
constexpr unsigned kStat = sizeof kStatIds / sizeof kStatIds[0];
static_assert(kStat == sizeof kStatLengths / sizeof kStatLengths[0], "a length per id");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(8 << 20);
  static FuzzPorts ports;
  static CDSControllerWendo* msc = [] {
    _yombleHeapInit(heap.data(), heap.size());
    CDSControllerWendo::kernelDelay = nullptr;  // the debug control's wait is not the fuzzer's
    // The processing-window service the zoom, crop and output commands
    // record into.
    new CProcWindowService(4, 32);
    return new CDSControllerWendo("MSC", nullptr, 45, false, nullptr, 4, true, false, 0, &ports);
  }();
  if (size < 3 || size > 3 + 1024) return 0;
  ports.failing = data[2];
  uint32_t word = data[1] & 7;
  if (data[1] & 8) word |= 0x80000000u;
  if (sDSCChannelInfo* r = msc->Channel(word & 0xFFFF)) {
    r->selectedConfig = (data[2] & 0x40) ? 0xFFFF : 0;
    r->channelStarted = (data[2] >> 5) & 1;
  }
  unsigned const pick = data[0] % (kStat + 7);
  // The dispatch's own ids: one of either stage's rows, by the channel byte's
  // high bits and the first payload byte.
  size_t wendo = 0, pluv = 0;
  while (CDSControllerWendo::WendoCaseId(wendo)) ++wendo;
  while (CDSControllerPluv::CaseId(pluv)) ++pluv;
  size_t const row = size > 3 ? (data[3] | (data[1] & 0xF0) << 4) % (wendo + pluv) : 0;
  uint16_t const dispatched = row < wendo ? CDSControllerWendo::WendoCaseId(row) : CDSControllerPluv::CaseId(row - wendo);
  uint16_t const id = pick < kStat ? kStatIds[pick] : pick == kStat + 6 ? dispatched : 0;
  std::vector<uint8_t> record(12 + (size - 3), 0);
  std::memcpy(record.data() + 4, &id, 2);
  std::memcpy(record.data() + 8, &word, 4);
  std::memcpy(record.data() + 12, data + 3, size - 3);
  uint32_t const length = static_cast<uint32_t>(record.size());
  std::vector<uint8_t> const sent = record;
  if (pick < kStat) {
    uint32_t disposition = 9;
    bool handled = false;
    int const status = msc->StatisticsCommand(record.data(), length, &disposition, &handled);
    Check(handled);
    Check(disposition <= 2);
    Check(status >= -1 && status <= 7);
    if (length < kStatLengths[pick] || (word & 0xFFFF) >= 4) {
      Check(status == -1);
      Check(record == sent);
    }
    return 0;
  }
  if (pick == kStat + 6) {
    uint32_t reply = length, disposition = 9;
    int const status = msc->ChannelCommand(record.data(), length, &reply, &disposition, false);
    Check(disposition <= 2);
    uint16_t const shortest = row < wendo ? CDSControllerWendo::WendoShortestRecord(id) : CDSControllerPluv::ShortestRecord(id);
    if (length < shortest || (word & 0xFFFF) >= 4) {
      Check(status == -1);
      Check(record == sent);
    }
    return 0;
  }
  switch (pick - kStat) {
    case 0: {
      int const status = msc->ProcessZoomCommand(record.data(), length, data[2] & 1);
      Check(status >= -1 && status <= 7);
      if (length < 16) Check(status == -1);
      break;
    }
    case 1:
      // The camera controller hands at most six entries of a record it
      // has checked: the record here always holds its count's entries.
      if (length >= 10 + 6 * 8) msc->ProcessMulitCamZoomCommand(record.data(), nullptr);
      break;
    case 2: {
      int const status = msc->MultiCamSessionCreate(record.data(), length);
      Check(status >= -1 && status <= 7);
      if (status == -1) Check(!msc->sessionActive);  // nothing stored
      msc->EnableMultiCamSession(false, nullptr);
      break;
    }
    case 3: {
      // No shared window is set: every file that hands over memory is refused.
      uint32_t const status = msc->ProcessDataFile(record.data(), length);
      Check(status == 0 || status == 0xFFFFFFFFu || status == 5);
      break;
    }
    case 4: {
      // The record as a raw frame's shared metadata, its bytes from +12 on.
      if (sDSCChannelInfo* r = msc->Channel(word & 0xFFFF)) {
        uint32_t const status = msc->RawReprocessConfigurationUpdate(r, record.data(), length, data[2] & 1);
        Check(status <= 7 || status == 0xFFFFFFFFu);
        if (status == 0xFFFFFFFFu) Check(record == sent);
      }
      break;
    }
    default: {
      uint32_t id32 = 0, value = 0;
      if (size >= 11) {
        std::memcpy(&id32, data + 3, 4);
        std::memcpy(&value, data + 7, 4);
      }
      int const status = msc->PropertyWrite(word & 0xFFFF, id32 & 0xFFFF, value);
      Check(status >= -1 && status <= 7);
      uint32_t read = 0;
      msc->PropertyRead(word & 0xFFFF, id32 & 0xFFFF, &read);
      break;
    }
  }
  return 0;
}

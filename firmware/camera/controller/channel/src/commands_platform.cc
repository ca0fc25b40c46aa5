// Channel commands of the face-detection window (0x0D0C, 0x0D0D), the
// multi-camera groups (0x34), distortion data (0x70), the scene
// classifier placeholder (0x6800) and the context switch and sensor noise
// model (0x81). Offsets are the record's; the payload starts at 12.
#include <cstring>
#include <initializer_list>

#include "camera/channel_commands.h"
#include "camera/channel_components.h"
#include "camera/cisp_command.h"
#include "camera/ds_controller.h"
#include "camera/ic_base.h"
#include "camera/projector_records.h"
#include "camera/shared_services.h"
#include "camera/system_configurator.h"
#include "yomble/iop_channel.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/buffer_pool_dynamic.h"
#include "yomble/rtxc/message.h"
#include "yomble/rtxc/pipe.h"

using namespace channel_commands;

#define CMD_ERR(...) CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__)

namespace {

constexpr int kRefused = -1;
constexpr uint32_t kNoConfig = 0xFFFF;  // a channel's context-switch configuration number when it has none
// The face-detection window commands pass over a channel whose
// `selectedConfig` has all 32 bits set; one without a configuration
// chosen yet (0xFFFF) keeps the host's window.
constexpr uint32_t kNoSelection = 0xFFFFFFFF;

int Accepted(sChannelCommand&) { return 0; }

// The face-detection window in thousandths of the picture.
int FDWindowSet(sChannelCommand& m) {
  uint16_t const x = Rd16(m.q + 12), y = Rd16(m.q + 14), w = Rd16(m.q + 16), h = Rd16(m.q + 18);
  if (x > 999 || y > 999 || w == 0 || w > 1000 || h == 0 || h > 1000 || x + w > 1000 || y + h > 1000) {
    *m.disposition = 2;
    return 1;
  }
  if (m.r->selectedConfig == kNoSelection) {
    *m.disposition = 2;
    return 0;
  }
  m.r->fdWindowRequest = sBTRect{x, y, w, h};
  return m.msc->FDInputSizeConfig(m.r);
}
// The window in pixels back in thousandths of the preview crop (mapped
// into the second scaler's crop first when face detection runs there);
// an empty crop or output gives 0.
int FDWindowGet(sChannelCommand& m) {
  if (m.r->selectedConfig == kNoSelection) {
    *m.disposition = 2;
    return 0;
  }
  uint64_t x = m.r->fdWindow.x, y = m.r->fdWindow.y, w = m.r->fdWindow.width, h = m.r->fdWindow.height;
  if (m.r->fdOnSecondScaler == 1) {
    sBTRect const& crop = m.r->scalerCrop[1];
    uint64_t const ow = m.r->outputConfig[1].width, oh = m.r->outputConfig[1].height;
    x = crop.x + CDSController::SafeDivide(x * crop.width, ow);
    w = CDSController::SafeDivide(w * crop.width, ow);
    y = crop.y + CDSController::SafeDivide(y * crop.height, oh);
    h = CDSController::SafeDivide(h * crop.height, oh);
  }
  sBTRect const frame = m.r->previewCrop ? *m.r->previewCrop : m.r->scalerCrop[0];
  uint64_t const dx = x > frame.x ? x - frame.x : 0, dy = y > frame.y ? y - frame.y : 0;
  Wr16(m.q + 12, static_cast<uint16_t>(CDSController::SafeDivide(dx * 1000, frame.width)));
  Wr16(m.q + 14, static_cast<uint16_t>(CDSController::SafeDivide(dy * 1000, frame.height)));
  Wr16(m.q + 16, static_cast<uint16_t>(CDSController::SafeDivide(w * 1000, frame.width)));
  Wr16(m.q + 18, static_cast<uint16_t>(CDSController::SafeDivide(h * 1000, frame.height)));
  return 0;
}

// Face detection.
int FDConfigSet(sChannelCommand& m) {
  uint32_t faces = Rd32(m.q + 12);
  if (faces < 1) faces = 1;
  if (faces > m.r->fdMaxFaces) faces = m.r->fdMaxFaces;
  Wr32(m.q + 12, faces);
  m.r->fdFaceCount = faces;
  unsigned long const c = m.word & 0xFFFF;
  m.msc->PropertyWrite(c, 0x1B14, (m.q[16] || m.q[17] || m.q[18]) ? 1 : 0);
  m.msc->PropertyWrite(c, 0x1B19, m.q[19] == 0 ? 1 : 0);
  m.msc->PropertyWrite(c, 0x1B18, m.q[20] == 0 ? 1 : 0);
  return 0;
}
int Anfd(sChannelCommand const& m, bool on) {
  int64_t const args[2] = {on, m.word & 0xFFFF};
  return CProcessingBlocks::Call(m.c, "CImageFlow", "ConfigAnfd", args, 2);
}
int FDDisable(sChannelCommand& m) {
  Anfd(m, false);
  return m.msc->FDDisable(m.r);
}
// The detectors asked for (bit 0 face detection, bit 1 the second; none
// asked: both); without the face-detection block the neural detector
// takes over.
int FDEnable(sChannelCommand& m) {
  uint8_t const mask = m.q[12];
  m.r->fdEnableMask = mask & 3 ? mask & 3 : 3;
  Trace(m, 0, false, "   FDEnableMask 0x%x", static_cast<unsigned>(mask));
  CSystemConfigurator* configurator = CSystemConfigurator::instance;
  if ((m.r->fdEnableMask & 1) && configurator && !configurator->IsHWBlockSupported(0)) {
    Print(m, "\033[31mANFD Toggle On\033[39m\n");
    m.msc->PropertyWrite(m.word & 0xFFFF, 0x1419, 1);
    Anfd(m, true);
  }
  return m.msc->FDEnable(m.r);
}
int FDInput(sChannelCommand& m) {
  m.r->fdInput[0] = Rd32(m.q + 12);
  m.r->fdInput[1] = Rd32(m.q + 16);
  Trace(m, 0, false, "   FD Input Set %s", "");
  return 0;
}
int FDOrientation(sChannelCommand& m) {
  int32_t const args[1] = {static_cast<int32_t>(Rd32(m.q + 12))};
  return CICBase::Call(m.c, "SetImageOrientation", args, 1);
}
int FDOfflineStart(sChannelCommand& m) {
  m.msc->FDEnable(m.r);
  return m.msc->FDStart(m.r);
}
int FDOfflineStop(sChannelCommand& m) {
  m.msc->FDStop(m.r);
  return m.msc->FDDisable(m.r);
}

// The module's non-volatile storage: devices 0..5 (the capture's devices
// 4..9); the data at +24 no longer than the record.
constexpr uint32_t kNVDevices = 6;
bool NVDevice(sChannelCommand const& m) {
  uint32_t const device = Rd32(m.q + 12);
  if (device < kNVDevices) return true;
  CMD_ERR("[%s] Unknown NVStorage device %d.\n", m.msc->Name(), static_cast<int>(device));
  return false;
}
int NVInfo(sChannelCommand& m) {
  uint32_t info[12] = {};
  int const status = CICBase::Call(0, "NVStorageInfoGet", nullptr, 0, info, 12);
  std::memcpy(m.q + 12, info, sizeof info);
  return status;
}
int NVDataGet(sChannelCommand& m) {
  if (!NVDevice(m)) return kRefused;
  uint32_t const room = m.length - 24, size = Rd32(m.q + 16) < room ? Rd32(m.q + 16) : room;
  uint32_t count = 0;
  int const status = CICBase::DeviceNVMGet(m.word & 0xFFFF, Rd32(m.q + 12) + 4, m.q + 24, size, &count);
  Wr32(m.q + 20, count < size ? count : size);
  return status;
}
int NVDataSet(sChannelCommand& m) { return NVDevice(m) ? 0 : kRefused; }

// Offline face detection: the host's image (two planes for kind 0, one
// for kind 1, none for another kind) and metadata input linked, one of
// the channel's metadata buffers (10744 bytes cleared, +4 = 1, +112 the
// image format code), posted together on "PipeOfflineFD" with the request
// word. Every host plane must be non-zero and inside the shared window;
// a post the pipe does not take releases the buffers and fails.
constexpr uint32_t kOfflineMeta = 10744;
bool Plane(uint8_t const* q, uint32_t at, uint64_t* address, uint32_t* size, uint32_t* stride) {
  *address = Rd32(q + at);
  *size = Rd32(q + at + 4);
  *stride = Rd32(q + at + 8);
  return *address && *size && IOProcessorRangeValid(*address, *size);
}
int OfflineFD(sChannelCommand& m) {
  uint32_t const request = Rd32(m.q + 12), kind = Rd32(m.q + 16);
  unsigned long const planes = kind == 0 ? 2 : kind == 1 ? 1 : 0;
  uint16_t const code = kind == 1 ? 0x105 : 0x106;
  uint64_t addresses[2] = {};
  uint32_t sizes[2] = {}, strides[2] = {};
  bool ok = true;
  for (unsigned long p = 0; p < planes; ++p) ok = ok && Plane(m.q, p ? 44 : 24, &addresses[p], &sizes[p], &strides[p]);
  uint64_t metaAddress = Rd32(m.q + 64);
  uint32_t const metaSize = Rd32(m.q + 68), metaStride = 1;
  ok = ok && metaAddress && metaSize && IOProcessorRangeValid(metaAddress, metaSize);
  CBufferPoolDynamicDummy* dummy = CChannelCommands::DummyPool(m.msc);
  if (!ok || !dummy || !m.r->offlineFDPipe) {
    CMD_ERR("[%s] CH = 0x%lx: offline face detection refused (buffers outside the shared window)\n", m.msc->Name(),
            m.c);
    return kRefused;
  }
  CBuffer* image = planes ? dummy->BufferLink(Rd64(m.q + 36), planes, addresses, sizes, strides, sizes) : nullptr;
  CBuffer* input = dummy->BufferLink(Rd64(m.q + 72), 1, &metaAddress, &metaSize, &metaStride, &metaSize);
  CBuffer* meta = m.r->controllerMetaPool ? m.r->controllerMetaPool->Get(0) : nullptr;
  if (meta) {
    meta->PayloadSet(kOfflineMeta);
    auto* bytes = static_cast<uint8_t*>(meta->Data(0));
    std::memset(bytes, 0, kOfflineMeta);
    Wr32(bytes + 4, 1);
    Wr16(bytes + 112, code);
  }
  yombleMsg message = {};
  message.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + yombleMsg::kRefExtra);
  message.ref.count = 3;
  message.ref.buffers[0] = image;
  message.ref.buffers[1] = meta;
  message.ref.buffers[2] = input;
  Wr32(message.ref.extra, 1);
  Wr32(message.ref.extra + 4, request);
  int const posted = m.r->offlineFDPipe->Post(&message, 0);
  for (CBuffer* b : {image, meta, input})
    if (b) b->Release(false, false);
  if (posted != 0) {
    CMD_ERR("[%s] CH = 0x%lx: offline face detection not posted\n", m.msc->Name(), m.c);
    return kRefused;
  }
  return 0;
}

// Multi-camera groups: the members of a group command are the explicit
// mask (bits 16-30) or the channel's group, clipped to the channels there
// are.
unsigned Members(sChannelCommand const& m) {
  if (!(m.word >> 31)) return 0;
  uint32_t mask = (m.word >> 16) & 0x7FFF;
  if (!mask) mask = CChannelCommands::GroupMask(m.msc, m.c);
  mask &= (1u << m.msc->ChannelCount()) - 1;
  return static_cast<unsigned>(__builtin_popcount(mask));
}
int SlaveProperty(sChannelCommand& m) {
  Trace(m, 0, false, " MultiCam Slave Property: maxNumActiveSlaveCams %d totalChInGroup %d",
        static_cast<int>(Rd16(m.q + 12)), static_cast<int>(Members(m)));
  return 0;
}
int TimeMachineGroup(sChannelCommand& m) {
  Trace(m, 0, false, " MultiCam TimeMachine: maxNumActiveTM %d totalChInGroup %d", static_cast<int>(Rd16(m.q + 12)),
        static_cast<int>(Members(m)));
  return 0;
}
// Master and slave parameters of a group command: at most four slaves,
// each a channel there is, their 16-byte entries from +24 inside the
// record (the capture is handed them whole).
constexpr uint32_t kMaxSlaves = 4;
int MasterSlaveParams(sChannelCommand& m) {
  uint8_t const previewMaster = m.q[12], statsChannel = m.q[13], count = m.q[20];
  uint32_t const mode = Rd32(m.q + 16);
  auto trace = [&](int total) {
    Trace(m, 0, false, " previewMaster %d statsMasterMode %d statsMasterCh %d totalSlave %d", previewMaster,
          static_cast<int>(mode), statsChannel, total);
  };
  if (!(m.word >> 31)) {
    trace(count);
    return 0;
  }
  unsigned long const channels = m.msc->ChannelCount();
  bool ok = count <= kMaxSlaves && 24u + 16u * count <= m.length && previewMaster < channels && statsChannel < channels;
  for (uint32_t i = 0; ok && i < count; ++i) ok = m.q[24 + 16 * i] < channels;
  if (!ok) {
    CMD_ERR("[%s] CH = 0x%lx: master/slave parameters refused (%u slaves, masters %u / %u)\n", m.msc->Name(), m.c,
            static_cast<unsigned>(count), static_cast<unsigned>(previewMaster), static_cast<unsigned>(statsChannel));
    return kRefused;
  }
  CSystemConfigurator* configurator = CSystemConfigurator::instance;
  if (configurator) {
    configurator->StatsMasterModeSet(mode);
    configurator->StatsMasterSet(statsChannel);
  } else if (m.msc->debugLevel >= 10) {
    CMD_ERR("No CSystemConfigurator is created yet!\n");
  }
  uint16_t const masterRate = m.msc->Channel(previewMaster)->maxFrameRate;
  for (uint32_t i = 0; i < count; ++i) {
    sDSCChannelInfo* slave = m.msc->Channel(m.q[24 + 16 * i]);
    uint32_t const skip = Rd32(m.q + 32 + 16 * i);
    if (!m.msc->msSyncEnabled) {
      slave->slaveSkipAuto = 0;
      slave->slaveSkipRatio = skip;
    } else {
      slave->slaveSkipAuto = skip == 0;
      slave->slaveSkipRatio = skip ? skip : (masterRate + 2559u) / 2560u;
    }
  }
  int32_t const args[4] = {previewMaster, statsChannel, static_cast<int32_t>(mode), count};
  int const status = CICBase::Call(m.c, "MasterSlaveParamsSet", args, 4, nullptr, 0, m.q + 24, 16u * count);
  if (configurator) {
    configurator->MasterChannelSet(m.c, previewMaster);
    configurator->Master3AChannelSet(m.c, mode ? statsChannel : previewMaster);
  }
  if (status == 0) m.msc->PipelineFrequencyRequest(m.r);
  trace(count);
  return status;
}

// Distortion data: the calibration data (1764 bytes at 12), the extended
// base (384 at 1776) and the distortion parameters (2204 at 2160), each
// opening with its version; a calibration or parameters version of 0 is
// no data. The dump is printed for the extended-base versions known.
constexpr uint32_t kCal = 12, kCalSize = 1764, kExt = 1776, kExtSize = 384, kParams = 2160, kParamsSize = 2204;
double Double(uint8_t const* p) {
  double v;
  std::memcpy(&v, p, 8);
  return v;
}
float Float(uint8_t const* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
void DistortionDump(sChannelCommand const& m) {
  uint8_t const* cal = m.q + kCal;
  uint8_t const* ext = m.q + kExt;
  uint8_t const* par = m.q + kParams;
  Print(m, "        Ext Base version = 0x%x\n", Rd32(ext));
  static char const* const kExtNames[6] = {"transX", "transY", "transZ", "rotX", "rotY", "rotZ"};
  for (int k = 0; k < 6; ++k) Print(m, "        %s = %f\n", kExtNames[k], Double(ext + 4 + 8 * k));
  // The calibration data's doubles follow its version one after another:
  // the eight below, the four approximation series of orders 2..14, the
  // linear model's two; the temperature sits at byte 1724.
  Print(m, "        Cal Data version = 0x%x\n", Rd32(cal));
  static char const* const kCalNames[8] = {"errReprojectionMean", "errReprojectionMax", "efl", "radius", "oc_X",
                                           "oc_Y", "dis_oc_x", "dis_oc_y"};
  uint8_t const* at = cal + 4;
  for (char const* name : kCalNames) {
    Print(m, "        %s = %f\n", name, Double(at));
    at += 8;
  }
  static char const* const kApprox[4] = {"base_approx_inverse_order", "dynamic_approx_inverse_order",
                                         "base_approx_order", "dynamic_approx_order"};
  for (char const* series : kApprox)
    for (int order = 2; order <= 14; order += 2) {
      Print(m, "        %s_%d = %f\n", series, order, Double(at));
      at += 8;
    }
  Print(m, "        apsModelLinearM = %f\n", Double(at));
  Print(m, "        apsModelLinearB = %f\n", Double(at + 8));
  Print(m, "        temperature = %f\n", Double(cal + 1724));
  Print(m, "     Dist Params version = 0x%x\n", Rd32(par));
  Print(m, "        sizeX = %u\n        sizeY = %u\n", Rd32(par + 4), Rd32(par + 8));
  Print(m, "        pixSizeMM = %f\n        ratio = %f\n", static_cast<double>(Float(par + 12)),
        static_cast<double>(Float(par + 16)));
  static char const* const kPairs[4] = {"optical_cxy", "optical_disCXY", "cxy", "disCXY"};
  for (int k = 0; k < 4; ++k)
    Print(m, "        %s = %f, %f\n", kPairs[k], static_cast<double>(Float(par + 20 + 8 * k)),
          static_cast<double>(Float(par + 24 + 8 * k)));
  Print(m, "        apsPixPFL = %f\n", static_cast<double>(Float(par + 52)));
  Print(m, "        apsPFL = %u\n", Rd32(par + 56));
  Print(m, "        extrinsicMatrix =\n");
  for (int row = 0; row < 3; ++row)
    Print(m, "        %f, %f, %f, %f\n", Double(par + 60 + 32 * row), Double(par + 68 + 32 * row),
          Double(par + 76 + 32 * row), Double(par + 84 + 32 * row));
}
int DistortionData(sChannelCommand& m) {
  std::memset(m.q + kCal, 0, kCalSize);
  std::memset(m.q + kExt, 0, kExtSize);
  std::memset(m.q + kParams, 0, kParamsSize);
  unsigned long const channel = m.word & 0xFFFF;
  int const status = CICBase::DistortionDataGet(channel, m.q + kCal, m.q + kParams, m.q + kExt);
  uint32_t const calVersion = Rd32(m.q + kCal), paramsVersion = Rd32(m.q + kParams), extVersion = Rd32(m.q + kExt);
  if (status == 0 && (calVersion == 0 || paramsVersion == 0)) {
    if (m.msc->debugLevel >= 10)
      CMD_ERR("error CIC_CMD_DISTORTION_DATA_GET ch %zu %d %d\n", static_cast<size_t>(channel),
              static_cast<int>(calVersion), static_cast<int>(paramsVersion));
    return kRefused;
  }
  if (extVersion == 0x6550 || extVersion == 0x9010 || extVersion == 0x9020 || extVersion == 0xC300 ||
      extVersion == 0x9030)
    DistortionDump(m);
  return status;
}

// Platform information: selector 0 the projector's temperatures (x 100,
// in the order t1, t2, t0, t4, t5, t3, t6 from +16), selector 1 the power
// supply's temperatures (x 100) and voltages (x 10000) from +20 and its
// state at +52; values held to their range. Other selectors: nothing.
uint32_t Unsigned(double v) {
  if (!(v == v) || v <= 0) return 0;
  return v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}
int PlatformInfo(sChannelCommand& m) {
  uint32_t const selector = Rd32(m.q + 12);
  if (selector == 0) {
    float t[7] = {};
    int const status = CICBase::ProjectorTemperatureGet(m.c, t);
    static constexpr int kOrder[7] = {1, 2, 0, 4, 5, 3, 6};
    for (int k = 0; k < 7; ++k) Wr32(m.q + 16 + 4 * k, static_cast<uint32_t>(Saturated(static_cast<double>(t[kOrder[k]]) * 100.0)));
    Trace(m, status, true, " {%f, %f, %f, %f, %f, %f} %f,", static_cast<double>(t[0]), static_cast<double>(t[1]),
          static_cast<double>(t[2]), static_cast<double>(t[3]), static_cast<double>(t[4]), static_cast<double>(t[5]),
          static_cast<double>(t[6]));
    return status;
  }
  if (selector != 1) return 0;
  CICBase::sCICPowerSupplyInfo info;
  info.selector = Rd32(m.q + 16);
  int const status = CICBase::PowerSupplyInfoGet(m.c, &info);
  for (int k = 0; k < 4; ++k) {
    Wr32(m.q + 20 + 4 * k, Unsigned(static_cast<double>(info.temperatures[k]) * 100.0));
    Wr32(m.q + 36 + 4 * k, Unsigned(static_cast<double>(info.voltages[k]) * 10000.0));
  }
  m.q[52] = info.state;
  Trace(m, status, true, " Power Supply Info Get {%f C, %f C, %f C, %f C, %f V, %f V, %f V, %f V, S:%d}",
        static_cast<double>(info.temperatures[0]), static_cast<double>(info.temperatures[1]),
        static_cast<double>(info.temperatures[2]), static_cast<double>(info.temperatures[3]),
        static_cast<double>(info.voltages[0]), static_cast<double>(info.voltages[1]),
        static_cast<double>(info.voltages[2]), static_cast<double>(info.voltages[3]), info.state);
  return status;
}

// Distortion information: the 204-byte record of s32 millionths (a
// cleared record before the capture fills it), then one line per field.
int DistortionInfo(sChannelCommand& m) {
  uint32_t info[51] = {};
  int const status = CICBase::Call(m.word & 0xFFFF, "DistortionInfoGet", nullptr, 0, info, 51);
  std::memcpy(m.q + 12, info, sizeof info);
  Print(m, "[%s] CH = 0x%x, %s. Distortion Info:\n", m.msc->Name(), static_cast<unsigned>(m.c),
        status ? "FAILED" : "OK");
  auto value = [&](int k) { return static_cast<int32_t>(info[k]) / 1000000.0; };
  static char const* const kFields[7] = {"efl", "radius", "oc_X", "oc_Y", "dis_oc_x", "dis_oc_y", "temperature"};
  for (int k = 0; k < 7; ++k) Print(m, "        %s = %f\n", kFields[k], value(k));
  static char const* const kSeries[4] = {"base_inverse_order", "dynamic_inverse_order", "base_order", "dynamic_order"};
  for (int series = 0; series < 4; ++series)
    for (int k = 0; k < 8; ++k) Print(m, "        %s_%d = %f\n", kSeries[series], 2 * k, value(7 + 8 * series + k));
  Print(m, "        extrinsicMatrix =\n");
  for (int row = 0; row < 3; ++row)
    Print(m, "        %f, %f, %f, %f\n", value(39 + 4 * row), value(40 + 4 * row), value(41 + 4 * row),
          value(42 + 4 * row));
  return status;
}

// Odometry: suspended, the algorithm control's VIO off and the video
// flow's VIO output unbound; resumed, the other way. 0 in every case.
int VioSuspend(sChannelCommand& m) {
  uint32_t const suspend = Rd32(m.q + 12);
  int64_t const channel[1] = {m.word & 0xFFFF};
  int64_t const enable[2] = {m.word & 0xFFFF, suspend == 0};
  // Both steps run; the first failure is the command's.
  int status = CProcessingBlocks::Call(m.c, "CAlgoControl", "VIOEnable", enable, 2);
  int const bound =
      CProcessingBlocks::Call(m.c, "CImageFlow", suspend ? "UnbindVFlowOutputVio" : "BindVFlowOutputVio", channel, 1);
  if (status == 0) status = bound;
  Trace(m, status, true, " VIO set suspend: %d", static_cast<int>(suspend));
  return status;
}

// Time of flight: the records from the payload handed to the capture by
// address with the room the record has; the scalars as values.
struct sTof {
  uint16_t id;
  char const* operation;
  uint8_t block;       // where the records start
  uint16_t valueAt;    // a u32 argument's offset (0: none)
};
constexpr sTof kTof[] = {
    {CISP_CMD_CH_TOF_PRELOAD_FRAME_SET, "TofPreloadFrameSet", 12, 0},
    {CISP_CMD_CH_TOF_FRAME_SET, "TofFrameSet", 12, 2068},
    {CISP_CMD_CH_TOF_OFFSET_FRAME_SET, "TofOffsetFrameSet", 16, 180},
    {CISP_CMD_CH_TOF_FRAME_SEQUENCE_SET, "TofFrameSequenceSet", 12, 0},
};
int Tof(sChannelCommand& m) {
  uint16_t const id = Rd16(m.q + 4);
  for (sTof const& t : kTof) {
    if (t.id != id) continue;
    int32_t args[2] = {};
    unsigned n = 0;
    if (t.valueAt) args[n++] = static_cast<int32_t>(Rd32(m.q + t.valueAt));
    if (id == CISP_CMD_CH_TOF_OFFSET_FRAME_SET) args[n++] = static_cast<int32_t>(Rd32(m.q + 12));
    uint32_t const end = t.valueAt ? t.valueAt : m.length;
    return CICBase::Call(m.c, t.operation, args, n, nullptr, 0, m.q + t.block, end - t.block);
  }
  return kRefused;
}
// The projector's compliance record: the channel's depth-histogram filter
// fills the reply area behind the channel word; its status is the
// command's.
constexpr uint32_t kComplianceRecordSize = 12 + sizeof(sCIspTofProjectorCompliance);
int TofProjectorCompliance(sChannelCommand& m) {
  return CProcessingBlocks::Call(m.c, "CDepthHistProc", "HostComplianceGet", nullptr, 0, nullptr, 0, m.q, m.length);
}
int TofCompliance(sChannelCommand& m) {
  int32_t const args[2] = {static_cast<int32_t>(Rd32(m.q + 12)), m.q[16] != 0};
  return CICBase::Call(m.c, "TofComplianceModeSet", args, 2);
}
int TofBuiltin(sChannelCommand& m) {
  int32_t args[5];
  for (int k = 0; k < 5; ++k) args[k] = static_cast<int32_t>(Rd32(m.q + 12 + 4 * k));
  return CICBase::Call(m.c, "TofBuiltinSequenceSet", args, 5);
}
// The scene classifier's record to the classifier service when there is
// one; 0 in every case.
int SceneClassifier(sChannelCommand& m) {
  if (CClassifierService* service = CClassifierService::instance) service->CClassifiersSet(m.word, m.q, m.length);
  return 0;
}

// Context switch and the sensor's noise model.
int ContextSwitchEnable(sChannelCommand& m) {
  uint16_t const mode = Rd16(m.q + 12);
  int status = kRefused;
  if (m.r->contextSwitchConfigNumber != kNoConfig) {
    m.r->contextSwitchMode = mode == 1 ? 2 : mode == 2 ? 3 : 1;
    status = m.r->quadraCaptureMode == 1 ? 0 : CAEBase::ContextSwitchConfig(m.c, static_cast<int>(m.r->contextSwitchMode), true);
  }
  Trace(m, status, false, "   Context Switch Mode Enable [%u]", static_cast<unsigned>(mode));
  return status;
}
int ContextSwitchDisable(sChannelCommand& m) {
  m.r->contextSwitchMode = 0;
  return CAEBase::ContextSwitchConfig(m.c, 0, true);
}
int ContextSwitchSet(sChannelCommand& m) {
  uint16_t const mode = Rd16(m.q + 12);
  int status = kRefused;
  if (mode == 1 || mode == 2) {
    m.r->contextSwitchMode = mode + 1;
    status = CAEBase::ContextSwitchConfig(m.c, static_cast<int>(m.r->contextSwitchMode), true);
  } else if (mode == 3 || mode == 4) {
    CICBase::PropertyWrite(m.c, 0x532, mode == 3 ? 1 : 0);
    status = 0;
  }
  Trace(m, status, false, "   Context Switch Mode Set [%u]", static_cast<unsigned>(mode));
  return status;
}
// The noise-model table keeps its words as a, b, d, c; the get gives back
// a, b, c, d where the set took them. A mode past the table is refused.
int NoiseModelSet(sChannelCommand& m) {
  uint32_t const mode = Rd32(m.q + 12);
  if (mode >= sChannelCommandState::kSensorModes) {
    CMD_ERR("[%s] CH = 0x%lx: noise model of sensor mode %u, %lu modes\n", m.msc->Name(), m.c, mode,
            sChannelCommandState::kSensorModes);
    return kRefused;
  }
  uint32_t* entry = m.r->commands.noiseModel[mode];
  entry[0] = Rd32(m.q + 16), entry[1] = Rd32(m.q + 20), entry[2] = Rd32(m.q + 28), entry[3] = Rd32(m.q + 24);
  int32_t const args[5] = {static_cast<int32_t>(mode & 0xFF), static_cast<int32_t>(entry[0]),
                           static_cast<int32_t>(entry[1]), static_cast<int32_t>(entry[2]),
                           static_cast<int32_t>(entry[3])};
  return CICBase::Call(m.c, "SensorChareterizationSet", args, 5);
}
int NoiseModelGet(sChannelCommand& m) {
  uint32_t const mode = Rd32(m.q + 12);
  if (mode >= sChannelCommandState::kSensorModes) {
    CMD_ERR("[%s] CH = 0x%lx: noise model of sensor mode %u, %lu modes\n", m.msc->Name(), m.c, mode,
            sChannelCommandState::kSensorModes);
    return kRefused;
  }
  uint32_t const* entry = m.r->commands.noiseModel[mode];
  Wr32(m.q + 16, entry[0]);
  Wr32(m.q + 20, entry[1]);
  Wr32(m.q + 24, entry[3]);
  Wr32(m.q + 28, entry[2]);
  return 0;
}

}  // namespace

sChannelCommandCase const kPlatformCases[] = {
    {CISP_CMD_CH_FACE_DETECTION_CONFIG_SET, 21, FDConfigSet},
    {CISP_CMD_CH_FACE_DETECTION_DISABLE, 12, FDDisable},
    {CISP_CMD_CH_FACE_DETECTION_ENABLE, 13, FDEnable},
    {CISP_CMD_CH_FACE_DETECTION_INPUT_SET, 20, FDInput},
    {CISP_CMD_CH_FACE_DETECTION_IMAGE_ORIENTATION_SET, 16, FDOrientation},
    {CISP_CMD_CH_FACE_DETECTION_OFFLINE, 80, OfflineFD},
    {CISP_CMD_CH_FACE_DETECTION_OFFLINE_START, 12, FDOfflineStart},
    {CISP_CMD_CH_FACE_DETECTION_OFFLINE_STOP, 12, FDOfflineStop},
    {CISP_CMD_CH_FACE_DETECTION_MODE_SET, 12, Accepted},
    {CISP_CMD_CH_NVSTORAGE_INFO_GET, 60, NVInfo},
    {CISP_CMD_CH_NVSTORAGE_DATA_GET, 24, NVDataGet},
    {CISP_CMD_CH_NVSTORAGE_DATA_SET, 16, NVDataSet},
    {CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_SET, 20, FDWindowSet},
    {CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_GET, 20, FDWindowGet},
    {CISP_CMD_CH_MULTICAM_SLAVE_PROPERTY_SET, 14, SlaveProperty},
    {CISP_CMD_CH_MULTICAM_TIMEMACHINE_SET, 14, TimeMachineGroup},
    {CISP_CMD_CH_MULTICAM_MASTER_SLAVE_PARAMS_SET, 24, MasterSlaveParams},
    {CISP_CMD_CH_DISTORTION_DATA_GET, kParams + kParamsSize, DistortionData},
    {CISP_CMD_CH_PLATFORM_INFO_GET, 53, PlatformInfo},
    {CISP_CMD_CH_DISTORTION_INFO_GET, 216, DistortionInfo},
    {CISP_CMD_CH_VIO_SET_SUSPEND_RESUME, 16, VioSuspend},
    {CISP_CMD_CH_TOF_PRELOAD_FRAME_SET, 18, Tof},
    {CISP_CMD_CH_TOF_FRAME_SET, 2072, Tof},
    {CISP_CMD_CH_TOF_OFFSET_FRAME_SET, 184, Tof},
    {CISP_CMD_CH_TOF_FRAME_SEQUENCE_SET, 13, Tof},
    {CISP_CMD_CH_TOF_COMPLIANCE_MODE_SET, 17, TofCompliance},
    {CISP_CMD_CH_TOF_PROJECTOR_COMPLIANCE_GET, kComplianceRecordSize, TofProjectorCompliance},
    {CISP_CMD_CH_TOF_BUILTIN_SEQUENCE_SET, 32, TofBuiltin},
    {CISP_CMD_SCENE_CLASSIFIER_SET, 12, SceneClassifier},
    {CISP_CMD_CH_SPD_ENABLE, 12, Accepted},
    {CISP_CMD_VELMOR_CH_CONTEXTSWITCH_ENABLE, 14, ContextSwitchEnable},
    {CISP_CMD_VELMOR_CH_CONTEXTSWITCH_DISABLE, 12, ContextSwitchDisable},
    {CISP_CMD_VELMOR_CH_SENSOR_NOISE_MODEL_SET, 32, NoiseModelSet},
    {CISP_CMD_VELMOR_CH_SENSOR_NOISE_MODEL_GET, 32, NoiseModelGet},
    {CISP_CMD_VELMOR_CH_CONTEXTSWITCH_SET, 14, ContextSwitchSet},
};
size_t const kPlatformCaseCount = sizeof kPlatformCases / sizeof kPlatformCases[0];

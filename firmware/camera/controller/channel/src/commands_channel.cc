// Channel commands of groups 0x00 and 0x01: the register-file load, the
// camera configuration and the sensor's frequencies, the channel's
// information and calibration words, properties and controls, buffers and
// recycling, raw reprocessing, replay and set files, the time machine,
// master/slave synchronisation, capture and metadata, the system
// configuration keys and the serial-link receiver. Offsets are the
// record's; the payload starts at 12.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "camera/board_tables.h"
#include "camera/channel_commands.h"
#include "camera/channel_components.h"
#include "camera/cisp_command.h"
#include "camera/ds_controller.h"
#include "camera/lens_service.h"
#include "camera/lpdp.h"
#include "camera/motion_capture_base.h"
#include "camera/motion_service.h"
#include "camera/power_supply.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"
#include "camera/system_configurator.h"
#include "camera/system_utilities.h"
#include "soc/access.h"
#include "yomble/iop_channel.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool_dynamic.h"
#include "yomble/rtxc/buffer_pool_manager.h"
#include "yomble/rtxc/environment.h"

using namespace channel_commands;

// This has to be a macro: the source file and __LINE__ expand where it is used, so the log names
// the handler that refused and not a shared helper.
#define CMD_ERR(...) CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__)

namespace {

// The value has every bit set, so a status that is OR-ed with it, as several handlers do with
// their steps, stays at -1.
constexpr int kRefused = -1;  // 0xFFFFFFFF

// Pool ids run channel after channel, kPoolsPerChannel to a channel. With 31 pools per channel,
// index 5 on channel 2 is 2 * 31 + 5 = 67. BufferPoolReturn undoes this with a remainder, so the
// two must change together.
uint32_t PoolId(sChannelCommand const& m, unsigned long index) {
  return static_cast<uint32_t>(m.c * CDSController::kPoolsPerChannel + index);
}

// The register-file load: `count` words at +16 stored at consecutive
// registers from the address the channel word gives (an offset into the
// ISP's register space). Only the declared register window takes them,
// 4-aligned and wholly inside; the record must hold every word.
int RegFileLoad(sChannelCommand& m) {
  uint32_t const count = Rd32(m.q + 12);
  // An empty load succeeds before the address is looked at, so a bad address with a count of 0 is
  // not reported.
  if (count == 0) return 0;
  // The limit is divided and the count is not multiplied, because count * 4 in 32 bits would wrap:
  // 0x40000000 words would look like 0 bytes. A 24-byte record holds (24 - 16) / 4 = 2 words. The
  // subtraction needs a record of at least 16 bytes, the size the case table gives for this
  // command.
  if (count > (m.length - 16) / 4) {
    CMD_ERR("[%s] register file of %u words in a record of %u bytes\n", m.msc->Name(), count, m.length);
    return kRefused;
  }
  // The sums are made in 64 bits so that a large offset or count cannot wrap round and land back
  // inside the window.
  uint64_t const base = CChannelCommands::kRegisterSpaceBase + m.word;
  uint64_t const end = base + uint64_t{count} * 4;
  uint64_t const windowEnd = CChannelCommands::kRegisterWindowBase + CChannelCommands::kRegisterWindowSize;
  // The end is exclusive, so a load whose last word sits 4 bytes below the window's end still
  // passes.
  if ((base & 3) || base < CChannelCommands::kRegisterWindowBase || end > windowEnd) {
    CMD_ERR("[%s] register file at 0x%llx (%u words) outside the register window\n", m.msc->Name(),
            static_cast<unsigned long long>(base), count);
    return kRefused;
  }
  // The stores start after both checks have passed, so a refused load leaves the registers
  // untouched. They go out in ascending address order, one 32-bit write per word.
  for (uint32_t k = 0; k < count; ++k) soc::Write32(base + 4ull * k, Rd32(m.q + 16 + 4 * k));
  return 0;
}

// The configuration's fields and the channel's pool facts (0x0105, 0x0106).
int ConfigFill(sChannelCommand& m, uint32_t config, char const* label) {
  uint8_t* q = m.q;
  // The pool ids, alignments and dividers do not depend on the configuration, so they are filled
  // in before it is read and are present even when that read fails. The fields inside the status
  // test below keep whatever the host sent in that case.
  Wr32(q + 32, PoolId(m, 1));  // "Preview"
  for (uint32_t at : {36u, 40u, 44u}) Wr32(q + at, CDSController::outputAlignment);
  for (uint32_t at : {48u, 52u, 56u}) Wr32(q + at, CDSController::outputStrideDivider);
  Wr32(q + 60, PoolId(m, 3));  // "SensorRaw"
  Wr32(q + 64, CDSController::rawAlignment);
  Wr32(q + 68, CDSController::rawStrideDivider);
  Wr32(q + 72, PoolId(m, 5));    // "RawProc"
  Wr32(q + 96, PoolId(m, 6));    // "YCCProcDMA"
  Wr32(q + 100, PoolId(m, 7));   // "CaptureOutput"
  Wr32(q + 108, PoolId(m, 9));   // "PreviewScl1"
  Wr32(q + 128, PoolId(m, 20));  // "RenderedRaw"
  Wr32(q + 132, PoolId(m, 21));  // "VisionResizeRaw"
  sCICConfigurationGet cfg;
  int const status = CICBase::ConfigurationGet(m.c, static_cast<int>(config), &cfg, -1);
  if (status == 0) {
    // Two 16-bit sizes share one word, element 0 (the width) in the low half and element 1 (the
    // height) in the high half. 4032 x 3024 becomes 0x0BD00FC0.
    Wr32(q + 16, cfg.rawSize[0] | uint32_t{cfg.rawSize[1]} << 16);
    Wr32(q + 20, cfg.outputSize[0] | uint32_t{cfg.outputSize[1]} << 16);
    Wr16(q + 24, cfg.binningFactors[0]);
    Wr16(q + 26, cfg.binningFactors[1]);
    Wr32(q + 28, cfg.maxFrameRate | uint32_t{cfg.minFrameRate} << 16);
    Wr32(q + 76, cfg.configIndex);
    Wr32(q + 88, static_cast<uint32_t>(CICBase::SensorBinningModeSupportGet(m.c, config)) & 7);
    // The frame interval in microseconds from the line length and pixel
    // clock (a clock of 0 gives the least, 1).
    uint64_t const interval = cfg.pixelClock ? uint64_t{cfg.lineLength} * cfg.frameLength * 1000000ull / cfg.pixelClock : 0;
    // For example 4000 clocks a line, 2500 lines and a 300 MHz clock give 10^7 * 10^6 / (3 * 10^8)
    // = 33333. The first factor is widened to 64 bits, since the product is far beyond 32. An
    // interval that truncates to 0 is also reported as 1, so the host can divide by it.
    Wr32(q + 116, interval ? static_cast<uint32_t>(interval) : 1);
    Wr32(q + 120, static_cast<uint32_t>(CICBase::ISOBaseGet(m.c, config)));
    Wr16(q + 124, static_cast<uint16_t>(m.msc->GetAEMaxGain(m.r, config)));
  }
  Trace(m, status, true, "   %s [%u]", label, config);
  return status;
}

int ConfigGet(sChannelCommand& m) { return ConfigFill(m, Rd32(m.q + 12), "Camera current config Get"); }

int ConfigCurrentGet(sChannelCommand& m) {
  // The selected index is written into the record first, so the answer also tells the host which
  // configuration it describes. ConfigGet takes that same field as input instead.
  Wr32(m.q + 12, m.r->selectedConfig);
  return ConfigFill(m, m.r->selectedConfig, "Camera current config Get");
}

int ConfigSelect(sChannelCommand& m) {
  uint32_t const config = Rd32(m.q + 12);
  int const status = static_cast<int>(m.msc->ChannelConfigSelect(m.c, static_cast<int>(config), false, 0));
  // This runs whatever the selection returned, and the status sent back is still the selection's
  // own.
  m.msc->SlaveCameraFrameSkippingControl(m.r);
  Trace(m, status, false, "   Camera set to config -> %u %s", config, Failed(status));
  return status;
}

int InfoGet(sChannelCommand& m) {
  sCICHwInfo info;
  int const status = CICBase::HwInfoGet(m.c, &info, true);
  uint8_t* q = m.q;
  q[12] = info.sensorPresent;
  q[13] = info.oisPresent;
  q[14] = info.strobePresent;
  Wr32(q + 16, info.strobePeriod);
  Wr32(q + 20, info.splitPdSize);
  Wr32(q + 24, info.sbsHwMode);
  Wr16(q + 28, info.colorCalRatio[0]);
  Wr16(q + 30, info.colorCalRatio[1]);
  Wr32(q + 88, 4);
  Wr32(q + 92, CDSController::maxBufferCount);
  Wr32(q + 100, PoolId(m, 0));  // "BPMeta"
  // Adding 63 and clearing the low six bits rounds up to a multiple of 64: 1000 gives 1024, and
  // 1024 stays 1024. MetaDataEnable reports its size with the same rounding, so the two answers
  // can be compared.
  Wr32(q + 104, (CICBase::MetaDataSizeGet(m.c) + 63) & ~63u);
  Wr32(q + 108, 64);
  Wr32(q + 112, 1);
  Wr32(q + 116, PoolId(m, 2));  // "BPFaceDet"
  Wr32(q + 120, m.msc->FlowPoolSize(m.c, 2));  // the flow's face-detection buffer
  Wr32(q + 124, 64);
  Wr32(q + 128, 1);
  Wr32(q + 180, PoolId(m, 8));  // "FullResMeta"
  Wr32(q + 224, CSystemConfigurator::MaxLineWidthGet());
  Wr32(q + 232, PoolId(m, 28));  // "DepthMeta"
  Wr32(q + 236, (m.msc->FlowPoolSize(m.c, 28) + 63) & ~63u);
  Wr32(q + 240, 2);
  Wr32(q + 244, 2);
  return status;
}

int RecycleModeSet(sChannelCommand& m) {
  // While recycling runs the request is ignored but still answered with 0. RecycleStart and
  // BufferPoolReturn both derive the manager's mode from this flag, so holding it keeps a
  // channel's pools on one mode for the whole run. The trace shows the mode in force, which may
  // differ from the one asked for.
  if (!m.r->recycleActive) m.r->recycleModeLocal = Rd32(m.q + 12) != 0;
  Trace(m, 0, true, "   Dynamic Buffers Recycling Mode Set [%s]", m.r->recycleModeLocal ? "EMPTY ONLY" : "ALL");
  return 0;
}

int LocalRawBufferEnable(sChannelCommand& m) {
  m.r->commands.localRawBufferEnabled = Rd16(m.q + 12) != 0;
  return 0;
}

int HwInfoGet(sChannelCommand& m) {
  sCICSensorInfo info;
  int const status = CICBase::SensorInfoGet(m.c, &info);
  Wr32(m.q + 12, info.present);
  Wr32(m.q + 16, info.reserved);
  return status;
}

int ErrCountGet(sChannelCommand& m) {
  uint16_t const source = Rd16(m.q + 12);
  // Sources 0 to 8 are accepted. The count is written back whatever the status of the read, so the
  // host must look at the status before using it.
  if (source > 8) return kRefused;
  uint32_t count = 0;
  int const status = CICBase::ErrorCountGet(m.c, source, &count);
  Wr32(m.q + 16, count);
  Print(m, "CISP_CMD_CH_CAMERA_ERR_COUNT_GET ch %zu src %d count %d\n", static_cast<size_t>(m.c), source,
        static_cast<int>(count));
  return status;
}

int DeviceNvmGet(sChannelCommand& m) {
  uint32_t const device = Rd32(m.q + 12);
  if (device != 0 && device != 4 && device != 10 && device != 11) {
    if (m.msc->debugLevel >= 10) CMD_ERR("[%s] CMD = %#04x: UNKNOWN COMMAND\n", m.msc->Name(), CISP_CMD_CH_DEVICE_NVM_GET);
    return kRefused;
  }
  // The data goes to +24 on: never more than the record holds.
  uint32_t size = Rd32(m.q + 16);
  // The clamp needs a record of at least 24 bytes, the size in the case table, or the subtraction
  // would wrap. A record of exactly 24 bytes turns any request into a read of 0 bytes.
  if (size > m.length - 24) size = m.length - 24;
  uint32_t got = 0;
  int const status = CICBase::DeviceNVMGet(m.c, device, m.q + 24, size, &got);
  // The reported length is held to the clamped size, so a host that trusts it stays inside the
  // record. If a record of 88 bytes asks for 256, size becomes 64, and a device that reports 128
  // is answered as 64.
  Wr32(m.q + 20, got > size ? size : got);
  return status;
}

int IsoParams(sChannelCommand& m) {
  uint32_t const index = Rd32(m.q + 12);
  if (index >= sChannelCommandState::kIsoEntries) return kRefused;
  uint8_t* entry = m.r->commands.isoCharacterization[index];
  // Set and get share this handler and are told apart by the command id at +4. The index is
  // checked before either branch because it selects a row of the channel's own table.
  if (Rd16(m.q + 4) == CISP_CMD_CH_ISO_PARAMS_GET) {
    std::memcpy(m.q + 16, entry, 8);
    return 0;
  }
  // The channel's copy is stored before the capture is told and is not rolled back on failure, so
  // a later get returns these eight bytes even if this set returned an error.
  std::memcpy(entry, m.q + 16, 8);
  return CICBase::ISOChareterizationSet(m.c, index, Rd32(m.q + 16), Rd32(m.q + 20));
}

// trunc(d x 2^56), saturated to the signed 64-bit range (|d| >= 128 does
// not fit).
int64_t FixedQ56(double d) {
  // Converting a NaN or an out-of-range double to an integer is undefined in C++, so the three
  // tests must come before the cast. The upper limit is not exact as a double and rounds to 2^63,
  // which is why the test is >=: 128 scales to exactly 2^63 and saturates. 0.5 becomes 2^55.
  double const scaled = d * 72057594037927936.0;  // 2^56
  if (!(scaled == scaled)) return 0;                // not a number
  if (scaled >= 9223372036854775807.0) return INT64_MAX;
  if (scaled <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(scaled);
}

// The lens-shading polynomial of the channel's tuning (channels 0-3 have
// one in the registry): seven Q56 coefficients, zeros without a tuning.
int LscPolynomialGet(sChannelCommand& m) {
  double coefficients[7] = {};
  CTuningParamService* registry = CTuningParamService::instance;
  // The registry may be absent and has entries for a limited number of channels, so both are
  // checked before the lookup. The command succeeds either way, and the host cannot tell a missing
  // tuning from a real set of zeros by the status.
  CSensorTuningParam* tuning = registry && m.c < CTuningParamService::kChannels ? registry->TuningParam(m.c) : nullptr;
  if (tuning) tuning->LSCPolynomialCoeffGet(Rd16(m.q + 12), coefficients);
  // The seven 8-byte values fill +16 to +71, which is where the 72 bytes in the case table come
  // from.
  for (uint32_t k = 0; k < 7; ++k) Wr64(m.q + 16 + 8 * k, static_cast<uint64_t>(FixedQ56(coefficients[k])));
  return 0;
}

int PropertyWriteCmd(sChannelCommand& m) {
  uint32_t const property = Rd32(m.q + 12), value = Rd32(m.q + 16);
  int const status = m.msc->PropertyWrite(m.c, property, value);
  Trace(m, status, true, "   Property Write [0x%x = 0x%x]", property, value);
  return status;
}

int PropertyReadCmd(sChannelCommand& m) {
  // The record's value goes in as well as coming out, so a property that takes an argument finds
  // it there. On failure the record keeps the host's value.
  uint32_t value = Rd32(m.q + 16);
  int const status = m.msc->PropertyRead(m.c, Rd32(m.q + 12), &value);
  if (status == 0) Wr32(m.q + 16, value);
  return status;
}

int CameraControl(sChannelCommand& m) {
  uint32_t const control = Rd32(m.q + 12), value = Rd32(m.q + 16);
  int status = 0;
  // Controls 0 to 2 are short names for properties written through the controller, while 3 and 4
  // go straight to the capture and mirror the result in the channel's state. An unknown control
  // changes nothing and returns 0.
  switch (control) {
    case 0: status = m.msc->PropertyWrite(m.c, 0x50A, value); break;
    case 1: status = m.msc->PropertyWrite(m.c, 0x1402, value); break;
    case 2: status = m.msc->PropertyWrite(m.c, 0x53C, value); break;
    case 3:
      status = CICBase::PropertyWrite(m.c, 0x571, value);
      // The mirrored state follows the capture only on success. RawBufferCountGet halves the
      // height when the mode is 1 and the count is 0, and this control sets the count to 1. A host
      // that wants the halved height must therefore send control 4 with 0 after control 3, not
      // before it.
      if (status == 0) {
        m.r->commands.fullRawBufferCount = 1;
        m.r->commands.rawHalfHeightMode = value;
      }
      break;
    case 4:
      status = CICBase::PropertyWrite(m.c, 0x574, value);
      // The count keeps the low eight bits of the value, so 256 is stored as 0.
      if (status == 0) m.r->commands.fullRawBufferCount = static_cast<uint8_t>(value);
      break;
    default: break;
  }
  Trace(m, status, true, "   Camera Control  [0x%x = 0x%x]", control, value);
  return status;
}

int MultiCamEnable(sChannelCommand& m) {
  m.r->multiCamBit = m.q[12] != 0;
  Trace(m, 0, false, "  multiCam enable [%u]", m.r->multiCamBit);
  return 0;
}

int DscStreamingModeSet(sChannelCommand& m) {
  m.r->dscStreamingMode = Rd16(m.q + 12);
  return 0;
}

// Master/slave synchronisation: which channels run in sync (the board
// configuration's mask), the capture's and the time machine's sync modes.
int MsSyncSet(sChannelCommand& m) {
  uint32_t const mode = Rd32(m.q + 12);
  CDSController* msc = m.msc;
  CSystemConfigurator* cfg = CSystemConfigurator::instance;
  // This points into the live configuration, so the changes to the mask below take effect in
  // place. It is null without a configurator, and the mask steps are then skipped.
  uint32_t* inSync = cfg ? &cfg->SysConfigGet()->channelsInSync : nullptr;
  // While a session is on, the control shared by the algorithms and the time machine's sync
  // settings are left alone. The capture, tone mapping and configuration steps still run.
  bool const session = CChannelCommands::SessionOn(msc);
  // One bit for each existing channel: four channels give 0xF. It is used below to strip fixed
  // masks of channels that this board does not have.
  uint32_t const valid = (1u << msc->ChannelCount()) - 1;
  int status = 0;
  // These three modes leave synchronisation, but only mode 0 takes the channel out of the in-sync
  // mask and turns the shared controls off. Modes 3 and 4 drop the masters and differ in the value
  // that property 0x540 gets at the end.
  if (mode == 0 || mode == 3 || mode == 4) {
    CICBase::PropertyWrite(m.c, 0x533, 2);
    if (mode == 0) {
      if (inSync) *inSync &= ~(1u << m.c);
      if (!session) {
        CAlgoControl::MSControlEnable(0);
        status |= CTimeMachine::MSControlEnable(0);
      }
    }
    if (cfg) {
      cfg->MasterChannelSet(m.c, -1);
      cfg->Master3AChannelSet(m.c, -1);
    }
    status |= CLTM::MSControlEnable(m.c, false);
    if (!session) status |= CTimeMachine::PropertyWrite(m.c, 0xD01, 0);
    CICBase::PropertyWrite(m.c, 0x540, mode == 3 ? 3 : mode == 4 ? 1 : 0);
  } else if (mode == 2) {
    CICBase::PropertyWrite(m.c, 0x533, 3);
    // 0xC is channels 2 and 3. On a board with two channels valid is 0x3, so nothing is added to
    // the mask.
    if (inSync) *inSync |= 0xCu & valid;
    status |= CLTM::MSControlEnable(m.c, false);
    if (!session) {
      CAlgoControl::MSControlEnable(0);
      status |= CTimeMachine::MSControlEnable(0xCu & valid);
      status |= CTimeMachine::PropertyWrite(m.c, 0xD01, 1);
    }
  } else if (mode == 1) {
    CICBase::PropertyWrite(m.c, 0x533, 3);
    status |= CLTM::MSControlEnable(m.c, true);
    uint32_t members = CChannelCommands::GroupMask(msc, m.c);
    // Without a group from the controller the partners are fixed: channels 2 and 3 pair with each
    // other, and any other channel gets 0 and 4 on board 175, or 0 and 1 elsewhere. With four
    // channels, valid is 0xF and 0x11 shrinks to 0x01.
    if (!members)
      members = (m.c == 2 || m.c == 3) ? 0xCu : CChannelCommands::BoardId(msc) == 175 ? 0x11u : 0x3u;
    // Channels past the last are not synchronised.
    members &= valid;
    if (inSync) *inSync |= members;
    if (!session) {
      // For channels 2 and 3 the algorithm control gets an empty mask, while the time machine
      // below still gets the full one. Mode 2 makes the same split.
      CAlgoControl::MSControlEnable((m.c == 2 || m.c == 3) ? 0 : members);
      status |= CTimeMachine::MSControlEnable(members);
      status |= CTimeMachine::PropertyWrite(m.c, 0xD01, 1);
    }
  }
  // A mode outside 0 to 4 reaches none of the branches but still clears this flag.
  // FrameSkippingRatio reads it to decide whether a ratio of 0 means automatic.
  msc->msSyncEnabled = mode == 1 || mode == 2;
  Trace(m, status, false, " MS_SYNC_SET mode [%u] %s", mode, Failed(status));
  return status;
}

// A system configuration key: +14 its type, +16 its size, data from +20
// (never read past the record).
int SysCfgKeySet(sChannelCommand& m) {
  uint16_t const type = Rd16(m.q + 14);
  uint32_t const size = Rd32(m.q + 16);
  uint8_t const* data = m.q + 20;
  Print(m, "Data Type %x, ch %d, size %d\n", type, static_cast<int>(m.c), static_cast<int>(size));
  // Comparing against the space after the header avoids adding to a size the host chose, which
  // could wrap. It relies on the 20 bytes the case table gives for this command.
  if (size > m.length - 20) {
    CMD_ERR("[%s] CH = 0x%lx SysCfgKey of %u bytes in a record of %u\n", m.msc->Name(), m.c, size, m.length);
    return kRefused;
  }
  int status = 0;
  switch (type) {
    case 0: {
      // First u16 0x200, then the current; the last byte makes the sum of
      // all the bytes before it zero (modulo 256).
      uint8_t sum = 0;
      // Writing the bound as k + 1 < size keeps a size of 0 from wrapping, as size - 1 would. If
      // the bytes before the last add up to 0x2F, the last must be 0xD1, since 0x2F + 0xD1 =
      // 0x100.
      for (uint32_t k = 0; k + 1 < size; ++k) sum = static_cast<uint8_t>(sum + data[k]);
      uint8_t const check = size ? data[size - 1] : 0;
      // The size test stands first so that the marker is not read from a key too short to hold it.
      // The log line guards its own read with size >= 2 for the same reason.
      if (size < 4 || static_cast<uint8_t>(sum + check) != 0 || Rd16(data) != 0x200) {
        if (m.msc->debugLevel >= 10)
          CMD_ERR("SysCfgKey corrupted. %x %x %x\n", size >= 2 ? Rd16(data) : 0u, static_cast<unsigned>(sum),
                  static_cast<unsigned>(check));
        return kRefused;
      }
      uint16_t const current = Rd16(data + 2);
      status = CICBase::ProjectorCalCurrentSet(m.c, current);
      Trace(m, status, true, "   SysCfg Quenby Calibrated Current[2] %u", current);
      return status;
    }
    case 1: return CICBase::CameraAlignmentCalSet(m.c, data, size);
    case 2:
      return LensRecalibration(m, m.q + 20, size);
    case 3: {
      // The serial-link receiver's tuning: each byte a value.
      CSystemConfigurator* cfg = CSystemConfigurator::instance;
      CLPDP* lpdp = cfg ? cfg->LPDPInstanceGet() : nullptr;
      // The bound protects the fixed array below, which has one slot per tuning value. A size of 0
      // passes and hands the receiver an empty list.
      if (!lpdp || size > CLPDP::kMaxTuningValues) return kRefused;
      uint32_t values[CLPDP::kMaxTuningValues] = {};
      for (uint32_t k = 0; k < size; ++k) values[k] = data[k];
      return lpdp->ReceiverTuningSet(values, size);
    }
    // A key shorter than four bytes counts as off and is not refused.
    case 4: return CICBase::CameraOisVideoExtendedStroke(m.c, size >= 4 && Rd32(data) != 0);
    case 5:
      status = CICBase::ProjectorSerialNumSet(m.c, 0, data, size);
      Trace(m, status, true, "   SysCfg Quenby SN %u", size);
      return status;
    case 6: return CICBase::LEDPerModuleCalibDataSet(m.c, data, size);
    default:
      if (m.msc->debugLevel >= 10) CMD_ERR("[%s]: UNKNOWN SysCfgKey %d\n", m.msc->Name(), type);
      return kRefused;
  }
}

// Raw reprocessing and replay.
// While reprocessing runs, the clock correlation's pairs come from the
// reprocessed frames' metadata, not from the host's clock command: the
// start marks the environment's table so and forgets both pairs. Start
// and stop put the lens and motion services' positions back.
int RawProcessStartStop(sChannelCommand& m) {
  bool const start = Rd16(m.q + 4) == CISP_CMD_CH_RAW_FRAME_PROCESS_START;
  // The later steps do not look at this status: a start that failed still marks the environment
  // and resets both services. The services that do not exist are skipped, and the caller gets the
  // status of this call alone.
  int const status = m.msc->RawReprocessEnable(m.c, start);
  if (CEnvironment* env = CEnvironment::instance) env->ReprocessSet(start);
  if (CLensService* lens = CLensService::instance) lens->ResetLenXY();
  if (CMotionService* motion = CMotionService::instance) motion->Reset();
  return status;
}
int RawProcessGo(sChannelCommand& m) { return CAlgoControl::ReProcessingGo(m.c); }
int RawProcessStillFlow(sChannelCommand& m) {
  CAlgoControl::PropertyWrite(m.c, 0x1417, Rd32(m.q + 12));
  return 0;
}
int YuvReplayEnable(sChannelCommand& m) {
  CAlgoControl::YUVReplayEnable(m.c, m.q[12]);
  Print(m, "[%s] CH = 0x%zx YUV replay enable=%d\n", m.msc->Name(), static_cast<size_t>(m.c), m.q[12]);
  return 0;
}
int ReplaySifDma(sChannelCommand& m) { return CICBase::ReplaySifDMAEn(m.c, Rd32(m.q + 12) != 0); }

// A set file in host memory (+12 address, +16 size): only inside the
// shared window; its commands run on the channel, and a failing one is
// the command's status.
int SetFileLoadCmd(sChannelCommand& m) {
  uint32_t const address = Rd32(m.q + 12), size = Rd32(m.q + 16);
  // The zero tests come first, so the window check sees a real address and a non-empty range.
  // Nothing has been read from the host's memory at this point.
  if (!address || !size || !IOProcessorRangeValid(address, size)) {
    CMD_ERR("[%s] CH = 0x%lx set file at 0x%x (%u bytes) outside the shared window\n", m.msc->Name(), m.c, address, size);
    return kRefused;
  }
  auto* file = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
  // The host wrote this memory, so stale cache lines must be dropped before the parser reads it,
  // or it could run old contents. The range was checked above, which also bounds what is
  // invalidated.
  yombleCacheInvalidate(file, size);
  // A channel with no set-file version takes the command as done without running the file.
  if (!m.r->commands.setFileVersion) return 0;
  return static_cast<int>(m.msc->SetFileLoad(m.r, file, size));
}

// The time machine.
int TmDepthSet(sChannelCommand& m) {
  uint16_t const depth = Rd16(m.q + 12), second = Rd16(m.q + 14);
  // The depth is recorded before the time machine accepts it, so the channel's state holds the
  // requested value even if the call fails.
  m.r->commands.timeMachineDepth = depth;
  int const status = CTimeMachine::DepthSet(m.c, depth, second);
  Trace(m, status, true, "   Time Machine Depth Set [%u %u]", depth, second);
  return status;
}
int TmAttachOldFrame(sChannelCommand& m) {
  uint16_t const value = Rd16(m.q + 12);
  int const status = CTimeMachine::PropertyWrite(m.c, 0xD00, value);
  Trace(m, status, true, "   Time Machine Attach Raw/Meta  [%u]", value);
  return status;
}
int TmSuspendQueue(sChannelCommand& m) {
  uint16_t const value = Rd16(m.q + 12);
  int const status = CTimeMachine::SuspendQueue(m.c, value);
  Trace(m, status, true, "   Time Machine Suspend Queue [%u]", value);
  return status;
}
int TmPtsRangeGet(sChannelCommand& m) {
  uint64_t first = 0, last = 0;
  int const status = CTimeMachine::PTSRangeGet(m.c, &first, &last);
  // The two stamps fill +12 to +27, the rest of the 28-byte record. On failure the host's bytes
  // stay as they were.
  if (status == 0) {
    Wr64(m.q + 12, first);
    Wr64(m.q + 20, last);
  }
  return status;
}
int MinFrameSkippingRatio(sChannelCommand& m) {
  uint32_t const ratio = Rd32(m.q + 12);
  m.r->commands.minFrameSkippingRatio = ratio;
  // Ratios 0 and 1 leave frames going into the queue, and 2 or more turns that off. The top bit of
  // the channel word is passed along as a separate flag.
  CTimeMachine::EnqueueFrameEnable(m.c, ratio < 2, (m.word & 0x80000000u) != 0);
  Trace(m, 0, true, " Min Frame Skipping Ratio Master [%u]", ratio);
  return 0;
}
// A still capture from the queue: at most eight entries, all inside the
// record (two bytes each from +30).
int TmCaptureNow(sChannelCommand& m) {
  sTMSnapShotRequest q;
  q.retain = Rd16(m.q + 12);
  // The loop below runs on a local count: a store to frames[] may alias the
  // request's own count field, so the bound is held where nothing writes it.
  uint16_t const count = Rd16(m.q + 14);
  // Three entries need 30 + 2 * 3 = 36 bytes, and the largest request, eight entries, needs 46. No
  // entries at all is allowed and fits the 30-byte minimum.
  if (count > sTMSnapShotRequest::kEntries || 30u + 2u * count > m.length) {
    CMD_ERR("[%s] CH = 0x%lx %u capture entries in a record of %u bytes\n", m.msc->Name(), m.c, count, m.length);
    return kRefused;
  }
  q.count = count;
  q.option = Rd16(m.q + 16);
  q.time = Rd64(m.q + 20);
  // The bracketing mode was left in the channel's state beforehand, and -1 means none is pending.
  // Bit 17 of the flags tells the time machine that the field counts.
  q.bracketingMode = m.r->commands.aeBracketingMode;
  q.flags = q.bracketingMode != -1 ? 1u << 17 : 0;
  q.type = Rd16(m.q + 28);
  for (uint16_t k = 0; k < count; ++k) {
    q.frames[k] = m.q[30 + 2 * k];
    q.words[k] = m.q[31 + 2 * k];
  }
  int const status = CTimeMachine::SnapShot(m.c, &q);
  // The pending mode serves one snapshot. It is cleared even when the snapshot failed, so the next
  // still capture does not inherit it.
  m.r->commands.aeBracketingMode = -1;
  Trace(m, status, true, " TM retain %u Frames %u mode %u type %u", q.retain, q.count,
        static_cast<uint32_t>(m.r->commands.aeBracketingMode), q.type);
  return status;
}

// Master and slave channels.
int MsSelectMaster(sChannelCommand& m) {
  uint32_t const master = Rd32(m.q + 12);
  CSystemConfigurator* cfg = CSystemConfigurator::instance;
  // A master that is not a channel here (0xFFFFFFFF: none).
  if (master != 0xFFFFFFFFu && master >= m.msc->ChannelCount()) {
    CMD_ERR("[%s] CH = 0x%lx master %u is not a channel\n", m.msc->Name(), m.c, master);
    return kRefused;
  }
  int const status = CICBase::PropertyWrite(m.c, 0x536, master);
  if (cfg) {
    cfg->MasterChannelSet(m.c, static_cast<int>(master));
    // The 3A master follows the chosen master in statistics mode 0, and in other modes it is the
    // configured statistics master. The cast turns 0xFFFFFFFF into -1, the value MsSyncSet uses to
    // clear both masters.
    cfg->Master3AChannelSet(m.c, cfg->StatsMasterModeGet() == 0 ? static_cast<int>(master) : cfg->StatsMasterGet());
  }
  m.msc->SlaveCameraFrameSkippingControl(m.r);
  // The frequency request comes after the frame skipping has been worked out for the new master,
  // and is left out when the capture did not take the change.
  if (status == 0) m.msc->PipelineFrequencyRequest(m.r);
  Trace(m, status, true, " Select Master [%u]", master);
  return status;
}
int FrameSkippingRatio(sChannelCommand& m) {
  uint32_t const ratio = Rd32(m.q + 12);
  int status = 0;
  // With synchronisation on, a ratio of 0 hands the choice to the controller's slave control, and
  // property 0x509 is not written here. With it off, 0 is an ordinary ratio and goes to the
  // capture like any other.
  if (m.msc->msSyncEnabled && ratio == 0) {
    m.r->slaveSkipAuto = 1;
    m.msc->SlaveCameraFrameSkippingControl(m.r);
    m.msc->PipelineFrequencyRequest(m.r);
  } else {
    m.r->slaveSkipAuto = 0;
    status = CICBase::PropertyWrite(m.c, 0x509, ratio);
    m.r->slaveSkipRatio = ratio;
    if (status == 0) m.msc->PipelineFrequencyRequest(m.r);
  }
  Trace(m, status, true, " Frame Skipping Ratio Master [%u]", ratio);
  return status;
}
int MinGainPriority(sChannelCommand& m) {
  uint32_t const value = Rd32(m.q + 12);
  int const status = CICBase::PropertyWrite(m.c, 0x53D, value);
  Trace(m, status, true, " MS MinGain Priority [%u]", value);
  return status;
}

// Capture.
// The quadra sensor's full-resolution capture. In mode 1 the exposure
// filter switches context and, with a strobe, the main flash's frame count
// and duration follow the context-switch configuration's frame: a strobe
// clock or line length of 0 gives no frame count (never a division by 0).
int QuadraEnable(sChannelCommand& m) {
  uint16_t const mode = Rd16(m.q + 12);
  if (mode <= 2) m.r->quadraCaptureMode = mode;
  int status = CICBase::QudraFullResCaptureEnable(m.c, mode);
  // The stored mode decides here, not the requested one. A mode above 2 is passed to the capture
  // but does not replace the stored mode, so an earlier mode 1 still leads into the steps below.
  if (m.r->quadraCaptureMode != 1) return status;
  status |= CAEBase::ContextSwitchConfig(m.c, 0, true);
  sCICHwInfo hw;
  status |= CICBase::HwInfoGet(m.c, &hw, false);
  if (!hw.strobePresent) return status;
  sCICConfigurationGet cfg;
  status |= CICBase::ConfigurationGet(m.c, static_cast<int>(m.r->selectedConfig), &cfg, 4);
  sAEMainFlashParams flash;
  int const got = CAEBase::MainFlashParamsGet(m.c, &flash);
  // If the flash parameters could not be read there is nothing valid to modify, so they are not
  // written back.
  if (got != 0) return status | got;
  uint64_t const half = hw.strobePeriod / 2;
  // (half + 999) / half is 1000 / half rounded up, here multiplied by the line length. A strobe
  // period of 200 gives half = 100 and a factor of 1099 / 100 = 10. With a line length of 5 that
  // makes 50, and a frame length of 3000 gives a count of 3000 / 50 + 1 = 61 and a duration word
  // of 3000 * 64 / 1000 = 192.
  uint64_t const perLine = half ? (half + 999) / half * cfg.lineLength : 0;
  flash.words[3] = perLine ? static_cast<uint32_t>(cfg.frameLength / perLine + 1) : 0;
  flash.words[5] = static_cast<uint32_t>(uint64_t{cfg.frameLength} * 64 / 1000);
  return status | CAEBase::MainFlashParamsSet(m.c, &flash, true);
}
int CaptureNow(sChannelCommand& m) {
  uint32_t const option = Rd32(m.q + 12);
  if (option > 1) {
    CMD_ERR("[%s] CH = 0x%lx capture option %u refused\n", m.msc->Name(), m.c, option);
    return kRefused;
  }
  return CICBase::CaptureNow(m.c, option);
}
int CapturePrepare(sChannelCommand& m) {
  uint32_t const type = Rd32(m.q + 12);
  int status = 0;
  // Preparation needs a started channel and type 1. Other requests are not errors: they return 0
  // and set the disposition to 1.
  if (m.r->channelStarted && type == 1) {
    // The single | makes both calls run even if one fails, and the saved flag below is set
    // whatever they return.
    status = CAEBase::ConvergeAndSaveAEParams(m.c, false, true) | CICBase::CapturePrepare(m.c, 0);
    m.r->commands.aeParamsSavedForCapture = 1;
  } else {
    *m.disposition = 1;
  }
  Trace(m, status, false, "   Command Prepare [%u] %d", type, static_cast<int>(*m.disposition));
  return status;
}
int QuadraConfig(sChannelCommand& m) { return CICBase::QuadraFullResCaptureConfig(m.c, m.q[12] != 0); }
int OisExtendedStroke(sChannelCommand& m) { return CICBase::CameraOisVideoExtendedStroke(m.c, m.q[12] != 0); }
int EvMinusEnable(sChannelCommand& m) {
  CAEBase::PropertyWrite(m.c, 0x104, Rd16(m.q + 12));
  return 0;
}

// Metadata. The lens controller's sections follow their fields.
constexpr uint16_t kLensMetaFields[] = {13, 25, 56, 51, 49, 50};
int MetaDebugInfoEnable(sChannelCommand& m) {
  // A non-zero half-word at +14 makes the command do nothing and succeed.
  if (Rd16(m.q + 14)) return 0;
  return CICBase::MetaDataNVMEnable(m.c, Rd16(m.q + 12) != 0);
}
int MetaDataEnable(sChannelCommand& m) {
  uint16_t const field = Rd16(m.q + 12), on = Rd16(m.q + 14);
  // The capture answers the state of the section its value names.
  uint32_t state = field;
  CICBase::PropertyRead(m.c, 0x502, &state);
  // The write to 0x502 carries the section's number but not the wanted state, so the present state
  // is compared first. A request that matches it leaves both the capture and the lens controller
  // alone.
  if ((state != 0) != (on != 0)) {
    CICBase::PropertyWrite(m.c, 0x502, field);
    if (m.msc->lensController)
      for (uint16_t f : kLensMetaFields)
        if (f == field) m.msc->lensController->HostMetaDataEnable(m.c, field, on != 0);
  }
  // The size is read after the change, so the host learns how much room the metadata needs with
  // the new set of sections.
  uint32_t const size = (CICBase::MetaDataSizeGet(m.c) + 63) & ~63u;
  Wr32(m.q + 16, size);
  // Field 14 is the phase detection's debug record.
  if (field == 14 && m.msc->pdafFilter) m.msc->pdafFilter->setDebug(m.c, 1, on != 0);
  Print(m, "[%s] CH = %zu Meta Data [%d] On [%d], size %d\n", m.msc->Name(), static_cast<size_t>(m.c), field, on,
        static_cast<int>(size));
  return 0;
}
int MetaSectionReset(sChannelCommand& m) {
  CICBase::PropertyWrite(m.c, 0x50E, 0);
  if (m.msc->lensController)
    for (uint16_t f : kLensMetaFields) m.msc->lensController->HostMetaDataEnable(m.c, f, false);
  return 0;
}
int MetaRequired(sChannelCommand& m) {
  uint32_t const useCase = Rd32(m.q + 12);
  uint16_t const field = Rd16(m.q + 16), on = Rd16(m.q + 18);
  CAlgoControl::SetMetaDataRequired(m.c, field, on != 0, useCase);
  Print(m, "[%s] CH = %zu Set Meta Data Required %#x, en=%d, %d\n", m.msc->Name(), static_cast<size_t>(m.c), field,
        on != 0, static_cast<int>(useCase));
  return 0;
}

// Devices and calibration.
int Diagnosis(sChannelCommand& m) { return m.msc->PerformDiagnosis(m.r, m.word, Rd32(m.q + 12)); }
int OutOfBoundDepth(sChannelCommand& m) {
  m.r->commands.outOfBoundDepthEnabled = m.q[12] != 0;
  m.msc->DepthOutOfBoundEnable(m.c, m.q[12] != 0);
  Print(m, "[%s] CH = 0x%zx Out of bound depth enable: %d\n", m.msc->Name(), static_cast<size_t>(m.c), m.q[12] != 0);
  return 0;
}
int AlignmentCalSet(sChannelCommand& m) {
  uint32_t const size = Rd32(m.q + 12);
  // The length at +12 comes from the host, so it is checked against what follows the 16-byte
  // header before the data is passed on. ApsRecalSet does the same.
  if (size > m.length - 16) {
    CMD_ERR("[%s] CH = 0x%lx calibration of %u bytes in a record of %u\n", m.msc->Name(), m.c, size, m.length);
    return kRefused;
  }
  return CICBase::CameraAlignmentCalSet(m.c, m.q + 16, size);
}
int ApsRecalSet(sChannelCommand& m) {
  uint32_t const size = Rd32(m.q + 12);
  if (size > m.length - 16) {
    CMD_ERR("[%s] CH = 0x%lx recalibration of %u bytes in a record of %u\n", m.msc->Name(), m.c, size, m.length);
    return kRefused;
  }
  return LensRecalibration(m, m.q + 16, size);
}

// A pool's buffers handed back: the pool index is the pool id's remainder
// by 31 on the channel.
int BufferPoolReturn(sChannelCommand& m) {
  uint32_t const id = Rd32(m.q + 12);
  // The channel part of the id is dropped and the pool is looked up on the command's own channel:
  // id 67 gives index 5 here, whichever channel it was made for. Indexes from kOutputPools up have
  // no slot and count as no pool.
  unsigned long const index = id % CDSController::kPoolsPerChannel;
  Trace(m, 0, false, "   Return pool %d", static_cast<int>(index));
  CBufferPoolDynamic* pool = index < sDSCChannelInfo::kOutputPools ? m.r->outputPools[index] : nullptr;
  if (pool) {
    CBufferPoolDynamicManagerSynch* manager = CChannelCommands::PoolManager(m.msc);
    unsigned long const poolId = static_cast<unsigned long>(pool->PoolId());
    // The order matters: recycling is stopped with mode 0, the pool is drained, and only then does
    // recycling resume, in the same mode RecycleStart would pick. Draining with recycling still on
    // would let buffers move while the pool is being emptied.
    if (manager) manager->Recycle(poolId, 0);
    pool->Drain();
    if (manager) manager->Recycle(poolId, m.r->recycleModeLocal ? 1 : 2);
  }
  // With no output streaming, the focus actuator is brought back by the
  // lens controller once the host has its buffers.
  if (!m.msc->lensController) return 0;
  uint8_t const* streams = m.r->outputEnable;
  // One configured output is enough to leave the actuator alone. This part also runs when the id
  // named no pool.
  if (streams[sDSCChannelInfo::kOutputConfigured0] || streams[sDSCChannelInfo::kOutputConfigured1] ||
      streams[sDSCChannelInfo::kScaler2Configured])
    return 0;
  sCICHwInfo hw;
  // The recovery is sent only when the hardware information could be read and bit 0 of its focus
  // flags is set. A failed read is not reported to the host.
  if (CICBase::HwInfoGet(m.c, &hw, false) == 0 && (hw.focusFlags & 1u))
    m.msc->lensController->Call(m.c, kLCRecover, nullptr, 0, nullptr, 0);
  return 0;
}

// A replay: from the named file, or (an empty name) from a raw and a
// metadata buffer in host memory, both non-zero and inside the shared
// window. The names are taken to their field's end at most.
int Replay(sChannelCommand& m) {
  // Each array is one byte longer than its 256-byte field and starts zeroed, so a name that fills
  // the field still ends in a zero.
  char name[257] = {}, second[257] = {};
  std::memcpy(name, m.q + 12, 256);
  std::memcpy(second, m.q + 280, 256);
  uint32_t const a = Rd32(m.q + 268), loopBack = Rd32(m.q + 272);
  uint32_t option = Rd32(m.q + 276);
  if (option != 1 && option != 2) option = 0;
  CBuffer* raw = nullptr;
  CBuffer* metadata = nullptr;
  if (!name[0]) {
    uint64_t const rawAddress = Rd32(m.q + 536), metaAddress = Rd32(m.q + 556);
    uint32_t const rawSize = Rd32(m.q + 540), rawStride = Rd32(m.q + 544), metaSize = Rd32(m.q + 560);
    if (!rawAddress || !rawSize || !metaAddress || !metaSize || !IOProcessorRangeValid(rawAddress, rawSize) ||
        !IOProcessorRangeValid(metaAddress, metaSize)) {
      CMD_ERR("[%s] CH = 0x%lx replay buffers outside the shared window\n", m.msc->Name(), m.c);
      return kRefused;
    }
    CBufferPoolDynamicDummy* dummy = CChannelCommands::DummyPool(m.msc);
    uint32_t const noStride = 0;
    // The raw size is passed for both size arguments, and the metadata is linked with a stride of
    // 0 because it has no lines. Without a dummy pool both pointers stay null and the command is
    // refused below.
    raw = dummy ? dummy->BufferLink(Rd64(m.q + 548), 1, &rawAddress, &rawSize, &rawStride, &rawSize) : nullptr;
    metadata = dummy ? dummy->BufferLink(Rd64(m.q + 564), 1, &metaAddress, &metaSize, &noStride, &metaSize) : nullptr;
    if (!raw || !metadata) {
      // One link may have worked while the other failed, so whichever buffer exists is released
      // before leaving.
      for (CBuffer* b : {raw, metadata})
        if (b) b->Release(false, false);
      return kRefused;
    }
  }
  // SifPixelFormatSet looks for this value to decide whether the replay's format may replace the
  // host's. It is set before the replay starts and stays set if the replay fails.
  m.r->commands.rawInputMode = 2;
  // The motion samples are not posted while the capture takes the replay.
  CMotionCaptureBase* const motion = CMotionCaptureBase::pInstance;
  // From here to the unpause there must be no early return, or the motion samples would stay
  // paused.
  if (motion) motion->MotionDataPostPause();
  int const status = CICBase::Replay(m.c, name, a, loopBack != 0, option, second, raw, metadata);
  if (motion) motion->MotionDataPostUnpause();
  // For a replay from a named file both pointers are null and nothing is released. Otherwise this
  // ends the handler's hold on the linked buffers, on success and on failure alike.
  for (CBuffer* b : {raw, metadata})
    if (b) b->Release(false, false);
  Trace(m, status, true, "   Replay [%s, %d, loopback %d]", name, static_cast<int>(a), loopBack != 0);
  return status;
}

// The sensor interface's pixel format: +12 format, +13 pack type, +14 DMA
// compression, +15 companding (never used: dropped with a warning).
int SifPixelFormatSet(sChannelCommand& m) {
  uint8_t* q = m.q;
  unsigned int replayArg = 0;
  CEnvironment* env = CEnvironment::instance;
  // The replay's format is used only after a replay command, and only if boot argument 16 can be
  // read and has bit 2 set.
  if (m.r->commands.rawInputMode == 2 && env && env->BootArg(16, &replayArg) == 0 && (replayArg & 4)) {
    uint8_t f = 0, p = 0, d = 0, k = 0;
    CICBase::ReplayPixelFormatGet(m.c, &f, &p, &d, &k);
    Print(m, "Reply with SIFDMA disable\n");
    Print(m, "Forcing this format:  Fmt %d (was %d) packType %d (was %d) DmaCompress %d (was %d) Companding %d (was %d)\n",
          f, q[12], p, q[13], d, q[14], k, q[15]);
    // The record itself is overwritten, so the steps below, including the format kept for the
    // channel, work on the forced values and the host sees them too.
    q[12] = f;
    q[13] = p;
    q[14] = d;
    q[15] = k;
  }
  sConnectivity const* wiring = CSystemConfigurator::ConnectivitiesGet(static_cast<int>(m.c));
  // Links with SIF 2 or 3 go uncompressed. A channel without a wiring entry is treated as able to
  // compress.
  bool const compressible = !wiring || (wiring->SIF != 2 && wiring->SIF != 3);
  sChannelCommandState& s = m.r->commands;
  s.sifCompression = 0;
  // A forced setting of 0xFF means no override, and the host's byte is used. Any other value, 0
  // included, wins over the host.
  if (compressible) s.sifCompression = s.sifCompressionForce != 0xFF ? s.sifCompressionForce : q[14];
  // This comes last so that it beats even a forced setting on this chip revision.
  if (ChipIDGet() == 10 && ChipRevGet() == 0) s.sifCompression = 0;
  if (q[15]) CLogger::Error("WRN: ", YOMBLE_SOURCE_FILE, __LINE__, "SIF companding currently not supported for Tovra/Wendo\n");
  s.sifCompanding = 0;
  int const status = CICBase::SensorInterfaceConfig(m.c, q[12], q[13], s.sifCompression, 0);
  // Format and pack type are kept whatever the configuration call returned.
  m.r->rawFormat = q[12];
  m.r->rawPackType = q[13];
  Trace(m, status, true, "   Sif Pixel Format%x, type %x DmaCompress %d Companding %d", q[12], q[13], s.sifCompression,
        s.sifCompanding);
  return status;
}

// The sensor's frequencies. Getters of the current value answer at +12;
// the per-index getters take the index at +12 and answer at +16.
constexpr sNamedOp kFrequencyGets[] = {
    {CISP_CMD_CH_CAMERA_MIPI_FREQ_CURRENT_GET, "SensorCurrentMipiFreqGet", 12},
    {CISP_CMD_CH_CAMERA_PIX_FREQ_CURRENT_GET, "SensorCurrentPixFreqGet", 12},
    {CISP_CMD_CH_CAMERA_MIPI_FREQUENCY_TOTAL_GET, "SensorCurrentMipiFrequencyTotalGet", 12},
    {CISP_CMD_CH_CAMERA_CHARGEPUMP_FREQUENCY_TOTAL_GET, "SensorCurrentChargePumpFrequencyTotalGet", 12},
    {CISP_CMD_CH_CAMERA_CHARGEPUMP_FREQ_CURRENT_GET, "SensorCurrentChargePumpFreqGet", 12},
    {CISP_CMD_CH_CAMERA_AGILE_FREQ_ARRAY_CURRENT_GET, "SensorCurrentAgileFreqArrayGet", 12},
    {CISP_CMD_CH_CAMERA_AGILE_FREQ_ARRAY_TOTAL_GET, "SensorAgileFreqArrayTotalGet", 12},
    {CISP_CMD_CH_CAMERA_MIPI_FREQUENCY_GET, "SensorMipiFrequencyGet", 16},
    {CISP_CMD_CH_CAMERA_PIX_FREQUENCY_GET, "SensorPixFrequencyGet", 16},
    {CISP_CMD_CH_CAMERA_CHARGEPUMP_FREQUENCY_GET, "SensorChargePumpFrequencyGet", 16},
    {CISP_CMD_CH_CAMERA_LPDP_FREQUENCY_GET, "SensorLpdpFrequencyGet", 16},
};
int FrequencyGet(sChannelCommand& m) {
  uint16_t const id = Rd16(m.q + 4);
  // The result is used without a null test, so each command routed here by kChannelCases needs a
  // row in kFrequencyGets. Add new getters to both tables.
  sNamedOp const* op = FindOp(kFrequencyGets, id);
  // The size member of the row holds the answer's offset. 16 marks the getters that take an index
  // at +12, and the others answer over that same field and use index 0.
  uint32_t const index = op->size == 16 ? Rd32(m.q + 12) : 0;
  if (id == CISP_CMD_CH_CAMERA_LPDP_FREQUENCY_GET)
    Print(m, "CISP_CMD_CH_CAMERA_LPDP_FREQUENCY_GET: Line:%d \n", __LINE__);
  uint64_t value = 0;
  int const status = CICBase::SensorFrequencyGet(m.c, op->operation, index, &value);
  if (status != 0) return status;
  // The LPDP frequency is answered in 64 bits, which is why its record is 24 bytes. The others are
  // cut to 32 bits.
  if (id == CISP_CMD_CH_CAMERA_LPDP_FREQUENCY_GET)
    Wr64(m.q + 16, value);
  else
    Wr32(m.q + op->size, static_cast<uint32_t>(value));
  return 0;
}

int FrequencySelect(sChannelCommand& m) {
  uint16_t const id = Rd16(m.q + 4);
  uint32_t const value = Rd32(m.q + 12);
  sDSCChannelInfo* r = m.r;
  if (id == CISP_CMD_CH_CAMERA_PIX_FREQ_SELECT) {
    // A new pixel clock: the selected configuration read again, the frame
    // rate limits and the exposure set-up applied to it.
    int status = CICBase::SensorFrequencySet(m.c, "SensorPixFreqSet", value);
    // This refreshes the channel's stored configInfo, which RawBufferCountGet also reads. The
    // statuses are OR-ed, so the remaining steps run even after a failure and the result is
    // non-zero if one of them failed.
    status |= CICBase::ConfigurationGet(m.c, static_cast<int>(r->selectedConfig), &r->configInfo, -1);
    status |= m.msc->AEMinMaxFrameRateSet(r, r->minFrameRate, false);
    status |= m.msc->AEMinMaxFrameRateSet(r, r->maxFrameRate, true);
    status |= m.msc->AEConfigure(r, static_cast<int>(r->selectedConfig));
    return status;
  }
  bool const mipi = id == CISP_CMD_CH_CAMERA_MIPI_FREQ_SELECT;
  // Two commands reach this point, so an id that is not the MIPI one is taken as the charge pump.
  // A third such command would need its own test here.
  int const status = CICBase::SensorFrequencySet(m.c, mipi ? "SensorMipiFreqSet" : "SensorChargePumpFreqSet", value);
  Trace(m, status, true, "   %s Set [%u] in config [%u/%u]", mipi ? "MIPI FREQ" : "ChargePump Freq", value,
        r->resetConfig, r->selectedConfig);
  return status;
}

int AgileFrequencySet(sChannelCommand& m) {
  int const status = CICBase::SensorCurrentAgileFreqArraySet(m.c, m.q, m.length);
  sDSCChannelInfo const* r = m.r;
  // 0xFFFFFFFF at +12 marks the list form, with a count at +16 and values from +20. The log shows
  // the first four values, and it checks the length because the record is only sure to hold 20
  // bytes.
  if (Rd32(m.q + 12) != 0xFFFFFFFFu) {
    Trace(m, status, true, "  AGILE_FREQ_ARRAY Set [%u] in config [%u/%u]", Rd32(m.q + 12), r->resetConfig,
          r->selectedConfig);
  } else if (Rd32(m.q + 16) >= 4 && m.length >= 36) {
    Trace(m, status, true, "  AGILE_FREQ_ARRAY Set [%u %u, %u %u] in config [%u/%u]", Rd32(m.q + 20), Rd32(m.q + 24),
          Rd32(m.q + 28), Rd32(m.q + 32), r->resetConfig, r->selectedConfig);
  }
  return status;
}

// Recycling: every pool id of the channel (indexes 0-28) recycled at the
// pool manager, home to the host (mode 1 with recycleModeLocal, else 2)
// while recycling runs, mode 0 when it stops. The flow's sink is not
// unbound: the base has no flow.
void RecycleAll(sChannelCommand& m, uint32_t mode) {
  CBufferPoolDynamicManagerSynch* manager = CChannelCommands::PoolManager(m.msc);
  if (!manager) return;
  // Empty slots are skipped, so a pool added to the channel later is not covered by an earlier
  // start.
  for (unsigned long index = 0; index < sDSCChannelInfo::kOutputPools; ++index)
    if (m.r->outputPools[index]) manager->Recycle(m.c * CDSController::kPoolsPerChannel + index, mode);
}
int RecycleStart(sChannelCommand& m) {
  RecycleAll(m, m.r->recycleModeLocal ? 1 : 2);
  // From here on RecycleModeSet leaves the mode alone, until RecycleStop clears the flag.
  m.r->recycleActive = 1;
  return 0;
}
int RecycleStop(sChannelCommand& m) {
  RecycleAll(m, 0);
  m.r->recycleActive = 0;
  return 0;
}

int RawBufferCountGet(sChannelCommand& m) {
  sDSCChannelInfo const* r = m.r;
  uint64_t const count = CDSController::LocalStreamingBufferCount(r);
  // The answer is a single byte, so a larger count is reported as 255 and does not wrap.
  m.q[12] = count > 0xFF ? 0xFF : static_cast<uint8_t>(count);
  uint32_t width = r->configInfo.rawSize[0], height = r->configInfo.rawSize[1];
  if (r->sifrEnabled) {
    width = r->sensorOutputWidth;
    height = r->sensorOutputHeight;
    // Half-height mode applies when there are no full raw buffers: a sensor output of 4032 x 3024
    // is then reported as 4032 x 1512.
    if (r->commands.rawHalfHeightMode == 1 && r->commands.fullRawBufferCount == 0) height /= 2;
  }
  Wr32(m.q + 16, width);
  Wr32(m.q + 20, height);
  Print(m, "[%s] CH = 0x%x rawWidth %d, rawHeight %d\n", m.msc->Name(), static_cast<unsigned>(m.c),
        static_cast<int>(width), static_cast<int>(height));
  return 0;
}

// The serial-link receiver's PHY equalisation; refused without the
// receiver.
CLPDP* Receiver() {
  CSystemConfigurator* cfg = CSystemConfigurator::instance;
  return cfg ? cfg->LPDPInstanceGet() : nullptr;
}
int LpdpEqualization(sChannelCommand& m) {
  CLPDP* lpdp = Receiver();
  if (!lpdp) return kRefused;
  // The last two arguments are taken from +40 and then +36, not in record order. The half-word at
  // +40 ends at 42, the size in the case table.
  lpdp->PHYAdaptiveEqualization(Rd16(m.q + 12), Rd32(m.q + 16), Rd32(m.q + 20), Rd32(m.q + 24), Rd32(m.q + 28),
                                Rd32(m.q + 32), Rd16(m.q + 40), Rd16(m.q + 36));
  return 0;
}
int LpdpCoefficientsGet(sChannelCommand& m) {
  CLPDP* lpdp = Receiver();
  if (!lpdp) return kRefused;
  int32_t arrays[6][12] = {};
  int32_t* out[6] = {arrays[0], arrays[1], arrays[2], arrays[3], arrays[4], arrays[5]};
  lpdp->GetAdaptiveEqualizationCoefficients(out);
  // Six arrays of twelve 32-bit values take 48 bytes each, so array 2 starts at 12 + 96 = 108 and
  // the last ends at 300, the record size in the case table. The arrays start zeroed, so entries
  // the receiver leaves out read as 0.
  for (uint32_t k = 0; k < 6; ++k) std::memcpy(m.q + 12 + 48 * k, arrays[k], 48);
  return 0;
}

}  // namespace

// Each row gives a command id, the record size its handler's fixed fields need, and the handler.
// For a replay the last field is 8 bytes at +564, hence 572. Handlers with a variable payload
// subtract their header from the record's length and rely on this size to keep the result from
// wrapping, so raise the number whenever a handler reads or writes further. Handlers listed under
// several ids tell them apart by the id at +4.
sChannelCommandCase const kChannelCases[] = {
    {CISP_CMD_CH_LPDP_EQUALIZTION, 42, LpdpEqualization},
    {CISP_CMD_CH_LPDP_EQUALIZTION_COE_GET, 300, LpdpCoefficientsGet},
    {CISP_CMD_CH_BUFFER_RECYCLE_START, 12, RecycleStart},
    {CISP_CMD_CH_BUFFER_RECYCLE_STOP, 12, RecycleStop},
    {CISP_CMD_CH_RAW_BUFFER_COUNT_GET, 24, RawBufferCountGet},
    {CISP_CMD_CH_CAMERA_MIPI_FREQ_CURRENT_GET, 16, FrequencyGet},
    {CISP_CMD_CH_CAMERA_PIX_FREQ_CURRENT_GET, 16, FrequencyGet},
    {CISP_CMD_CH_CAMERA_MIPI_FREQUENCY_TOTAL_GET, 16, FrequencyGet},
    {CISP_CMD_CH_CAMERA_CHARGEPUMP_FREQUENCY_TOTAL_GET, 16, FrequencyGet},
    {CISP_CMD_CH_CAMERA_CHARGEPUMP_FREQ_CURRENT_GET, 16, FrequencyGet},
    {CISP_CMD_CH_CAMERA_AGILE_FREQ_ARRAY_CURRENT_GET, 16, FrequencyGet},
    {CISP_CMD_CH_CAMERA_AGILE_FREQ_ARRAY_TOTAL_GET, 16, FrequencyGet},
    {CISP_CMD_CH_CAMERA_MIPI_FREQUENCY_GET, 20, FrequencyGet},
    {CISP_CMD_CH_CAMERA_PIX_FREQUENCY_GET, 20, FrequencyGet},
    {CISP_CMD_CH_CAMERA_CHARGEPUMP_FREQUENCY_GET, 20, FrequencyGet},
    {CISP_CMD_CH_CAMERA_LPDP_FREQUENCY_GET, 24, FrequencyGet},
    {CISP_CMD_CH_CAMERA_MIPI_FREQ_SELECT, 16, FrequencySelect},
    {CISP_CMD_CH_CAMERA_CHARGEPUMP_FREQ_SELECT, 16, FrequencySelect},
    {CISP_CMD_CH_CAMERA_PIX_FREQ_SELECT, 16, FrequencySelect},
    {CISP_CMD_CH_CAMERA_AGILE_FREQ_ARRAY_CURRENT_SET, 20, AgileFrequencySet},
    {CISP_CMD_CH_BUFFER_POOL_RETURN, 16, BufferPoolReturn},
    {CISP_CMD_CH_REPLAY, 572, Replay},
    {CISP_CMD_CH_SIF_PIXEL_FORMAT_SET, 16, SifPixelFormatSet},
    {CISP_CMD_CH_RAW_FRAME_PROCESS_START, 12, RawProcessStartStop},
    {CISP_CMD_CH_RAW_FRAME_PROCESS_STOP, 12, RawProcessStartStop},
    {CISP_CMD_CH_RAW_FRAME_PROCESS_GO, 12, RawProcessGo},
    {CISP_CMD_CH_RAW_FRAME_PROCESS_STILL_FLOW, 16, RawProcessStillFlow},
    {CISP_CMD_CH_YUV_REPLAY_ENABLE, 13, YuvReplayEnable},
    {CISP_CMD_CH_REPLAY_SIFDMA_ENABLE, 16, ReplaySifDma},
    {CISP_CMD_CH_SET_FILE_LOAD, 20, SetFileLoadCmd},
    {CISP_CMD_CH_TIMEMACHINE_DEPTH_SET, 16, TmDepthSet},
    {CISP_CMD_CH_TIMEMACHINE_ATTACH_OLD_FRAME, 14, TmAttachOldFrame},
    {CISP_CMD_CH_TIMEMACHINE_SUSPEND_QUEUE, 14, TmSuspendQueue},
    {CISP_CMD_CH_TIMEMACHINE_PTS_RANGE_GET, 28, TmPtsRangeGet},
    {CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO, 16, MinFrameSkippingRatio},
    {CISP_CMD_CH_TIMEMACHINE_CAPTURE_NOW, 30, TmCaptureNow},
    {CISP_CMD_CH_MS_SELECT_MASTER, 16, MsSelectMaster},
    {CISP_CMD_CH_FRAME_SKIPPING_RATIO, 16, FrameSkippingRatio},
    {CISP_CMD_CH_MS_MINIMUM_GAIN_PRIORITY_ENABLE, 16, MinGainPriority},
    {CISP_CMD_CH_QUDRA_FULL_RES_CAPTURE_ENABLE, 14, QuadraEnable},
    {CISP_CMD_CH_CAPTURE_NOW, 16, CaptureNow},
    {CISP_CMD_CH_COMMAND_CAPTURE_PREPARE, 16, CapturePrepare},
    {CISP_CMD_CH_QUADRA_FULL_RES_CAPTURE_CONFIG, 13, QuadraConfig},
    {CISP_CMD_CH_OIS_EXTENDED_STROKE_SET, 13, OisExtendedStroke},
    {CISP_CMD_CH_AE_EV_MINUS_ENABLE, 14, EvMinusEnable},
    {CISP_CMD_CH_META_DATA_DEBUG_INFO_ENABLE, 16, MetaDebugInfoEnable},
    {CISP_CMD_CH_META_DATA_ENABLE, 20, MetaDataEnable},
    {CISP_CMD_CH_META_DATA_SECTION_RESET, 12, MetaSectionReset},
    {CISP_CMD_CH_SET_META_DATA_REQUIRED, 20, MetaRequired},
    {CISP_CMD_CH_DIAG, 16, Diagnosis},
    {CISP_CMD_CH_OUT_OF_BOUND_DEPTH_ENABLE, 13, OutOfBoundDepth},
    {CISP_CMD_CH_CAMERA_ALIGNMENT_CAL_SET, 16, AlignmentCalSet},
    {CISP_CMD_CH_CAMERA_APS_RECAL_SET, 16, ApsRecalSet},
    {CISP_CMD_REG_FILE_LOAD, 16, RegFileLoad},
    {CISP_CMD_CH_CAMERA_CONFIG_CURRENT_GET, 172, ConfigCurrentGet},
    {CISP_CMD_CH_CAMERA_CONFIG_GET, 172, ConfigGet},
    {CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, ConfigSelect},
    {CISP_CMD_CH_INFO_GET, 248, InfoGet},
    {CISP_CMD_CH_BUFFER_RECYCLE_MODE_SET, 16, RecycleModeSet},
    {CISP_CMD_CH_LOCAL_RAW_BUFFER_ENABLE, 14, LocalRawBufferEnable},
    {CISP_CMD_CH_HW_INFO_GET, 20, HwInfoGet},
    {CISP_CMD_CH_CAMERA_ERR_COUNT_GET, 20, ErrCountGet},
    {CISP_CMD_CH_DEVICE_NVM_GET, 24, DeviceNvmGet},
    {CISP_CMD_CH_ISO_PARAMS_SET, 24, IsoParams},
    {CISP_CMD_CH_ISO_PARAMS_GET, 24, IsoParams},
    {CISP_CMD_CH_LSC_POLYNOMIAL_COEFF_GET, 72, LscPolynomialGet},
    {CISP_CMD_CH_PROPERTY_WRITE, 20, PropertyWriteCmd},
    {CISP_CMD_CH_PROPERTY_READ, 20, PropertyReadCmd},
    {CISP_CMD_CH_CAMERA_CONTROL, 20, CameraControl},
    {CISP_CMD_CH_MULTI_CAM_ENABLE, 13, MultiCamEnable},
    {CISP_CMD_CH_DSC_STREAMING_MODE_SET, 14, DscStreamingModeSet},
    {CISP_CMD_CH_MS_SYNC_SET, 16, MsSyncSet},
    {CISP_CMD_CH_SYSCFG_KEY_SET, 20, SysCfgKeySet},
};
// The count follows from the array, so adding a row needs no second edit.
size_t const kChannelCaseCount = sizeof kChannelCases / sizeof kChannelCases[0];

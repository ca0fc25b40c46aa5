// The high-power microphone chain (hp_mics.h).
#include "audio/hp_mics.h"

#include "soc/access.h"

namespace lumbre {

namespace {
// Brings a high-power microphone path up and down as one chain: a DSP node, a PDM microphone node,
// the audio DMA shim and a pair of receive FIFOs. init fills the caller's FIFO components from the
// route record and maps their devices; ready then configures the shim and leaves it unpowered.
// After that _performStateChange carries the chain through its states, stepping the DSP before the
// microphones on the way up and after them on the way down, with shim, FIFO and route work slotted
// between. The flag mFifosSetUp links the phases: the FIFO methods refuse to run until init has
// set it.
constexpr const char* kFile = "HPMicsManager";
using namespace AudioNodeStates;

// The audio DMA shim's driver: 0x00 bit 0 initialised, 0x04 bit 0 awake.
nbrk_status_t AudioShimControl(nbrk_device* device, uint32_t operation, uint64_t, uint64_t*) {
  // The registers have to be mapped before an operation can reach them; an unmapped device gets
  // the same status as an unknown operation.
  if (!NBRK_dev_is_mapped(device)) return NBRK_ST_BAD_ARGUMENT;
  switch (operation) {
    case NBRK_DEV_CTRL_INIT:
      soc::Write32(device->base, 1);
      return NBRK_ST_OK;
    case NBRK_DEV_CTRL_POWER_UP:
      soc::Write32(device->base + 4, 1);
      return NBRK_ST_OK;
    case NBRK_DEV_CTRL_POWER_DOWN:
      soc::Write32(device->base + 4, 0);
      return NBRK_ST_OK;
    default:
      return NBRK_ST_BAD_ARGUMENT;
  }
}
// The cast erases the signature, so whoever calls through this slot must use exactly the parameter
// list of AudioShimControl.
const nbrk_dev_method kAudioShimMethods[] = {reinterpret_cast<nbrk_dev_method>(&AudioShimControl)};
}  // namespace

nbrk_device gDev_LUMBRE_AUDIO_SHIM = {kAudioShimMethods, kAudioShimPhysical, 0x1000, 0};
nbrk_device gDev_LUMBRE_AUDIO_DREPPA_DMA0_wrap = {nullptr, kDreppaDma0Physical, 0x1000, 0};

// Assigns the records in place instead of replacing them, so pointers to them, such as the one in
// kHPRoute, stay valid. Whatever a mapping stored in them is gone, and init has to map them again
// before register access.
void AudioShimResetDevices() {
  gDev_LUMBRE_AUDIO_SHIM = {kAudioShimMethods, kAudioShimPhysical, 0x1000, 0};
  gDev_LUMBRE_AUDIO_DREPPA_DMA0_wrap = {nullptr, kDreppaDma0Physical, 0x1000, 0};
}

const HPRouteInfo kHPRoute = {0x58, 0x80000000, 0, 5, 0, 2, 0x10035, &gDev_LUMBRE_AUDIO_DREPPA_DMA0_wrap};

// Stores the pointers unchecked; init does the checking. mShimDriver is built here on a shim that
// is not mapped yet and is replaced in init.
HPMicsManager::HPMicsManager(uint32_t identifier, AudioNodeList* members, const HPRouteInfo* route, HPFifoSet* fifos,
                             FerolinDREPPAPDM2Device* pdm, DREPPADevice* dreppa, nbrk_device* shim)
    : VelmorLUMBREAudioChain(identifier, &table_, members),
      mRouteInfo(route),
      mFifoCfg(fifos),
      mPdm(pdm),
      mDreppa(dreppa),
      mShim(shim),
      mShimDriver(shim) {}

// Has two grades of refusal. Without a route, FIFO number, microphone node or DSP node it returns
// before the base init. With an incomplete FIFO set or a clock that will not start it logs, still
// runs the base init, and leaves mFifosSetUp alone, so the FIFO steps refuse later.
uint32_t HPMicsManager::init(AudioProvider* provider, RunLoop* loop) {
  if (mRouteInfo == nullptr || mRouteInfo->rxFifoId == kInvalidFifo || mPdm == nullptr || mDreppa == nullptr)
    return kBadArgument;
  const char* missing = nullptr;
  // The order matters: mFifoCfg is tested for null before its fields are read, and a null set is
  // reported under the text for rxFifoDrv.
  if (mRouteInfo->rxChannels == 0) missing = "!(mRouteInfo->rxChannels == 0)";
  else if (mFifoCfg == nullptr || mFifoCfg->rxFifoDrv == nullptr) missing = "mFifoCfg->rxFifoDrv";
  else if (mFifoCfg->rxFifoCfg == nullptr) missing = "mFifoCfg->rxFifoCfg";
  else if (mFifoCfg->rxDreppaFifoDrv == nullptr) missing = "mFifoCfg->rxDreppaFifoDrv";
  else if (mFifoCfg->rxDreppaFifoCfg == nullptr) missing = "mFifoCfg->rxDreppaFifoCfg";
  if (missing != nullptr) {
    LUMBRE_COND_FAIL(kFile, missing, kBadArgument);
    return VelmorLUMBREAudioChain::init(provider, loop);
  }
  uint32_t st = PMGR::enable(AUD_PMGR_DEVICE_DREPPA_LUMBRE_CLK, true);
  if (st != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "PMGR::enable(AUD_PMGR_DEVICE_DREPPA_LUMBRE_CLK, true)", st);
    return VelmorLUMBREAudioChain::init(provider, loop);
  }
  // The components are assigned into objects the FIFO set points at, so that set must outlive this
  // manager. The DMA mode and selector are narrowed to eight bits on the way.
  if (mRouteInfo->dmaDevice != nullptr) NBRK_dev_map_registers(mRouteInfo->dmaDevice);
  *mFifoCfg->rxFifoCfg = {static_cast<uint8_t>(mRouteInfo->dmaMode), static_cast<uint8_t>(mRouteInfo->dmaSelector)};
  *mFifoCfg->rxFifoDrv = VelmorLUMBREAudioDMAComponentFIFO(mRouteInfo->dmaDevice, 0);
  *mFifoCfg->rxDreppaFifoCfg = {0, 0, mRouteInfo->rxChannels};
  *mFifoCfg->rxDreppaFifoDrv =
      VelmorLUMBREAudioDREPPAFIFOComponent(&gDev_DREPPAW_MISC, mRouteInfo->rxFifoId, mRouteInfo->interrupt, 0);
  if (mShim != nullptr) NBRK_dev_map_registers(mShim);
  // Built again once the shim's registers are mapped, replacing the component from the
  // constructor.
  mShimDriver = VelmorLUMBREAudioDMAComponentShim(mShim);
  // Set after the last FIFO component is in place, so the early exits above do not claim a
  // finished set-up.
  mFifosSetUp = true;
  return VelmorLUMBREAudioChain::init(provider, loop);
}

// Powers the shim just long enough to configure and idle it, then removes the power; the kShimUp
// step turns it on again. The run loop is tested for null and not otherwise used.
uint32_t HPMicsManager::ready(RunLoop* loop) {
  if (loop == nullptr) return kInternal;
  uint32_t st = PMGR::enable(AUD_PMGR_DEVICE_AUDIO_SHIM, true);
  if (st != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "PMGR::enable(AUD_PMGR_DEVICE_AUDIO_SHIM, true)", st);
    return st;
  }
  if ((st = mShimDriver.configure(&mShimConfig)) != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "mShimDriver.configure(&mShimConfig)", st);
    return st;
  }
  // Whatever status idle gives, the caller sees kInternal, whereas a configure failure is passed
  // on unchanged.
  if (mShimDriver.idle() != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "mShimDriver.idle()", kInternal);
    return kInternal;
  }
  if ((st = PMGR::enable(AUD_PMGR_DEVICE_AUDIO_SHIM, false)) != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "PMGR::enable(AUD_PMGR_DEVICE_AUDIO_SHIM, false)", st);
    return st;
  }
  return kSuccess;
}

uint32_t HPMicsManager::_configureDMAFIFO() {
  if (mRouteInfo->rxFifoId == kInvalidFifo) {
    LUMBRE_log(kFile, __LINE__, "AssertMacros: (%s) %s", "mRouteInfo->rxFifoId != kInvalid", "_configureDMAFIFO");
    return kBadArgument;
  }
  // Without the set-up at init the FIFO components name no registers.
  if (!mFifosSetUp) {
    LUMBRE_log(kFile, __LINE__, "AssertMacros: (%s) %s", "mFifoCfg->rxFifoDrv", "_configureDMAFIFO");
    return kBadArgument;
  }
  const uint32_t st = mFifoCfg->rxFifoDrv->configure(mFifoCfg->rxFifoCfg);
  if (st != kSuccess) LUMBRE_EXP_FAIL(kFile, "(mFifoCfg->rxFifoDrv)->configure(mFifoCfg->rxFifoCfg)", st);
  return st;
}

// Turning on configures the DSP side and then enables it. Turning off disables it, flushes the DMA
// side and clears the FIFO's word in the DSP; a failure ends the sequence, so later steps can rely
// on the earlier ones.
uint32_t HPMicsManager::_configureDREPPAFIFO(bool enable) {
  if (mRouteInfo->rxFifoId == kInvalidFifo) {
    LUMBRE_log(kFile, __LINE__, "AssertMacros: (%s) %s", "mRouteInfo->rxFifoId != kInvalid", "_configureDREPPAFIFO");
    return kBadArgument;
  }
  if (!mFifosSetUp) {
    LUMBRE_log(kFile, __LINE__, "AssertMacros: (%s) %s", "mFifoCfg->rxDreppaFifoDrv", "_configureDREPPAFIFO");
    return kBadArgument;
  }
  VelmorLUMBREAudioDREPPAFIFOComponent* d = mFifoCfg->rxDreppaFifoDrv;
  uint32_t st;
  if (enable) {
    if ((st = d->configure(mFifoCfg->rxDreppaFifoCfg)) != kSuccess) {
      LUMBRE_EXP_FAIL(kFile, "(mFifoCfg->rxDreppaFifoDrv)->configure(mFifoCfg->rxDreppaFifoCfg)", st);
      return st;
    }
    if ((st = d->enable(true)) != kSuccess) LUMBRE_EXP_FAIL(kFile, "(mFifoCfg->rxDreppaFifoDrv)->enable(true)", st);
    return st;
  }
  if ((st = d->enable(false)) != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "(mFifoCfg->rxDreppaFifoDrv)->enable(false)", st);
    return st;
  }
  // The DSP side is disabled first, so that it does not refill the FIFO after the flush.
  if ((st = mFifoCfg->rxFifoDrv->flush()) != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "(mFifoCfg->rxFifoDrv)->flush()", st);
    return st;
  }
  // The FIFO's two words in the DSP (the FIFO number is below 14: the
  // component refused any other above).
  if (NBRK_dev_is_mapped(&gDev_LUMBRE_DREPPA)) {
    (void)soc::Read32(gDev_LUMBRE_DREPPA.base + 0xF01260 + 8 * uint64_t{mRouteInfo->rxFifoId});
    // Entries are 8 bytes apart: FIFO 5 is read at 0xF01288 and zeroed at 0xF00A88. The value read
    // is discarded; the access itself is what counts.
    soc::Write32(gDev_LUMBRE_DREPPA.base + 0xF00A60 + 8 * uint64_t{mRouteInfo->rxFifoId}, 0);
  }
  return kSuccess;
}

uint32_t HPMicsManager::routeWord(bool set) {
  // The route word lies in the DSP's window.
  const uint64_t offset = 0xF01000 + 8 * uint64_t{mRouteInfo->routeIndex};
  // The offset is computed in 64 bits, so a large index cannot wrap back into the window, and the
  // 4 added makes the whole word fit. Index 2 gives 0xF01010.
  if (!NBRK_dev_is_mapped(&gDev_LUMBRE_DREPPA) || offset + 4 > kDreppaWindowSize) return kInternal;
  const uint64_t at = gDev_LUMBRE_DREPPA.base + offset;
  if (!set) (void)soc::Read32(at);
  soc::Write32(at, set ? mRouteInfo->routeValue : 0);
  return kSuccess;
}

// One member's step, logged as the state change's own (the function the
// lines name is the one that asked).
uint32_t HPMicsManager::step(AudioNode* node, const char* text, uint32_t state, bool* pending) {
  constexpr const char* kAsker = "_performStateChange";
  const uint32_t st = node->requestStateChange(getIdentifier(), state, pending);
  if (st != kSuccess) {
    LUMBRE_log(kFile, __LINE__, "exp \"%s\" fail, %s(), ln %d, stat %#x", text, kAsker, __LINE__, st);
    return st;
  }
  // The chain runs its steps in one pass and cannot resume halfway, so a member that answers
  // "pending" counts as a failure. The caller's flag stays true in that case.
  if (*pending) {
    LUMBRE_log(kFile, __LINE__, "cond \"%s\" fail, %s() ln %d, stat %#x", "!(outPending)", kAsker, __LINE__, kInternal);
    return kInternal;
  }
  return kSuccess;
}

// Runs one transition over both members and the hardware between them. The direction decides the
// order, and the down branch mirrors the up branch; a member or shim failure returns at once,
// before the completion call.
uint32_t HPMicsManager::_performStateChange(uint32_t s, bool* pending) {
  *pending = false;
  // A target equal to the current state takes the down branch, since the comparison is strict.
  const bool up = StateOrdinal(value(ChainProperties::kChainState)) < StateOrdinal(s);
  uint32_t st;
  constexpr const char* kDsp = "mDreppa->requestStateChange(getIdentifier(), inNewState, outPending)";
  constexpr const char* kMic = "mPdm->requestStateChange(getIdentifier(), inNewState, outPending)";
  if (up) {
    // A busy peer is logged and does not stop the transition.
    if (mPdm->peer() != nullptr && mPdm->peer()->getState() != kReady)
      LUMBRE_log(kFile, __LINE__, "Enabling HP Mics while LP mics are active.");
    if ((st = step(mDreppa, kDsp, s, pending)) != kSuccess) return st;
    if (s == kShimUp) {
      // Power comes before the driver's enable, because enabling touches the shim's registers. The
      // shim is up before the microphones take this same step.
      if ((st = PMGR::enable(AUD_PMGR_DEVICE_AUDIO_SHIM, true)) != kSuccess) {
        LUMBRE_EXP_FAIL(kFile, "PMGR::enable(AUD_PMGR_DEVICE_AUDIO_SHIM, true)", st);
        return st;
      }
      if ((st = mShimDriver.enable(true)) != kSuccess) {
        LUMBRE_EXP_FAIL(kFile, "mShimDriver.enable(true)", st);
        return st;
      }
    }
    if ((st = step(mPdm, kMic, s, pending)) != kSuccess) return st;
    if (s == kFifoUp) {
      // The DMA side is configured before the DSP side is enabled, so the receiver is prepared
      // when data can start.
      _configureDMAFIFO();
      _configureDREPPAFIFO(true);
    }
    if (s == kRouteUp) routeWord(true);
  } else {
    // Route and FIFO are taken down before the microphones step, the reverse of the way up.
    if (s == kRouteDown) routeWord(false);
    if (s == kFifoDown) _configureDREPPAFIFO(false);
    if ((st = step(mPdm, kMic, s, pending)) != kSuccess) return st;
    if (s == kShimDown) {
      // The shim is disabled while it still has power; the other order would write to an unpowered
      // block.
      if ((st = mShimDriver.enable(false)) != kSuccess) {
        LUMBRE_EXP_FAIL(kFile, "mShimDriver.enable(false)", st);
        return st;
      }
      if ((st = PMGR::enable(AUD_PMGR_DEVICE_AUDIO_SHIM, false)) != kSuccess) {
        LUMBRE_EXP_FAIL(kFile, "PMGR::enable(AUD_PMGR_DEVICE_AUDIO_SHIM, false)", st);
        return st;
      }
    }
    if ((st = step(mDreppa, kDsp, s, pending)) != kSuccess) return st;
  }
  return _performStateChangeComplete(s);
}

}  // namespace lumbre

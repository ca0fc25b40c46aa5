// The audio controller (controller.h).
#include "audio/controller.h"

#include <cstring>

#include "Kavren/Endpoint.h"
#include "Kavren/EndpointAdapter.h"
#include "Kavren/packet.h"
#include "Kavren/service.h"
#include "audio/chain.h"
#include "nimbra/patchbay.h"

namespace lumbre {

namespace {
constexpr const char* kFile = "Cntl";
namespace C = ControllerCommand;
using namespace AudioNodeStates;

constexpr uint32_t kWembrilInfo = 109;
constexpr uint32_t kWembrilInfoSize = 32;
constexpr uint32_t kChannelControl = 201;
constexpr uint32_t kChainRequest = 202;

// A host request's client is the endpoint it came through.
bool FromHost(const void* client) {
  for (const SharedMemoryEndpoint* e = SharedMemoryEndpoint::list(); e != nullptr; e = e->next()) {
    if (e == client) return true;
  }
  return false;
}

void WakeHintData(void* context, kavren_service_entry*, const void*, uint64_t, const void*, uint64_t, uint32_t) {
  static_cast<VelmorLUMBREAudioController*>(context)->wakeHint();
}
}  // namespace

VelmorLUMBREAudioController::VelmorLUMBREAudioController(AudioPlatform* platform) : mPlatform(platform) {}

bool VelmorLUMBREAudioController::Zombie(VelmorLUMBREAudioNodeBase* n) { return n->getState() == kZombie; }

uint32_t VelmorLUMBREAudioController::init(RunLoop* loop) {
  // The loader's debug word: bit 31 puts the whole pipeline out of service.
  uint32_t debug = 0;
  if (nbrk_patch_entry(NBRK_PATCH_TAG("adbg"), &debug, sizeof debug)) mDebug = debug;
  if (mPlatform == nullptr) return kInternal;
  mPlatform->setServiceRow(row());
  mPlatform->setWakeHintOwner(this);
  uint32_t st = mPlatform->init(&mNodes, &mClientManagers);
  if (st != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "Platform::init(mNodes, mClientManagers)", st);
    return st;
  }
  mWorkLoop = loop;
  for (uint32_t i = 0; i < mNodes.count(); ++i) {
    VelmorLUMBREAudioNodeBase* n = mNodes.at(i);
    if (zombie()) {
      st = n->setProperty32(AudioNodeProperties::kState, kZombie);
      if (st != kSuccess)
        LUMBRE_log(kFile, __LINE__, "Cntl() node '%s' failed in _nodeZombify, status 0x%x",
                   FourCCString(n->getIdentifier()).text, st);
    }
  }
  for (uint32_t i = 0; i < mNodes.count(); ++i) {
    VelmorLUMBREAudioNodeBase* n = mNodes.at(i);
    if (Zombie(n)) continue;
    if ((st = n->init(&mProvider, mWorkLoop)) != kSuccess)
      LUMBRE_log(kFile, __LINE__, "Cntl() node '%s' failed to init, status 0x%x",
                 FourCCString(n->getIdentifier()).text, st);
  }
  return kSuccess;
}

uint32_t VelmorLUMBREAudioController::start(RunLoop* loop) {
  for (uint32_t i = 0; i < mNodes.count(); ++i) {
    VelmorLUMBREAudioNodeBase* n = mNodes.at(i);
    if (Zombie(n)) continue;
    const uint32_t st = n->start();
    if (st != kSuccess)
      LUMBRE_log(kFile, __LINE__, "Cntl() node '%s' failed to start, status: 0x%x",
                 FourCCString(n->getIdentifier()).text, st);
  }
  return KAVRENService::start(loop);
}

void VelmorLUMBREAudioController::connected(RunLoop* loop) {
  for (uint32_t i = 0; i < mNodes.count(); ++i) {
    VelmorLUMBREAudioNodeBase* n = mNodes.at(i);
    if (Zombie(n)) continue;
    const uint32_t st = n->ready(mWorkLoop);
    if (st != kSuccess)
      LUMBRE_log(kFile, __LINE__, "Cntl() node '%s' failed to ready, status: 0x%x",
                 FourCCString(n->getIdentifier()).text, st);
  }
  LUMBRE_log(kFile, __LINE__, "lumbre-audio v14.5 (built %s %s, debug 0x%x) ready!!", "Apr 18 2020", "01:52:52",
             mDebug);
  if (zombie()) LUMBRE_log(kFile, __LINE__, "lumbre-audio ZOMBIE MODE - system may be unstable!!!\n");
  KAVRENService::connected(loop);
}

// ---- Properties ------------------------------------------------------------------------------

uint32_t VelmorLUMBREAudioController::getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) {
  if (output == nullptr || output_length == nullptr || *output_length < 4) return kBadArgument;
  if (key == 108) {
    const uint32_t st = mClientManagers.toSelector32Vec(output, *output_length);
    if (st != kSuccess) return st;
    // The answer is the count and the managers' identifiers, never the rest of the room.
    *output_length = sizeof(uint32_t) * (uint64_t{mClientManagers.count()} + 1);
    return kSuccess;
  }
  if (key == kWembrilInfo) {
    if (*output_length != kWembrilInfoSize) {
      LUMBRE_COND_FAIL(kFile, "*propertySize == sizeof(WembrilInfo)", kBadArgument);
      return kBadArgument;
    }
    *output_length = 0;
    return kSuccess;
  }
  if (key == 106 || key == 110) {
    *output_length = 0;
    return kSuccess;
  }
  if (mProperties.publishes(key)) return mProperties.hostGet(key, output, output_length);
  return KAVRENService::getProperty(key, output, output_length, client);
}

uint32_t VelmorLUMBREAudioController::setProperty(uint32_t key, const void* value, uint64_t length, void* client) {
  if (key == 106) {
    // The data client names a function the image calls: the image's own
    // to set, never the host's.
    if (FromHost(client)) return kNotWritable;
    VelmorLUMBREAudioNodeBase* wemb = mPlatform != nullptr ? mPlatform->dataCallbackNode() : nullptr;
    if (wemb == nullptr) return kNoNode;
    if (Zombie(wemb)) return kOffline;
    return wemb->setProperty(202, value, length);
  }
  if (key == 110) return kUnsupported;
  if (key == kWembrilInfo) {
    LUMBRE_COND_FAIL(kFile, "!((property == ControllerProperties::kWembrilInfoProperty))", kNotWritable);
    return kNotWritable;
  }
  if (key == 108) return kNotWritable;
  if (!mProperties.publishes(key)) return KAVRENService::setProperty(key, value, length, client);
  if (value == nullptr || length < 4) return kBadArgument;
  return mProperties.hostSet(key, value, length);
}

// ---- Node access -------------------------------------------------------------------------

uint32_t VelmorLUMBREAudioController::getDeviceProperty(uint32_t id, uint32_t property, void* out, uint64_t* size) {
  uint32_t st;
  VelmorLUMBREAudioNodeBase* n = nullptr;
  if (out == nullptr || size == nullptr) {
    st = kBadArgument;
  } else if ((n = node(id)) == nullptr) {
    st = kNoNode;
  } else if (property == kChannelControl && n->hasChannelControl() && n->getChannelControlTarget() != nullptr) {
    // The reply is the record (never the rest of the caller's room).
    st = *size < sizeof(LUMBREChannelControl)
             ? kBadArgument
             : static_cast<VelmorLUMBREAudioChain*>(n->getChannelControlTarget())->getChannelControl(out);
    if (st == kSuccess) *size = sizeof(LUMBREChannelControl);
  } else {
    st = n->hostGetProperty(property, out, size);
  }
  if (st != kSuccess)
    LUMBRE_log(kFile, __LINE__, "Cntl::getDeviceProperty('%s', %d, ...) failed, status 0x%x", FourCCString(id).text,
               int(property), st);
  return st;
}

uint32_t VelmorLUMBREAudioController::setDeviceProperty(uint32_t id, uint32_t property, const void* data,
                                                        uint64_t size) {
  uint32_t st;
  VelmorLUMBREAudioNodeBase* n = nullptr;
  if (data == nullptr || size < 4) {
    st = kBadArgument;
  } else if ((n = node(id)) == nullptr) {
    st = kNoNode;
  } else if (Zombie(n)) {
    st = kOffline;
  } else if (property == kChannelControl && n->hasChannelControl()) {
    if (n->getChannelControlTarget() == nullptr) st = kInternal;
    else if (size < sizeof(LUMBREChannelControl)) st = kBadArgument;
    else st = static_cast<VelmorLUMBREAudioChain*>(n->getChannelControlTarget())->setChannelControl(data);
  } else {
    // The host's road: layout properties refused, a chain's request
    // stripped of its completion.
    st = n->hostSetProperty(property, data, size);
  }
  if (st != kSuccess)
    LUMBRE_log(kFile, __LINE__, "Cntl::setDeviceProperty('%s', %d, ...) failed, status 0x%x", FourCCString(id).text,
               int(property), st);
  return st;
}

uint32_t VelmorLUMBREAudioController::readRegister(uint32_t id, uint32_t address_size, uint64_t address,
                                                   uint32_t size, void* out) {
  uint32_t st;
  VelmorLUMBREAudioNodeBase* n = nullptr;
  if (out == nullptr) st = kBadArgument;
  else if (address_size == 0 || size == 0) st = kBadArgument;
  else if ((n = node(id)) == nullptr) st = kNoNode;
  else if (Zombie(n)) st = kOffline;
  else st = n->readRegister(address_size, address, size, out);
  if (st != kSuccess && st != kUnpowered)
    LUMBRE_log(kFile, __LINE__, "Cntl::readRegister('%s', %zu, %p, ...) failed, status 0x%x", FourCCString(id).text,
               static_cast<size_t>(address_size), static_cast<const void*>(nullptr), st);
  return st;
}

uint32_t VelmorLUMBREAudioController::writeRegister(uint32_t id, uint32_t address_size, uint64_t address,
                                                    uint32_t size, const void* data) {
  uint32_t st;
  VelmorLUMBREAudioNodeBase* n = nullptr;
  if (data == nullptr) st = kBadArgument;
  else if (address_size == 0 || size == 0) st = kBadArgument;
  else if ((n = node(id)) == nullptr) st = kNoNode;
  else if (Zombie(n)) st = kOffline;
  else st = n->writeRegister(address_size, address, size, data);
  if (st != kSuccess && st != kUnpowered)
    LUMBRE_log(kFile, __LINE__, "Cntl::writeRegister('%s', %zu, %p, ...) failed, status 0x%x", FourCCString(id).text,
               static_cast<size_t>(address_size), static_cast<const void*>(nullptr), st);
  return st;
}

// ---- Commands ----------------------------------------------------------------------------

uint32_t VelmorLUMBREAudioController::handleCommand(uint32_t operation, const void* input, uint64_t input_length,
                                                    void* output, uint64_t* output_length) {
  const auto* in = static_cast<const uint8_t*>(input);
  switch (operation) {
    case kKavrenCommand:
      return kavrenCommand(in, input_length, static_cast<uint8_t*>(output), output_length);
    case 33:
      if (in == nullptr) {
        LUMBRE_PTR_FAIL(kFile, "inBuffer", kBadArgument);
        return kBadArgument;
      }
      if (input_length < 1) {
        LUMBRE_COND_FAIL(kFile, "!(sizeof(bool) > inBufferSize)", kBadArgument);
        return kBadArgument;
      }
      LUMBRE_PTR_FAIL(kFile, "hapticsMgr", kUnsupported);
      return kUnsupported;
    case 34:
    case 35:
    case 36:
      return kUnsupported;
    case kClientPowerRequestCommand:
    case 38: {
      if (in == nullptr) {
        LUMBRE_PTR_FAIL(kFile, "inBuffer", kBadArgument);
        return kBadArgument;
      }
      // A haptic request has the power request's 48 bytes.
      if (input_length < sizeof(ClientPowerRequest)) {
        LUMBRE_COND_FAIL(kFile,
                         operation == 38 ? "!(sizeof(ClientPlayHapticRequest) > inBufferSize)"
                                         : "!(sizeof(ClientPowerRequest) > inBufferSize)",
                         kBadArgument);
        return kBadArgument;
      }
      if (output_length != nullptr) *output_length = 0;
      return setDeviceProperty(LoadLe<uint32_t>(in), operation == 38 ? 300 : kChainRequest, in, input_length);
    }
    default:
      LUMBRE_log(kFile, __LINE__, "unknown command code: 0x%x\n", operation);
      return KAVRENService::handleCommand(operation, input, input_length, output, output_length);
  }
}

uint32_t VelmorLUMBREAudioController::kavrenCommand(const uint8_t* in, uint64_t input_length, uint8_t* out,
                                                    uint64_t* out_length) {
  if (in == nullptr) {
    LUMBRE_PTR_FAIL(kFile, "inBuffer", kBadArgument);
    return kBadArgument;
  }
  if (input_length < C::kSubPacketHeader) {
    LUMBRE_COND_FAIL(kFile, "!(sizeof(struct SubPacket) > inBufferSize)", kBadArgument);
    return kBadArgument;
  }
  const uint32_t sub = LoadLe<uint32_t>(in + 4), total = LoadLe<uint32_t>(in + 28);
  if (sub < C::kPing || sub > C::kDebug) {
    LUMBRE_log(kFile, __LINE__, "bad command code: 0x%x", sub);
    return kBadArgument;
  }
  if (total < C::kSubPacketHeader || total > input_length) return kBadArgument;
  const uint8_t* p = in + C::kSubPacketHeader;
  const uint64_t L = total - C::kSubPacketHeader;
  const uint64_t room = out_length != nullptr ? *out_length : 0;
  switch (sub) {
    case C::kPing:
      if (out_length == nullptr) return kBadArgument;
      *out_length = 0;
      return kSuccess;
    case C::kGetDeviceId: {
      if (L < 4) {
        LUMBRE_COND_FAIL(kFile, "sizeof(ControllerCommand::GetDeviceIdInputPacket) <= payloadSize", kBadArgument);
        return kBadArgument;
      }
      if (out == nullptr || out_length == nullptr || room < 4) {
        LUMBRE_COND_FAIL(kFile, "sizeof(ControllerCommand::GetDeviceIdOutputPacket) <= *outBufferSize",
                         kBadArgument);
        return kBadArgument;
      }
      const uint32_t index = LoadLe<uint32_t>(p);
      uint32_t id = 0xFFFFFFFF;
      if (index < mNodes.count()) {
        VelmorLUMBREAudioNodeBase* n = mNodes.at(index);
        if (n == nullptr) return kInternal;
        id = n->getIdentifier();
      }
      std::memcpy(out, &id, 4);
      *out_length = 4;
      return kSuccess;
    }
    case C::kDeviceAttach:
    case C::kDeviceDetach: {
      const bool attach = sub == C::kDeviceAttach;
      if (L < (attach ? 8u : 4u)) {
        LUMBRE_COND_FAIL(kFile,
                         attach ? "sizeof(ControllerCommand::AttachDeviceInputPacket) <= payloadSize"
                                : "sizeof(ControllerCommand::DetachDeviceInputPacket) <= payloadSize",
                         kBadArgument);
        return kBadArgument;
      }
      const uint32_t id = LoadLe<uint32_t>(p), client = L >= 8 ? LoadLe<uint32_t>(p + 4) : 0;
      VelmorLUMBREAudioNodeBase* n = node(id);
      uint32_t st;
      if (n == nullptr) st = kNoNode;
      else if (attach && n->isAttached()) st = kBusy;
      else st = attach ? n->attach(client) : n->detach(client);
      if (st != kSuccess)
        LUMBRE_log(kFile, __LINE__, attach ? "Failed to attach node '%s'" : "Failed to detach node '%s'",
                   FourCCString(id).text);
      if (out_length != nullptr) *out_length = 0;
      return st;
    }
    case C::kDeviceGetProperty: {
      if (L < 12 || out == nullptr || out_length == nullptr || room < 4) return kBadArgument;
      uint64_t n = room - 4;
      const uint32_t st = getDeviceProperty(LoadLe<uint32_t>(p), LoadLe<uint32_t>(p + 4), out + 4, &n);
      if (st != kSuccess) return st;
      const uint32_t n32 = static_cast<uint32_t>(n);
      std::memcpy(out, &n32, 4);
      *out_length = n + 4;
      return kSuccess;
    }
    case C::kDeviceSetProperty: {
      if (L < 16) return kBadArgument;
      const uint32_t n = LoadLe<uint32_t>(p + 8);
      // The data lies in the payload.
      if (n > L - 16) return kBadArgument;
      if (out_length != nullptr) *out_length = 0;
      return setDeviceProperty(LoadLe<uint32_t>(p), LoadLe<uint32_t>(p + 4), p + 16, n);
    }
    case C::kRegisterAccess:
      return registerAccess(p, L, out, out_length);
    default:  // kDebug
      if (L < 4) {
        LUMBRE_COND_FAIL(kFile, "!(1 > inArgc)", kBadArgument);
        return kBadArgument;
      }
      return kBadArgument;
  }
}

uint32_t VelmorLUMBREAudioController::registerAccess(const uint8_t* p, uint64_t L, uint8_t* out,
                                                     uint64_t* out_length) {
  // {node, a, -, write, 4 -, a bytes of address, u32 n, data}
  if (L < 12) return kBadArgument;
  const uint32_t id = LoadLe<uint32_t>(p);
  const uint8_t a = p[4], write = p[6];
  if (a != 1 && a != 2 && a != 4 && a != 8) return kUnsupported;
  if (L < 12 + uint64_t{a} + 4) return kBadArgument;
  uint64_t address = 0;
  std::memcpy(&address, p + 12, a);
  const uint32_t n = LoadLe<uint32_t>(p + 12 + a);
  const uint8_t* data = p + 16 + a;
  if (write != 0) {
    if (n > L - 16 - a) return kBadArgument;
    if (out_length != nullptr) *out_length = 0;
    return writeRegister(id, a, address, n, data);
  }
  if (out == nullptr || out_length == nullptr) return kBadArgument;
  const uint32_t size = static_cast<uint32_t>(n < *out_length ? n : *out_length);
  const uint32_t st = readRegister(id, a, address, size, out);
  *out_length = st == kSuccess ? size : 0;
  return st;
}

// ---- Notifications and wake hints ------------------------------------------------------------

void VelmorLUMBREAudioController::deviceNotification(SharedMemoryEndpoint* endpoint, uint32_t type,
                                                     uint64_t argument) {
  for (uint32_t i = 0; i < mNodes.count(); ++i) {
    VelmorLUMBREAudioNodeBase* n = mNodes.at(i);
    if (Zombie(n)) continue;
    const uint32_t st = n->notificationCallback(endpoint, type, argument, 0);
    if (st != kSuccess)
      LUMBRE_log(kFile, __LINE__, "Cntl() node '%s' failed in notificationCallback, status 0x%x",
                 FourCCString(n->getIdentifier()).text, st);
  }
  KAVRENService::deviceNotification(endpoint, type, argument);
}

uint32_t VelmorLUMBREAudioController::registerForWakeHint() {
  if (mWakeHintRegistered != 0) return kSuccess;
  kavren_service_entry* hint = nullptr;
  if (!KAVREN_service_find_by_name("wakehint", &hint)) return kInternal;
  const uint32_t st = KAVREN_service_register_data_callback(hint, &WakeHintData, this, this);
  if (st != KAVREN_OK) return st;
  LUMBRE_log(kFile, __LINE__, "wakeHint registered");
  mWakeHintRegistered = 1;
  return kSuccess;
}

void VelmorLUMBREAudioController::wakeHint() {
  for (uint32_t i = 0; i < mNodes.count(); ++i) {
    VelmorLUMBREAudioNodeBase* n = mNodes.at(i);
    if (Zombie(n)) continue;
    const uint32_t st = n->wakeHint();
    if (st != kSuccess)
      LUMBRE_log(kFile, __LINE__, "Cntl() node '%s' failed in WakeHint, status 0x%x",
                 FourCCString(n->getIdentifier()).text, st);
  }
  LUMBRE_log(kFile, __LINE__, "Cntl::_wakeHint() handled");
}

uint32_t VelmorLUMBREAudioController::sendWakeHint(const void* report, uint32_t length) {
  if (endpoint() == nullptr) return kSuccess;
  kavren_packet_header h{};
  h.length = length;
  h.version = KAVREN_PACKET_VERSION;
  h.kind = KAVREN_KIND_DATA << 4;
  h.type = 32;
  h.tag = ++mWakeHintTag;
  const uint64_t now = KAVREN_get_current_timestamp();
  std::memcpy(h.timestamp, &now, 8);
  const kavren_iovec buffers[2] = {{&h, sizeof h}, {report, length}};
  return KAVREN_endpoint_send_wake(endpoint(), row(), 11, buffers, 2) == KAVREN_OK ? kSuccess : kInternal;
}

}  // namespace lumbre

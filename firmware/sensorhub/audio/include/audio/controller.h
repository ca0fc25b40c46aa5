// "lumbre-audio": the audio controller, owner of the always-on audio
// pipeline. It has its platform build the graph, walks the nodes through
// their life cycle, relays endpoint notifications and wake hints to every
// node, and answers the host: command 32 (ping, node identifier by index,
// attach, detach, node properties, node registers), command 37 (a client
// power request to a chain) and its own properties.
//
// Everything the host sends is bounded before use: the sub-packet's
// length against the input, every field against the payload, and the
// reply against the reply buffer; a host request never names a callback.
#pragma once

#include <cstdint>

#include "Kavren/KAVRENService.h"
#include "audio/audio_service.h"
#include "audio/node.h"
#include "audio/pipeline.h"

namespace lumbre {

// What the board gives the controller: its graph.
class AudioPlatform {
 public:
  virtual ~AudioPlatform() = default;
  // Fills both lists, gives the DSP its firmware, maps the audio windows
  // and readies the audio power manager.
  virtual uint32_t init(AudioNodeList* nodes, AudioNodeList* managers) = 0;
  // The node whose property 202 is the audio data client ('wemb').
  virtual VelmorLUMBREAudioNodeBase* dataCallbackNode() = 0;
  // The service's row, for the nodes that deliver to it.
  virtual void setServiceRow(kavren_service_entry* row) { (void)row; }
  // Who registers and sends the wake hints of the input handler.
  virtual void setWakeHintOwner(AudioWakeHintOwner* owner) { (void)owner; }
};

namespace ControllerCommand {
enum : uint32_t {
  kPing = 0xC3000000,
  kGetDeviceId = 0xC3000001,
  kDeviceAttach = 0xC3000002,
  kDeviceDetach = 0xC3000003,
  kDeviceGetProperty = 0xC3000004,
  kDeviceSetProperty = 0xC3000005,
  kRegisterAccess = 0xC3000006,
  kDebug = 0xC3000007,
};
inline constexpr uint32_t kSubPacketHeader = 36;
}  // namespace ControllerCommand

class VelmorLUMBREAudioController : public KAVRENService, public AudioWakeHintOwner {
 public:
  static constexpr uint32_t kKavrenCommand = 32;
  static constexpr uint32_t kClientPowerRequestCommand = 37;
  static constexpr uint32_t kDebugZombie = 1u << 31;

  explicit VelmorLUMBREAudioController(AudioPlatform* platform);
  uint32_t init(RunLoop* loop) override;
  uint32_t start(RunLoop* loop) override;
  void connected(RunLoop* loop) override;
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  uint32_t handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                         uint64_t* output_length) override;
  void deviceNotification(SharedMemoryEndpoint* endpoint, uint32_t type, uint64_t argument) override;

  uint32_t getDeviceProperty(uint32_t node, uint32_t id, void* out, uint64_t* size);
  uint32_t setDeviceProperty(uint32_t node, uint32_t id, const void* data, uint64_t size);
  uint32_t readRegister(uint32_t node, uint32_t address_size, uint64_t address, uint32_t size, void* out);
  uint32_t writeRegister(uint32_t node, uint32_t address_size, uint64_t address, uint32_t size, const void* data);

  uint32_t registerForWakeHint() override;
  uint32_t sendWakeHint(const void* report, uint32_t length) override;
  // The "wakehint" service's delivery: every node's wake hint.
  void wakeHint();

  AudioNodeList& nodes() { return mNodes; }
  AudioNodeList& clientManagers() { return mClientManagers; }
  bool zombie() const { return (mDebug & kDebugZombie) != 0; }

 private:
  uint32_t kavrenCommand(const uint8_t* input, uint64_t input_length, uint8_t* output, uint64_t* output_length);
  uint32_t registerAccess(const uint8_t* payload, uint64_t length, uint8_t* output, uint64_t* output_length);
  VelmorLUMBREAudioNodeBase* node(uint32_t id) { return mNodes.find(id); }
  static bool Zombie(VelmorLUMBREAudioNodeBase* n);

  AudioPlatform* mPlatform;
  RunLoop* mWorkLoop = nullptr;
  SizedNodeList<16> mNodes;
  SizedNodeList<4> mClientManagers;
  AudioProvider mProvider{&mNodes, &mClientManagers};
  uint8_t mWakeHintRegistered = 0;
  uint32_t mDebug = 0;
  uint16_t mWakeHintTag = 0;
  LumbreAudioServiceProperties mProperties{&mNodes, "m4410", &mClientManagers};
};

}  // namespace lumbre

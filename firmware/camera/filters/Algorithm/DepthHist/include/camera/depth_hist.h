// The depth-histogram filter of the time-of-flight camera: a buffer loop
// with the capture filter ("ICDHPOut" in, "DHPOut" out, one 256-byte pool
// buffer for every set while enabled) and the projector compliance record
// the host asks for (0x3305), gathered from the sensor, the projector's
// strobe driver and the camera power supply.
//
// Before the devices are bound the compliance record is cleared with
// tofMode 4 and the command fails; the host's reply area is checked
// before anything is written into it.
#pragma once

#include <cstdint>

#include "camera/afilter_base.h"
#include "camera/projector_records.h"

class CTOFSensor;
class CStrobeDriver;


enum eDepthHistCommand : uint32_t {
  kDHPCmdReset2 = 5,  // refused
  kDHPCmdEnableSet = 6,
  kDHPCmdEnableGet = 7,
  kDHPCmdTaskPrioritySet = 8,
  kDHPCmdTofProjectorComplianceGet = 9,
  kDHPCmdSetupDevice = 10,
  kDHPCmdLast = 10,
};

class CDepthHistProc : public CAFilterBase {
 public:
  static constexpr unsigned long kStack = 1792;
  static constexpr uint8_t kTofModeNotStreaming = 4;
  // The host's command record: u32 at +4 id, +6 status, +8 channel, the
  // compliance record from +12.
  static constexpr uint32_t kHostRecordAt = 12;
  static constexpr uint32_t kHostRecordSize = kHostRecordAt + sizeof(sCIspTofProjectorCompliance);

  CDepthHistProc(char const* name, CObject* parent, int priority);
  ~CDepthHistProc() override;
  bool Spawned() const { return spawned; }

  unsigned int EnableSet(bool on);
  unsigned int EnableGet(bool* on);
  unsigned int TaskPrioritySet(unsigned int priority);
  unsigned int SetupDeviceByChannel(unsigned int channel, CTOFSensor* sensor, CStrobeDriver* strobe);
  unsigned int TofProjectorComplianceGet(unsigned long channel, sCIspTofProjectorCompliance* record);
  // The host's 0x3305 command record of `length` bytes: the reply area
  // must hold the whole compliance record; the channel is its word at +8.
  unsigned int HostComplianceGet(uint8_t* command, uint32_t length);

  bool Enabled() const { return mEnabled; }
  using CObject::Info;
  int Info() const override;

 protected:
  sCommand CommandFind(unsigned long id) override;
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  void Initialization() { mEnabled = false; }

 private:
  static unsigned int Handle(CAFilterBase* f, unsigned long id, unsigned long length, void* args);
  unsigned int Command(unsigned long id, uint8_t* a);
  unsigned int Compliance(uint64_t channel, sCIspTofProjectorCompliance* rec);

  bool mEnabled = false;
  CTOFSensor* mpImageSensor = nullptr;
  CStrobeDriver* mpStrobeDriver = nullptr;
  bool spawned = false;
};

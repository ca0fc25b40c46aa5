// The capture's time-of-flight tests: a depth sensor that takes every
// load and records what it was given.
#pragma once

#include <cstdint>
#include <vector>

#include "camera/ic_tof.h"
#include "camera/tof_sensor.h"
#include "tof_sensor_stand_in.h"

namespace camera::ic_testing {

// The depth sensor: takes every load, records the transmitter-bank
// sequences, the TBC resets, the frame ids of the bank loads and the
// clock changes.
class DepthSensor : public camera::testing::TofSensorStandIn {
 public:

  uint32_t TofBankConfigSet(sCIspTofBankCommandParams const* c, bool* changed, sCIspTofBankConfig const* b) override {
    uint8_t const* p = reinterpret_cast<uint8_t const*>(b);
    loads.push_back({c->bank, static_cast<uint16_t>(p[0] << 8 | p[1])});
    *changed = true;
    return 0;
  }
  uint32_t TofBankXyShiftSet(sCIspTofBankCommandParams const* c, bool*, sCIspTofBankXyShiftParams const* s,
                             uint8_t const*, uint32_t id, uint32_t, sCIspTofOffsetFrameInternal*) override {
    shifts.push_back({c->bank, static_cast<int8_t>(s->xShift), static_cast<int8_t>(s->yShift), id});
    return 0;
  }
  uint32_t TofGlobalConfigSet(sCIspTofGlobalConfig const*, bool*, uint32_t) override { return 0; }
  uint32_t TofTbcSeqSet(sCIspTofTransmitterBankContext const* c) override {
    tbc.push_back(std::vector<int>(c->seq, c->seq + 5));
    return 0;
  }
  uint32_t TofTbcConfigSet(uint8_t a, uint8_t b) override {
    resets.push_back(a << 8 | b);
    return 0;
  }
  uint32_t TofI2CCutoffDetectionVerify() override { return 0; }
  void TofPllVtMpySet(uint16_t m, bool streaming) override {
    mult = m;
    pll.push_back(m << 1 | (streaming ? 1 : 0));
  }
  uint16_t TofPllVtMpyGet() override { return mult; }
  uint32_t LpdpLinkTraining() override { return lpdp++, 0; }
  void TofSetFakeFSyncBlanking(uint32_t ns) override { blanking.push_back(ns); }
  uint32_t TriggerManualSync() override { return ++syncs, 0; }

  struct sLoad {
    unsigned bank;
    uint16_t id;
  };
  struct sShift {
    unsigned bank;
    int x, y;
    uint32_t id;
  };
  std::vector<sLoad> loads;
  std::vector<sShift> shifts;
  std::vector<std::vector<int>> tbc;
  std::vector<int> resets, pll;
  std::vector<uint32_t> blanking;
  uint16_t mult = 0;
  int lpdp = 0, syncs = 0;
};

}  // namespace camera::ic_testing

// What a block driver's call changed in a job's register image: every word
// that differs from a snapshot taken before the call (the tables' access
// and data words left out: the tables are checked as tables), so a test
// can hold the whole change against an image written by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "camera/isp_hw_reg_config.h"
#include "camera/isp_register_map.h"
#include "camera/noise_model.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"

namespace camera_backend_testing {

using Image = std::map<uint32_t, uint32_t>;

class RegisterSnapshot {
 public:
  explicit RegisterSnapshot(CIspHWRegConfigWendo const& s) : shadow(s) { Take(); }
  void Take() {
    words.resize(kWords);
    for (uint32_t i = 0; i < kWords; ++i) words[i] = shadow.Word(4 * i);
  }
  // The words changed since the snapshot, by offset.
  Image Changes() const {
    Image out;
    for (uint32_t i = 0; i < kWords; ++i) {
      uint32_t const v = shadow.Word(4 * i);
      if (v != words[i] && !TablePort(4 * i)) out[4 * i] = v;
    }
    return out;
  }
  // "" when the change is exactly `want` (entries of `want` that equal the
  // snapshot's word are no change and are dropped), else the differences.
  std::string Mismatch(Image want) const {
    for (auto it = want.begin(); it != want.end();)
      it = it->second == words[it->first / 4] ? want.erase(it) : std::next(it);
    Image const got = Changes();
    std::string out;
    char line[80];
    for (auto const& [o, v] : want) {
      auto const g = got.find(o);
      if (g == got.end()) {
        std::snprintf(line, sizeof line, "0x%05X: want 0x%08X, unchanged 0x%08X\n", o, v, words[o / 4]);
        out += line;
      } else if (g->second != v) {
        std::snprintf(line, sizeof line, "0x%05X: want 0x%08X, got 0x%08X\n", o, v, g->second);
        out += line;
      }
    }
    for (auto const& [o, v] : got)
      if (!want.count(o)) {
        std::snprintf(line, sizeof line, "0x%05X: not expected, got 0x%08X\n", o, v);
        out += line;
      }
    return out;
  }
  static bool TablePort(uint32_t offset) {
    for (sIspTableInfo const& t : isp_map::kTables)
      if (offset == t.port || offset == t.port + 4) return true;
    return false;
  }

 private:
  static constexpr uint32_t kWords = 0x80000 / 4;
  CIspHWRegConfigWendo const& shadow;
  std::vector<uint32_t> words;
};

// A sensor's tuning with the raw noise filter's sigma, a feature-scaler
// record and a noise-filter record.
class RawTuning : public CSensorTuningParam {
 public:
  uint32_t IDGet() const override { return 0x258; }
  uint32_t const* RNFSigmaGet() const override { return hasSigma ? &sigma : nullptr; }
  sFSCLTuning const* FSCLTuningGet(uint32_t a, uint16_t e) const override {
    lastA = a, lastE = e;
    return hasFscl ? &fscl : nullptr;
  }
  sNFTuning const* NFTuningGet(bool sel) const override {
    lastSel = sel;
    return hasNf ? &nf : nullptr;
  }
  uint32_t sigma = 0x18000;  // 1.5
  bool hasSigma = true, hasFscl = false;
  sFSCLTuning fscl = {};
  bool hasNf = true;
  sNFTuning nf = {{40, 300, 60, 5000, 80, 7000}, 200};
  mutable uint32_t lastA = 0, lastE = 0;
  mutable bool lastSel = false;
};

// The world of the computations: a noise model holding one sensor and the
// tuning service with its tuning.
struct NoiseWorld {
  NoiseWorld() {
    sSensorNoiseModel const model = {0, 3 * 65536, 2 * 65536, 65536 / 2};
    EXPECT_EQ(noise.SensorNoiseModelSet(0, 0x258, &model, 0, false), 0);
    service.TuningParamRegister(0, &tuning);
  }
  ~NoiseWorld() { service.TuningParamUnregister(0); }
  std::vector<uint32_t> Std(CNoiseModel::sRequest const& r, uint16_t const* levels, uint8_t n) {
    std::vector<uint32_t> v(n, 0);
    EXPECT_EQ(noise.GetStdTableByID(0x258, r, levels, n, v.data(), false), 0);
    return v;
  }
  CNoiseModel noise{"NoiseModel", nullptr, 4};
  CTuningParamService service;
  RawTuning tuning;
};

}  // namespace camera_backend_testing

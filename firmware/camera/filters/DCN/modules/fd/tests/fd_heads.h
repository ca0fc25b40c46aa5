// Head outputs of the face network made by hand: one float per channel of
// every grid cell (box, two scores, pose[0], pose[1], roll and z bins),
// and the decoder's built-in bin tables.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "camera/fd/fw_detector_buffer.h"
#include "camera/fd/fw_detector_fd_decoder.h"

namespace fdtest {

struct BinTables {
  std::vector<float> pose0, pose1, roll, z;
  BinTables() {
    for (int i = 0; i < 52; ++i) pose0.push_back(-127.5f + 5.0f * i);
    pose1 = pose0;
    for (int i = 0; i < 72; ++i) roll.push_back(-177.5f + 5.0f * i);
    for (int i = 0; i < 52; ++i) z.push_back(-10.0f + 20.0f * i);
  }
  fd::FwDetectorBuffer View(std::vector<float>& t) {
    return fd::FwDetectorBuffer::Floats(t.data(), 1, static_cast<uint32_t>(t.size()));
  }
};

struct Cell {
  float score;           // face probability
  float dx, dy, w, h;    // box channels, network pixels
  int pose0 = 30, pose1 = 20, roll = 40, z = 10;  // the one bin each group points at
};

class Heads {
 public:
  static constexpr uint32_t kChannels = 234;
  explicit Heads(uint32_t rows = 8, uint32_t cells = 7) : rows_(rows), cells_(cells), v_(rows * cells * kChannels, 0.0f) {
    // Every cell starts as background.
    for (uint32_t i = 0; i < rows * cells; ++i) v_[i * kChannels + 4] = 8.0f;
  }
  void Set(uint32_t row, uint32_t col, Cell const& c) {
    float* v = &v_[(row * cells_ + col) * kChannels];
    v[0] = c.dx, v[1] = c.dy, v[2] = c.w, v[3] = c.h;
    v[4] = 0.0f;
    v[5] = std::log(c.score / (1.0f - c.score));
    for (int i = 6; i < 234; ++i) v[i] = 0.0f;
    v[6 + c.pose0] = 40.0f;
    v[58 + c.pose1] = 40.0f;
    v[110 + c.roll] = 40.0f;
    v[182 + c.z] = 40.0f;
  }
  fd::FwDetectorBuffer View() { return fd::FwDetectorBuffer::Floats(v_.data(), rows_, cells_ * kChannels); }
  std::vector<float>& Values() { return v_; }

 private:
  uint32_t rows_, cells_;
  std::vector<float> v_;
};

}  // namespace fdtest

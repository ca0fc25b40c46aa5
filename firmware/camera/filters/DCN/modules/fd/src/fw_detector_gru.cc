#include "camera/fd/fw_detector_gru.h"

#include <cmath>
#include <cstring>

#include "camera/fd/fw_detector_kernels.h"
#include "fd_log.h"

namespace fd {

namespace {

float Sigmoid(float v) { return 1.0f / (std::exp(-v) + 1.0f); }

float Tanh(float v) {
  float const e = std::exp(2.0f * v);
  if (std::isinf(e)) return 1.0f;
  return (e - 1.0f) / (e + 1.0f);
}

// Every row of `gate` (m x H) gets the bias row.
void FillBias(FwDetectorBuffer const& gate, FwDetectorBuffer const& bias, uint32_t m, uint32_t hidden) {
  for (uint32_t i = 0; i < m; ++i) std::memcpy(gate.Row(i), bias.Row(0), hidden * sizeof(float));
}

}  // namespace

FwDetectorGru::FwDetectorGru() : inputSize(0), cols(0), rows(0), steps(0) {
  wr = ur = wz = uz = wc = uc = br = bz = bc = FwDetectorBuffer::Empty();
  h = r = z = c = FwDetectorBuffer::Empty();
}

uint64_t FwDetectorGru::ScratchNeed(uint32_t in, uint32_t hidden, uint32_t cols_, uint32_t rows_) {
  uint64_t const a = uint64_t{in > hidden ? in : hidden} * hidden * 4;
  uint64_t const b = uint64_t{hidden} * cols_ * rows_ * 16;
  return a > b ? a : b;
}

bool FwDetectorGru::start(FwDetectorGruConfigInternal const& config, FwDetectorBuffer resetInput,
                          FwDetectorBuffer updateInput, FwDetectorBuffer candidateInput,
                          FwDetectorBuffer resetRecurrent, FwDetectorBuffer updateRecurrent,
                          FwDetectorBuffer candidateRecurrent, FwDetectorBuffer resetBias, FwDetectorBuffer updateBias,
                          FwDetectorBuffer candidateBias, FwDetectorBuffer scratch) {
  auto same = [](FwDetectorBuffer const& a, FwDetectorBuffer const& b) { return a.rows == b.rows && a.cols == b.cols; };
  if (!same(resetInput, updateInput) || !same(resetInput, candidateInput) || !same(resetRecurrent, updateRecurrent) ||
      !same(resetRecurrent, candidateRecurrent) || resetInput.cols != resetRecurrent.cols) {
    FD_ERR("Weight sizes mismatch!");
    return false;
  }
  if (!same(resetBias, updateBias) || !same(resetBias, candidateBias)) {
    FD_ERR("Bias sizes mismatch!");
    return false;
  }
  uint32_t const hidden = resetInput.cols;
  uint64_t const need = ScratchNeed(resetInput.rows, hidden, config.cols, config.rows);
  if (scratch.Bytes() < need) {
    FD_ERR("GRU scratch buffer too small (%d < %d)!\n", static_cast<int>(scratch.Bytes()), static_cast<int>(need));
    return false;
  }
  inputSize = resetInput.rows;
  cols = config.cols;
  rows = config.rows;
  steps = config.steps;
  wr = resetInput, wz = updateInput, wc = candidateInput;
  ur = resetRecurrent, uz = updateRecurrent, uc = candidateRecurrent;
  br = resetBias, bz = updateBias, bc = candidateBias;
  uint32_t const m = cols * rows;
  uint64_t const area = uint64_t{m} * hidden * 4;
  FwDetectorBuffer* views[] = {&h, &r, &z, &c};
  for (int i = 0; i < 4; ++i)
    *views[i] = {scratch.data + area * i, m, hidden, hidden * 4, kFormatFloat, 1.0f, 0.0f};
  return true;
}

bool FwDetectorGru::process(FwDetectorBuffer input, FwDetectorBuffer* outputs) {
  uint32_t const hidden = h.cols;
  if (input.rows != rows || input.cols != cols * inputSize || input.stride != input.cols * 4) {
    FD_ERR("Incorrect input size!");
    return false;
  }
  uint32_t const m = inputSize ? (input.cols / inputSize) * input.rows : 0;
  float* const x = input.Row(0);
  float* const hv = h.Row(0);
  float* const rv = r.Row(0);
  float* const zv = z.Row(0);
  float* const cv = c.Row(0);
  uint64_t const n = uint64_t{m} * hidden;
  std::memset(hv, 0, n * sizeof(float));
  auto gemm = [&](float const* a, FwDetectorBuffer const& w, float* out, uint32_t k) {
    blaslite_lstm_sgemm_arm64(static_cast<int32_t>(m), static_cast<int32_t>(hidden), static_cast<int32_t>(k),
                              w.Row(0), a, out);
  };
  for (uint32_t t = 0; t < steps; ++t) {
    FwDetectorBuffer const& out = outputs[t];
    if (out.rows != rows || out.cols != cols * hidden) {
      FD_ERR("Incorrect output size!");
      return false;
    }
    FillBias(r, br, m, hidden);
    gemm(x, wr, rv, inputSize);
    if (t > 0) gemm(hv, ur, rv, hidden);
    FillBias(z, bz, m, hidden);
    gemm(x, wz, zv, inputSize);
    if (t > 0) gemm(hv, uz, zv, hidden);
    for (uint64_t i = 0; i < n; ++i) {
      rv[i] = Sigmoid(rv[i]);
      zv[i] = Sigmoid(zv[i]);
    }
    if (t > 0)
      for (uint64_t i = 0; i < n; ++i) rv[i] = rv[i] * hv[i];
    FillBias(c, bc, m, hidden);
    gemm(x, wc, cv, inputSize);
    if (t > 0) gemm(rv, uc, cv, hidden);
    for (uint64_t i = 0; i < n; ++i) cv[i] = Tanh(cv[i]);
    if (t > 0)
      for (uint64_t i = 0; i < n; ++i) hv[i] = zv[i] * hv[i];
    for (uint64_t i = 0; i < n; ++i) {
      zv[i] = 1.0f - zv[i];
      hv[i] = hv[i] + zv[i] * cv[i];
    }
    for (uint32_t row = 0; row < rows; ++row)
      std::memcpy(out.Row(row), hv + uint64_t{row} * cols * hidden, uint64_t{cols} * hidden * sizeof(float));
  }
  return true;
}

}  // namespace fd

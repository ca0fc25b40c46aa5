// The software engine's operation kernels: a reduction that writes the
// arg-max along one axis, for four element types. Tensors are walked in
// place through their strides.
#pragma once

#include <cstdint>

class CProfileUtility;

#pragma pack(push, 1)
struct CDurloTensor {
  uint64_t reserved0;
  uint64_t address;  // element 0
  uint32_t reserved1;
  uint16_t dataType;  // 0 u8, 2 u32, 4 i8, 9 float
  uint8_t reserved2[16];
  uint32_t rank;  // 1..16
  uint32_t dims[16];
  uint32_t strides[16];  // bytes
  uint32_t reserved3;
};
#pragma pack(pop)

enum : uint16_t { kDurloU8 = 0, kDurloU32 = 2, kDurloI8 = 4, kDurloF32 = 9 };
constexpr uint32_t kDurloMaxRank = 16;

struct sReduceParams {
  uint32_t numAxes;
  uint32_t axes[16];
};

// The part of a software-engine job that the kernels read.
struct sSwEngineOpConfig {
  uint32_t opType;  // 1 = reduce
  void const* params;
  uint32_t numTensors;
  CDurloTensor input;
  CDurloTensor output;
};

namespace swe {

// The profiler every kernel records into (null: none).
void SetProfiler(CProfileUtility* profiler);

struct OpReduce {
  // 0 when the kernel ran; a failed check is reported, stops, and gives -1
  // on a port whose stop returns.
  static int Compute(sSwEngineOpConfig const* cfg);
};

template <typename T, typename U>
int ArgmaxOp(CDurloTensor const& in, CDurloTensor& out, unsigned axis);

}  // namespace swe

// Kernels by opType: [0] none, [1] the reduction.
struct OpComputeKernelMap {
  static int (*const kernels[2])(sSwEngineOpConfig const*);
};

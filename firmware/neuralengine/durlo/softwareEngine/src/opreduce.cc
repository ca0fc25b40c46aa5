/*
 * Walks an output tensor element by element and writes, for each, the index of the largest input
 * value along one axis. Compute validates the job, picks the typed kernel from the input and
 * output data types, and hands it a copy of the output descriptor. The kernel keeps a
 * multi-dimensional index beside a running byte position, and both advance together through the
 * strides. Profiler nodes mark the whole call, the outer walk and each inner scan, going to a
 * file-wide pointer that SetProfiler must fill or clear.
 */
#include <cstring>
#include <type_traits>

#include "durlo/port.h"
#include "durlo/sw_engine_ops.h"
#include "durlo/sys_util.h"
#include "yomble/logger.h"

namespace {
constexpr char kSource[] = "./durlo/softwareEngine/ops/opreduce";
CProfileUtility* gProfiler = nullptr;

int Refuse(char const* text, int line) {
  CLogger::Print("%s\n", text);
  DurloCheck(false, kSource, line, "0");
  return -1;
}

template <typename T>
T Load(uint64_t address) {
  // Copying bytes instead of dereferencing means the address need not be aligned for T.
  T v;
  memcpy(&v, reinterpret_cast<void const*>(static_cast<uintptr_t>(address)), sizeof(T));
  return v;
}

template <typename U>
void Store(uint64_t address, U v) {
  memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), &v, sizeof(U));
}

template <typename T>
constexpr T StartValue() {
  // The start value doubles as a threshold, because a candidate must be strictly greater. A line
  // of i8 values that are all negative never beats 0 and reports index 0.
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(1.17549435e-38f);  // the smallest positive normal float
  } else {
    return 0;
  }
}

void Start(uint32_t node) {
  if (gProfiler != nullptr) gProfiler->startNode(node);
}
void Stop(uint32_t node) {
  if (gProfiler != nullptr) gProfiler->stopNode(node);
}
}  // namespace

namespace swe {

void SetProfiler(CProfileUtility* profiler) { gProfiler = profiler; }

template <typename T, typename U>
int ArgmaxOp(CDurloTensor const& in, CDurloTensor& out, unsigned axis) {
  if (!DURLO_CHECK(axis < kDurloMaxRank, kSource, 40)) return -1;
  if (!DURLO_CHECK(in.rank >= 1 && in.rank <= kDurloMaxRank && out.rank >= 1 && out.rank <= kDurloMaxRank,
                   kSource, 41)) {
    return -1;
  }
  if constexpr (sizeof(T) == 4) {
    // Single-byte types skip this check, so a stride of 6 passes for u8 and is refused for u32.
    if (in.strides[axis] % 4 != 0) return Refuse("reduce stride not a multiple of base type size", 44);
  }
  Start(0);
  const uint32_t n = in.dims[axis];
  const uint64_t s = in.strides[axis];
  const uint32_t last = out.rank - 1;
  // One step past the last index of the slowest dimension. With dims {1, 3} and strides {4, 4} it
  // lies 12 bytes after the start.
  const uint64_t end = out.address + uint64_t{out.dims[last]} * out.strides[last];
  uint32_t idx[kDurloMaxRank] = {};
  uint64_t pos = out.address;
  Start(1);
  // The walk ends when the last dimension's position reaches its end; an
  // output with a dimension of 0 holds no element and produces nothing.
  bool empty = false;
  for (uint32_t k = 0; k < out.rank; ++k) empty |= out.dims[k] == 0;
  while (!empty && pos != end) {
    if (!DurloCheck(axis < out.rank, kSource, 60, "axes < outputDim")) {
      Stop(1);
      Stop(0);
      return -1;
    }
    uint64_t p = in.address;
    for (uint32_t k = 0; k < in.rank; ++k) {
      // The reduced axis is left out, so p is the first element of the line and the scan below
      // adds j * s itself.
      if (k != axis && k < out.rank) p += uint64_t{idx[k]} * in.strides[k];
    }
    Start(2);
    T best = StartValue<T>();
    uint32_t at = 0;
    for (uint32_t j = 0; j < n; ++j) {
      const T v = Load<T>(p + j * s);
      if (v > best) {  // strictly greater: the first maximum wins, a NaN never does
        best = v;
        at = j;
      }
    }
    Stop(2);
    // For the float kernel the index is converted to a number, so index 3 is stored as 3.0f.
    Store<U>(pos, static_cast<U>(at));
    // The odometer, dimension 0 fastest; the last dimension never resets.
    uint32_t k = 0;
    for (;;) {
      ++idx[k];
      pos += out.strides[k];
      // With dims {2, 3} and strides {4, 8}, stepping from index {1, 0} adds 4, finds index 2 at
      // its limit, takes back 8, and carries into dimension 1, which adds 8.
      if (k == last || idx[k] < out.dims[k]) break;
      pos -= uint64_t{out.dims[k]} * out.strides[k];
      idx[k] = 0;
      ++k;
    }
    if (idx[last] >= out.dims[last]) break;
  }
  Stop(1);
  Stop(0);
  return 0;
}

template int ArgmaxOp<int8_t, uint32_t>(CDurloTensor const&, CDurloTensor&, unsigned);
template int ArgmaxOp<uint8_t, uint32_t>(CDurloTensor const&, CDurloTensor&, unsigned);
template int ArgmaxOp<uint32_t, uint32_t>(CDurloTensor const&, CDurloTensor&, unsigned);
template int ArgmaxOp<float, float>(CDurloTensor const&, CDurloTensor&, unsigned);

int OpReduce::Compute(sSwEngineOpConfig const* cfg) {
  if (!DurloCheck(cfg->numTensors == 2, kSource, 80, "req.numTensors == 2")) return -1;
  auto const* params = static_cast<sReduceParams const*>(cfg->params);
  if (params == nullptr || params->numAxes != 1) return Refuse("Reduce operaation only on 1 axes", 84);
  const uint32_t axis = params->axes[0];
  if (axis >= cfg->input.rank) return Refuse("Invalid axes", 88);
  if (cfg->input.rank != cfg->output.rank) return Refuse("input/output dimension should be equal", 92);
  // The kernel takes a mutable descriptor while cfg is const. The copy holds the same address, so
  // results still land in the caller's buffer.
  CDurloTensor out = cfg->output;
  int rc;
  const uint16_t it = cfg->input.dataType, ot = cfg->output.dataType;
  if (it == kDurloI8 && ot == kDurloU32) {
    rc = ArgmaxOp<int8_t, uint32_t>(cfg->input, out, axis);
  } else if (it == kDurloU8 && ot == kDurloU32) {
    rc = ArgmaxOp<uint8_t, uint32_t>(cfg->input, out, axis);
  } else if (it == kDurloU32 && ot == kDurloU32) {
    rc = ArgmaxOp<uint32_t, uint32_t>(cfg->input, out, axis);
  } else if (it == kDurloF32 && ot == kDurloF32) {
    rc = ArgmaxOp<float, float>(cfg->input, out, axis);
  } else {
    return Refuse("unsuppoorted reduce data types", 106);
  }
  return rc == 0 ? 0 : -1;
}

}  // namespace swe

int (*const OpComputeKernelMap::kernels[2])(sSwEngineOpConfig const*) = {nullptr, &swe::OpReduce::Compute};

// The voice trigger's detection engine: 16-kHz 16-bit mono audio in
// frames through a cepstral (or log filter-bank) front end, an optional
// sliding mean normalisation and context window, a feed-forward network of
// typed layers, and a left-to-right keyword decoder with a filler state
// whose length-normalised path score is compared with a threshold. All of
// it is built by a checked model (vt_model.h) in the arena inside the
// configuration buffer; nothing allocates once built.
#pragma once

#include <cstdint>

#include "audio/vt_model.h"

namespace lumbre {

// The engine state the controller reads after each call (20 bytes).
struct VoiceTriggerEngineState {
  uint32_t samples;  // fed since the last reset
  uint32_t start;    // start sample of the best-scoring phrase
  uint32_t end;      // its end sample
  float score;       // best score
  uint32_t zero;
};
static_assert(sizeof(VoiceTriggerEngineState) == 20);

class VtDetector {
 public:
  // Builds the engine from the model in `buffer` (the configuration
  // buffer, whose arena it uses). 0, or 0xE00002BE for a model the check
  // refuses or whose arena is too small; nothing is left built then.
  uint32_t init(uint8_t* buffer, uint64_t size);
  void destroy() {
    ready_ = false;
    score_ = nullptr;
  }
  bool ready() const { return ready_; }
  // -1 without an engine; 0 otherwise.
  int reset();
  // Feeds samples; -1 without an engine or with a bad argument.
  int process(const int16_t* samples, int32_t count, int* detected, VoiceTriggerEngineState* state);

  // For tests: the front end's figures and the network's first run.
  uint32_t fftSize() const { return 512; }
  uint32_t binCount() const { return 257; }
  uint32_t frameLength() const { return m_.frameLength; }
  uint32_t framesProduced() const { return produced_total_; }
  uint32_t networkRuns() const { return network_runs_; }
  const float* networkInput() const { return net_input_; }
  uint32_t networkInputSize() const { return m_.inputSize; }
  const float* feature() const { return feature_; }
  uint32_t featureSize() const { return m_.featureSize; }
  float filterLowBin() const { return filter_low_; }
  // One network run on a given input (for tests of the layers).
  const float* runNetworkOn(const float* input) {
    runNetwork(input);
    return out_;
  }
  float filterHighBin() const { return filter_high_; }

 private:
  struct Stacker {
    uint32_t prefill, lookahead, first, last, frames, write, pushed;
    bool pending;
    float* ring;
    void reset() {
      write = 0;
      pushed = 0;
      pending = true;
    }
    void put(const float* x);
    void push(const float* x);
    void output(float* out, uint32_t every, uint32_t count) const;
  };
  struct Filter {
    uint32_t first;
    uint32_t count;
    float* weights;
  };

  // The arena's allocator: the request rounded up to 16 bytes, nothing
  // outside initialisation or past the arena's end.
  void* nde_arena_alloc(uint64_t bytes);
  template <typename T>
  T* allocN(uint64_t n) {
    return static_cast<T*>(nde_arena_alloc(n * sizeof(T)));
  }
  bool build();
  bool buildFilters();
  void frame(const int16_t* samples);
  bool normalise(const float* in, const float** out);
  void decoderFrame(const float* features);
  void runNetwork(const float* input);
  void forward(uint32_t layer, const float* x, float* y);
  void sigmoid(float* y, uint32_t n);
  void logSoftmax(float* y, uint32_t n);
  void resetDecoder();
  void feed(const int16_t* samples, uint32_t count);

  VtModel m_{};
  bool ready_ = false;
  uint8_t* arena_ = nullptr;
  uint64_t arena_size_ = 0, arena_used_ = 0;
  bool arena_active_ = false;

  // Front end.
  float* window_ = nullptr;
  float* frame_ = nullptr;
  float* fft_in_ = nullptr;
  float* fft_out_ = nullptr;
  float* bins_ = nullptr;
  Filter* filters_ = nullptr;
  float* dct_ = nullptr;
  float* lifter_ = nullptr;
  float* log_energy_ = nullptr;
  float* feature_ = nullptr;
  float floor_ = 0;
  int16_t* carry_ = nullptr;
  uint32_t carried_ = 0, skip_ = 0;
  float filter_low_ = 0, filter_high_ = 0;
  // Normalisation.
  float* history_ = nullptr;
  float* sum_ = nullptr;
  float* norm_out_ = nullptr;
  uint32_t write_ = 0, held_ = 0, warm_ = 0, countdown_ = 0;
  float decay_ = 0.99999f;
  // Context window and network.
  Stacker context_{};
  float* stacked_ = nullptr;
  float* scratch_[2] = {};
  float* temp_ = nullptr;
  float* out_ = nullptr;
  uint8_t* quant_ = nullptr;
  int32_t* sums_ = nullptr;
  Stacker* delays_[kVtMaxLayers] = {};
  const float* net_input_ = nullptr;
  // Decoder.
  uint32_t states_ = 0;
  int32_t* index_ = nullptr;
  float* stay_ = nullptr;
  float* advance_ = nullptr;
  float* score_ = nullptr;
  uint32_t* start_ = nullptr;
  uint32_t decoder_frame_ = 0, frames_ = 0, produced_ = 0, skip_count_ = 0;
  float path_ = 0, partial_ = 0;
  uint32_t path_start_ = 0, partial_start_ = 0;
  float best_ = 0, best_partial_ = 0;
  uint32_t best_len_ = 0, best_end_ = 0;
  int32_t hold_ = 0, hold2_ = 0;
  uint32_t hold_frames_ = 0;
  uint32_t samples_ = 0;
  uint32_t produced_call_ = 0, produced_total_ = 0, network_runs_ = 0;
};

// The engine's entry points as the voice trigger's engine calls them. There
// is one engine at a time: building one destroys the one built before, and
// resetting or feeding any other handle than the current engine fails.
// 0, or 0xE00002BE for a model that is refused (no engine is left then).
uint32_t nde_init(VtDetector* engine, uint8_t* buffer, uint64_t size);
// -1 without a current, ready engine at `handle`; 0 otherwise.
int nde_reset(VtDetector* handle);
// -1 without a current, ready engine at `handle`, without samples or with a
// negative count; 0 otherwise, with `state` written and `detected` set.
int nde_process(VtDetector* handle, const int16_t* samples, int32_t count, int* detected, void* state);

}  // namespace lumbre

// Four small services the camera's parts share: which sensor tuning
// belongs to a channel or a sensor id, whether an optional pipeline stage
// runs on a frame (run patterns), entries of the DMA-configuration list in
// the metadata shared with the host, and the host's scene-classifier
// results for exposure and white balance. Each sets its `instance` while it
// exists.
#pragma once

#include <cstdint>

class CSensorTuningParam;

class CTuningParamService {
 public:
  static constexpr unsigned long kChannels = 4;
  static CTuningParamService* instance;
  CTuningParamService();
  ~CTuningParamService();
  void TuningParamRegister(unsigned long channel, CSensorTuningParam* tuning);
  void TuningParamUnregister(unsigned long channel);
  void DefaultTuningParamRegister(CSensorTuningParam* tuning) { defaultTuning = tuning; }
  CSensorTuningParam* TuningParam(unsigned long channel) const { return channel < kChannels ? tuning[channel] : nullptr; }
  // The first registered tuning (channels 0-3) of the sensor, else the
  // default (null before one is registered).
  CSensorTuningParam* TuningParamsByID(uint32_t sensorId) const;

 private:
  CSensorTuningParam* tuning[kChannels] = {};
  CSensorTuningParam* defaultTuning = nullptr;
};

// Run patterns of optional stages: per pipeline a table of slots, each a
// stage id with a pattern of `period` frames (bit j: runs at position j).
class CPipelineDecimationService {
 public:
  static CPipelineDecimationService* instance;
  static constexpr uint32_t kMaxPeriod = 32;

  struct sSlot {
    uint16_t id;
    uint8_t variant, inUse;
    uint32_t period, pattern;
    float interval;
    uint8_t restart;
    double elapsed, phase;
    uint32_t nextPosition, due, lastFrame, history;
  };

  CPipelineDecimationService(uint32_t pipelines = 7, uint32_t slots = 26);
  ~CPipelineDecimationService();

  // 0, or -1 for a period of 0 or above 32, a pipeline past the last, or
  // no free slot. A negative pipeline is the default one (written back);
  // `slot` is the slot used. A new record's run state starts at the first
  // frame it is asked for; a modified one keeps its run state.
  int AddOrModifyOneConfig(uint32_t id, uint32_t ignored, uint32_t pattern, uint32_t period, int& slot,
                           int& pipeline);
  int GetConfigSetting(uint32_t id, int& slot, int& pipeline, uint32_t* pattern, uint32_t* period);
  // Whether the stage runs on `frame`, advancing its pattern by `step`
  // frames; a stage without a slot always runs (interval -1). A frame
  // asked again gets the same answer (stage 10 is decided every time).
  bool IsSlotReadyToRun(uint32_t id, uint32_t variant, uint32_t frame, float& interval, int& slot, float step,
                        int& pipeline);
  void Restart(int pipeline, int slot);
  uint32_t Pipelines() const { return pipelines; }
  // The decimation level (a pipeline) the lowest streaming rate selects and
  // its rate in frames a second: 0, or -1 (nothing kept) for a level past
  // the pipelines. Before any, the level is -1.
  int LevelSet(uint32_t level, uint32_t rate);
  int32_t Level() const { return currentLevel; }
  uint32_t LevelRate(uint32_t level) const { return level < pipelines ? rates[level] : 0; }
  // The pipelines' current maximum frame rate (frames a second), which the
  // preview rate is decimated from.
  float maxFrameRate = 0;

 private:
  sSlot* Find(uint32_t pipeline, uint32_t id, uint32_t variant, int& slot, bool takeFree);
  uint32_t pipelines, slotsPerPipeline, defaultPipeline = 0;
  sSlot* slots = nullptr;
  uint32_t* rates = nullptr;  // one a pipeline
  int32_t currentLevel = -1;
};

class CHostMetaDataService {
 public:
  static constexpr unsigned long kChannels = 4, kEntries = 16, kEntrySize = 40;
  static constexpr uint32_t kListOffsetAt = 112;  // header byte of the list's offset
  static CHostMetaDataService* instance;
  CHostMetaDataService();
  ~CHostMetaDataService();
  // The next free 40-byte entry of the block's DMA-configuration list, its
  // count raised; null without a list, with the list full, a list that
  // does not lie inside the block's `size` bytes, or a channel past 3.
  uint8_t* DMAConfigOneSectionGet(unsigned long channel, uint8_t* metadata, uint32_t size);

 private:
  long locks[kChannels] = {};
};

class CClassifierService {
 public:
  static constexpr unsigned long kChannels = 4, kClasses = 13;
  static constexpr uint32_t kRecordSize = 80;  // header + 13 confidences + 4 words
  static CClassifierService* instance;
  CClassifierService();
  ~CClassifierService();
  // The host's record (CISP_CMD_SCENE_CLASSIFIER_SET) for the channel in
  // the low 16 bits of `channelWord`: -1 for a channel past 3 or a record
  // shorter than 80 bytes, nothing stored.
  int CClassifiersSet(uint32_t channelWord, uint8_t const* record, uint32_t length);
  bool GetSceneClassConfidenceforAE(unsigned long channel, float* lowest, float* highest, float* conf, bool* isNew);
  bool GetSceneClassConfidenceforAWB(unsigned long channel, float* lowest, float* highest, float* confA,
                                     float* confB, bool* isNew);
  bool aeUse = true, awbUse = true;

 private:
  struct sRecord {
    float confidence[kClasses];
    uint32_t words[4];
  };
  sRecord records[kChannels] = {};
  long locks[kChannels] = {};
  bool aeNew = false, awbNew = false;
  float highest = 0, lowest = 1;
};

// The per-channel owner of the stabiliser's two-axis control law.
//
// `COisModelDrv` either runs a pair of fixed discrete state-space
// controllers (one per axis) or the two configurable axis controllers
// ("ControllerLoadX", "ControllerLoadY"); it takes the module's
// stabiliser calibration, drives the safe state and the recovery ramp, and
// runs the electrostatic-oscillation detector over both axes. Everything
// runs on the lens task.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/ois_controller_load.h"
#include "yomble/object.h"

struct sOisCalData;

// A fixed axis controller: y = C x (D is zero) from the state before the
// update, then x = A x + B (target, measured).
class COisController {
 public:
  virtual float run(float target, float measured);
  virtual char const* getName() const { return name; }
  virtual void reset();
  virtual ~COisController() = default;
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  struct Design {
    char const* name;
    int states;
    float A[9][9];
    float B[9][2];
    float C[9];
  };
  explicit COisController(Design const& d);
  Design const& Matrices() const { return m; }
  float State(int i) const { return x[i]; }

 private:
  Design m;
  char const* name;
  float x[9]{};
  float lastTarget = 0, lastMeasured = 0, lastOutput = 0;
};

// The fixed controllers by selection id 0-8 (LQGv14-v18, LQIvM3p05,
// LQIvA3p11, LQIvA5p0, LQIvM4p1) and axis (0 X, 1 Y).
constexpr int kOisFixedIds = 9;
COisController::Design const& OisFixedDesign(int id, int axis);

struct sOisSafeModeParams {
  float decay;
  int16_t mode;
  int32_t targetX, targetY, parkX, parkY;
};

// The status of an operation refused by a model that could not have its
// controllers.
constexpr int kOisModelUnusable = 1;

class COisModelDrv : public CObject {
 public:
  COisModelDrv(char const* name, CObject* parent);
  ~COisModelDrv() override;
  // False when a controller could not be had from the heap. Such a model
  // holds no controller; every operation that needs one refuses with
  // kOisModelUnusable (commands out 0) and changes nothing.
  bool Usable() const { return usable; }

  void SetMode(uint32_t m);
  uint32_t Mode() const { return mode; }
  // 0, or kOisModelUnusable (nothing kept).
  int SetCalibrationData(sOisCalData const* cal);
  // True when the axis controllers carry the law; false (selection kept)
  // on an unusable model.
  bool SelectController(uint32_t id);
  uint32_t SelectedControllerVer() const { return selected; }
  void ResetController();

  // 0, or kOisModelUnusable with both commands 0 (positions untouched).
  int Step(int targetX, int targetY, int measuredX, int measuredY, int* commandX, int* commandY);
  int SafeStateStep(int* positionX, int* positionY, int* commandX, int* commandY);
  int LoadSafeStateParams(sOisSafeModeParams p);

  // recovery: four entries (X low, X high, Y low, Y high) or null. An
  // unusable model detects nothing: 1 (below the activation level).
  uint32_t EsDetection(int ampX, int ampY, float aX, float aY, float bX, float bY, float cX, float cY,
                       int32_t* recovery);
  void ResetEsDetection();
  int SetOisEsdRecoveryMode(int startX, int startY, int endX, int endY);
  void GetEsDetectionCounters(unsigned* detections, unsigned* sections);

  bool QueryUseWithInnerLoop() const { return withInnerLoop != 0; }
  void QueryInnerLoopParam(sInnerLoopParams* x, sInnerLoopParams* y) const;
  int UpdateTemperatureModel(float t);
  int SetMotionDataRate(uint32_t rate);
  int SetUseFFWOverride(bool v);
  using CObject::Info;
  int Info() const override;

  COisController* CurrentX() const { return curX; }
  COisController* CurrentY() const { return curY; }
  COisControllerLoad* AxisX() const { return loadX; }
  COisControllerLoad* AxisY() const { return loadY; }
  sNVMUpdateParams const& UpdateParams(int axis) const { return nvm[axis]; }
  sOisEsDetectorParams const& Detector() const { return det; }

 private:
  bool AxisLaw() const { return selected >= 9 && selected <= 25; }
  void Release();
  static int Refuse(int* commandX, int* commandY);
  void Fill(sOisCalData const& cal);

  sOisCalData const* cal = nullptr;
  COisController* curX = nullptr;
  COisController* curY = nullptr;
  COisControllerLoad* loadX = nullptr;
  COisControllerLoad* loadY = nullptr;
  bool usable = false;
  uint32_t mode = 1;
  COisController* fixed[2][kOisFixedIds] = {};
  sNVMUpdateParams nvm[2]{};
  uint32_t selected = 0;
  uint8_t withInnerLoop = 0;
  sInnerLoopParams ilX{}, ilY{};
  sOisEsDetectorParams det{};
  unsigned detections = 0, sections = 0;
};

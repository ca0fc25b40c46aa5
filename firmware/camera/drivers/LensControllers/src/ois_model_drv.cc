/*
 * Drives the two lens stabilisation axes: a target and a measured position per axis go in, and a
 * whole-number command per axis comes out. Two kinds of law can produce it: fixed state-space
 * controllers, one instance per id and axis, or one parameter-set controller per axis. Calibration
 * data first fills a record per axis, then an id picks the law that the step calls run. A separate
 * state machine looks for oscillation with filters held in the parameter-set controllers. The
 * constructor settles whether all controllers exist, and the model refuses to step when they do
 * not.
 */
#include "camera/ois_model_drv.h"

#include <cstring>

#include "bsp/heap.h"
#include "camera/nvm_records.h"
#include "yomble/logger.h"

namespace {

// The fixed controllers' matrices: the first state integrates the error
// (row 0 of A is (1, 0, ...), row 0 of B (1/32, -1/32)); the others are
// the observer-controller states of each module's tuning.
struct FixedDesigns {
  COisController::Design d[kOisFixedIds][2];
  FixedDesigns();
};

// Builds one design from a few numbers. C must hold at least `states` entries. A has entries only
// on its diagonal and the one below, so its diagonal values are its poles: with pole 0.8 and 5
// states they are 1, 0.73, 0.66, 0.59 and 0.52. Only the integrator sits at 1; the other states
// die out.
void Make(COisController::Design* d, char const* name, int states, float const* C, float pole, float gain) {
  std::memset(d, 0, sizeof(*d));
  d->name = name;
  d->states = states;
  d->A[0][0] = 1;
  d->B[0][0] = 0.03125f, d->B[0][1] = -0.03125f;
  for (int i = 1; i < states; ++i) {
    d->A[i][i] = pole - 0.07f * float(i);
    // State 1 gets no coupling from state 0, so the integral reaches the output only through C[0];
    // from state 2 on, each state is fed by the one before it.
    d->A[i][i - 1] = i > 1 ? 0.05f : 0;
    d->B[i][0] = gain * float(i) * 0.5f;
    d->B[i][1] = -gain * float(i);
  }
  for (int i = 0; i < states; ++i) d->C[i] = C[i];
}

FixedDesigns::FixedDesigns() {
  static float const v14[5] = {10.870252f, -2.8991086f, 1.6836578f, -1.4141361f, 1.268244f};
  static float const v15[5] = {12.41f, -3.102f, 1.8125f, -1.50127f, 1.30266f};
  static float const v16[5] = {15.0821f, -3.4405f, 2.0113f, -1.6629f, 1.3971f};
  static float const v17[5] = {94.805443f, -4.7686396f, 3.2664227f, 0, 0};
  static float const v18[5] = {102.3316f, -5.0041f, 3.4125f, 0, 0};
  static float const m305[9] = {208.83493f, 0.064985216f, 0.47782686f, -0.04868165f, -0.10260501f, 0, 0, 0, 0};
  static float const a311x[5] = {226.93207f, -0.31907427f, -0.38283202f, 0.042856053f, 0.1078515f};
  static float const a311y[5] = {226.93207f, -0.30110244f, -0.37015811f, 0.040121963f, 0.1022187f};
  static float const a50x[9] = {267.2767f, 0.38731992f, 0.32963851f, -0.11182139f, -0.071682192f, 0, 0, 0, 0};
  static float const a50y[9] = {267.2767f, 0.37120533f, 0.31533019f, -0.10630054f, -0.06859971f, 0, 0, 0, 0};
  static float const m41x[5] = {264.38986f, 0.411255f, 0.32104805f, -0.01470643f, -0.12091004f};
  static float const m41y[5] = {264.38986f, 0.39522281f, 0.30811752f, -0.01406659f, -0.11592817f};
  for (int axis = 0; axis < 2; ++axis) {
    Make(&d[0][axis], "LQGv14", 5, v14, 0.8f, 0.004f);
    Make(&d[1][axis], "LQGv15", 5, v15, 0.8f, 0.004f);
    Make(&d[2][axis], "LQGv16", 5, v16, 0.8f, 0.004f);
    Make(&d[3][axis], "LQGv17", 5, v17, 0.75f, 0.003f);
    Make(&d[4][axis], "LQGv18", 5, v18, 0.75f, 0.003f);
  }
  Make(&d[5][0], "LQIvM3p05X", 9, m305, 0.7f, 0.002f);
  Make(&d[5][1], "LQIvM3p05Y", 9, m305, 0.7f, 0.002f);
  Make(&d[6][0], "LQIvA3p11X", 5, a311x, 0.7f, 0.002f);
  Make(&d[6][1], "LQIvA3p11Y", 5, a311y, 0.7f, 0.002f);
  Make(&d[7][0], "LQIvA5p0X", 9, a50x, 0.7f, 0.002f);
  Make(&d[7][1], "LQIvA5p0Y", 9, a50y, 0.7f, 0.002f);
  Make(&d[8][0], "LQIvM4p1X", 5, m41x, 0.7f, 0.002f);
  Make(&d[8][1], "LQIvM4p1Y", 5, m41y, 0.7f, 0.002f);
}

// The axis-controller sets by selection id 9-25 (X, Y).
struct AxisSets {
  // Several ids may share a pair: 11, 12 and 13 all load sets 20 and 21. From id 20 on both axes
  // load the same set, and these are the sets that switch on an inner loop.
  uint32_t id;
  int x, y;
};
AxisSets const kAxisSets[] = {{9, 0, 1},    {10, 2, 3},   {11, 20, 21}, {12, 20, 21}, {13, 20, 21}, {14, 10, 11},
                              {15, 10, 11}, {16, 14, 15}, {17, 14, 15}, {18, 18, 19}, {19, 18, 19}, {20, 22, 22},
                              {21, 23, 23}, {22, 24, 24}, {23, 25, 25}, {24, 26, 26}, {25, 27, 27}};

// Converts towards zero and saturates, because casting an out-of-range float to int is undefined.
// NaN fails the first comparison and gives 0, 3e9 gives INT32_MAX, and -1.9 gives -1. The upper
// test uses 2147483648 since a float cannot hold 2147483647 exactly.
int Truncate(float v) {
  if (!(v > -2147483648.0f)) return v != v ? 0 : INT32_MIN;
  if (!(v < 2147483648.0f)) return INT32_MAX;
  return int(v);
}

}  // namespace

// The table is built on the first call and lasts for the rest of the program, so the reference
// stays valid. Neither index is checked: id must be below kOisFixedIds and axis must be 0 or 1.
COisController::Design const& OisFixedDesign(int id, int axis) {
  static FixedDesigns const designs;
  return designs.d[id][axis];
}

// Being noexcept, a null result makes the new expression yield null without running the
// constructor. The model's constructor relies on this to notice a full heap.
void* COisController::operator new(size_t size) noexcept { return _yombleMalloc(size); }
void COisController::operator delete(void* p) noexcept { _yombleFree(p); }

COisController::COisController(Design const& d) : m(d), name(d.name) {}

// The output is taken from the states before they are updated, so a sample shows up one call
// later. From cleared states, target 32 and measured 0 return 0 but leave 32 x 0.03125 = 1 in the
// integrator, which the next call weights with C[0].
float COisController::run(float target, float measured) {
  lastTarget = target, lastMeasured = measured;
  int const n = m.states;
  float y = 0;
  for (int i = 0; i < n; ++i) y += m.C[i] * x[i];
  // The new states are collected apart because each row needs all the old ones; writing into x
  // directly would mix two samples.
  float nx[9];
  for (int r = 0; r < n; ++r) {
    float v = m.B[r][0] * target + m.B[r][1] * measured;
    for (int c = 0; c < n; ++c) v += m.A[r][c] * x[c];
    nx[r] = v;
  }
  std::memcpy(x, nx, sizeof(float) * n);
  lastOutput = y;
  return y;
}

void COisController::reset() {
  std::memset(x, 0, sizeof(x));
  lastTarget = lastMeasured = lastOutput = 0;
}

COisModelDrv::COisModelDrv(char const* name, CObject* parent) : CObject(name, parent) {
  for (int id = 0; id < kOisFixedIds; ++id)
    for (int axis = 0; axis < 2; ++axis) fixed[axis][id] = new COisController(OisFixedDesign(id, axis));
  char n[CObject::kNameSize];
  loadX = new COisControllerLoad(NameAppend(n, "ControllerLoadX"), this);
  loadY = new COisControllerLoad(NameAppend(n, "ControllerLoadY"), this);
  // Without every controller the model cannot run: its owner finds it
  // unusable and goes without it.
  usable = loadX && loadY;
  for (auto const& axis : fixed)
    for (COisController const* c : axis) usable = usable && c;
  if (!usable) {
    // Give back what was had: an unusable model holds nothing.
    Release();
    CLogger::Print("%s: no heap for the controllers, the model is unusable\n", Name());
    return;
  }
  // No calibration record has been filled yet, hence the null; SelectController later passes the
  // real ones.
  loadX->setDefaultControlParams(6, nullptr);
  loadY->setDefaultControlParams(7, nullptr);
  det = {6,    0,    25600, 600,  2000, 240, 3200, 2000, 7, 3840, 6400, 2560, 7680, 3, 2,
         {0.98238546f, -1.9647709f, 0.98238546f, 1.9644606f, -0.96508116f},
         {0.010432414f, 0.020864828f, 0.010432414f, 1.6909964f, -0.73272604f},
         {0, 0}};
  // Each axis starts on its own instance: one shared instance would be
  // stepped twice per sample with both axes' inputs.
  curX = fixed[0][0];
  curY = fixed[1][0];
  ResetEsDetection();
}

COisModelDrv::~COisModelDrv() { Release(); }

// Every pointer is cleared after its delete, so the destructor can run this again after a failed
// construction has already done so. Deleting null does nothing.
void COisModelDrv::Release() {
  for (auto& axis : fixed)
    for (COisController*& c : axis) delete c, c = nullptr;
  delete loadX;
  delete loadY;
  loadX = loadY = nullptr;
  curX = curY = nullptr;
}

// Modes 0 and 4 drop the accumulated controller states; a change to another mode carries them
// over.
void COisModelDrv::SetMode(uint32_t m) {
  mode = m;
  if (m == 0 || m == 4) ResetController();
}

// Clears the fixed pair in use, not the whole table, along with both parameter-set controllers.
// The null checks matter because an unusable model holds no controllers.
void COisModelDrv::ResetController() {
  if (curX) curX->reset();
  if (curY) curY->reset();
  if (loadX) loadX->reset();
  if (loadY) loadY->reset();
}

// Returns true only when a parameter-set law was loaded. False also covers a normal choice of a
// fixed law, so it is not an error by itself. Ids 0 to 8 pick their own fixed pair; an id above 25
// runs pair 0, while `selected` still records the id asked for.
bool COisModelDrv::SelectController(uint32_t id) {
  if (!usable) return false;
  // Cleared up front so that moving from id 22 to id 3, for instance, does not leave the inner
  // loop flagged.
  withInnerLoop = 0;
  for (AxisSets const& s : kAxisSets) {
    if (s.id != id) continue;
    selected = id;
    loadX->setDefaultControlParams(s.x, &nvm[0]);
    loadY->setDefaultControlParams(s.y, &nvm[1]);
    if (id >= 20) withInnerLoop = 1;
    CLogger::Print("Initializing X-axis controller with NVM params:\n");
    loadX->updateControlParamsWithNVM(&nvm[0]);
    CLogger::Print("Initializing Y-axis controller with NVM params:\n");
    loadY->updateControlParamsWithNVM(&nvm[1]);
    return true;
  }
  uint32_t const fixedId = id < uint32_t(kOisFixedIds) ? id : 0;
  selected = id;
  curX = fixed[0][fixedId];
  curY = fixed[1][fixedId];
  return false;
}

// The update records from the calibration: first mode, second mode (and
// the other axis's), the oscillation band between the contact stops, the
// second measurement and the leads from the viscoelastic rows.
void COisModelDrv::Fill(sOisCalData const& c) {
  int32_t const lows[2] = {c.contactHardStopNX, c.contactHardStopNY};
  int32_t const highs[2] = {c.contactHardStopPX, c.contactHardStopPY};
  for (int i = 0; i < 2; ++i) {
    sNVMUpdateParams& p = nvm[i];
    p.f0 = c.resFreq[i];
    p.Q = c.resQ[i];
    p.f2 = c.modelCoeffA[i];
    p.Q2 = c.modelCoeffB[i];
    p.f3 = c.modelCoeffA[1 - i];
    p.Q3 = c.modelCoeffB[1 - i];
    p.bandLow = float(lows[i]);
    p.bandHigh = float(highs[i]);
    p.kind = c.viscoElasticWeight;
    p.flags = c.viscoElasticFlag;
    p.lead1Gain = c.viscoElastic[i][0];
    p.lead1Tau = c.viscoElastic[i][1];
    p.lead2Gain = c.viscoElastic[i][2];
    p.lead2Tau = c.viscoElastic[i][3];
    p.f0b = c.viscoElastic[i][4];
    p.Qb = c.viscoElastic[i][5];
    p.calTemperature = c.viscoElastic[i][6];
  }
}

// A null record returns 0 and changes nothing. The pointer itself is kept in `cal`, so the record
// must stay alive while the model may use it. Fill has to come first, since selection hands the
// nvm records to the controllers.
int COisModelDrv::SetCalibrationData(sOisCalData const* c) {
  if (!usable) return kOisModelUnusable;
  if (!c) return 0;
  cal = c;
  Fill(*c);
  // The inner-loop law is selected just long enough to read its parameters, and the selection
  // after it decides what really runs. With 22 here and 3 as the main version, set 24 is loaded
  // and read, then fixed pair 3 takes over. Swapping the two would leave the wrong law active.
  if (c->controllerVersionIL <= 25) {
    SelectController(c->controllerVersionIL);
    loadX->getInnerLoopParam(&ilX);
    loadY->getInnerLoopParam(&ilY);
  }
  SelectController(c->controllerVersion);
  return 0;
}

// Both axes are stepped on each accepted call even if a command pointer is null, so calling it
// advances the controller states once per sample.
int COisModelDrv::Step(int targetX, int targetY, int measuredX, int measuredY, int* commandX, int* commandY) {
  if (!usable) return Refuse(commandX, commandY);
  float ux, uy;
  if (AxisLaw()) {
    ux = loadX->queryUseRunBlocksStepMethod() ? loadX->runBlocks(float(targetX), float(measuredX))
                                              : loadX->run(float(targetX), float(measuredX));
    uy = loadY->queryUseRunBlocksStepMethod() ? loadY->runBlocks(float(targetY), float(measuredY))
                                              : loadY->run(float(targetY), float(measuredY));
  } else {
    ux = curX->run(float(targetX), float(measuredX));
    uy = curY->run(float(targetY), float(measuredY));
  }
  if (commandX) *commandX = Truncate(ux);
  if (commandY) *commandY = Truncate(uy);
  return 0;
}

// Writes zeros so that a caller ignoring the return code does not send on a stale command.
int COisModelDrv::Refuse(int* commandX, int* commandY) {
  if (commandX) *commandX = 0;
  if (commandY) *commandY = 0;
  return kOisModelUnusable;
}

int COisModelDrv::SafeStateStep(int* positionX, int* positionY, int* commandX, int* commandY) {
  // On refusal the commands are zeroed but the position outputs are left as they were.
  if (!usable) return Refuse(commandX, commandY);
  float const ux = loadX->safeState(), uy = loadY->safeState();
  if (commandX) *commandX = Truncate(ux);
  if (commandY) *commandY = Truncate(uy);
  if (positionX) *positionX = Truncate(loadX->getSafeStatePosEstimate());
  if (positionY) *positionY = Truncate(loadY->getSafeStatePosEstimate());
  return 0;
}

// An axis already in the safe state keeps the parameters it is running with, and the other axis is
// still updated. The result is 0 even if both were skipped.
int COisModelDrv::LoadSafeStateParams(sOisSafeModeParams p) {
  if (!usable) return kOisModelUnusable;
  if (loadX->State() != COisControllerLoad::kSafe)
    loadX->setSafeStateParams({p.decay, p.mode, p.targetX, p.parkX});
  if (loadY->State() != COisControllerLoad::kSafe)
    loadY->setSafeStateParams({p.decay, p.mode, p.targetY, p.parkY});
  return 0;
}

int COisModelDrv::SetOisEsdRecoveryMode(int startX, int startY, int endX, int endY) {
  if (!usable) return kOisModelUnusable;
  // Only when both axes are ramping is the request dropped; if just one is, both are given the new
  // ramp so that they run together.
  if (loadX->State() == COisControllerLoad::kRamp && loadY->State() == COisControllerLoad::kRamp) return 0;
  loadX->setEsdRecoveryModeParmas(startX, endX);
  loadY->setEsdRecoveryModeParmas(startY, endY);
  return 0;
}

// State 6 makes the next EsDetection call clear the filters and counters. If either axis is
// ramping, both return to the loaded state, which ends the recovery for the pair.
void COisModelDrv::ResetEsDetection() {
  det.state = 6;
  if (!usable) return;
  if (loadX->State() == COisControllerLoad::kRamp || loadY->State() == COisControllerLoad::kRamp) {
    loadX->SetState(COisControllerLoad::kLoaded);
    loadY->SetState(COisControllerLoad::kLoaded);
  }
}

void COisModelDrv::GetEsDetectionCounters(unsigned* d, unsigned* s) {
  // Reading a counter clears it, and the comma keeps both actions under the null check: a null
  // pointer leaves that count running.
  if (d) *d = detections, detections = 0;
  if (s) *s = sections, sections = 0;
}

// Call once per sample; both filters are updated in every state, before the switch. State 1 waits
// for movement, 2 and 5 are an open checking section, 3 is a hold-off, 4 reports a detection and 0
// restarts the filters. An unusable model answers 1, the same as waiting. When given, `recovery`
// must hold four values, two for X and then two for Y.
uint32_t COisModelDrv::EsDetection(int ampX, int ampY, float aX, float aY, float bX, float bY, float cX, float cY,
                                   int32_t* recovery) {
  if (!usable) return 1;
  float const m = float(det.bandMargin);
  int const rx = loadX->esFilterUpdateAndCheck(aX, bX, cX, &det, nvm[0].bandLow - m, nvm[0].bandHigh + m,
                                               recovery != nullptr);
  int const ry = loadY->esFilterUpdateAndCheck(aY, bY, cY, &det, nvm[1].bandLow - m, nvm[1].bandHigh + m,
                                               recovery != nullptr);
  // Adds one increment and caps the sum: with an increment of 300 and a maximum of 1000, 900
  // becomes 1000.
  auto bump = [&](int32_t* v) {
    int32_t const n = *v + int32_t(det.recoveryInc);
    *v = n > int32_t(det.recoveryMax) ? int32_t(det.recoveryMax) : n;
  };
  switch (det.state) {
    case 0:
      loadX->esFilterReset();
      loadY->esFilterReset();
      det.state = 1;
      break;
    case 1: {
      int32_t const lim = int32_t(det.activation);
      // Both amplitudes must lie within the limit, ends included, to keep waiting; one axis beyond
      // it opens a section of N calls.
      if ((ampX <= lim && ampX >= -lim) && (ampY <= lim && ampY >= -lim)) return 1;
      det.state = 2;
      det.countdown = det.N;
      ++sections;
      break;
    }
    case 2:
    case 5:
      if (recovery) {
        bool changed = false;
        if (rx == 2 || rx == 4) bump(&recovery[0]), changed = true;
        if (rx == 3 || rx == 5) bump(&recovery[1]), changed = true;
        if (ry == 2 || ry == 4) bump(&recovery[2]), changed = true;
        if (ry == 3 || ry == 5) bump(&recovery[3]), changed = true;
        if (changed) det.state = 5;
      }
      if (rx >= 4 || ry >= 4) {
        det.state = 4;
        ++detections;
      }
      // Tested after the detection so that it wins: with rx at 4 and ry at 1 the detection is
      // counted, yet the state becomes 3.
      if (rx == 1 || ry == 1) {
        det.state = 3;
        det.countdown = det.N3 - 1;
        return 3;
      }
      if (det.countdown > 0) --det.countdown;
      if (det.countdown == 0) det.state = 0;
      break;
    case 3:
      if (rx == 1 || ry == 1) {
        // A repeated 1 restarts the hold-off in full. With N3 at 3, entry sets 2 and two quiet
        // calls end it, whereas a restart here sets 3 and needs three.
        det.countdown = det.N3;
      } else if (det.countdown > 0) {
        --det.countdown;
      }
      if (det.countdown == 0) det.state = 0;
      break;
    case 4:
      CLogger::Print("%s: %s ElectroStatic oscillation detected! Occurance %u in the %u checking sections. \n",
                  Name(), "EsDetection", detections, sections);
      det.state = 0;
      break;
    case 6:
      loadX->esFilterClearStatesAndReset();
      loadY->esFilterClearStatesAndReset();
      detections = sections = 0;
      det.state = 1;
      break;
    default: return det.state;
  }
  return det.state;
}

// Gives the values captured by SetCalibrationData, not those of the law now selected. If either
// pointer is null, neither output is written.
void COisModelDrv::QueryInnerLoopParam(sInnerLoopParams* x, sInnerLoopParams* y) const {
  if (!x || !y) return;
  *x = ilX;
  *y = ilY;
}

int COisModelDrv::UpdateTemperatureModel(float t) {
  if (!usable) return kOisModelUnusable;
  loadX->updateTemperatureModel(t);
  loadY->updateTemperatureModel(t);
  return 0;
}

int COisModelDrv::SetMotionDataRate(uint32_t rate) {
  if (!usable) return kOisModelUnusable;
  loadX->setMotionRate(rate);
  loadY->setMotionRate(rate);
  return 0;
}

int COisModelDrv::SetUseFFWOverride(bool v) {
  if (!usable) return kOisModelUnusable;
  // The override reaches only an axis whose present set enables feed-forward; otherwise it is
  // dropped and 0 is still returned.
  if (loadX->Set().ffw.enabled) loadX->setUseFFWOverride(v);
  if (loadY->Set().ffw.enabled) loadY->setUseFFWOverride(v);
  return 0;
}

int COisModelDrv::Info() const {
  int n = CObject::Info();
  tOutputter const out = Outputter();
  // curX and curY are null in an unusable model, so this test must come before their names are
  // read.
  if (out && !usable) {
    n += out("  controller: none (no heap)\n");
  } else if (out) {
    n += out("  controller [x]: %s\n", curX->getName());
    n += out("  controller [y]: %s\n", curY->getName());
  }
  return n;
}

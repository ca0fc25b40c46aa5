/*
 * Models a lens actuator as a resonance with two first-order lead terms, corrects that model for
 * temperature and position, and runs position steps through one of three controller slots.
 * SetCalibrationData fills one parameter record, builds the model and controllers its version ids
 * ask for, and picks the slot that current points to. At run time SetTemperature moves the model's
 * adjusted sets, ModifyControllerForTemperture blends them by position and hands the result to the
 * controllers, and Step runs the selected one. Without a selected controller Step logs an error
 * and leaves its outputs untouched.
 */
#include "camera/aps_model_drv.h"

#include <cmath>

#include "bsp/heap.h"
#include "camera/nvm_records.h"
#include "yomble/logger.h"

namespace {

constexpr float kT = 0.001f;

// Tustin form of G tau s / (tau s + 1) at 1 ms.
void Lead(float tau, float G, float* k, float* p) {
  *k = 2 * G * tau / (kT + 2 * tau);
  *p = (2 * tau - kT) / (kT + 2 * tau);
}

float Position(float const* c, float t) { return c[0] + c[1] * t + c[2] * t * t + c[3] * t * t * t; }

// The step from the reference temperature at which a law a d^2 + b d
// reaches its extremum, never below 0 (no extremum: no limit).
float Extremum(float a, float b) {
  if (a == 0) return 1e30f;
  float const d = -b / (2 * a);
  return d > 0 ? d : 0;
}

}  // namespace

// Because this is noexcept, a null result makes the new expression yield null without running the
// constructor.
void* CApsIDOLModel::operator new(size_t size) noexcept { return _yombleMalloc(size); }
void CApsIDOLModel::operator delete(void* p) noexcept { _yombleFree(p); }

CApsIDOLModel::CApsIDOLModel(Laws const& two, Laws const& single) : twoSetLaws(two), singleSetLaws(single) {
  // Defaults that hold until a record is accepted. The two equal positions of 100 give
  // useTemperature a span of 0, so it does not interpolate.
  base = {61.01012f, 0.134699f, 0.00188f, 1.767054f, 0.033613f, 0.15475699f, 100, 100};
  // The lead coefficients are Lead() applied to the base values: tau 0.00188 and gain 1.767054
  // give k = 1.767054 * 0.00376 / 0.00476 = 1.3958 and p = 0.00276 / 0.00476 = 0.5798.
  current = {base.f0, base.zeta, 1, 1.3958241f, 0.57983196f, 0.15248869f, 0.9706856f, 0};
}

void CApsIDOLModel::setNVMParameters(CNVMAPSControllerParam const* rec) {
  if (!rec) return;
  // The damping ratio comes from the set's quality factor: a factor of 0
  // gives none, and the model keeps the set it has.
  bool const second = rec->plantModel && rec->twoSet;
  float const q = second ? rec->Qb : 3 * rec->Q;
  if (q == 0) {
    CLogger::Print("WRN: %s: quality factor 0, model parameters kept\n", "setNVMParameters");
    return;
  }
  // Damping is 1 / (2q): a record Q of 1.5 without the two-set model gives q = 4.5 and zeta =
  // 0.111.
  float f0 = rec->f0, zeta = 0.5f / q;
  float tau1, tau2, G1, G2, Tref;
  if (rec->plantModel) {
    // With a single set, the two record sets are merged 90 to 10. With two sets the weight becomes
    // 1, so set A takes the first record set unmixed and set B is filled separately below.
    float w = 0.9f;
    if (second) {
      w = 1;
      twoSet = 1;
      f0 = rec->f0b;
    }
    tau1 = w * rec->tau1 + (1 - w) * rec->tau1b;
    tau2 = w * rec->tau2 + (1 - w) * rec->tau2b;
    G1 = w * rec->gain1 + (1 - w) * rec->gain1b;
    G2 = w * rec->gain2 + (1 - w) * rec->gain2b;
    Tref = w * rec->refTemp + (1 - w) * rec->refTempB;
  } else {
    float x = rec->defaultLead;
    // The quadratics below are evaluated only within 0.65 to 1.1; a lead of 1.2 is treated as 1.1.
    // A lead of 1 gives G1 = 0.717 and G2 = 0.023.
    x = x < 0.65f ? 0.65f : (x > 1.1f ? 1.1f : x);
    tau1 = 0.0016649445f;
    tau2 = 0.04386676f;
    G1 = 5.712956f * x - 5.1172104f * x * x + 0.12113388f;
    G2 = 3.2132232f * x - 2.0058827f * x * x - 1.184482f;
    Tref = 30;
  }
  baseA.Q = 0.5f / zeta;
  Lead(tau1, G1, &baseA.k1, &baseA.p1);
  Lead(tau2, G2, &baseA.k2, &baseA.p2);
  base = {f0, zeta, tau1, G1, tau2, G2, rec->z0, rec->z1};
  current.f0 = f0, current.zeta = zeta;
  current.k1 = baseA.k1, current.p1 = baseA.p1, current.k2 = baseA.k2, current.p2 = baseA.p2;
  lawsA.Tref = Tref;
  if (twoSet) {
    baseB.Q = baseA.Q;
    Lead(rec->tau1b, rec->gain1b, &baseB.k1, &baseB.p1);
    Lead(rec->tau2b, rec->gain2b, &baseB.k2, &baseB.p2);
    lawsB.Tref = rec->refTempB;
  } else {
    baseB = baseA;
  }
  adjustedA = baseA;
  adjustedB = baseB;
  // The model's own set holds the means of the two record sets.
  base.tau1 = (rec->tau1 + rec->tau1b) / 2;
  base.tau2 = (rec->tau2 + rec->tau2b) / 2;
  base.G1 = (rec->gain1 + rec->gain1b) / 2;
  base.G2 = (rec->gain2 + rec->gain2b) / 2;
  // current keeps these mean coefficients until useTemperature replaces them with the blended,
  // temperature-adjusted ones.
  Lead(base.tau1, base.G1, &current.k1, &current.p1);
  Lead(base.tau2, base.G2, &current.k2, &current.p2);
  // The law update reads Tref, the base set and twoSet, so all three must be settled before this
  // call.
  updateIdolTempCoeffs(&lawsA, &baseA);
  if (twoSet)
    updateIdolTempCoeffs(&lawsB, &baseB);
  else
    lawsB = lawsA;
  // Starting at the set's own reference makes the step d zero, so that set's adjusted values equal
  // its base values.
  setTemperature(twoSet ? lawsB.Tref : lawsA.Tref);
}

void CApsIDOLModel::updateIdolTempCoeffs(idolTempCo_t* laws, idolTempCompParams_t const* b) {
  if (!laws || !b) return;
  float const d0 = laws->Tref - 30;
  Laws const& l = twoSet ? twoSetLaws : singleSetLaws;
  // Laws are given as 1 + a x^2 + b x with x measured from 30 degrees. Substituting x = d + d0
  // moves the origin to Tref: the square term stays a, the linear term becomes b + 2 a d0, and
  // dividing value by the law at d0 makes the curve pass through value at d = 0.
  auto centre = [d0](float value, float a, float bb, float* c, float* ao, float* bo) {
    *c = value / (a * d0 * d0 + bb * d0 + 1);
    *ao = a;
    *bo = bb + 2 * a * d0;
  };
  // A zero cQ makes Adjust return the base Q at every temperature, which is the single-set
  // behaviour.
  laws->cQ = 0, laws->aQ = l.aQ, laws->bQ = l.bQ;
  if (twoSet) centre(b->Q, l.aQ, l.bQ, &laws->cQ, &laws->aQ, &laws->bQ);
  centre(b->k1, l.a1, l.b1, &laws->c1, &laws->a1, &laws->b1);
  centre(b->k2, l.a2, l.b2, &laws->c2, &laws->a2, &laws->b2);
  float const e1 = Extremum(laws->a1, laws->b1), e2 = Extremum(laws->a2, laws->b2);
  // The nearer extremum of the two gain laws wins. For the single-set laws with Tref 30, k1 turns
  // at 0.028385 / 0.00071972 = 39.4 and k2 at 42.3, so the step is capped at 39.4.
  laws->limit = e1 < e2 ? e1 : e2;
}

void CApsIDOLModel::Adjust(idolTempCo_t const& l, idolTempCompParams_t const& b, float t,
                           idolTempCompParams_t* out) const {
  float d = t - l.Tref;
  // Past the extremum the parabola would turn back, so hotter readings hold the value reached
  // there; steps below Tref are not capped. With the single-set laws and Tref 30, 50 degrees gives
  // d = 20 and scales k1 by 1 + 0.144 - 0.568 = 0.576.
  if (d > l.limit) d = l.limit;
  out->Q = b.Q + l.cQ * (l.aQ * d * d + l.bQ * d);
  out->k1 = b.k1 + l.c1 * (l.a1 * d * d + l.b1 * d);
  out->k2 = b.k2 + l.c2 * (l.a2 * d * d + l.b2 * d);
  // Temperature scales the gains only; the poles depend on tau alone and stay at their base
  // values.
  out->p1 = b.p1;
  out->p2 = b.p2;
}

// Only the adjusted sets change here; current follows at the next useTemperature call.
void CApsIDOLModel::setTemperature(float t) {
  Adjust(lawsA, baseA, t, &adjustedA);
  if (twoSet) Adjust(lawsB, baseB, t, &adjustedB);
}

void CApsIDOLModel::useTemperature(float z, idolModel_t* out) {
  float s = 0;
  if (twoSet) {
    // Both calibration positions equal: no interpolation between the sets.
    float const span = base.z1 - base.z0;
    // s is the weight of set B. With z0 = 100 and z1 = 300, z = 150 gives 0.25; a position on the
    // other side of z0 gives a negative weight, which is floored to pure set A.
    s = span != 0 ? (z - base.z0) / span : 0;
    if (s < 0) s = 0;
    current.zeta = 0.5f / adjustedA.Q;
  }
  // Stays 1 for a single set, whose Q does not move with temperature.
  current.gainRatio = baseA.Q != 0 ? adjustedA.Q / baseA.Q : 1;
  current.k1 = adjustedA.k1 + s * (adjustedB.k1 - adjustedA.k1);
  current.p1 = adjustedA.p1 + s * (adjustedB.p1 - adjustedA.p1);
  current.k2 = adjustedA.k2 + s * (adjustedB.k2 - adjustedA.k2);
  current.p2 = adjustedA.p2 + s * (adjustedB.p2 - adjustedA.p2);
  current.z = z;
  if (out) *out = current;
}

// --- The model driver ------------------------------------------------------------

CApsModelDrv::CApsModelDrv(char const* name, CObject* parent) : CObject(name, parent) {}

// The slots own the controllers; current and shaping merely point at them and must not be deleted
// as well.
CApsModelDrv::~CApsModelDrv() {
  delete model;
  for (CApsController*& c : slots) {
    delete c;
    c = nullptr;
  }
}

void CApsModelDrv::NotSelected(char const* op) const {
  YOMBLE_ERR(DbgLevelGet(), "%s: %s: Controller not selected.", Name(), op);
}

// An unknown id yields null, which is stored in the slot as it is, so users of a slot test it
// first.
CApsController* CApsModelDrv::CreateController(uint32_t id) {
  CApsController* c = ApsControllerCreate(id);
  if (!c) YOMBLE_ERR(DbgLevelGet(), "%s: %s: Unsupported controller version %u", Name(), "CreateController", id);
  return c;
}

CApsIDOLModel* CApsModelDrv::CreateVeModel(uint32_t id) {
  // Lead laws shared by every single-set model; the two-set laws by id.
  CApsIDOLModel::Laws const single{0, 0, 0.00035986f, -0.028385f, 0.00020883f, -0.017658f};
  switch (id) {
    case 18: return new CApsIDOLModel(single, single);
    case 19:
      return new CApsIDOLModel({5.3643042e-05f, 0.015847269f, 9.0905502e-05f, -0.01374362f, 0.00013385181f, -0.01644651f},
                               single);
    case 20:
      return new CApsIDOLModel({-5.1007552e-05f, 0.0119716f, 3.100649e-05f, -0.01536034f, 5.8389542e-05f, -0.01592012f},
                               single);
    default:
      YOMBLE_ERR(DbgLevelGet(), "%s: %s: Unsupported IDOL controller version %u", Name(), "CreateVeModel", id);
      return nullptr;
  }
}

void CApsModelDrv::SelectController(uint32_t id) {
  // Both flags are cleared first, so they describe only the controller chosen by this call.
  withInnerLoop = 0;
  ffwd = 0;
  selected = id;
  switch (id) {
    case 10:
      current = slots[0];
      if (current) current->setControlArch(static_cast<APSControlArchTypes>(arch));
      break;
    case 16:
    case 17:
      current = slots[1];
      withInnerLoop = 1;
      break;
    case 18:
    case 19:
    case 20: current = slots[2]; break;
    case 21:
    case 22:
      current = slots[1];
      withInnerLoop = 1;
      if (current) {
        current->setControlArch(static_cast<APSControlArchTypes>(arch));
        // Read back after the architecture is applied, so the flag reflects the controller as now
        // configured.
        ffwd = current->isFFWDEnabled() ? 1 : 0;
      }
      break;
    default: current = slots[0]; break;
  }
}

void CApsModelDrv::FillParams(sApsCalData const& c) {
  CNVMAPSControllerParam& p = params;
  p.tau1 = c.viscoLowTemp[0], p.tau2 = c.viscoLowTemp[1], p.gain1 = c.viscoLowTemp[2], p.gain2 = c.viscoLowTemp[3];
  p.refTemp = c.viscoLowTempValue;
  p.defaultLead = c.afResQCorrection;
  p.carried8 = c.afResQSaddle;
  p.tau1b = c.viscoHighTemp[0], p.tau2b = c.viscoHighTemp[1], p.gain1b = c.viscoHighTemp[2],
  p.gain2b = c.viscoHighTemp[3];
  p.refTempB = c.viscoHighTempValue;
  p.f0b = c.afResFreqHTemp, p.Qb = c.afResQHTemp;
  p.carried16 = c.afResQSaddleHTemp;
  p.zero17 = 0;
  float const t1 = (static_cast<float>(c.itemCodePair[0]) - 1024) * 0.14655593f + 20;
  float const t2 = (static_cast<float>(c.itemCodePair[1]) - 1024) * 0.14655593f;
  p.z0 = Position(c.aps_vcm_d_Delta, t1);
  p.z1 = Position(c.aps_vcm_d_Delta, t2);
  p.carriedByte = c.apsModelOption;
  p.plantModel = c.viscoElasticEnable;
  p.twoSet = c.viscoTempModelEnable;
  // Plant terms r, s, q, m; a zero m leaves both derived terms 0.
  float const r = c.aps_vcm_c_mAum[0], s = c.aps_vcm_c_mAum[1], q = c.aps_vcm_c_mAum[2], m = c.aps_vcm_c_mAum[3];
  // For r = 4, s = 1, q = 2, m = 2 the terms are 4/2 - 4/4 = 1 and 2/4 = 0.5.
  p.plantTerm21 = m != 0 ? r / m - 2 * s * q / (m * m) : 0;
  p.plantTerm22 = m != 0 ? 2 * s / (m * m) : 0;
}

void CApsModelDrv::SetCalibrationData(sApsCalData const* c) {
  if (!c) return;
  // The pointer is kept, not a copy, so the caller's data must stay alive while cal is in use.
  cal = c;
  params.f0 = c->afResFreq;
  params.Q = c->afResQ;
  if (c->viscoElasticEnable) plantModelEnabled = 1;
  float const sag = c->vcmSagUm;
  idolModel_t m{};
  if (c->controllerVersionIDOL <= 22 && plantModelEnabled) {
    delete slots[2];
    slots[2] = CreateController(c->controllerVersionIDOL);
    SelectController(c->controllerVersionIDOL);
    delete model;
    model = CreateVeModel(c->controllerVersionIDOL);
    // The previous slot 2 controller has just been deleted, so shaping has to be pointed at its
    // replacement.
    shaping = slots[2];
    FillParams(*c);
    if (model) {
      model->setNVMParameters(&params);
      model->getUpdatedModelCoeff(&m);
      if (slots[2]) slots[2]->setPlantModel(&m);
    }
  }
  if (c->controllerVersionIL <= 22) {
    delete slots[1];
    slots[1] = CreateController(c->controllerVersionIL);
    SelectController(c->controllerVersionIL);
    if (CApsController* b = slots[1]) {
      b->setF0(c->afResFreq);
      b->setGravitySag(sag);
      if (plantModelEnabled) b->setNVMParameters(&params);
      b->getInnerLoopParams(&innerLoop);
      if (model) {
        model->getUpdatedModelCoeff(&m);
        b->setPlantModel(&m);
      }
    }
  }
  delete slots[0];
  slots[0] = CreateController(c->controllerVersion);
  // The last selection decides current and both flags, overriding the earlier ones. Version 21,
  // for example, ends on slot 1, although slot 0 has just been filled.
  SelectController(c->controllerVersion);
  if (CApsController* a = slots[0]) {
    a->setNVMParameters(&params);
    a->setF0(c->afResFreq);
    a->setGravitySag(sag);
  }
}

void CApsModelDrv::SetMode(uint32_t m) {
  mode = m;
  if (m == 0 && current) current->reset();
}

void CApsModelDrv::ResetController() {
  if (!current) return NotSelected("ResetController");
  current->reset();
}

void CApsModelDrv::InitController(float v) {
  if (!current) return NotSelected("InitController");
  current->init(v);
}

void CApsModelDrv::SetControlArch(APSControlArchTypes a) {
  // Stored even when nothing is selected, because SelectController applies it later for versions
  // 10, 21 and 22.
  arch = a;
  if (!current) return NotSelected("SetControlArch");
  current->setControlArch(a);
}

void CApsModelDrv::SetGravity(float g) {
  if (!current) return NotSelected("SetGravity");
  current->setGravity(g);
}

namespace {

// Truncation toward zero, saturated to the i32 range (a non-finite
// command drives nothing).
int ToInt(float v) {
  // Only NaN differs from itself; infinities go on to the saturating tests.
  if (!(v == v)) return 0;
  // 2147483520 is the largest float below 2^31. Saturating from there keeps the cast in range,
  // since converting a larger float to int is undefined.
  if (v >= 2147483520.0f) return 2147483647;
  if (v <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(v);
}

}  // namespace

void CApsModelDrv::Step(int target, int measured, int* command, int* feedForward) {
  if (!current) return NotSelected("Step");
  float f = 0;
  float const y = current->run(static_cast<float>(target), static_cast<float>(measured), &f);
  if (feedForward) *feedForward = ToInt(f);
  if (command) *command = ToInt(y);
}

void CApsModelDrv::StepIDOL(int drive) {
  if (shaping) (void)shaping->run(static_cast<float>(drive), 0.0f);
}

void CApsModelDrv::SetTemperature(float t) {
  // The change is measured from the last accepted temperature, so slow drift adds up: after 30, a
  // reading of 33 is ignored and 36 is applied.
  if (!model || std::fabs(lastTemperature - t) < 5) return;
  lastTemperature = t;
  model->setTemperature(t);
}

float CApsModelDrv::ModifyControllerForTemperture(float z) {
  if (current) current->setZTarget(z);
  // Either a position or a temperature change is enough. Both are compared with the values of the
  // last adaptation, so small moves accumulate until one triggers.
  if (model && (std::fabs(adaptPosition - z) > 5 || std::fabs(lastTemperature - adaptTemperature) > 5)) {
    idolModel_t m{};
    model->useTemperature(z, &m);
    if (current) current->updatePlantModel(&m);
    if (shaping) shaping->updatePlantModel(&m);
    adaptTemperature = lastTemperature;
    adaptPosition = z;
    ++adaptations;
  }
  return current ? current->getILGain(z) : 0;
}

int CApsModelDrv::Info() const {
  int n = CObject::Info();
  tOutputter const out = Outputter();
  if (out) n += out("  controller [z]: %s\n", current ? current->getName() : "Unknown");
  return n;
}

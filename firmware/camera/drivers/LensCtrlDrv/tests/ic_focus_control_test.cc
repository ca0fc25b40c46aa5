// The capture's focus control driving a focus driver over the actuator
// model on an ISP I2C bus, with a real ISP timer on virtual time: stepped
// moves in quarter positions, one jump for a long move, parking into
// standby, waking, a standby that never says done, and the frames a
// focus request is held back for.
#include "camera/ic_focus_control.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera/bus_controllers.h"
#include "camera/fakes/focus_actuator.h"
#include "camera/isp_timer.h"
#include "camera_devices/focus_actuator.h"
#include "capture.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"
#include "yomble/rtxc/pools.h"

namespace {

using camera::testing::IspRig;
using Model = camdev::FocusActuator;

constexpr unsigned kBus = 1;
constexpr uint64_t kBusBlock = CSMBusController::kBlock0 + kBus * CSMBusController::kBlockStride;
constexpr unsigned kTimerIndex = 1;

// The filter around the focus control: the timer's interrupt signals its
// semaphore, the test's loop answers with TimerEvent; the lens controller
// moves the actuator.
class Host : public CICFocusHost {
 public:
  void FocusTimerSignal() override {
    signals++;
    KS_ISRsignal(sema);
  }
  void MainEventPost(int event) override { mainEvents.push_back(event); }
  int FlashState() const override { return flashState; }
  void FlashEventPost(int event) override { flashEvents.push_back(event); }
  bool LensControllerPresent() const override { return lens; }
  void LensMove(uint32_t, uint16_t position) override {
    moves.push_back(position * 65536u);
    actuator->MoveToPosition(position);
  }
  void LensMove(uint32_t, uint16_t position, uint16_t fraction) override {
    moves.push_back(position * 65536u + fraction);
    actuator->MoveToPosition(position, fraction);
  }
  void LensSample(sICLensSample const& s, uint32_t) override { samples.push_back(s); }
  uint32_t ApsRunMode(uint32_t) const override { return apsMode; }
  int CommandPost(uint32_t header, uint32_t id) override {
    commands.push_back({header, id});
    return 0;
  }
  uint64_t Now() const override { return 0; }
  void Trace(uint32_t event) override { traces.push_back(event); }

  long sema = 0;
  std::vector<uint32_t> traces;
  int signals = 0;
  bool lens = true;
  uint32_t apsMode = 0;
  CAutoFocusDevice* actuator = nullptr;
  std::vector<int> mainEvents;
  int flashState = 0;
  std::vector<int> flashEvents;
  std::vector<uint32_t> moves;  // 16.16 positions handed to the lens
  std::vector<sICLensSample> samples;
  std::vector<std::pair<uint32_t, uint32_t>> commands;
};

class CameraICFocus : public ::testing::Test {
 protected:
  struct Parts {
    camera::fakes::FocusActuator& actuator;
    CICFocusControl& focus;
  };
  // The bus master and the timer on the kernel, then the body; `Each` makes
  // a fresh model, focus driver and control for one case (the actuator
  // awake at `from`).
  void With(std::function<void()> body) {
    rig.Run([&] {
      yomble::testing::CaptureLogger();
      auto* fsmMan = CFSM::instance ? nullptr : new CFSM("FSMMan", nullptr);
      smb = new CSMBusController("Smb01", nullptr, kBusBlock, kBus, 20);
      KS_delay(0, 2);
      timer = new CISPTimerWendo("ISPTimer1", nullptr, CISPTimer::kBase + kTimerIndex * CISPTimer::kStride,
                                 CISPTimer::kFirstLine + kTimerIndex, 24000000);
      sema = CSemaphorePool::instance->ObjectAcquire();
      body();
      CSemaphorePool::instance->ObjectReturn(sema);
      delete timer;
      delete smb;
      delete fsmMan;
    });
  }
  void Each(uint16_t from, std::function<void(Parts)> body, bool withTimer = true,
            std::function<void(camera::fakes::FocusActuator&)> script = {}) {
    yomble::testing::Clear();
    host = Host();
    host.sema = sema;
    while (KS_waitt(sema, 0) == RC_GOOD) {
    }
    model = std::make_unique<Model>([this] { return rig.h.core.Now(); });
    rig.hw.i2cBus[kBus].Attach(Model::kAddress, model.get());
    auto* actuator = new camera::fakes::FocusActuator("AF", nullptr, smb);
    if (script) script(*actuator);
    host.actuator = actuator;
    actuator->Start();
    actuator->MoveToPosition(from);
    auto* focus = new CICFocusControl("IC", 0, actuator, withTimer ? timer : nullptr, &host);
    focus->steppedFocusEnable = 1;
    focus->focusTiming = 1;
    focus->FocusInit();
    body({*actuator, *focus});
    delete focus;
    delete actuator;
    rig.hw.i2cBus[kBus].Detach(Model::kAddress);
  }
  // Answers the timer's signals until the machine is idle (or `limit`
  // signals went by); each answer's virtual time in microseconds.
  std::vector<uint64_t> Run(CICFocusControl& focus, int limit = 40) {
    std::vector<uint64_t> at;
    while (focus.State() != CICFocusControl::FOCUS_STATE_IDLE && limit-- > 0) {
      if (KS_waitt(host.sema, 100) != RC_GOOD) break;
      at.push_back(rig.h.core.Now() / (rig.h.core.frequency() / 1000000));
      focus.TimerEvent();
    }
    return at;
  }
  std::vector<uint32_t> Codes() const {
    std::vector<uint32_t> codes;
    for (auto const& m : model->Moves()) codes.push_back(m.code);
    return codes;
  }

  IspRig rig;
  std::unique_ptr<Model> model;
  Host host;
  CSMBusController* smb = nullptr;
  CISPTimer* timer = nullptr;
  long sema = 0;
};

TEST_F(CameraICFocus, AOnePositionMoveLandsInQuarterStepsOnTheTimer) {
  With([&] {
    Each(100, [&](Parts p) {
      uint32_t const settling = p.focus.StartMoveToPosition(99, false);
      EXPECT_EQ(settling,
                3000u);  // the lens is above the target: the above-target step delay
      EXPECT_EQ(p.focus.State(), CICFocusControl::FOCUS_STATE_MOVING);
      auto const at = Run(p.focus);
      EXPECT_EQ(p.focus.State(), CICFocusControl::FOCUS_STATE_IDLE);
      // 99.75, 99.5, 99.25, 99 (1/64 codes of the model).
      EXPECT_EQ(Codes(), (std::vector<uint32_t>{6400, 6384, 6368, 6352, 6336}));
      EXPECT_EQ(host.moves,
                (std::vector<uint32_t>{99 * 65536 + 49152, 99 * 65536 + 32768, 99 * 65536 + 16384, 99 * 65536}));
      ASSERT_EQ(at.size(), 4u);
      // Each step waits 3000 x 0.95 x 0.25 = 712 us on the timer.
      for (size_t k = 1; k < at.size(); ++k) {
        EXPECT_GE(at[k] - at[k - 1], 712u) << k;
        EXPECT_LE(at[k] - at[k - 1], 1000u) << k;  // plus the step's bus write
      }
      EXPECT_EQ(host.mainEvents, std::vector<int>{CICFocusControl::kEvtMainFocusDone});
      EXPECT_EQ(p.actuator.CurrentPositionGet(), 99);
      EXPECT_EQ(p.focus.Moving(), 0u);
      // Samples: started, three steps, finished.
      ASSERT_EQ(host.samples.size(), 5u);
      EXPECT_EQ(host.samples.front().kind, 1);
      EXPECT_EQ(host.samples[1].kind, 3);
      EXPECT_EQ(host.samples.back().kind, 2);
    });
  });
}

// Quarter steps only in the focus servo's even run modes up to 6: mode 6
// steps, modes 7 and 8 jump.
TEST_F(CameraICFocus, QuarterStepsOnlyInEvenRunModesUpToSix) {
  With([&] {
    struct Case {
      uint32_t apsMode;
      size_t moves;
    } const cases[] = {{6, 4}, {7, 1}, {8, 1}};
    for (Case const& c : cases) {
      Each(100, [&](Parts p) {
        host.apsMode = c.apsMode;
        p.focus.StartMoveToPosition(99, false);
        Run(p.focus);
        EXPECT_EQ(host.moves.size(), c.moves) << c.apsMode;
        EXPECT_EQ(p.actuator.CurrentPositionGet(), 99) << c.apsMode;
      });
    }
  });
}

TEST_F(CameraICFocus, ALongMoveIsOneJumpWithTheStepDelayOfItsDirection) {
  With([&] {
    struct Case {
      uint16_t from, to;
      uint32_t settling;
    } const cases[] = {{100, 90, 3000}, {90, 100, 1000}};
    for (auto const& c : cases) {
      Each(c.from, [&](Parts p) {
        EXPECT_EQ(p.focus.StartMoveToPosition(c.to, false), c.settling) << c.from;
        Run(p.focus);
        EXPECT_EQ(host.moves, std::vector<uint32_t>{c.to * 65536u}) << c.from;
        EXPECT_EQ(model->Code(), c.to * 64u);
        EXPECT_EQ(p.focus.State(), CICFocusControl::FOCUS_STATE_IDLE);
      });
    }
  });
}

// Without steps a move is one jump; without a timer no machine runs (a
// lens in standby is woken at once, then moved).
TEST_F(CameraICFocus, WithoutStepsAMoveIsOneJumpAndWithoutATimerNoMachineRuns) {
  With([&] {
    Each(
        100,
        [&](Parts p) {
          p.focus.StartMoveToPosition(99, false);
          Run(p.focus);
          EXPECT_EQ(host.moves, std::vector<uint32_t>{99 * 65536u});
        },
        true, [](camera::fakes::FocusActuator& a) { a.stepped = false; });
    Each(
        100,
        [&](Parts p) {
          // No timer: the lens controller moves at once and the settling
          // time is the actuator's.
          EXPECT_EQ(p.focus.StartMoveToPosition(40, false), 25000u);
          EXPECT_EQ(host.moves, std::vector<uint32_t>{40 * 65536u});
          EXPECT_EQ(p.focus.State(), CICFocusControl::FOCUS_STATE_IDLE);
          EXPECT_EQ(host.signals, 0);
          // A lens in standby is woken before it jumps.
          p.actuator.Standby(true);
          ASSERT_TRUE(model->Standby());
          p.focus.StartMoveToPosition(60, false);
          EXPECT_FALSE(p.actuator.StandbyStateGet());
          EXPECT_FALSE(model->Standby());
          EXPECT_EQ(host.moves.back(), 60 * 65536u);
          EXPECT_EQ(model->Code(), 60u * 64);
        },
        false);
  });
}

TEST_F(CameraICFocus, ParkingFromZeroPutsTheLensIntoStandby) {
  With([&] {
    Each(0, [&](Parts p) {
      EXPECT_EQ(p.focus.StartMoveToPosition(0, true), 0u);
      Run(p.focus);
      EXPECT_EQ(p.focus.State(), CICFocusControl::FOCUS_STATE_IDLE);
      EXPECT_TRUE(model->Standby());
      EXPECT_TRUE(p.actuator.StandbyStateGet());
      EXPECT_EQ(host.mainEvents, std::vector<int>{CICFocusControl::kEvtMainFocusDone});
      // A move asked for while parking is ignored.
    });
  });
}

TEST_F(CameraICFocus, ASoftLandingStepsDownThenParks) {
  With([&] {
    Each(2, [&](Parts p) {
      p.focus.StartMoveToPosition(0, true);
      EXPECT_EQ(p.focus.State(), CICFocusControl::FOCUS_STATE_PARKING);
      EXPECT_EQ(p.focus.StartMoveToPosition(50, false),
                0u);  // ignored while parking
      Run(p.focus);
      EXPECT_EQ(p.focus.State(), CICFocusControl::FOCUS_STATE_IDLE);
      EXPECT_EQ(p.actuator.CurrentPositionGet(), 0);
      // Distance 2: half-position steps to 0, then standby.
      EXPECT_EQ(host.moves, (std::vector<uint32_t>{65536 + 32768, 65536, 32768, 0}));
      EXPECT_TRUE(model->Standby());
      EXPECT_EQ(host.mainEvents, std::vector<int>{CICFocusControl::kEvtMainFocusDone});
    });
  });
}

TEST_F(CameraICFocus, AStandbyThatNeverSaysDoneIsAskedTenTimesAndTheParkCompletes) {
  With([&] {
    struct Case {
      int notDone;
      uint32_t retryDelayNs;
      int calls;
      bool err, standby;
    } const cases[] = {
        {1000, 0, CICFocusControl::kStandbyTries, true, false},  // no delay: bounded retries
        {3, 0, 4, false, true},                                  // done at the fourth try
        {2, 500000, 3, false, true},                             // with a delay: asked again at the timer
    };
    for (auto const& c : cases) {
      Each(
          0,
          [&](Parts p) {
            p.focus.StartMoveToPosition(0, true);
            Run(p.focus);
            EXPECT_EQ(p.focus.State(), CICFocusControl::FOCUS_STATE_IDLE) << c.notDone;
            EXPECT_EQ(p.actuator.standbyCalls, c.calls) << c.notDone;
            EXPECT_EQ(p.focus.StandbyFailures(), c.err ? 1u : 0u);
            EXPECT_EQ(yomble::testing::Captured().find("ERR: IC: focus actuator not in standby after 10 tries") !=
                          std::string::npos,
                      c.err)
                << yomble::testing::Captured();
            EXPECT_EQ(model->Standby(), c.standby) << c.notDone;
            EXPECT_EQ(host.mainEvents, std::vector<int>{CICFocusControl::kEvtMainFocusDone});
          },
          true,
          [&](camera::fakes::FocusActuator& a) {
            a.standbyNotDone = c.notDone;
            a.standbyRetryDelayNs = c.retryDelayNs;
          });
    }
  });
}

TEST_F(CameraICFocus, AMoveOfALensInStandbyWakesItFirstUnlessThePositionSystemRuns) {
  With([&] {
    struct Case {
      uint32_t apsMode;
      int wakes;
    } const cases[] = {{0, 1}, {2, 1}, {1, 0}, {6, 0}, {7, 0}};
    for (auto const& c : cases) {
      Each(20, [&](Parts p) {
        p.actuator.Standby(true);
        host.apsMode = c.apsMode;
        p.focus.StartMoveToPosition(30, false);
        if (c.wakes) {
          EXPECT_EQ(p.focus.State(),
                    CICFocusControl::FOCUS_STATE_MOVING);  // waking ran through state 3
        }
        Run(p.focus);
        EXPECT_EQ(p.actuator.wakeCalls, c.wakes) << c.apsMode;
        EXPECT_FALSE(model->Standby());
        EXPECT_EQ(model->Code(), 30u * 64) << c.apsMode;
        EXPECT_EQ(p.focus.State(), CICFocusControl::FOCUS_STATE_IDLE);
      });
    }
  });
}

// Before the step timer goes back (the capture's stop): a move or a soft
// landing in flight ends where the lens is, the timer is stopped and
// raises nothing more, no "focus done" is posted, and the next move (now
// without a timer) is one jump. Halting an idle control changes nothing.
TEST_F(CameraICFocus, AHaltEndsTheMoveInFlightAndStopsItsTimer) {
  With([&] {
    struct Case {
      char const* what;
      uint16_t from, to;
      bool finalMove;
      int state;      // while in flight
      uint32_t lens;  // 16.16, where the lens stays
    } const cases[] = {
        {"one-position move", 100, 99, false, CICFocusControl::FOCUS_STATE_MOVING, 99 * 65536 + 49152},
        {"soft landing", 2, 0, true, CICFocusControl::FOCUS_STATE_PARKING, 65536 + 32768},
        {"idle", 50, 50, false, CICFocusControl::FOCUS_STATE_IDLE, 0},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      Each(c.from, [&](Parts p) {
        if (c.from != c.to) p.focus.StartMoveToPosition(c.to, c.finalMove);
        EXPECT_EQ(p.focus.State(), c.state);
        std::vector<uint32_t> const before = host.moves;
        if (c.lens) {
          EXPECT_EQ(before, std::vector<uint32_t>{c.lens});
        }
        EXPECT_TRUE(c.state == CICFocusControl::FOCUS_STATE_IDLE || timer->Started());
        p.focus.Halt();
        EXPECT_EQ(p.focus.State(), CICFocusControl::FOCUS_STATE_IDLE);
        EXPECT_FALSE(timer->Started());
        EXPECT_EQ(p.focus.Moving(), 0u);
        EXPECT_EQ(p.focus.Fraction(), 0u);
        // Nothing more arrives from the timer.
        EXPECT_NE(KS_waitt(host.sema, 20), RC_GOOD);
        EXPECT_EQ(host.moves, before);
        EXPECT_TRUE(host.mainEvents.empty());
        p.focus.TimerSet(nullptr);
        p.focus.StartMoveToPosition(120, false);
        EXPECT_EQ(host.moves.back(), 120u * 65536);
        EXPECT_EQ(p.focus.State(), CICFocusControl::FOCUS_STATE_IDLE);
        p.focus.TimerSet(timer);
      });
    }
  });
}

TEST_F(CameraICFocus, FocusRequestsAreHeldBackForTheFramesTheLensNeeds) {
  With([&] {
    // 30 fps: 33333 us a frame.
    struct Case {
      char const* name;
      uint32_t captureMode;
      uint16_t target;
      uint8_t stepped, focusTiming, guard;
      uint32_t stepUs, exposureUs, afState;
      uint16_t reference, threshold;
      int result;
      uint16_t frames;
      uint32_t wait;
    } const cases[] = {
        // One jump down: 3000 us, 0 whole frames, at least 1 as it settles.
        {"short", 0, 90, 0, 1, 1, 3000, 1000, 0, 0, 0, 2, 1, 1},
        // 40000 us: one whole frame, and the travel overlaps the exposure.
        {"slow", 0, 90, 0, 1, 1, 40000, 1000, 0, 0, 0, 2, 2, 2},
        {"slow unguarded", 0, 90, 0, 1, 0, 40000, 1000, 0, 0, 0, 2, 1, 1},
        // The exposure (3809/4096 of the frame) overlaps the 3000 us travel.
        {"long exposure", 0, 90, 0, 1, 1, 3000, 31000, 0, 0, 0, 2, 1, 1},
        // A stepped request counts one more (one whole frame, unguarded, + 1);
        // the focus-timing flag clear too.
        {"stepped", 0, 90, 1, 1, 0, 40000, 1000, 0, 0, 0, 2, 2, 2},
        {"timing", 0, 90, 0, 0, 1, 3000, 1000, 0, 0, 0, 2, 2, 2},
        // A large move in AF state 4: ceil(3000 / 33333) = 1, wait 2.
        {"large", 0, 90, 0, 1, 1, 3000, 1000, 4, 200, 50, 2, 1, 2},
        {"large at threshold", 0, 90, 0, 1, 1, 3000, 1000, 4, 140, 50, 2, 1, 1},
        // Capture modes 5 and 6 drop the request.
        {"mode 5", 5, 90, 0, 1, 1, 3000, 1000, 0, 0, 0, 1, 0, 0},
        {"mode 6", 6, 90, 0, 1, 1, 3000, 1000, 0, 0, 0, 1, 0, 0},
        // Already there: no move, no settling, applied at once.
        {"there", 0, 100, 0, 1, 1, 3000, 1000, 0, 0, 0, 1, 0, 0},
    };
    for (auto const& c : cases) {
      Each(
          100,
          [&](Parts p) {
            p.focus.focusTiming = c.focusTiming;
            p.focus.exposureGuard = c.guard;
            sICFocusFrame frame;
            frame.captureMode = c.captureMode;
            frame.frameRate = 30 * 256;
            frame.exposureUs = c.exposureUs;
            frame.afState = c.afState;
            frame.afReference = c.reference;
            frame.focusThreshold = c.threshold;
            frame.focusPosition = 100;
            sICFocusUpdate u{0, 7, c.target, c.stepped, 0};
            EXPECT_EQ(p.focus.ProcessAFSensitiveUpdate(u, frame), c.result) << c.name;
            EXPECT_EQ(u.frames, c.frames) << c.name;
            EXPECT_EQ(p.focus.AFFramesToWait(), c.wait) << c.name;
            EXPECT_EQ(frame.lensMoving, c.wait ? 1 : 0) << c.name;
            EXPECT_EQ(frame.updateDelayed, c.frames ? 1 : 0) << c.name;
            if (c.frames) {
              EXPECT_EQ(p.focus.Pending(), 1u) << c.name;
              EXPECT_EQ(frame.focusPosition, c.target);
              frame.focusPosition = 100;
              // The frame path counts it down and applies it.
              for (uint16_t k = 1; k < c.frames; ++k) EXPECT_EQ(p.focus.UpdateAFDelayedList(frame), 0u);
              EXPECT_EQ(p.focus.UpdateAFDelayedList(frame), 1u) << c.name;
              EXPECT_EQ(frame.focusPosition, c.target);
              EXPECT_EQ(p.focus.StoredTarget(), c.target);
            }
            Run(p.focus);
          },
          true, [&](camera::fakes::FocusActuator& a) { a.aboveStepUs = c.stepUs; });
    }
  });
}

// A move applied to the frame, at once or when its frames have passed:
// the frame's focus request bits (the low three of the second AF update
// word) are cleared, and a flash machine that is not off is told.
TEST_F(CameraICFocus, AnAppliedMoveClearsTheRequestBitsAndTellsTheFlashMachine) {
  With([&] {
    struct {
      char const* name;
      uint16_t target;  // 100: the lens is there, applied at once
      int flashState;
    } const cases[] = {
        {"at once, flash off", 100, 0},
        {"at once, flash under way", 100, 8},
        {"held back, flash off", 90, 0},
        {"held back, flash under way", 90, 8},
    };
    for (auto const& c : cases) {
      Each(100, [&](Parts p) {
        host.flashState = c.flashState;
        sICFocusFrame frame;
        frame.frameRate = 30 * 256;
        frame.focusPosition = 100;
        frame.afUpdate[1] = 0xF;
        sICFocusUpdate u{0, 7, c.target, 0, 0};
        int const result = p.focus.ProcessAFSensitiveUpdate(u, frame);
        Run(p.focus);
        if (result == 2) {
          // Nothing is applied before the frames have passed.
          EXPECT_EQ(frame.afUpdate[1], 0xFu) << c.name;
          EXPECT_TRUE(host.flashEvents.empty()) << c.name;
          for (int k = 0; k < 8 && p.focus.Pending(); ++k) p.focus.UpdateAFDelayedList(frame);
        }
        EXPECT_EQ(result, c.target == 100 ? 1 : 2) << c.name;
        EXPECT_EQ(frame.focusPosition, c.target) << c.name;
        EXPECT_EQ(frame.afUpdate[1], 0x8u) << c.name;
        // Event 8 of the flash machine: a setting of the frame applied.
        EXPECT_EQ(host.flashEvents, c.flashState ? std::vector<int>{8} : std::vector<int>{}) << c.name;
      });
    }
  });
}

TEST_F(CameraICFocus, TheDelayedListFullDropsTheRequestAndSaysSo) {
  With([&] {
    Each(100, [&](Parts p) {
      p.focus.focusTiming = 0;
      sICFocusFrame frame;
      frame.frameRate = 30 * 256;
      for (unsigned long k = 0; k < CICDelayedFocus::kEntries; ++k) {
        sICFocusUpdate u{0, 0, static_cast<uint16_t>(k % 2 ? 100 : 90), 0, 0};
        EXPECT_EQ(p.focus.ProcessAFSensitiveUpdate(u, frame), 2) << k;
        Run(p.focus);
      }
      sICFocusUpdate u{0, 0, 90, 0, 0};
      EXPECT_EQ(p.focus.ProcessAFSensitiveUpdate(u, frame), 1);
      EXPECT_EQ(p.focus.Dropped(), 1u);
      EXPECT_NE(yomble::testing::Captured().find("ERR: IC: focus update list full"), std::string::npos);
      Run(p.focus);
    });
  });
}

TEST_F(CameraICFocus, InitialPositionResetAndTheInitialisationRequest) {
  With([&] {
    Each(100, [&](Parts p) {
      sICFocusFrame frame;
      frame.frameRate = 30 * 256;
      // Already there and awake: nothing moves; recorded in the frame.
      p.focus.FocusStart(100, frame);
      EXPECT_TRUE(host.moves.empty());
      EXPECT_EQ(frame.focusPosition, 100);
      p.focus.FocusStart(0, frame);
      EXPECT_TRUE(host.moves.empty());
      p.focus.FocusStart(60, frame);
      Run(p.focus);
      EXPECT_EQ(host.moves, std::vector<uint32_t>{60 * 65536u});
      // Reset: the driver's reset and start; a request to be set up again
      // becomes command 0xa0 with the sequence counted.
      p.focus.FocusDriverReset();
      EXPECT_TRUE(host.commands.empty());
      p.actuator.InitializationRequestSet(1);
      p.focus.FocusDriverReset();
      p.focus.FocusDriverInitCheck();
      ASSERT_EQ(host.commands.size(), 2u);
      EXPECT_EQ(host.commands[0].second, CICFocusControl::kInitRequestId);
      EXPECT_EQ(host.commands[1].first - host.commands[0].first, 1u << 8);
      p.focus.FocusDeinit();
      EXPECT_TRUE(model->Standby());
    });
  });
}

TEST_F(CameraICFocus, TheSlewConfigurationsComeFromTheActuator) {
  With([&] {
    Each(100, [&](Parts p) {
      EXPECT_EQ(p.focus.Above().stepDelayUs, 3000u);
      EXPECT_EQ(p.focus.Below().stepDelayUs, 1000u);
      EXPECT_EQ(p.focus.Above().settlingUs, 25000u);
      EXPECT_EQ(p.focus.Below().settlingUs, 25000u);
      EXPECT_EQ(p.focus.Above().config[0], 3);
      EXPECT_EQ(p.focus.Above().config[1], 0xFF);
      EXPECT_EQ(p.focus.Above().limits[1], 80);
      EXPECT_EQ(p.focus.Below().limits[1], 200);
      EXPECT_EQ(p.focus.Above().enable, 1);
      p.focus.AFMultistepVCMReset();
      EXPECT_EQ(p.focus.Above().settlingUs, 25000u);
      EXPECT_EQ(p.focus.Below().settlingUs, 5000u);
      EXPECT_EQ(p.focus.Below().config[1], 200);
      EXPECT_EQ(p.focus.Above().enable, 0);
      EXPECT_EQ(p.focus.exposureGuard, 1);
    });
  });
}


TEST_F(CameraICFocus, AnAFResultMovesTheLensOnlyWhenItAsksForAnotherPosition) {
  With([&] {
    struct Case {
      char const* name;
      bool present;
      uint32_t captureMode;
      bool metadata;
      uint32_t status;
      uint16_t target;
      uint8_t flashByte, flashDone;
      bool moves;
      uint16_t tag;       // the frame's tag afterwards
      uint32_t update1;   // the second AF update word afterwards
      uint8_t flashFocus;
      size_t traces;
    } const cases[] = {
        {"null", false, 0, true, 1, 90, 0, 0, false, 5, 0xF, 0, 0},
        {"mode 5", true, 5, true, 1, 90, 0, 0, false, 5, 0xF, 0, 1},
        {"no metadata", true, 0, false, 1, 90, 0, 0, false, 5, 0xF, 0, 1},
        {"no status", true, 0, true, 0, 90, 0, 0, false, 5, 0xE, 0, 1},
        {"another position", true, 0, true, 1, 90, 0, 0, true, 5, 0xF, 0, 1},
        {"the same position", true, 0, true, 1, 100, 0, 0, false, 9, 0x8, 0, 1},
        {"flash focus", true, 0, true, 1, 90, 1, 0, false, 9, 0x8, 1, 1},
        {"focus and flash done", true, 0, true, 1, 90, 0, 1, false, 9, 0x8, 1, 1},
    };
    for (auto const& c : cases) {
      Each(100, [&](Parts p) {
        p.focus.focusFlashDone = c.flashDone;
        sICFocusFrame frame;
        frame.frameRate = 30 * 256;
        frame.focusPosition = 100;
        frame.frameTag = 5;
        frame.captureMode = c.captureMode;
        frame.metadata = c.metadata;
        frame.flashFocus = c.flashByte;
        frame.afUpdate[1] = 0xE;
        sICAFResult const r{c.status, 0x40, 9, c.target, 0, 0, 77};
        p.focus.AfControl(0, c.present ? &r : nullptr, frame);
        Run(p.focus);
        EXPECT_EQ(host.moves.empty(), !c.moves) << c.name;
        EXPECT_EQ(frame.frameTag, c.tag) << c.name;
        if (c.present && c.metadata && c.captureMode == 0) {
          EXPECT_EQ(frame.afUpdate[1], c.update1) << c.name;
          EXPECT_EQ(p.focus.flashAfMarker, 0x40u) << c.name;
          EXPECT_EQ(frame.lensWord, 77u) << c.name;
          EXPECT_EQ(p.focus.lensWord, 77u) << c.name;
        }
        EXPECT_EQ(p.focus.flashFocus, c.flashFocus) << c.name;
        EXPECT_EQ(host.traces.size(), c.traces) << c.name;
        if (c.flashDone) {
          EXPECT_EQ(p.focus.focusFlashDone, 0) << c.name;  // taken
        }
      });
    }
  });
}

// Every state's rows in the order they are searched: (event, next
// state, whether the row has an action); the standby state's entry wakes
// the lens.
TEST(CameraICFocusTable, EveryStateHasItsRowsInOrder) {
  struct Row {
    uint32_t event, to;
    bool action;
    bool operator==(Row const&) const = default;
  };
  std::map<uint32_t, std::vector<Row>> const expected = {
      {0, {{0, 1, true}, {6, 3, false}, {5, 2, true}, {4, 2, true}}},
      {1, {{0, 1, false}, {2, 1, true}, {3, 1, true}, {4, 2, false}, {5, 2, false}, {1, 0, false}}},
      {2, {{3, 2, true}, {2, 2, true}, {4, 2, false}, {1, 0, false}}},
      {3, {{2, 3, false}, {5, 2, false}, {0, 3, false}, {7, 1, true}}},
  };
  std::map<uint32_t, std::vector<Row>> actual;
  std::vector<uint32_t> withEntry;
  uint32_t state = 0;
  for (sCFSMElem const* e = CICFocusControl::Table(); e->kind != eCFSMEnd; ++e) {
    if (e->kind == eCFSMState) {
      state = e->id;
      actual[state];
      if (e->entry) withEntry.push_back(state);
    } else if (e->kind == eCFSMTransition) {
      actual[state].push_back({e->id, e->destination, e->action != nullptr});
    }
  }
  EXPECT_TRUE(actual == expected);
  EXPECT_EQ(withEntry, std::vector<uint32_t>{3});
}

}  // namespace

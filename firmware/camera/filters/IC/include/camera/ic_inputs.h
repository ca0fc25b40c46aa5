// What the capture keeps of its inputs between frames: the per-frame
// parameter block of input pin 4 (held with two retains), the exposure
// messages of input pin 0 (presence sensing, the initial exposure of the
// next start, stream pause and resume).
#pragma once

#include <cstdint>

class CBuffer;

// Input pin 4's parameter buffer. A message without a buffer uses the
// current one again (its retains stay as they were); one with no buffer
// while none is held is ignored.
class CICParamHold {
 public:
  // The buffer now held (null when none).
  CBuffer* Arrive(CBuffer* incoming);
  // Releases the held buffer (twice while it is double-held).
  void Release();
  CBuffer* Held() const { return held; }
  bool DoubleHeld() const { return doubleHold; }

 private:
  CBuffer* held = nullptr;
  bool doubleHold = false;
};

// The exposure messages: the top four bits of word 0 are the type, the
// low 28 its value.
struct CICExposureMessage {
  static constexpr uint32_t kPresence = 1, kInitialExposure = 2, kStreamPause = 3;
  static uint32_t Type(uint32_t word) { return word >> 28; }
  static uint32_t Value(uint32_t word) { return word & 0x0FFFFFFF; }
};

// The initial exposure of the next streaming start (a type-2 message of
// four words).
struct sICInitialExposure {
  bool given = false;
  uint16_t analogGain = 0;  // 8.8
  uint8_t strobeType = 0;
  uint16_t exposureUs = 0;
  uint16_t frameRate = 0;  // 8.8
  uint32_t words[2] = {};
  uint32_t mode = 0;  // 3 without the fourth word, else 6
};
// 0, or -1 (nothing changed) for a message shorter than its four words.
int CICInitialExposureParse(void const* data, unsigned long length, sICInitialExposure* out);

// Stream pause and resume (type 3 messages, while streaming): a pause is
// requested (state 1) and carried out at the next starts of frame (states
// 2-4, 4 = paused); a resume before the pause took effect only cancels it.
class CICStreamPause {
 public:
  static constexpr uint8_t kRunning = 0, kRequested = 1, kPaused = 4;
  static constexpr uint32_t kTimeCodesPerUs = 6;

  struct sResume {
    bool restart = false;  // the sensor streams again: the caller restarts it
    uint32_t waitMs = 0;   // to wait before the restart (the pause was too short)
    uint64_t pausedFor = 0;  // time codes the pause lasted (for the cool-down), 0 without a pause time
  };
  // `value` 0 asks for a pause, any other value for the resume. `now` in
  // time codes. Prints what the debug mask (bit 31) asks for, and always
  // the restart after a wait.
  sResume Message(char const* name, uint32_t value, uint64_t now, uint32_t debugMask);

  // The start-of-frame step while streaming (rising sync at `sofUs`, now
  // `now` in time codes, the frame period in microseconds): running, the
  // frame-done watchdog is restarted (unless a replay feeds the frames);
  // a requested pause advances one state a frame and at the third puts the
  // sensor in stand-by, keeping the pause's time code and the delay before
  // a resume may restart it.
  struct sStep {
    bool restartWatchdog = false;
    bool stopWatchdog = false;
    bool standby = false;  // the caller stops the projector and puts the sensor in stand-by
  };
  sStep AtStartOfFrame(char const* name, uint64_t now, uint64_t sofUs, uint32_t framePeriodUs, bool replay,
                       uint32_t debugMask);
  // Counts a finished pause into the cool-down buckets by its length
  // (time codes): up to 100 ms, 250 ms, 400 ms, longer.
  void CoolDownCount(uint64_t now);
  uint16_t coolDown[4] = {};

  uint8_t state = kRunning;
  uint64_t pauseTime = 0;  // time code of the pause (0: none)
  uint16_t resumeDelay = 0;  // 100-us units
  uint32_t mainState = 0;  // printed with the restart
};

// The frame-done watchdog's period: `frames` frame periods of whole
// milliseconds at the 8.8 frame rate; 0 (not armed) at rate 0.
uint32_t CICWatchdogPeriodMs(uint32_t frames, uint32_t frameRate);
// A frame period in microseconds at an 8.8 frame rate (0 at rate 0).
uint32_t CICFramePeriodUs(uint32_t frameRate);

// Sensor-interface errors: every 128th raises the MIPI error.
class CICSifErrors {
 public:
  // Counts one: true when this one raises the MIPI error.
  bool Count() { return (++count & 0x7F) == 0; }
  uint32_t Total() const { return count; }

 private:
  uint32_t count = 0;
};

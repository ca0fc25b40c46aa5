// A channel's lens test script: a fixed sequence of focus and stabiliser
// targets, raw drives and disturbances, one command per servo sample, for
// characterising the servos. The host sends the script as text (one
// command a line, up to eight numbers separated by spaces; '#' or '/'
// starts a comment line); a load replaces the script, an append adds to
// it. A started script runs through its commands once.
#pragma once

#include <cstddef>
#include <cstdint>

// What a script command acts on (the lens control driver's servos).
class CLensScriptTarget {
 public:
  virtual bool ApsCapable() const = 0;  // the focus servo takes targets (APS or GCOL)
  virtual bool ApsClosedLoop() const = 0;  // the focus servo has a position system
  virtual bool OisPresent() const = 0;
  virtual void ApsPositionSet(int32_t position) = 0;
  virtual void ApsActuatorSet(int16_t raw) = 0;
  virtual void ApsDisturbanceSet(bool input, int32_t value) = 0;
  virtual void OisPositionSet(int32_t x, int32_t y) = 0;
  virtual void OisActuatorSet(int16_t x, int16_t y) = 0;
  virtual void OisDisturbanceSet(bool input, int32_t x, int32_t y) = 0;

 protected:
  ~CLensScriptTarget() = default;
};

class CLensTestScript {
 public:
  // One command: the code, OIS X/Y and APS targets x 256, then three whole
  // values (raw drives for code 2, targets for 3 and 4) and one unused.
  struct sCmd {
    int32_t word[8];
  };
  static constexpr int32_t kKeep256 = -256000, kKeepRaw = -9999, kKeepWhole = -1000;
  // A script text is at most this long.
  static constexpr size_t kMaxText = 64 * 1024;

  CLensTestScript() = default;
  ~CLensTestScript();
  CLensTestScript(CLensTestScript const&) = delete;
  CLensTestScript& operator=(CLensTestScript const&) = delete;

  // Loads (or appends) the script of `size` bytes: 0, -1 (no memory), -2
  // (a script is running; nothing changes), -5 (no text, size 0, or larger
  // than kMaxText). A last line without a terminator is kept.
  int Load(char const* name, unsigned long channel, char const* text, size_t size, bool append);
  // Property 0x730: 1 start (refused with 1 and the flag clear when no
  // command is loaded; a start while running restarts), 2 stop, 0 clear
  // (refused with 1 while running).
  int Control(char const* name, uint32_t value);
  bool Running() const { return running; }
  uint32_t Count() const { return count; }
  uint32_t Next() const { return next; }
  sCmd const* Commands() const { return cmds; }
  // One command per servo sample while running; nothing without commands.
  void Run(CLensScriptTarget& target);

  // Up to `max` numbers of one line (`length` bytes, or up to a zero byte)
  // into `values`: floats with decimal fractions (kParseFractions, the
  // loader's) or i32 read as atoi reads them (kParseIntegers). How many
  // were parsed, 0 for a comment or an empty line, -1 for another mode.
  static constexpr int kParseIntegers = 0, kParseFractions = 10;
  static int ParseScriptCmd(char const* line, size_t length, void* values, int max, int mode);

 private:
  // Load's steps on its copy of the text.
  int LoadText(char const* name, unsigned long channel, char const* text, size_t size, bool append);

  sCmd* cmds = nullptr;
  uint32_t count = 0, next = 0;
  bool running = false;
};

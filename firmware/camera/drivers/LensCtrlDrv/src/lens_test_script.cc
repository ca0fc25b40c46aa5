/*
 * Turns a text script, one command a line, into an array of eight-word commands and plays them on
 * a lens target, one command for each Run call. Load checks and copies the text, LoadText sizes
 * and fills the array, and Control starts (1), stops (2) or clears (0) the script. While the
 * running flag is set, loading and clearing are refused; without it Run does nothing. Run clears
 * the flag after the last command, so a script plays once per start.
 */
#include "camera/lens_test_script.h"

#include <cstring>

#include "bsp/heap.h"
#include "yomble/logger.h"

namespace {

int32_t Truncate(double v) {
  // Casting an out-of-range double to an integer is undefined, so the range is tested first. The
  // comparison is negated so that NaN lands here too and gives 0.
  if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
  if (!(v < 2147483648.0)) return INT32_MAX;
  return int32_t(v);
}

// One token of signs, digits and an optional fraction; anything else
// makes it 0. Negative when the first sign is '-'.
float Fraction(char const* t, size_t length) {
  bool negative = false, signs = false, digits = false;
  double v = 0, scale = 0;
  for (size_t i = 0; i < length; ++i) {
    char const c = t[i];
    // Signs may repeat before the first digit or point, and the first one decides: "-+5" gives -5,
    // while "5-" falls through to 0.
    if ((c == '+' || c == '-') && !digits && scale == 0) {
      if (!signs) negative = c == '-';
      signs = true;
    } else if (c >= '0' && c <= '9') {
      digits = true;
      if (scale == 0) {
        v = v * 10 + (c - '0');
      } else {
        // After the point, scale is the weight of the next digit: for "1.25" v goes 1, 1.2, 1.25.
        v += (c - '0') * scale;
        scale /= 10;
      }
    } else if (c == '.' && scale == 0) {
      scale = 0.1;
    } else {
      return 0.0f;
    }
  }
  return float(negative ? -v : v);
}

// One token read as atoi reads it: leading white space, one optional sign,
// the digits up to the first other character; held to the i32 range.
int32_t Integer(char const* t, size_t length) {
  size_t i = 0;
  while (i < length && (t[i] == '\t' || t[i] == '\v' || t[i] == '\f')) ++i;
  bool negative = false;
  if (i < length && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  int64_t v = 0;
  // Adding stops once v passes INT32_MAX, so v can't overflow 64 bits however many digits follow;
  // the rest are only skipped. -2147483648 still comes out exactly, as the sign is applied before
  // the clamp.
  for (; i < length && t[i] >= '0' && t[i] <= '9'; ++i)
    if (v <= INT32_MAX) v = v * 10 + (t[i] - '0');
  if (negative) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

}  // namespace

CLensTestScript::~CLensTestScript() { delete[] cmds; }

// Returns how many values were stored, 0 for a blank or comment line, -1 for an unknown mode. The
// values array must hold max floats or max int32_t, as mode selects.
int CLensTestScript::ParseScriptCmd(char const* line, size_t length, void* values, int max, int mode) {
  if (mode != kParseFractions && mode != kParseIntegers) return -1;
  // A line ends at its terminator or at a zero byte, whichever comes first.
  length = strnlen(line, length);
  size_t i = 0;
  while (i < length && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i >= length || line[i] == '#' || line[i] == '/') return 0;
  int n = 0;
  while (i < length && n < max) {
    while (i < length && line[i] == ' ') ++i;
    // Trailing spaces end here, so they don't store an extra zero value.
    if (i >= length) break;
    size_t end = i;
    while (end < length && line[end] != ' ') ++end;
    if (mode == kParseFractions)
      static_cast<float*>(values)[n++] = Fraction(line + i, end - i);
    else
      static_cast<int32_t*>(values)[n++] = Integer(line + i, end - i);
    i = end;
  }
  return n;
}

int CLensTestScript::Load(char const* name, unsigned long channel, char const* text, size_t size, bool append) {
  // The host's address (where the text is) and size.
  auto const address = static_cast<unsigned>(reinterpret_cast<uintptr_t>(text));
  CLogger::Print("%s ch %lu, script %x %u %p\n", name, channel, address, unsigned(size), text);
  // Rejecting size 0 here is also what lets LoadText read text[size - 1].
  if (!text || size == 0 || size > kMaxText) {
    CLogger::Print("%s ERROR: ch %lu, script parameters invalid %x %u\n", name, channel, address, unsigned(size));
    return -5;
  }
  // The text is read from a copy (two zero bytes after it): the host may
  // write its buffer again while the lines are counted and read.
  auto* const copy = static_cast<char*>(_yombleMalloc(size + 2));
  if (!copy) {
    CLogger::Print("%s ERROR: cannot allocate memory.\n", name);
    return -1;
  }
  std::memcpy(copy, text, size);
  copy[size] = copy[size + 1] = 0;
  int const r = LoadText(name, channel, copy, size, append);
  _yombleFree(copy);
  return r;
}

int CLensTestScript::LoadText(char const* name, unsigned long channel, char const* text, size_t size, bool append) {
  if (running) {
    CLogger::Print("%s ERROR: Script of ch %lu is running, cannot load new script.\n", name, channel);
    return -2;
  }
  // One command a line: every terminator ends one, and a last line without
  // one counts too.
  size_t lines = 0;
  // The result is an upper bound on the commands: "\r\n" counts as two lines, and blank or comment
  // lines take a slot but store nothing.
  for (size_t i = 0; i < size; ++i)
    if (text[i] == '\r' || text[i] == '\n') ++lines;
  if (text[size - 1] != '\r' && text[size - 1] != '\n') ++lines;
  uint32_t const kept = append ? count : 0;
  if (cmds && !(append && count > 0))
    CLogger::Print("%s ERROR: Script of ch %lu not cleared yet, will dump anyway.\n", name, channel);
  sCmd* fresh = new sCmd[kept + lines];
  if (!fresh) {
    CLogger::Print("%s ERROR: cannot allocate memory.\n", name);
    delete[] cmds;
    cmds = nullptr;
    count = next = 0;
    return -1;
  }
  if (kept) std::memcpy(fresh, cmds, kept * sizeof(sCmd));
  delete[] cmds;
  cmds = fresh;
  count = kept;
  next = 0;
  size_t start = 0;
  int loaded = 0;
  // The extra pass at i == size ends a last line without a terminator.
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && text[i] != '\r' && text[i] != '\n') continue;
    float v[8] = {};
    if (ParseScriptCmd(text + start, i - start, v, 8, kParseFractions) > 0 && count < kept + lines) {
      sCmd& c = cmds[count++];
      c.word[0] = Truncate(v[0]);
      // Words 1 to 3 are held in 1/256 units, so 1.5 is stored as 384; the others drop their
      // fraction. Values absent from the line stay 0.
      for (int k = 1; k <= 3; ++k) c.word[k] = Truncate(double(v[k]) * 256);
      for (int k = 4; k < 8; ++k) c.word[k] = Truncate(v[k]);
      ++loaded;
    }
    start = i + 1;
  }
  CLogger::Print("CHA-%s: %d commands loaded (total commands %d).\n", name, loaded, int(count));
  return 0;
}

int CLensTestScript::Control(char const* name, uint32_t value) {
  switch (value) {
    case 1:
      if (count == 0) {
        CLogger::Print("%s ERROR: no script loaded, cannot start.\n", name);
        running = false;
        return 1;
      }
      if (running) CLogger::Print("%s WARN: Script is running already, will restart.\n", name);
      next = 0;
      running = true;
      return 0;
    case 2:
      running = false;
      return 0;
    case 0:
      if (running) {
        CLogger::Print("%s ERROR: Script is running, cannot clean.\n", name);
        return 1;
      }
      delete[] cmds;
      cmds = nullptr;
      count = next = 0;
      return 0;
    default:
      return 1;
  }
}

void CLensTestScript::Run(CLensScriptTarget& t) {
  if (!running || count == 0 || !cmds) return;
  sCmd const& c = cmds[next];
  int32_t const* w = c.word;
  switch (w[0]) {
    case 1:
      if (t.ApsCapable() && w[3] != kKeep256) t.ApsPositionSet(w[3]);
      // The two values go as a pair: a keep marker in either leaves both unset.
      if (t.OisPresent() && w[1] != kKeep256 && w[2] != kKeep256) t.OisPositionSet(w[1], w[2]);
      break;
    case 2:
      if (w[6] != kKeepRaw) t.ApsActuatorSet(int16_t(w[6]));
      if (w[4] != kKeepRaw && w[5] != kKeepRaw) t.OisActuatorSet(int16_t(w[4]), int16_t(w[5]));
      break;
    case 3:
    case 4: {
      bool const input = w[0] == 4;
      if (t.ApsClosedLoop()) {
        if (w[3] != kKeep256) t.ApsDisturbanceSet(input, w[3]);
        // Word 6 was loaded as a whole number, so it is scaled here: 12 becomes 3072. The product
        // is formed in double and clamped, since it can exceed 32 bits.
        if (w[6] != kKeepWhole) t.ApsPositionSet(Truncate(double(w[6]) * 256));
      }
      if (t.OisPresent()) {
        if (w[1] != kKeep256 && w[2] != kKeep256) t.OisDisturbanceSet(input, w[1], w[2]);
        if (w[4] != kKeepWhole && w[5] != kKeepWhole)
          t.OisPositionSet(Truncate(double(w[4]) * 256), Truncate(double(w[5]) * 256));
      }
      break;
    }
    default:
      break;
  }
  // With three commands next goes 0, 1, 2, 0, and the return to 0 ends the run. An unknown command
  // word also gets here, so it uses up one call without moving anything.
  next = (next + 1) % count;
  if (next == 0) running = false;
}

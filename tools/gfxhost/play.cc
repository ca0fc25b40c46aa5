// gfxhost: a scenario file of the user's own (--scenario FILE,
// gfx_scenario.h) played on the first boot.
#include "session.h"

namespace gfxhost {
namespace {

// Runs a parsed scenario against the session, one step at a time, and stops at the first step that
// fails. PlayStep keeps the channels and stamp words it makes under their scenario names in
// channels_ and words_, and later steps look them up there. The parser has already refused unknown
// and repeated names, which the at() lookups rely on, since they throw on a missing key. The
// caller's output callback fills heard while the host runs.
bool Failed(const GfxStep& st, const std::string& why) {
  Out("FAILED at line " + std::to_string(st.line) + ": " + why);
  return false;
}

// The step's numbers from `at` on, 0 where the line left them out.
uint64_t Value(const GfxStep& st, size_t at) { return at < st.values.size() ? st.values[at] : 0; }

}  // namespace

bool Session::PlayStep(const GfxStep& st, std::vector<std::string>& heard) {
  const auto u32 = [&st](size_t at) { return static_cast<uint32_t>(Value(st, at)); };
  switch (st.op) {
    case GfxStep::Op::kChannel:
      channels_.emplace(st.channel, w_.NewChannel(u32(0), u32(1)));
      return true;
    case GfxStep::Op::kWord:
      words_[st.word] = w_.NewWord(u32(0));
      return true;
    case GfxStep::Op::kJob:
      Submit(channels_.at(st.channel), u32(0), u32(1), u32(2), w_.NewGroup(++groups_, 1), words_.at(st.word));
      return true;
    case GfxStep::Op::kControl:
      // Operands left out go in as 0: "control 13" puts 13, 0, 0, 0.
      w_.PutControl(u32(0), u32(1), Value(st, 2), u32(3));
      w_.Publish(3);
      return true;
    case GfxStep::Op::kKick:
      // Emptied before the kick, not after, so that a following expect sees this kick's lines and
      // none from earlier.
      heard.clear();
      return host_.Kick(u32(0)) || Failed(st, host_.error());
    case GfxStep::Op::kSettle:
      heard.clear();
      // A bare settle takes the default time, while "settle 0" passes 0 on.
      return host_.Settle(st.values.empty() ? host::gfx::GfxHost::kSettle : Value(st, 0)) ||
             Failed(st, host_.error());
    case GfxStep::Op::kExpectWord: {
      const uint32_t word = Word(words_.at(st.word));
      return word == Value(st, 0) || Failed(st, "word " + st.word + " holds " + Hex(word) + ", not " +
                                                     Hex(Value(st, 0)));
    }
    case GfxStep::Op::kExpect:
      for (const std::string& line : heard)
        if (line.find(st.text) != std::string::npos) return true;
      return Failed(st, "no line since the last kick holds '" + st.text + "'");
  }
  return false;
}

bool Session::Play(const std::vector<GfxStep>& steps, std::vector<std::string>& heard) {
  for (const GfxStep& st : steps)
    if (!PlayStep(st, heard)) return false;
  return true;
}

}  // namespace gfxhost

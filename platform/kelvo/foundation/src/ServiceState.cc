#include "kelvo/foundation/ServiceState.h"

#include <map>

namespace kelvo {

namespace {

struct State {
  // service -> question -> answer
  std::map<std::string, std::map<std::string, Answer, std::less<>>, std::less<>> answers;
  std::vector<std::pair<std::string, std::string>> queries;
};

State& state() {
  static State s;
  return s;
}

void put(std::string_view service, std::string_view question, Answer answer) {
  auto& byQuestion = state().answers[std::string(service)];
  byQuestion.insert_or_assign(std::string(question), std::move(answer));
}

}  // namespace

void ServiceState::set(std::string_view service, std::string_view question, Value value) {
  put(service, question, value ? Answer::of(std::move(value)) : Answer::unavailable());
}

void ServiceState::setUnavailable(std::string_view service, std::string_view question, Unavailable why) {
  put(service, question, Answer::unavailable(std::move(why)));
}

bool ServiceState::load(const Value& fixture) {
  const Dict* services = fixture.dict();
  if (!services) return false;
  std::vector<std::tuple<std::string, std::string, Answer>> parsed;
  for (const auto& [service, parts] : *services) {
    const Dict* p = parts.dict();
    if (!p) return false;
    for (const auto& [part, entries] : *p) {
      const Dict* e = entries.dict();
      if (!e || (part != "answers" && part != "unavailable")) return false;
      for (const auto& [question, v] : *e) {
        if (part == "answers") {
          parsed.emplace_back(service, question, Answer::of(v));
          continue;
        }
        if (!v.is(Kind::Dict)) return false;
        Value code = v["code"], text = v["text"];
        if ((code && !code.asInt()) || (text && !text.string())) return false;
        parsed.emplace_back(service, question,
                            Answer::unavailable({code ? *code.asInt() : 0, text ? *text.string() : ""}));
      }
    }
  }
  for (auto& [service, question, answer] : parsed) put(service, question, std::move(answer));
  return true;
}

Value ServiceState::snapshot(std::string_view service) {
  MutableDict answers, unavailable;
  auto it = state().answers.find(service);
  if (it != state().answers.end()) {
    for (const auto& [question, a] : it->second) {
      if (a.available()) {
        answers.set(question, a.value());
      } else {
        unavailable.set(question, Value::dict({{"code", Value::i64(a.error().code)}, {"text", Value::str(a.error().text)}}));
      }
    }
  }
  return Value::dict({{"answers", answers.value()}, {"unavailable", unavailable.value()}});
}

Answer ServiceState::answer(std::string_view service, std::string_view question) {
  state().queries.emplace_back(service, question);
  auto s = state().answers.find(service);
  if (s != state().answers.end()) {
    auto q = s->second.find(question);
    if (q != s->second.end()) return q->second;
  }
  return Answer::unavailable({0, "not set"});
}

const std::vector<std::pair<std::string, std::string>>& ServiceState::queries() { return state().queries; }

void ServiceState::clear() {
  state().answers.clear();
  state().queries.clear();
}

namespace detail {
void ResetFixtures() { ServiceState::clear(); }
}  // namespace detail

}  // namespace kelvo

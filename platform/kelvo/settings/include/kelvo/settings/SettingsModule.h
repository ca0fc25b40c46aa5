// Descriptions of an internal settings page: sections of rows bound to the
// keys of a settings object. The settings UI shows a row only while its
// condition holds; editing a row writes its key.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/settings/SettingsObject.h"

namespace kelvo::settings {

// A condition over boolean keys: clauses "key == YES" or "key == NO" joined
// by "&&".
class Predicate {
 public:
  // None for text outside that form.
  static std::shared_ptr<const Predicate> withFormat(const std::string& format);

  const std::string& format() const { return format_; }
  // False when a named key is missing or not a boolean.
  bool evaluate(const SettingsObject& settings) const;

 private:
  struct Clause {
    std::string key;
    bool value;
  };
  std::string format_;
  std::vector<Clause> clauses_;
};

// What a button row does when pressed. The only action is restoring the
// defaults of the object named by `keyPath` (empty: the root).
struct RestoreDefaultsAction {
  std::string keyPath;
};

struct Row {
  enum class Kind { Switch, Float, DrillDown, Button };

  Kind kind;
  std::string title;
  std::string keyPath;               // empty for a button row
  double lowest = 0, highest = 0;    // float rows
  std::optional<int> precision;      // float rows; none: the UI's default
  std::shared_ptr<const Predicate> condition;
  std::optional<RestoreDefaultsAction> action;

  static Row switchRow(std::string title, std::string keyPath);
  static Row floatRow(std::string title, std::string keyPath, double lowest, double highest,
                      std::optional<int> precision = std::nullopt);
  static Row drillDownRow(std::string title, std::string keyPath);
  static Row buttonRow(std::string title, RestoreDefaultsAction action);
  Row&& withCondition(std::shared_ptr<const Predicate> predicate) && {
    condition = std::move(predicate);
    return std::move(*this);
  }

  bool isVisible(const SettingsObject& settings) const { return !condition || condition->evaluate(settings); }
  // A float row clamps nothing when the module is built; an edit outside the
  // range is clamped to it, as the UI's slider would. False when the row's
  // key does not take the value.
  bool edit(SettingsObject& settings, SettingValue value) const;
  // Runs a button row's action.
  void press(SettingsObject& settings) const;
};

struct Section {
  std::optional<std::string> title;
  std::vector<Row> rows;
};

struct SettingsModule {
  std::optional<std::string> title;
  std::vector<Section> sections;

  // The page as the settings UI shows it for `settings`: one line per
  // visible row with its current value; a drill-down row lists its child's
  // keys below it.
  std::string dump(const SettingsObject& settings) const;
};

}  // namespace kelvo::settings

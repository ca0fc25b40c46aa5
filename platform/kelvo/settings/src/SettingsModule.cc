/*
 * Parses row conditions, builds rows, applies edits and presses, and prints a page as text. Rows
 * hold no values: each operation takes the settings object and reaches into it by key path, so the
 * same page can serve several objects. Edits go through `setValueForKeyPath` and presses through
 * the defaults hook, so observers hear of changes made from the page. `dump` tests a row's
 * condition before it reads the row's key.
 */
#include "kelvo/settings/SettingsModule.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace kelvo::settings {
namespace {

// Strips spaces but not tabs or newlines. Text of spaces alone gives an empty string; without that
// test `substr` would throw.
std::string trim(std::string text) {
  size_t begin = text.find_first_not_of(' ');
  size_t end = text.find_last_not_of(' ');
  return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

// Precision matters for doubles alone: 0.5 gives "0.50" with precision 2 and "0.5" without one,
// where "%g" keeps up to six significant digits.
std::string valueText(const SettingValue& value, std::optional<int> precision) {
  if (const bool* b = std::get_if<bool>(&value)) return *b ? "YES" : "NO";
  if (const int64_t* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
  char text[64];
  if (precision) {
    std::snprintf(text, sizeof text, "%.*f", *precision, std::get<double>(value));
  } else {
    std::snprintf(text, sizeof text, "%g", std::get<double>(value));
  }
  return text;
}

// Goes one level deep: `keys` leaves out child objects, so a grandchild's keys are not printed. It
// also names scalar keys only, which is why the value can be read without a test.
void dumpChild(std::ostringstream& out, const SettingsObject& child, const std::string& indent) {
  for (const std::string& key : child.keys()) {
    out << indent << key << " = " << valueText(*child.valueForKeyPath(key), std::nullopt) << "\n";
  }
}

}  // namespace

// "a == YES && b.c == NO" becomes the clauses (a, true) and (b.c, false). Empty text and a
// trailing "&&" both leave a clause without "==", so they give null.
std::shared_ptr<const Predicate> Predicate::withFormat(const std::string& format) {
  auto predicate = std::make_shared<Predicate>();
  predicate->format_ = format;
  size_t start = 0;
  while (true) {
    size_t end = format.find("&&", start);
    std::string clause = trim(format.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // Splits at the first "==", so "a == b == YES" leaves "b == YES" as its value and is refused.
    size_t eq = clause.find("==");
    if (eq == std::string::npos) return nullptr;
    std::string key = trim(clause.substr(0, eq));
    std::string value = trim(clause.substr(eq + 2));
    if (key.empty() || (value != "YES" && value != "NO")) return nullptr;
    predicate->clauses_.push_back({key, value == "YES"});
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return predicate;
}

bool Predicate::evaluate(const SettingsObject& settings) const {
  for (const Clause& clause : clauses_) {
    std::optional<SettingValue> value = settings.valueForKeyPath(clause.key);
    // The kind is tested before `std::get`, which would throw for a number.
    if (!value || !std::holds_alternative<bool>(*value) || std::get<bool>(*value) != clause.value) return false;
  }
  return true;
}

Row Row::switchRow(std::string title, std::string keyPath) {
  // The values follow the order of the fields in `Row`; moving or adding a field there means
  // changing the builders here too.
  return Row{Kind::Switch, std::move(title), std::move(keyPath), 0, 0, std::nullopt, nullptr, std::nullopt};
}

Row Row::floatRow(std::string title, std::string keyPath, double lowest, double highest,
                  std::optional<int> precision) {
  return Row{Kind::Float, std::move(title), std::move(keyPath), lowest, highest, precision, nullptr, std::nullopt};
}

Row Row::drillDownRow(std::string title, std::string keyPath) {
  return Row{Kind::DrillDown, std::move(title), std::move(keyPath), 0, 0, std::nullopt, nullptr, std::nullopt};
}

Row Row::buttonRow(std::string title, RestoreDefaultsAction action) {
  return Row{Kind::Button, std::move(title), {}, 0, 0, std::nullopt, nullptr, std::move(action)};
}

bool Row::edit(SettingsObject& settings, SettingValue value) const {
  switch (kind) {
    case Kind::Switch:
      return std::holds_alternative<bool>(value) && settings.setValueForKeyPath(keyPath, value);
    case Kind::Float:
      if (!std::holds_alternative<double>(value)) return false;
      // With a range of 0 to 1, an edit to 1.5 stores 1 and still returns true. `std::clamp`
      // requires that `lowest` is not above `highest`.
      return settings.setValueForKeyPath(keyPath, std::clamp(std::get<double>(value), lowest, highest));
    case Kind::DrillDown:
    case Kind::Button:
      return false;
  }
  return false;
}

void Row::press(SettingsObject& settings) const {
  if (!action) return;
  // An empty path yields `settings` itself, which is how a button resets the root. A path that
  // names no child does nothing.
  if (SettingsObject* target = settings.childForKeyPath(action->keyPath)) target->restoreDefaultValues();
}

std::string SettingsModule::dump(const SettingsObject& settings) const {
  std::ostringstream out;
  if (title) out << *title << "\n";
  for (const Section& section : sections) {
    out << "[" << section.title.value_or("") << "]\n";
    for (const Row& row : section.rows) {
      if (!row.isVisible(settings)) continue;
      out << "  \"" << row.title << "\"";
      switch (row.kind) {
        case Row::Kind::Switch:
          // A visible switch or float row has to name an existing scalar key, since its value is
          // read without a test for none.
          out << " " << row.keyPath << " = " << valueText(*settings.valueForKeyPath(row.keyPath), std::nullopt);
          break;
        case Row::Kind::Float:
          // The precision applies to the value but not to the limits: 19 with precision 2 prints
          // as "19.00 [10 to 40]".
          out << " " << row.keyPath << " = " << valueText(*settings.valueForKeyPath(row.keyPath), row.precision)
              << " [" << valueText(row.lowest, std::nullopt) << " to " << valueText(row.highest, std::nullopt)
              << "]";
          break;
        case Row::Kind::DrillDown:
          out << " > " << row.keyPath << "\n";
          if (const SettingsObject* child = settings.childForKeyPath(row.keyPath)) dumpChild(out, *child, "      ");
          // Goes straight to the next row, because this one has already ended its line and the
          // shared newline below would leave a blank one.
          continue;
        case Row::Kind::Button:
          out << " (button)";
          break;
      }
      out << "\n";
    }
  }
  return out.str();
}

}  // namespace kelvo::settings

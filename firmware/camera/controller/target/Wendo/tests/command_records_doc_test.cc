// The shortest record of every command the image's controller (the newest
// generation's) has a case for, and each board's channels with the sensors
// they probe, as docs/camera-host-driver.md lists them:
// the tables are rendered from the controllers' own case tables (the
// global commands' among them) and the board tables, and must be the ones between the document's
// markers. With NB_UPDATE_DOCS=1 the test writes it there instead
// (scripts/gen-camera-command-table.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "camera/board_tables.h"
#include "camera/channel_commands.h"
#include "camera/cisp_command.h"
#include "camera/ds_controller_wendo.h"
#include "camera/dual_stream_controller.h"

namespace {

constexpr char kBegin[] = "<!-- command-records: begin -->\n", kEnd[] = "<!-- command-records: end -->\n";
constexpr char kDocument[] = NB_DOCS_DIR "/camera-host-driver.md";

// The row of an id: its shortest record and who checks it, in the order
// the image's dispatch tries them; false for an id nothing has a case for.
bool Shortest(uint16_t id, uint32_t* bytes, char const** where) {
  if (CIspCmdIsGlobal(id)) {
    *bytes = CDualStreamControllerBase::GlobalShortestRecord(id);
    *where = "controller (global)";
  } else if (uint32_t const l = CDualStreamControllerBase::LifecycleShortestRecord(id)) {
    *bytes = l;
    *where = "controller (channel state machine)";
  } else if (uint16_t const n = CDSControllerWendo::WendoShortestRecord(id)) {
    *bytes = n;
    *where = "newest generation";
  } else if (uint16_t const d = CDSControllerPluv::ShortestRecord(id)) {
    *bytes = d;
    *where = "dual-stream generation";
  } else if (uint16_t const s = CDSControllerPluv::StatisticsShortestRecord(id)) {
    *bytes = s;
    *where = "dual-stream statistics";
  } else if (sChannelCommandCase const* c = CChannelCommands::Find(id)) {
    *bytes = c->minLength;
    *where = "channel commands";
  } else if (CDSController::Handles(id)) {
    *bytes = kCIspChannelCmdHeaderSize;
    *where = "channel controller (its handler checks the rest)";
  } else {
    return false;
  }
  return true;
}

std::string Table() {
  std::ostringstream out;
  out << "| id | command | shortest record (bytes) | its case |\n|---|---|---|---|\n";
  for (unsigned long id = 0; id <= 0xFFFF; ++id) {
    char const* name = GetString_eCIspCmdID(id);
    uint32_t bytes = 0;
    char const* where = nullptr;
    if (!name || !Shortest(static_cast<uint16_t>(id), &bytes, &where)) continue;
    char row[160];
    std::snprintf(row, sizeof row, "| 0x%04lx | %s | %u | %s |\n", id, name, bytes, where);
    out << row;
  }
  return out.str();
}

// The board ids of each board set, as ranges ("44, 45", "80-83"; the
// default set: "the others").
std::string BoardIds(sBoardTableSet const* set) {
  if (set->isDefault) return "the others";
  std::string ids;
  for (unsigned long k = 0; k < set->idCount; ++k) {
    if (!ids.empty()) ids += ", ";
    ids += std::to_string(set->ids[k].first);
    if (set->ids[k].last != set->ids[k].first) ids.append("-").append(std::to_string(set->ids[k].last));
  }
  return ids;
}

// Each board set's channels: the channel's name, the camera bus of its
// sensor, its sensor interface, the sensors its factory array probes in
// that order.
std::string BoardChannels() {
  std::ostringstream out;
  out << "| boards | channel | name | sensor bus | sensor interface | sensors probed, in order |\n"
         "|---|---|---|---|---|---|\n";
  std::vector<sBoardTableSet const*> sets;
  for (uint32_t id = 0; id <= kMaxBoardId; ++id) {
    sBoardTableSet const* set = BoardTableSetFind(id);
    bool seen = !set;
    for (sBoardTableSet const* s : sets) seen = seen || s == set;
    if (!seen) sets.push_back(set);
  }
  // The default set last.
  std::stable_partition(sets.begin(), sets.end(), [](sBoardTableSet const* s) { return !s->isDefault; });
  for (sBoardTableSet const* set : sets)
    for (unsigned long c = 0; c < set->channelCount; ++c) {
      sConnectivity const& k = set->channels[c].connectivity;
      std::string sensors;
      for (sBoardSensorRow const* row = k.sensorArray; row && row->sensor; ++row)
        sensors += (sensors.empty() ? "" : ", ") + std::string(row->sensor);
      auto value = [](int32_t v) { return v < 0 ? std::string("-") : std::to_string(v); };
      out << "| " << BoardIds(set) << " | " << set->channels[c].index << " | " << (k.name[0] ? k.name : "-") << " | "
          << value(k.i2cSensor) << " | " << value(k.SIF) << " | " << (sensors.empty() ? "none" : sensors) << " |\n";
    }
  return out.str();
}

// The text between the document's markers is `table`; with NB_UPDATE_DOCS=1
// it is written there instead.
void DocumentHolds(char const* begin, char const* end, std::string const& table) {
  std::ifstream in(kDocument);
  ASSERT_TRUE(in) << kDocument;
  std::stringstream whole;
  whole << in.rdbuf();
  std::string doc = whole.str();
  size_t const at = doc.find(begin), to = doc.find(end);
  ASSERT_NE(at, std::string::npos) << "no " << begin;
  ASSERT_NE(to, std::string::npos) << "no " << end;
  ASSERT_LT(at, to);
  size_t const from = at + std::strlen(begin);
  if (char const* update = std::getenv("NB_UPDATE_DOCS"); update && std::string(update) == "1") {
    doc.replace(from, to - from, table);
    std::ofstream(kDocument) << doc;
    return;
  }
  EXPECT_EQ(doc.substr(from, to - from), table) << "run scripts/gen-camera-command-table.sh";
}

TEST(CameraCommandRecordsDoc, TheHostDriverDocumentListsEachCommandsShortestRecordFromTheTables) {
  DocumentHolds(kBegin, kEnd, Table());
}

TEST(CameraCommandRecordsDoc, TheHostDriverDocumentListsEachBoardsChannelsFromTheBoardTables) {
  DocumentHolds("<!-- board-channels: begin -->\n", "<!-- board-channels: end -->\n", BoardChannels());
}

}  // namespace

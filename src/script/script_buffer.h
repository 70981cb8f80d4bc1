// The script part: the loaded script, the scheduler table, and where a
// running script stands.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quorvant {

struct PreparedLine;

constexpr int kScriptLines = 1024;

struct ScriptBuffer {
  std::array<std::string, kScriptLines> lines;
  bool scriptLoaded = false;
  int lineCount = 0;
  // Each slot's line tokenized, with the text it was made from; a slot whose
  // text has changed since (edit) is tokenized again when it next runs.
  std::array<std::shared_ptr<const PreparedLine>, kScriptLines> prepared;

  void Clear() {
    for (auto& line : lines) line.clear();
    for (auto& line : prepared) line.reset();
  }
};

struct ScheduleEntry {
  uint8_t enabled = 0;
  uint8_t hour = 0;    // 0-23, 255 any hour
  uint8_t minute = 0;  // 0-59, 255 any minute
};

struct ScheduleTable {
  std::array<ScheduleEntry, 4> entries{};
  // Per entry, the minute (as a count of minutes) in which it last started the
  // script, so that it starts at most once per minute.
  std::array<int64_t, 4> lastRunMinute{-1, -1, -1, -1};
};

struct ScriptState {
  ScriptBuffer buffer;
  ScheduleTable schedule;
  std::optional<int> jumpTarget;  // pending goto of a script file
  int runDepth = 0;               // nesting of run inside scripts
};

}  // namespace quorvant

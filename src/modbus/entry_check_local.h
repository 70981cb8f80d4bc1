// Stand-in for the entry check of the connection commands until they land:
// the entry's valid flag, or its not-set line ("pro2 is not set.").
#pragma once

#include <string>

#include "shell/context.h"
#include "shell/report.h"

namespace quorvant {

inline bool CheckEntrySet(Context& ctx, EntryKind kind, int number) {
  const auto& t = ctx.tables;
  bool inTable = number >= 0 && number < kTableSize;
  bool valid = false;
  if (inTable) {
    switch (kind) {
      case EntryKind::kDevice: valid = t.devices[number].valid != 0; break;
      case EntryKind::kProtocol: valid = t.protocols[number].valid != 0; break;
      case EntryKind::kConnection: valid = t.connections[number].valid != 0; break;
    }
  }
  if (!valid) {
    ctx.console.Write(std::string(kTableWords[static_cast<int>(kind)]) + std::to_string(number));
    Say(ctx, kMsg06);
  }
  return valid;
}

}  // namespace quorvant

// The usage texts as `help` shows them, also read by the Tab completion.
#pragma once

#include <string>

#include "shell/catalog.h"

namespace quorvant {

struct CommandSpec;

// The usage text of the command, then the forms it takes besides those.
std::string FullUsage(const MessageCatalog& catalog, const CommandSpec& command);

}  // namespace quorvant

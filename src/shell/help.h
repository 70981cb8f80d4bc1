// The usage texts as `help` shows them, also read by the Tab completion.
#pragma once

#include <string>

#include "shell/catalog.h"

namespace quorvant {

// The usage text of the command, then the forms it takes besides those.
std::string FullUsage(const MessageCatalog& catalog, int commandIndex);

}  // namespace quorvant

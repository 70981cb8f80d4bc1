// The catalog starts with the built-in English texts.
#include "shell/catalog.h"

namespace quorvant {

MessageCatalog::MessageCatalog() {
  for (int i = 0; i < kMessageCount; ++i) current_[i] = kCatalogDefaults[i].text;
}

}  // namespace quorvant

// MO catalog reading (placeholder until the reader lands).
#include "shell/translation.h"

namespace quorvant {

bool ApplyCatalog(MessageCatalog&, const std::string&) { return false; }

bool LoadTranslation(MessageCatalog&, const std::string&, const std::string&, std::string_view,
                     std::string_view) {
  return false;
}

}  // namespace quorvant

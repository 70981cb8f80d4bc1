// Translation catalogs: GNU gettext MO files applied to the message catalog.
#pragma once

#include <string>
#include <string_view>

#include "shell/catalog.h"

namespace quorvant {

// Applies one MO file; false when it cannot be read as a catalog (nothing changes).
bool ApplyCatalog(MessageCatalog& catalog, const std::string& path);

// Applies, in order, the catalogs of the program directory and of the two
// system locale trees; true when at least one file existed.
bool LoadTranslation(MessageCatalog& catalog, const std::string& programDirectory,
                     const std::string& language, std::string_view baseName,
                     std::string_view extension);

}  // namespace quorvant

// Translation catalogs: GNU gettext MO files applied to the message catalog.
// The program reads the MO format itself, so that a catalog beside the
// executable works without installed locales.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/catalog.h"

namespace quorvant {

// Applies the MO catalog held in `bytes`. Every entry is looked up first with
// its key as context, then by its English text alone; a non-empty translation
// replaces the current text. A file that is not a well-formed MO file changes
// nothing and gives false.
bool ApplyCatalogBytes(MessageCatalog& catalog, std::string_view bytes);

// Reads and applies one MO file; false when it is not a readable regular file
// or not a catalog (nothing changes then).
bool ApplyCatalog(MessageCatalog& catalog, const std::string& path);

// The catalog files for `language`, in the order they are applied: the
// program directory's message folder, then the two system locale trees.
// Empty for a code that would lead out of those folders ("/", "." or "..").
std::vector<std::string> CatalogPaths(const std::string& programDirectory,
                                      const std::string& language, std::string_view baseName,
                                      std::string_view extension);

// Applies every catalog file of CatalogPaths that exists, in order, so that a
// later one overrides an earlier one; true when at least one existed.
bool LoadTranslation(MessageCatalog& catalog, const std::string& programDirectory,
                     const std::string& language, std::string_view baseName,
                     std::string_view extension);

}  // namespace quorvant

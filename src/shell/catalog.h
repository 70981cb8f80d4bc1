// The message catalog: every translatable text under its key, with the text
// currently shown. Translations from MO files replace the current texts.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "shell/message_ids.h"

namespace quorvant {

struct CatalogDefault {
  const char* key;   // "quorvant." + short key
  const char* text;  // the English default
};

extern const CatalogDefault kCatalogDefaults[kMessageCount];

class MessageCatalog {
 public:
  const std::string& Text(MessageId id) const { return own_ ? (*own_)[id] : Defaults()[id]; }
  void SetText(MessageId id, std::string text);
  static const char* Key(MessageId id) { return kCatalogDefaults[id].key; }
  static const char* Default(MessageId id) { return kCatalogDefaults[id].text; }

  // The ordinal word of parameter n (1 to 15).
  const std::string& Ordinal(int n) const {
    return Text(static_cast<MessageId>(n <= 7 ? kNum1 + n - 1 : kNum8 + n - 8));
  }

 private:
  using Texts = std::array<std::string, kMessageCount>;
  // The English texts, made once and shared: a catalog that nothing was
  // translated in (every test's and fuzz input's program) copies none.
  static const Texts& Defaults();
  // The catalog's own texts from the first one set on.
  std::optional<Texts> own_;
};

}  // namespace quorvant

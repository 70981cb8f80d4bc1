// The message catalog: every translatable text under its key, with the text
// currently shown. Translations from MO files replace the current texts.
#pragma once

#include <array>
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
  MessageCatalog();
  const std::string& Text(MessageId id) const { return current_[id]; }
  void SetText(MessageId id, std::string text) { current_[id] = std::move(text); }
  static const char* Key(MessageId id) { return kCatalogDefaults[id].key; }
  static const char* Default(MessageId id) { return kCatalogDefaults[id].text; }

  // The ordinal word of parameter n (1 to 15).
  const std::string& Ordinal(int n) const {
    return Text(static_cast<MessageId>(n <= 7 ? kNum1 + n - 1 : kNum8 + n - 8));
  }

 private:
  std::array<std::string, kMessageCount> current_;
};

}  // namespace quorvant

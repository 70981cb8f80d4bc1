// The catalog starts with the built-in English texts.
#include "shell/catalog.h"

namespace quorvant {

// Never destroyed, so that a message said during the exit still has its text.
const MessageCatalog::Texts& MessageCatalog::Defaults() {
  static const Texts& texts = *[] {
    auto* t = new Texts;
    for (int i = 0; i < kMessageCount; ++i) (*t)[i] = kCatalogDefaults[i].text;
    return t;
  }();
  return texts;
}

void MessageCatalog::SetText(MessageId id, std::string text) {
  if (!own_) own_.emplace(Defaults());
  (*own_)[id] = std::move(text);
}

}  // namespace quorvant

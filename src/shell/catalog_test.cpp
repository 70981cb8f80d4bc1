// The catalog's texts: the English ones shared by every catalog, a text set
// in one catalog seen by it and its copies only.
#include "shell/catalog.h"

#include <gtest/gtest.h>

namespace quorvant {
namespace {

TEST(MessageCatalog, TextSetInOneCatalogStaysThere) {
  MessageCatalog translated;
  EXPECT_EQ(translated.Text(kErr05), MessageCatalog::Default(kErr05));
  translated.SetText(kErr05, "Parameter fehlen!");
  const MessageCatalog copy = translated;
  const MessageCatalog fresh;
  EXPECT_EQ(translated.Text(kErr05), "Parameter fehlen!");
  EXPECT_EQ(copy.Text(kErr05), "Parameter fehlen!");
  EXPECT_EQ(fresh.Text(kErr05), MessageCatalog::Default(kErr05));
  for (int i = 0; i < kMessageCount; ++i) {
    const auto id = static_cast<MessageId>(i);
    if (id == kErr05) continue;
    EXPECT_EQ(translated.Text(id), MessageCatalog::Default(id)) << i;
  }
  EXPECT_EQ(fresh.Ordinal(1), MessageCatalog::Default(kNum1));
}

}  // namespace
}  // namespace quorvant

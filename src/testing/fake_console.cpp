// The fed key input of the test consoles.
#include "testing/fake_console.h"

namespace quorvant {

// Input is a queue of chunks that never becomes empty; pos_ is the next byte in the front one.
void FedKeyInput::Feed(std::string_view more) { chunks_.back().append(more); }

void FedKeyInput::FeedAfterPause(std::string_view more) { chunks_.emplace_back(more); }

int FedKeyInput::NextByte(int timeoutMs) {
  for (;;) {
    const std::string& chunk = chunks_.front();
    if (pos_ < chunk.size()) return static_cast<unsigned char>(chunk[pos_++]);
    // The last chunk stays, so Feed can add bytes even after kEnd.
    if (chunks_.size() == 1) return kEnd;
    chunks_.pop_front();
    pos_ = 0;
    if (timeoutMs >= 0) return kTimeout;
  }
}

}  // namespace quorvant

// The one wait of the program: over descriptors (a stream, a listener, the
// keys, the broker's socket), bytes a source holds inside itself (decoded
// already, out of sight of a descriptor wait) and a due time. The host waits
// with poll(2) (hw/poll_waiter.cpp); the test double runs on the fake clock.
// Whoever waits for several things at once (keys and a reply, the clients of
// a listener, the broker and a timer) hands them all to one Wait.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorvant {

// Something a wait can watch.
class Waitable {
 public:
  virtual ~Waitable() = default;
  // The descriptor to wait on; -1 for none (the source can only hold).
  virtual int Fd() const { return -1; }
  // True when received bytes (or keys) wait inside the source itself, where
  // a wait on the descriptor cannot see them: the wait then ends at once.
  virtual bool Holds() const { return false; }
};

// What one source is waited for, and what it was found ready for.
struct WaitItem {
  Waitable* what = nullptr;
  bool read = false;
  bool write = false;
  bool readable = false;  // set by Wait
  bool writable = false;  // set by Wait
};

class Waiter {
 public:
  virtual ~Waiter() = default;
  // Waits until one item is ready or `timeoutUs` passes. An item whose source
  // holds received bytes (Holds) is ready at once.
  virtual void Wait(std::span<WaitItem> items, int64_t timeoutUs) = 0;
};

// A part served from the commands' waits while it is open (the HTTP
// endpoint of a poll's output): its items join every wait between
// exchanges, and it is served with what that wait found.
class ServedSource {
 public:
  virtual ~ServedSource() = default;
  // Appends what the next wait watches for it.
  virtual void AddItems(std::vector<WaitItem>& items) = 0;
  // The monotonic time (us) by which it must be served though nothing came;
  // INT64_MAX for none.
  virtual int64_t DueUs() const { return INT64_MAX; }
  // After the wait: `items` are those it added, marked.
  virtual void Serve(std::span<const WaitItem> items) = 0;
};

// A wait without a time limit of its own goes on in pieces this long (an
// hour), each ending at once for anything it watches.
constexpr int64_t kLongestWaitUs = 3'600'000'000;

// Marks the items to be read whose source holds received bytes; true when
// there is one (a wait then does not block). Every Wait starts with it.
bool MarkHeld(std::span<WaitItem> items);

}  // namespace quorvant

/*
 * Answers the os calls from one shared OsState, so a test scripts the input, clock and failures
 * beforehand and inspects what was recorded afterwards. Writes, reads and clock readings also add
 * their names to one list, which shows their order across the three kinds of call.
 */
#include "FakeOs.h"

#include <cstdlib>

namespace fake {

OsState &State() {
  static OsState state;
  return state;
}

} // namespace fake

namespace os {

void PrepareProcess() {}

Handle StandardHandle(StdStream stream) { return static_cast<Handle>(stream); }

HandleKind KindOf(Handle handle) {
  return handle == static_cast<Handle>(StdStream::Output) ? fake::State().outputKind
                                                          : HandleKind::Other;
}

// The number of writes already recorded is this one's index, so the check must come before the
// append: with failWritesFrom at 1, the first write succeeds and the second fails. A failed write
// is still recorded in writes but adds nothing to written.
int WriteAll(Handle, const char *data, std::size_t size) {
  fake::OsState &state = fake::State();
  state.calls.emplace_back("write");
  const bool fails = state.writeError != 0 && state.writes.size() >= state.failWritesFrom;
  state.writes.emplace_back(data, size);
  if (fails) {
    return state.writeError;
  }
  state.written.append(data, size);
  return 0;
}

ReadResult Read(Handle, char *data, std::size_t capacity) {
  fake::OsState &state = fake::State();
  state.calls.emplace_back("read");
  state.readCapacities.push_back(capacity);
  if (state.input.empty()) {
    return {0, 0};
  }
  fake::Chunk chunk = std::move(state.input.front());
  state.input.pop_front();
  // An error entry is used up by the read that reports it, and its bytes are dropped; the next
  // read goes on with the entry after it.
  if (chunk.error != 0) {
    return {0, chunk.error};
  }
  // What does not fit goes back to the front: 10 bytes read with a capacity of 4 arrive as 4, 4
  // and 2.
  if (chunk.bytes.size() > capacity) {
    state.input.push_front({chunk.bytes.substr(capacity)});
    chunk.bytes.resize(capacity);
  }
  chunk.bytes.copy(data, chunk.bytes.size());
  return {chunk.bytes.size(), 0};
}

// The fake's broken-pipe code.
bool IsBrokenPipe(int error) { return error == 32; }

std::optional<zone::LocalTime> ReadLocalClock() {
  fake::State().calls.emplace_back("clock");
  return fake::State().clock;
}

char UserDateSeparator() { return fake::State().dateSeparator; }

void Exit(int status) { std::_Exit(status); }

std::uint32_t CodeAddress(const void *address) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address));
}

} // namespace os

// A scriptable operating-system layer for unit tests: links in place of the real one.
#pragma once

#include "os/Os.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace fake {

struct Chunk {
  std::string bytes;
  int error = 0;
};

struct OsState {
  os::HandleKind outputKind = os::HandleKind::Other;
  // Writes with an index of at least failWritesFrom fail with writeError (when it is not 0).
  int writeError = 0;
  std::size_t failWritesFrom = 0;
  std::deque<Chunk> input; // one entry per system read; empty means end of input
  std::optional<zone::LocalTime> clock = zone::LocalTime{2018, 8, 5, 12, 30, 15, 250};
  char dateSeparator = '/';

  std::vector<std::string> writes; // every write attempted, in order
  std::string written;             // the bytes of the writes that succeeded
  std::vector<std::size_t> readCapacities;
  std::vector<std::string> calls; // "write", "read", "clock", in order
};

// The state the fake layer answers from; tests reset it with `State() = {}`.
OsState &State();

} // namespace fake

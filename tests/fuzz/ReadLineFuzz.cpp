// Feeds the line reader arbitrary reads (bytes, sizes, failures) and checks where it stops against
// a model of the byte stream: after the first line feed, at a Ctrl+Z, or at end of input, with
// no read beyond the 128-byte refills that takes.
#include "FakeOs.h"
#include "rtl/Exceptions.h"
#include "rtl/TextStreams.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>

namespace {

constexpr int BrokenPipe = 32; // the fake layer's code

// Each record: a byte below 0x80 gives a read of that many bytes, which follow; 0x80 to 0xBF a
// failed read; 0xC0 and above a full read of 128 bytes.
std::deque<fake::Chunk> Decode(const std::uint8_t *data, std::size_t size) {
  std::deque<fake::Chunk> reads;
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t record = data[at++];
    if (record >= 0x80 && record < 0xC0) {
      reads.push_back({"", (record & 0x3F) + 1});
      continue;
    }
    const std::size_t length = record < 0x80 ? record : 128;
    const std::size_t taken = length < size - at ? length : size - at;
    reads.push_back({std::string(reinterpret_cast<const char *>(data + at), taken)});
    at += taken;
  }
  return reads;
}

// The reader as the rules state it, over the same reads.
struct Model {
  std::deque<fake::Chunk> reads;
  std::string held;
  std::size_t next = 0;
  std::size_t readCount = 0;

  int ReadLine() {
    for (;;) {
      if (next == held.size()) {
        ++readCount;
        fake::Chunk chunk;
        if (!reads.empty()) {
          chunk = reads.front();
          reads.pop_front();
        }
        held = chunk.bytes;
        next = 0;
        if (chunk.error != 0) {
          return chunk.error == BrokenPipe ? 0 : chunk.error;
        }
        if (held.empty()) {
          return 0;
        }
      }
      if (held[next] == 26) {
        return 0;
      }
      if (held[next++] == '\n') {
        return 0;
      }
    }
  }
};

int ReadLineCode() {
  try {
    rtl::ReadLine();
  } catch (const rtl::EInOutError &failure) {
    return failure.ErrorCode();
  }
  return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fake::State() = {};
  fake::State().input = Decode(data, size);
  rtl::RegisterStandardStreams();
  Model model;
  model.reads = Decode(data, size);

  for (int line = 0; line < 2; ++line) {
    const int expected = model.ReadLine();
    if (ReadLineCode() != expected || fake::State().readCapacities.size() != model.readCount) {
      std::abort();
    }
  }
  for (const std::size_t capacity : fake::State().readCapacities) {
    if (capacity != 128) {
      std::abort();
    }
  }
  return 0;
}

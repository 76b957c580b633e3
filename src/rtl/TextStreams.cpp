/*
 * Buffers the console's text in fixed arrays and keeps failures apart from the work that met them.
 * The inner functions never throw: they record a code in the shared I/O result, and IoTest, called
 * last by each line operation, turns it into an exception. Streams open at first use and can be
 * opened again after a close, since only their mode tells whether they are open.
 */
#include "rtl/TextStreams.h"

#include "os/Os.h"
#include "rtl/CallSite.h"
#include "rtl/Exceptions.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace rtl {

namespace {

constexpr std::size_t BufferSize = 128;
constexpr char LineFeed = '\n';
constexpr char EndOfFileMark = 26; // Ctrl+Z

enum class Mode { Closed, Input, Output };

struct TextStream {
  Mode mode = Mode::Closed;
  os::Handle handle = 0;
  bool handOverEachLine = false;
  std::size_t position = 0; // output: bytes held; input: next byte to take
  std::size_t end = 0;      // input: bytes delivered by the last read
  std::array<char, BufferSize> buffer{};
};

// The process's standard streams and their shared I/O result: the only state the runtime keeps.
struct StandardStreams {
  TextStream input;
  TextStream output;
  TextStream error;
  int ioResult = 0;
};

StandardStreams streams;

// A later failure replaces an earlier one, while a later success leaves the code standing until
// IoTest takes it.
void Fail(int code) { streams.ioResult = code; }

void HandOver(TextStream &stream) {
  if (stream.position == 0) {
    return;
  }
  if (const int code = os::WriteAll(stream.handle, stream.buffer.data(), stream.position)) {
    Fail(code);
  }
  stream.position = 0; // a failed hand-over loses the text all the same
}

// Starts `stream` afresh; the buffer's old bytes are never read again.
void Open(TextStream &stream, Mode mode, os::Handle handle) {
  stream.mode = mode;
  stream.handle = handle;
  stream.handOverEachLine = false;
  stream.position = 0;
  stream.end = 0;
}

bool OpenOutput(TextStream &stream) {
  if (stream.mode == Mode::Output) {
    return true;
  }
  const os::Handle handle = os::StandardHandle(os::StdStream::Output);
  const os::HandleKind kind = os::KindOf(handle);
  if (kind == os::HandleKind::Unknown) {
    Fail(NoUsableOutput);
    return false;
  }
  Open(stream, Mode::Output, handle);
  // A character device shows each line as it is written; other output waits until the buffer fills
  // or the stream closes.
  stream.handOverEachLine = kind == os::HandleKind::Character;
  return true;
}

void Append(TextStream &stream, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t room = BufferSize - stream.position;
    const std::size_t taken = std::min(room, bytes.size());
    for (std::size_t at = 0; at < taken; ++at) {
      stream.buffer[stream.position++] = bytes[at];
    }
    bytes.remove_prefix(taken);
    // Emptied as soon as it is full, so there is room on every pass and the loop always advances.
    // A line of 300 characters and its CR LF goes out as 128 and 128 bytes, with 46 still held.
    if (stream.position == BufferSize) {
      HandOver(stream);
    }
  }
}

void PutLine(std::string_view text) {
  TextStream &stream = streams.output;
  if (!OpenOutput(stream)) {
    return;
  }
  Append(stream, text);
  Append(stream, LineBreak);
  if (stream.handOverEachLine) {
    HandOver(stream);
  }
}

void OpenInput(TextStream &stream) {
  if (stream.mode != Mode::Input) {
    Open(stream, Mode::Input, os::StandardHandle(os::StdStream::Input));
  }
}

// Returns false at end of input, which a failed read also is.
bool Refill(TextStream &stream) {
  const os::ReadResult result = os::Read(stream.handle, stream.buffer.data(), BufferSize);
  stream.position = 0;
  stream.end = result.count;
  if (result.error != 0) {
    // A broken pipe means that the writer has gone, so it counts as a plain end of input and
    // records no failure.
    if (!os::IsBrokenPipe(result.error)) {
      Fail(result.error);
    }
    stream.end = 0;
  }
  return stream.end != 0;
}

void SkipLine() {
  TextStream &stream = streams.input;
  OpenInput(stream);
  for (;;) {
    // The buffer is refilled only when used up, so bytes after a line feed stay for the next
    // ReadLine.
    if (stream.position == stream.end && !Refill(stream)) {
      return;
    }
    const char next = stream.buffer[stream.position];
    if (next == EndOfFileMark) {
      return; // stays unread, as an end of input does
    }
    ++stream.position;
    if (next == LineFeed) {
      return;
    }
  }
}

void Close(TextStream &stream) {
  if (stream.mode == Mode::Output) {
    // Only an open output has text to hand over, which makes closing a stream twice harmless.
    HandOver(stream);
  }
  stream.mode = Mode::Closed;
}

} // namespace

// Replaces the whole state, so any held text and any untested failure are forgotten.
void RegisterStandardStreams() { streams = StandardStreams{}; }

[[gnu::noinline]] void WriteLine(std::string_view text) {
  PutLine(text);
  IoTest(RTL_CALL_SITE());
}

[[gnu::noinline]] void WriteEmptyLine() {
  PutLine({});
  IoTest(RTL_CALL_SITE());
}

[[gnu::noinline]] void ReadLine() {
  SkipLine();
  IoTest(RTL_CALL_SITE());
}

void CloseAll() {
  Close(streams.input);
  Close(streams.output);
  Close(streams.error);
}

void IoTest(const void *site) {
  if (streams.ioResult != 0) {
    const int code = streams.ioResult;
    // Cleared before the throw, so that the test at shut-down does not raise the same failure
    // again.
    streams.ioResult = 0;
    throw EInOutError(code, site);
  }
}

} // namespace rtl

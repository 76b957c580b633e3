// Arbitrary zone files, served in chunks of changing sizes from a block of exactly their size:
// the reader accepts what a model of the format accepts, and reads the same type and leap
// seconds at instants around each of the file's transitions and leap seconds. The model takes
// footer rules, and the type each gives over the years around an instant, from the reader's own
// rule code, which is judged apart: against a walk of the calendar and against zic.
#include "zone/ZoneFile.h"
#include "zone/ZoneRule.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace {

class Cursor {
public:
  explicit Cursor(std::span<const unsigned char> file) : file(file) {}

  std::optional<std::span<const unsigned char>> Take(std::uint64_t size) {
    if (size > file.size() - at) {
      return std::nullopt;
    }
    const auto part = file.subspan(at, size);
    at += size;
    return part;
  }
  std::span<const unsigned char> Rest() const { return file.subspan(at); }

private:
  std::span<const unsigned char> file;
  std::size_t at = 0;
};

std::int64_t Signed(std::span<const unsigned char> bytes) {
  std::uint64_t value = 0;
  for (const unsigned char byte : bytes) {
    value = value << 8 | byte;
  }
  const std::size_t bits = bytes.size() * 8;
  if (bits < 64 && (value >> (bits - 1)) != 0) {
    value -= std::uint64_t{1} << bits;
  }
  return static_cast<std::int64_t>(value);
}

struct Counts {
  unsigned char version;
  std::uint64_t isUt, isStd, leap, time, type, chars;
};

std::optional<Counts> TakeHeader(Cursor &cursor) {
  const auto head = cursor.Take(44);
  if (!head || std::memcmp(head->data(), "TZif", 4) != 0) {
    return std::nullopt;
  }
  const auto count = [&](std::size_t i) {
    return static_cast<std::uint64_t>(Signed(head->subspan(20 + i * 4, 4))) & 0xffffffff;
  };
  const Counts counts{(*head)[4], count(0), count(1), count(2), count(3), count(4), count(5)};
  const unsigned char v = counts.version;
  if ((v != 0 && v != '2' && v != '3' && v != '4') || counts.type == 0 || counts.chars == 0 ||
      (counts.isUt != 0 && counts.isUt != counts.type) ||
      (counts.isStd != 0 && counts.isStd != counts.type)) {
    return std::nullopt;
  }
  return counts;
}

// The file's data block as it is, checked whole.
struct Model {
  std::vector<std::int64_t> times;
  std::vector<unsigned char> indices;
  std::vector<zone::LocalTimeType> types; // designations of any length, cut to fit
  std::vector<std::size_t> designationLengths;
  std::vector<std::pair<std::int64_t, std::int64_t>> leaps;
  std::optional<zone::ZoneRule> footer;
};

bool TakeBlock(Cursor &cursor, const Counts &counts, std::size_t timeSize, Model &model) {
  const auto times = cursor.Take(counts.time * timeSize);
  const auto indices = cursor.Take(counts.time);
  const auto types = cursor.Take(counts.type * 6);
  const auto chars = cursor.Take(counts.chars);
  const auto leaps = cursor.Take(counts.leap * (timeSize + 4));
  const auto indicators = cursor.Take(counts.isStd + counts.isUt);
  if (!times || !indices || !types || !chars || !leaps || !indicators || chars->back() != 0) {
    return false;
  }
  for (std::size_t i = 0; i < counts.time; ++i) {
    model.times.push_back(Signed(times->subspan(i * timeSize, timeSize)));
    model.indices.push_back((*indices)[i]);
    if ((*indices)[i] >= counts.type || (i > 0 && model.times[i] <= model.times[i - 1])) {
      return false;
    }
  }
  const std::string_view text(reinterpret_cast<const char *>(chars->data()), chars->size());
  for (std::size_t i = 0; i < counts.type; ++i) {
    const auto type = types->subspan(i * 6, 6);
    const std::int64_t offset = Signed(type.subspan(0, 4));
    if (offset == INT32_MIN || type[4] > 1 || type[5] >= counts.chars) {
      return false;
    }
    zone::LocalTimeType local{static_cast<std::int32_t>(offset), type[4] == 1, {}};
    const std::string_view name = text.substr(type[5], text.find('\0', type[5]) - type[5]);
    std::memcpy(local.designation, name.data(),
                name.size() < zone::DesignationCapacity ? name.size() : 0);
    model.types.push_back(local);
    model.designationLengths.push_back(name.size());
  }
  for (std::size_t i = 0; i < counts.leap; ++i) {
    const auto record = leaps->subspan(i * (timeSize + 4), timeSize + 4);
    model.leaps.emplace_back(Signed(record.subspan(0, timeSize)), Signed(record.subspan(timeSize)));
    if (i > 0 && model.leaps[i].first <= model.leaps[i - 1].first) {
      return false;
    }
  }
  for (const unsigned char indicator : *indicators) {
    if (indicator > 1) {
      return false;
    }
  }
  return true;
}

// Version 1 holds one block of 32-bit times; later versions hold that block, unread, then a
// second header of the same version and a block of 64-bit times, then a footer: a rule with
// its dates, or nothing, between two line feeds that end the file.
std::optional<Model> ModelOf(std::span<const unsigned char> file) {
  Cursor cursor(file);
  Model model;
  auto counts = TakeHeader(cursor);
  if (!counts) {
    return std::nullopt;
  }
  if (counts->version == 0) {
    return TakeBlock(cursor, *counts, 4, model) && cursor.Rest().empty() ? std::optional{model}
                                                                         : std::nullopt;
  }
  const unsigned char version = counts->version;
  if (!cursor.Take(counts->time * 5 + counts->type * 6 + counts->chars + counts->leap * 8 +
                   counts->isStd + counts->isUt) ||
      !(counts = TakeHeader(cursor)) || counts->version != version ||
      !TakeBlock(cursor, *counts, 8, model)) {
    return std::nullopt;
  }
  const auto footer = cursor.Rest();
  if (footer.size() < 2 || footer.front() != '\n' || footer.back() != '\n' ||
      footer.size() - 2 >= 256) {
    return std::nullopt;
  }
  const std::string_view rule(reinterpret_cast<const char *>(footer.data()) + 1, footer.size() - 2);
  if (rule.find('\n') != std::string_view::npos) {
    return std::nullopt;
  }
  if (!rule.empty()) {
    model.footer = zone::ParseZoneRule(rule);
    if (!model.footer || (model.footer->hasDst && !model.footer->hasDates)) {
      return std::nullopt;
    }
  }
  return model;
}

struct Expected {
  zone::LocalTimeType type;
  std::int64_t leapCorrection;
  int leapSecond;
};

// What the model says of `utc`, or nothing where the type in force has a designation too long
// for the reading to hold.
std::optional<Expected> ExpectedAt(const Model &model, std::int64_t utc) {
  std::size_t passed = 0;
  while (passed < model.times.size() && model.times[passed] <= utc) {
    ++passed;
  }
  const std::size_t index = passed == 0 ? 0 : model.indices[passed - 1];
  if (model.designationLengths[index] >= zone::DesignationCapacity) {
    return std::nullopt;
  }
  Expected expected{model.types[index], 0, 0};
  std::int64_t previous = 0;
  for (const auto &[time, correction] : model.leaps) {
    if (time <= utc) {
      expected.leapCorrection = correction;
      expected.leapSecond = time == utc && correction > previous ? 1 : 0;
    }
    previous = correction;
  }
  if (model.footer && (model.times.empty() || utc > model.times.back())) {
    expected.type = zone::ZoneRuleTypeAt(*model.footer, utc);
  }
  return expected;
}

// The file from a block of its own size, in chunks whose sizes follow `pattern`.
class ChunkedSource final : public zone::ByteSource {
public:
  ChunkedSource(std::span<const unsigned char> file, std::uint64_t pattern)
      : file(file), pattern(pattern) {}

  std::ptrdiff_t ReadSome(unsigned char *data, std::size_t capacity) override {
    std::size_t size = file.size() - at;
    if (pattern % 4 != 0) {
      size = std::min<std::size_t>(size, 1 + (pattern >> (reads % 8 * 8)) % 67);
    }
    size = std::min(size, capacity);
    if (size > 0) {
      std::memcpy(data, file.data() + at, size);
    }
    at += size;
    ++reads;
    return static_cast<std::ptrdiff_t>(size);
  }

private:
  std::span<const unsigned char> file;
  std::uint64_t pattern;
  std::size_t at = 0;
  std::size_t reads = 0;
};

std::optional<zone::ZoneFileReading> Read(std::span<const unsigned char> file,
                                          std::uint64_t pattern, std::int64_t utc) {
  ChunkedSource source(file, pattern);
  return zone::ReadZoneFile(source, utc);
}

bool Agree(const std::optional<zone::ZoneFileReading> &reading,
           const std::optional<Expected> &expected) {
  if (!reading || !expected) {
    return !reading && !expected;
  }
  return reading->type.offset == expected->type.offset &&
         reading->type.isDst == expected->type.isDst &&
         std::strcmp(reading->type.designation, expected->type.designation) == 0 &&
         reading->leapCorrection == expected->leapCorrection &&
         reading->leapSecond == expected->leapSecond;
}

// The program asks only about clocks within this of the epoch.
constexpr std::int64_t ClockLimit = std::int64_t{1} << 50;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto exact = std::make_unique<unsigned char[]>(size);
  if (size > 0) {
    std::memcpy(exact.get(), data, size);
  }
  const std::span<const unsigned char> file(exact.get(), size);
  std::uint64_t hash = 14695981039346656037U; // FNV-1a: chunks and an instant from the input
  for (const unsigned char byte : file) {
    hash = (hash ^ byte) * 1099511628211U;
  }
  std::vector<std::int64_t> instants = {
      0, -ClockLimit, ClockLimit, static_cast<std::int64_t>(hash % (2 * ClockLimit)) - ClockLimit};
  const auto model = ModelOf(file);
  if (model) {
    const auto near = [&](std::int64_t time) {
      for (const std::int64_t at : {time - 1, time, time + 1}) {
        if (at >= -ClockLimit && at <= ClockLimit && instants.size() < 64) {
          instants.push_back(at);
        }
      }
    };
    if (!model->times.empty()) {
      near(model->times.back());
    }
    for (const std::int64_t time : model->times) {
      near(time);
    }
    for (const auto &leap : model->leaps) {
      near(leap.first);
    }
  }
  for (const std::int64_t utc : instants) {
    if (!Agree(Read(file, hash, utc), model ? ExpectedAt(*model, utc) : std::nullopt)) {
      std::abort();
    }
  }
  return 0;
}

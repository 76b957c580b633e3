#include "os/ZoneFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct Type {
  std::int32_t offset;
  unsigned char isDst;
  unsigned char designationIndex;
};

// The parts of a zone file that a case may spoil. UTC, the type the cases ask for, comes first
// among the designations, so that spoiling another part leaves it whole.
struct Zone {
  char version = '2';
  std::vector<Type> types = {{-37886, 0, 4}, {-36000, 0, 8}, {-32400, 1, 12}, {0, 0, 0}};
  std::string designations{"UTC\0LMT\0HST\0HDT\0", 16};
  std::vector<unsigned char> transitionTypes = {1, 2, 1, 3};
  // The standard/wall and UT/local indicators: one per type unless a case says otherwise.
  std::optional<std::uint32_t> isStdCount, isUtCount;
  std::string footer = "\nUTC0\n";
};

void Append32(Bytes &out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<unsigned char>(value >> shift));
  }
}

void AppendBlock(Bytes &out, const Zone &zone, int timeSize) {
  out.insert(out.end(), {'T', 'Z', 'i', 'f', static_cast<unsigned char>(zone.version)});
  out.insert(out.end(), 15, 0);
  const auto count = [](std::size_t n) { return static_cast<std::uint32_t>(n); };
  const std::uint32_t typeCount = count(zone.types.size());
  const std::uint32_t isUtCount = zone.isUtCount.value_or(typeCount);
  const std::uint32_t isStdCount = zone.isStdCount.value_or(typeCount);
  // The indicators, one leap second, the transitions, the types and their designations.
  for (const std::uint32_t n :
       {isUtCount, isStdCount, std::uint32_t{1}, count(zone.transitionTypes.size()), typeCount,
        count(zone.designations.size())}) {
    Append32(out, n);
  }
  for (std::size_t i = 0; i < zone.transitionTypes.size(); ++i) {
    out.insert(out.end(), static_cast<std::size_t>(timeSize), static_cast<unsigned char>(i + 1));
  }
  out.insert(out.end(), zone.transitionTypes.begin(), zone.transitionTypes.end());
  for (const Type &type : zone.types) {
    Append32(out, static_cast<std::uint32_t>(type.offset));
    out.insert(out.end(), {type.isDst, type.designationIndex});
  }
  out.insert(out.end(), zone.designations.begin(), zone.designations.end());
  out.insert(out.end(), static_cast<std::size_t>(timeSize) + 4, 0); // the leap second
  out.insert(out.end(), isStdCount + isUtCount, 0);
}

Bytes Make(const Zone &zone) {
  Bytes out;
  AppendBlock(out, zone, 4);
  if (zone.version != 0) {
    AppendBlock(out, zone, 8);
    out.insert(out.end(), zone.footer.begin(), zone.footer.end());
  }
  return out;
}

const os::LocalTimeType Utc{0, false, "UTC"};

// Asks about a copy of `file` in a block of exactly its size, so that the sanitizers see any
// read past its end.
bool Has(std::span<const unsigned char> file, const os::LocalTimeType &wanted = Utc) {
  const auto exact = std::make_unique<unsigned char[]>(file.size());
  std::copy(file.begin(), file.end(), exact.get());
  return os::ZoneFileHasType({exact.get(), file.size()}, wanted);
}

TEST(ZoneFileTest, FindsEachTypeOfAWholeFileOfEveryVersionAndNoOther) {
  for (const char version : {'\0', '2', '3', '4'}) {
    Zone zone;
    zone.version = version;
    const Bytes file = Make(zone);
    EXPECT_TRUE(Has(file)) << "version " << int(version);
    EXPECT_TRUE(Has(file, {-36000, false, "HST"}));
    EXPECT_TRUE(Has(file, {-32400, true, "HDT"})) << "a summer-time type";
    EXPECT_FALSE(Has(file, {-32400, false, "HDT"})) << "summer time where the type has it";
    EXPECT_FALSE(Has(file, {0, true, "UTC"})) << "summer time where the type has none";
    EXPECT_FALSE(Has(file, {0, false, "GMT"})) << "a designation of another type";
    // Followed by more NULs, as a reading's designation may be in the C library's buffer.
    EXPECT_FALSE(Has(file, {0, false, "UT\0"})) << "the wanted designation a prefix of the file's";
    EXPECT_FALSE(Has(file, {0, false, "UTCX"})) << "the file's designation a prefix of it";
    EXPECT_FALSE(Has(file, {-36000, false, "UTC"}));
  }
}

TEST(ZoneFileTest, FindsAtOffsetZeroATypeWithSummerTime) {
  // Dublin in winter: offset 0, flagged as summer time, since its summer is its standard time.
  Zone zone;
  zone.types = {{3600, 0, 4}, {0, 1, 0}};
  zone.designations = std::string("GMT\0IST\0", 8);
  zone.transitionTypes = {0, 1, 0};
  EXPECT_TRUE(Has(Make(zone), {0, true, "GMT"}));
  EXPECT_FALSE(Has(Make(zone), {0, false, "GMT"}));
}

TEST(ZoneFileTest, TakesAFileWithoutIndicators) {
  Zone zone;
  zone.isStdCount = 0;
  zone.isUtCount = 0;
  EXPECT_TRUE(Has(Make(zone)));
}

TEST(ZoneFileTest, RefusesEveryFileCutShort) {
  for (const char version : {'\0', '2'}) {
    Zone zone;
    zone.version = version;
    const Bytes file = Make(zone);
    for (std::size_t size = 0; size < file.size(); ++size) {
      const std::span<const unsigned char> cut(file.data(), size);
      // In place, a read past the cut finds the rest of the file and would take it.
      EXPECT_FALSE(os::ZoneFileHasType(cut, Utc))
          << "version " << int(version) << " cut at " << size << " of " << file.size();
      EXPECT_FALSE(Has(cut));
    }
  }
}

TEST(ZoneFileTest, RefusesMalformedFiles) {
  const std::vector<std::pair<const char *, std::function<void(Zone &)>>> cases = {
      {"version '1'", [](Zone &z) { z.version = '1'; }},
      {"version '5'", [](Zone &z) { z.version = '5'; }},
      {"no types", [](Zone &z) { z.types.clear(), z.transitionTypes.clear(); }},
      {"no characters", [](Zone &z) { z.designations.clear(); }},
      {"standard indicators neither none nor one a type", [](Zone &z) { z.isStdCount = 1; }},
      {"standard indicators more than the types", [](Zone &z) { z.isStdCount = 5; }},
      {"UT indicators neither none nor one a type", [](Zone &z) { z.isUtCount = 1; }},
      {"UT indicators more than the types", [](Zone &z) { z.isUtCount = 5; }},
      {"the first transition to a type that does not exist",
       [](Zone &z) { z.transitionTypes.front() = 4; }},
      {"the last transition to a type that does not exist",
       [](Zone &z) { z.transitionTypes.back() = 4; }},
      {"a designation index equal to the characters' count",
       [](Zone &z) { z.types[0].designationIndex = 16; }},
      {"characters without a final NUL", [](Zone &z) { z.designations.back() = 'X'; }},
      {"a summer-time flag that is not 0 or 1", [](Zone &z) { z.types[1].isDst = 2; }},
      {"a footer without its closing line feed", [](Zone &z) { z.footer = "\nUTC0"; }},
      {"a footer without its opening line feed", [](Zone &z) { z.footer = "UTC0\n"; }},
  };
  for (const auto &[name, spoil] : cases) {
    Zone zone;
    spoil(zone);
    EXPECT_FALSE(Has(Make(zone))) << name;
  }
  for (std::size_t at = 0; at < 4; ++at) {
    Bytes wrongMagic = Make(Zone{});
    wrongMagic[at] ^= 0x20; // "tZif", "Tzif", ...: the same letter in the other case
    EXPECT_FALSE(Has(wrongMagic)) << "the magic spoiled at byte " << at;
  }
  Zone firstVersion;
  firstVersion.version = '\0';
  Bytes mixedVersions = Make(Zone{});
  mixedVersions[Make(firstVersion).size() + 4] = '3';
  EXPECT_FALSE(Has(mixedVersions)) << "a second header of another version";
}

} // namespace

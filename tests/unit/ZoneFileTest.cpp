#include "os/ZoneFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct Type {
  std::int32_t offset;
  unsigned char isDst;
  unsigned char designationIndex;
};

// The parts of a zone file that a case may spoil.
struct Zone {
  char version = '2';
  std::vector<Type> types = {{-37886, 0, 0}, {-36000, 0, 4}, {0, 0, 8}};
  std::string designations{"LMT\0HST\0UTC\0", 12};
  std::vector<unsigned char> transitionTypes = {1, 2};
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
  // Every type's standard and UT indicators, one leap second, the transitions.
  for (const std::uint32_t n : {count(zone.types.size()), count(zone.types.size()),
                                std::uint32_t{1}, count(zone.transitionTypes.size()),
                                count(zone.types.size()), count(zone.designations.size())}) {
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
  out.insert(out.end(), 2 * zone.types.size(), 0);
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

bool Has(const Bytes &file, const os::LocalTimeType &wanted = Utc) {
  return os::ZoneFileHasType(file, wanted);
}

TEST(ZoneFileTest, FindsEachTypeOfAWholeFileOfEveryVersionAndNoOther) {
  for (const char version : {'\0', '2', '3', '4'}) {
    Zone zone;
    zone.version = version;
    const Bytes file = Make(zone);
    EXPECT_TRUE(Has(file)) << "version " << int(version);
    EXPECT_TRUE(Has(file, {-36000, false, "HST"}));
    EXPECT_FALSE(Has(file, {0, false, "GMT"})) << "a designation of another type";
    EXPECT_FALSE(Has(file, {0, true, "UTC"})) << "summer time where the type has none";
    EXPECT_FALSE(Has(file, {-36000, false, "UTC"}));
  }
}

TEST(ZoneFileTest, RefusesEveryFileCutShort) {
  for (const char version : {'\0', '2'}) {
    Zone zone;
    zone.version = version;
    const Bytes file = Make(zone);
    for (std::size_t size = 0; size < file.size(); ++size) {
      EXPECT_FALSE(Has(Bytes(file.begin(), file.begin() + static_cast<long>(size))))
          << "version " << int(version) << " cut at " << size << " of " << file.size();
    }
  }
}

TEST(ZoneFileTest, RefusesMalformedFiles) {
  const std::vector<std::pair<const char *, std::function<void(Zone &)>>> cases = {
      {"unknown version", [](Zone &z) { z.version = '1'; }},
      {"no types", [](Zone &z) { z.types.clear(), z.transitionTypes.clear(); }},
      {"a transition to a type that does not exist", [](Zone &z) { z.transitionTypes[1] = 3; }},
      {"a designation past the characters", [](Zone &z) { z.types[2].designationIndex = 12; }},
      {"characters without a final NUL", [](Zone &z) { z.designations.back() = 'X'; }},
      {"a summer-time flag that is not 0 or 1", [](Zone &z) { z.types[2].isDst = 2; }},
      {"a footer without its closing line feed", [](Zone &z) { z.footer = "\nUTC0"; }},
      {"a footer without its opening line feed", [](Zone &z) { z.footer = "UTC0\n"; }},
  };
  for (const auto &[name, spoil] : cases) {
    Zone zone;
    spoil(zone);
    EXPECT_FALSE(Has(Make(zone))) << name;
  }
  Bytes wrongMagic = Make(Zone{});
  wrongMagic[3] = 'F';
  EXPECT_FALSE(Has(wrongMagic)) << "wrong magic";
  Bytes mixedVersions = Make(Zone{});
  mixedVersions[Make(Zone{.version = '\0'}).size() + 4] = '3';
  EXPECT_FALSE(Has(mixedVersions)) << "a second header of another version";
}

} // namespace

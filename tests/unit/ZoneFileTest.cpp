/*
 * Builds zone files in memory from a ZoneData, serves them through a fake and compares what
 * zone::ReadZoneFile makes of them with a short text. A test takes a good zone, changes one thing
 * in it, turns it into bytes and reads it at a chosen instant. The same path serves both kinds of
 * test: a good file must give its type and leap seconds, a spoiled, cut or failing one must give
 * "none". Tests share no state, since each read sets up its own fake.
 */
#include "zone/ZoneFile.h"

#include "FakeZoneFiles.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using fake::ZoneData;

// Honolulu's shape: local mean time, then standard, summer and standard time again, with a
// footer whose summer time shows where it rules.
ZoneData Honolulu(char version = '2') {
  ZoneData zone;
  zone.version = version;
  zone.transitions = {{-1000000000, 1}, {100000000, 2}, {1000000000, 3}};
  zone.types = {{-37886, 0, 0}, {-37800, 0, 4}, {-34200, 1, 8}, {-36000, 0, 4}};
  // The length is given because the text holds NULs: without it the string would stop after "LMT",
  // and indexes 4 and 8 would point past its end.
  zone.designations = std::string("LMT\0HST\0HDT\0", 12);
  zone.isStd = {0, 0, 0, 0};
  zone.isUt = {0, 0, 0, 0};
  // The footer's HDT is one hour ahead of HST, -32400, while the table's HDT is -34200, so a
  // summer reading tells which of the two it came from.
  zone.footer = "\nHST10HDT,M3.2.0,M11.1.0\n";
  return zone;
}

// The leap seconds of 1972 as right/UTC has them, with Debian's empty footer.
ZoneData RightUtc(char version = '2') {
  ZoneData zone;
  zone.version = version;
  zone.types = {{0, 0, 0}};
  zone.designations = std::string("UTC\0", 4);
  // The second time counts the leap second before it: 1973 begins at 94694400 without leap
  // seconds, hence 94694401.
  zone.leaps = {{78796800, 1}, {94694401, 2}};
  zone.footer = "\n\n";
  return zone;
}

// "-34200 HDT dst leap 1 second 60": a reading as the tables give it.
std::string Describe(const std::optional<zone::ZoneFileReading> &reading) {
  if (!reading) {
    // A reading starts with its offset, so no reading can be mistaken for this.
    return "none";
  }
  std::string text = std::to_string(reading->type.offset) + " " + reading->type.designation;
  text += reading->type.isDst ? " dst" : "";
  // Either value brings out the leap part, so a leap second wrongly reported with a correction of
  // 0 shows as "leap 0 second 60" and fails a test instead of staying hidden.
  if (reading->leapCorrection != 0 || reading->leapSecond != 0) {
    text += " leap " + std::to_string(reading->leapCorrection);
  }
  text += reading->leapSecond != 0 ? " second 60" : "";
  return text;
}

// How the fake hands out the file: at most largestRead bytes a read, and a failure at byte
// failReadAt if one is set. The defaults set no limit and no failure.
struct Serving {
  std::size_t largestRead = SIZE_MAX;
  std::optional<std::size_t> failReadAt;
};

std::string Read(const std::string &file, std::int64_t utc, const Serving &serving = {}) {
  fake::FakeZoneFiles files;
  files.files["zone"] = file;
  files.largestRead = serving.largestRead;
  files.failReadAt = serving.failReadAt;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns a
  // string.
  EXPECT_EQ(files.Open("zone"), zone::ZoneFiles::Opened::Yes);
  return Describe(zone::ReadZoneFile(files, utc));
}

// Goes with Versions index by index. Version 1 is written as a NUL byte, which would not show in a
// message; a '1' in its place is refused below.
const char *const VersionNames[] = {"1", "2", "3", "4"};
const char Versions[] = {'\0', '2', '3', '4'};

TEST(ZoneFileTest, ReadsEachVersionAroundEachTransition) {
  struct Case {
    std::int64_t utc;
    const char *type;
    const char *firstVersion; // where it has no footer to read
  };
  // A null firstVersion means all four versions agree. Only instants after the last transition,
  // 1000000000, can differ, as the footer rules there and version 1 keeps the last type.
  const Case cases[] = {
      {-2000000000, "-37886 LMT", nullptr},
      {-1000000001, "-37886 LMT", nullptr},
      {-1000000000, "-37800 HST", nullptr},
      {-999999999, "-37800 HST", nullptr},
      {99999999, "-37800 HST", nullptr},
      {100000000, "-34200 HDT dst", nullptr},
      {100000001, "-34200 HDT dst", nullptr},
      // The last transition's own instant is its type's; the footer rules only after it.
      {999999999, "-34200 HDT dst", nullptr},
      {1000000000, "-36000 HST", nullptr},
      {1000000001, "-32400 HDT dst", "-36000 HST"}, // 2001-09-09, summer by the footer
      {1798261200, "-36000 HST", "-36000 HST"},     // 2026-12-26
      {1782864000, "-32400 HDT dst", "-36000 HST"}, // 2026-07-01
  };
  for (std::size_t v = 0; v < 4; ++v) {
    const std::string file = fake::ZoneFileBytes(Honolulu(Versions[v]));
    for (const Case &c : cases) {
      const char *wanted =
          Versions[v] == '\0' && c.firstVersion != nullptr ? c.firstVersion : c.type;
      EXPECT_EQ(Read(file, c.utc), wanted) << "version " << VersionNames[v] << " at " << c.utc;
    }
  }
}

TEST(ZoneFileTest, ReadsTheFooterOrTheLastTypeAfterTheTransitions) {
  struct Case {
    const char *name;
    std::function<void(ZoneData &)> change;
    std::int64_t utc;
    std::string type;
  };
  // Each change is made to a fresh Honolulu. For the shared designation, index 9 of
  // "LMT\0HST\0HDT\0" is the D of HDT, so the name read up to the NUL is "DT".
  const Case cases[] = {
      {"an empty footer leaves the last type", [](ZoneData &z) { z.footer = "\n\n"; }, 1782864000,
       "-36000 HST"},
      {"no transitions: the footer rules all, as in zoneinfo",
       [](ZoneData &z) { z.transitions.clear(); }, 1798261200, "-36000 HST"},
      {"no transitions, in the footer's summer", [](ZoneData &z) { z.transitions.clear(); },
       1782864000, "-32400 HDT dst"},
      {"no transitions and no footer: the first type",
       [](ZoneData &z) { z.transitions.clear(), z.footer = "\n\n"; }, 1782864000, "-37886 LMT"},
      {"no indicators", [](ZoneData &z) { z.isStd.clear(), z.isUt.clear(); }, 100000000,
       "-34200 HDT dst"},
      {"indicators of 1", [](ZoneData &z) { z.isStd.assign(4, 1), z.isUt.assign(4, 1); }, 100000000,
       "-34200 HDT dst"},
      {"a transition before 1901, which only 64 bits hold",
       [](ZoneData &z) { z.transitions.front().time = -3000000000; }, -2999999999, "-37800 HST"},
      {"a designation that shares another's end",
       [](ZoneData &z) { z.types[3].designationIndex = 9; }, 1000000000, "-36000 DT"},
      {"a footer of standard time only", [](ZoneData &z) { z.footer = "\n<-10>10\n"; }, 1782864000,
       "-36000 -10"},
      {"a designation of 31 characters, the most a type holds, as in a rule",
       [](ZoneData &z) {
         // The NUL is added as a char, since a "\0" literal would add nothing. The twelve
         // characters already there put the new name at index 12.
         z.designations += std::string(31, 'A') + '\0';
         // Type 3 is set by the last transition, so the case reads at exactly 1000000000; a second
         // later the footer would answer instead.
         z.types[3].designationIndex = 12;
       },
       1000000000, "-36000 " + std::string(31, 'A')},
  };
  for (const Case &c : cases) {
    ZoneData zone = Honolulu();
    c.change(zone);
    EXPECT_EQ(Read(fake::ZoneFileBytes(zone), c.utc), c.type) << c.name;
  }
}

TEST(ZoneFileTest, ReadsTheSixtyFourBitDataAndSkipsTheFirstBlock) {
  // The first block says UTC and the second Honolulu, so a reader that used the wrong block would
  // answer "0 UTC".
  ZoneData legacy = RightUtc();
  legacy.leaps.clear();
  const std::string file = fake::ZoneFileBytes(Honolulu(), &legacy);
  EXPECT_EQ(Read(file, 100000000), "-34200 HDT dst");
  // What the first block holds is for older readers and is not checked.
  legacy.types[0].isDst = 7;
  EXPECT_EQ(Read(fake::ZoneFileBytes(Honolulu(), &legacy), 100000000), "-34200 HDT dst");
}

TEST(ZoneFileTest, AppliesLeapSecondsAsTheirRecordsSay) {
  struct Case {
    const char *name;
    std::vector<fake::ZoneLeap> leaps;
    std::int64_t utc;
    const char *reading;
  };
  // Corrections are running totals, not steps: 1 then 2 inserts a second, 1 then 0 takes one out.
  // Only a rise gives a second 60, and only at the record's own instant.
  const std::vector<fake::ZoneLeap> positive = {{78796800, 1}, {94694401, 2}};
  const std::vector<fake::ZoneLeap> negative = {{78796800, 1}, {94694401, 0}};
  const Case cases[] = {
      {"before the first", positive, 78796799, "0 UTC"},
      {"the first leap second", positive, 78796800, "0 UTC leap 1 second 60"},
      {"after it", positive, 78796801, "0 UTC leap 1"},
      {"before the second", positive, 94694400, "0 UTC leap 1"},
      {"the second leap second", positive, 94694401, "0 UTC leap 2 second 60"},
      {"after both", positive, 2000000000, "0 UTC leap 2"},
      {"before a negative one", negative, 94694400, "0 UTC leap 1"},
      {"a negative one shows no second 60", negative, 94694401, "0 UTC"},
      {"a first negative one", {{78796800, -1}}, 78796800, "0 UTC leap -1"},
  };
  for (const char version : Versions) {
    for (const Case &c : cases) {
      ZoneData zone = RightUtc(version);
      zone.leaps = c.leaps;
      EXPECT_EQ(Read(fake::ZoneFileBytes(zone), c.utc), c.reading)
          << c.name << ", version " << int(version);
    }
  }
}

// Every part of the file in play: transitions, types, leap seconds, indicators, a footer.
ZoneData Full(char version) {
  // The refusal tests read this at 0, between the first two transitions and before any leap
  // second, where type 1 rules. Most spoiled parts have no bearing on that answer, so the reader
  // must check the whole file to refuse them.
  ZoneData zone = Honolulu(version);
  zone.leaps = RightUtc().leaps;
  return zone;
}

TEST(ZoneFileTest, RefusesEveryCutOfTheFile) {
  for (const char version : Versions) {
    const std::string file = fake::ZoneFileBytes(Full(version));
    // Shows that the whole file reads; otherwise the refusals below would prove nothing.
    ASSERT_NE(Read(file, 0), "none");
    for (std::size_t size = 0; size < file.size(); ++size) {
      EXPECT_EQ(Read(file.substr(0, size), 0), "none")
          << "version " << int(version) << " cut at " << size << " of " << file.size();
    }
  }
}

TEST(ZoneFileTest, RefusesASpoiledByteInEachPart) {
  using Spoil = std::function<void(ZoneData &)>;
  // Many values sit just past a limit: type 4 where the types are 0 to 3, index 12 where the
  // characters are 0 to 11, a flag of 2 where 0 and 1 are valid.
  const std::pair<const char *, Spoil> cases[] = {
      {"version '1'", [](ZoneData &z) { z.version = '1'; }},
      {"version '5'", [](ZoneData &z) { z.version = '5'; }},
      {"a lower-case version", [](ZoneData &z) { z.version = 'A'; }},
      {"no types",
       [](ZoneData &z) {
         // Transitions and indicators go too, or the file could be refused for pointing at types
         // that are gone rather than for having none.
         z.types.clear(), z.transitions.clear(), z.isStd.clear(), z.isUt.clear();
       }},
      {"no characters", [](ZoneData &z) { z.designations.clear(); }},
      {"the first transition to a type that does not exist",
       [](ZoneData &z) { z.transitions.front().type = 4; }},
      {"the last transition to a type that does not exist",
       [](ZoneData &z) { z.transitions.back().type = 4; }},
      {"an offset of INT32_MIN", [](ZoneData &z) { z.types[1].offset = INT32_MIN; }},
      {"a summer-time flag of 2", [](ZoneData &z) { z.types[1].isDst = 2; }},
      {"a designation index equal to the characters' count",
       [](ZoneData &z) { z.types[0].designationIndex = 12; }},
      {"characters without a final NUL", [](ZoneData &z) { z.designations.back() = 'X'; }},
      {"a standard/wall indicator of 2", [](ZoneData &z) { z.isStd[2] = 2; }},
      {"a UT/local indicator of 2", [](ZoneData &z) { z.isUt[3] = 2; }},
      {"standard/wall indicators fewer than the types", [](ZoneData &z) { z.isStd.pop_back(); }},
      {"UT/local indicators more than the types", [](ZoneData &z) { z.isUt.push_back(0); }},
      {"two transitions at one instant", [](ZoneData &z) { z.transitions[1].time = -1000000000; }},
      {"transitions falling", [](ZoneData &z) { z.transitions[2].time = 0; }},
      {"leap seconds at one instant", [](ZoneData &z) { z.leaps[1].time = 78796800; }},
      {"a footer without its first line feed", [](ZoneData &z) { z.footer = "HST10\n"; }},
      {"a footer without its last line feed", [](ZoneData &z) { z.footer = "\nHST10"; }},
      {"a footer of one line feed", [](ZoneData &z) { z.footer = "\n"; }},
      {"no footer", [](ZoneData &z) { z.footer.clear(); }},
      {"a footer that is no rule", [](ZoneData &z) { z.footer = "\ngarbage\n"; }},
      {"a footer with garbage after a rule",
       [](ZoneData &z) { z.footer = "\n<+14>-14,garbage\n"; }},
      {"a footer naming summer time without its dates",
       [](ZoneData &z) { z.footer = "\nEST5EDT\n"; }},
      {"a footer longer than any rule",
       [](ZoneData &z) { z.footer = "\nHST10" + std::string(300, 'X') + "\n"; }},
      {"a designation longer than a type holds",
       [](ZoneData &z) {
         // One character more than the 31 that are accepted above.
         z.designations += std::string(32, 'A') + '\0';
         z.types[1].designationIndex = 12; // the type in force at 0
       }},
      {"a byte after the footer", [](ZoneData &z) { z.footer += "X"; }},
      {"a line feed after the footer", [](ZoneData &z) { z.footer += "\n"; }},
  };
  for (const auto &[name, spoil] : cases) {
    ZoneData zone = Full('2');
    spoil(zone);
    EXPECT_EQ(Read(fake::ZoneFileBytes(zone), 0), "none") << name;
  }
  // Each count one more and one less than the data, and far more, in the header read.
  for (int count = 0; count < 6; ++count) {
    // The last change is 2 to the 31st, made in 64 bits because an int cannot hold it. A count of
    // 4 becomes 2147483652, which fits 32 bits only if unsigned.
    for (const std::int64_t change : {std::int64_t{1}, std::int64_t{-1}, std::int64_t{1} << 31}) {
      // Version 1 is read from its only header and version 2 from its second, so both are tried.
      for (const char version : {'\0', '2'}) {
        ZoneData zone = Full(version);
        zone.countChange[count] = change;
        EXPECT_EQ(Read(fake::ZoneFileBytes(zone), 0), "none")
            << "count " << count << " changed by " << change << ", version " << int(version);
      }
    }
  }
  const std::string whole = fake::ZoneFileBytes(Full('2'));
  // A version 1 file is one header and its block, so its size is where the second header starts in
  // the version 2 file. This needs both files to carry the same first block.
  const std::size_t second = fake::ZoneFileBytes(Full('\0')).size();
  std::vector<std::pair<std::string, std::size_t>> bytes;
  for (std::size_t at = 0; at < 4; ++at) {
    bytes.emplace_back("the magic", at);
    bytes.emplace_back("the second header's magic", second + at);
  }
  bytes.emplace_back("the second header's version", second + 4);
  for (std::size_t count = 0; count < 6; ++count) {
    // The six counts start at byte 20, four bytes each with the highest first, so +3 picks the
    // lowest byte: 23 for the first count, 43 for the last. They matter even in a skipped block,
    // as they say how far to skip.
    bytes.emplace_back("a count of the skipped block", 20 + count * 4 + 3);
  }
  for (const auto &[name, at] : bytes) {
    std::string file = whole;
    // Flipping two bits always changes the byte: a version '2' becomes 0x13, and a count of 4
    // becomes 37.
    file[at] = static_cast<char>(file[at] ^ 0x21);
    EXPECT_EQ(Read(file, 0), "none") << name << " at byte " << at;
  }
  EXPECT_EQ(Read(fake::ZoneFileBytes(Full('\0')) + "\n", 0), "none") << "a byte after version 1";
}

TEST(ZoneFileTest, ReadsTheSameInAnyChunks) {
  for (const char version : Versions) {
    const std::string file = fake::ZoneFileBytes(Full(version));
    // One instant for each source of an answer: before the first transition, on a leap second, on
    // two transitions, and in the footer's summer.
    for (const std::int64_t utc : {-1000000001, 78796800, 100000000, 1000000000, 1782864000}) {
      const std::string whole = Read(file, utc);
      // Without this, a file refused in every chunk size would compare equal and pass.
      ASSERT_NE(whole, "none");
      // The header is 44 bytes, so 43, 44 and 45 end a read just before, at and just after its
      // end; the small sizes split single numbers.
      for (const std::size_t chunk : {1, 2, 3, 5, 7, 43, 44, 45, 64, 100}) {
        EXPECT_EQ(Read(file, utc, {chunk, std::nullopt}), whole)
            << "version " << int(version) << " at " << utc << " in chunks of " << chunk;
      }
    }
  }
}

TEST(ZoneFileTest, RefusesAReadFailingAtAnyByte) {
  for (const char version : {'\0', '2'}) {
    const std::string file = fake::ZoneFileBytes(Full(version));
    // A read that fails where the end would be is no end either.
    for (std::size_t at = 0; at <= file.size(); ++at) {
      // With chunks of 7 the failure comes after many good reads; with no limit it falls inside a
      // large one. The 7 is a size_t because both items of the list must have one type.
      for (const std::size_t chunk : {std::size_t{7}, SIZE_MAX}) {
        EXPECT_EQ(Read(file, 0, {chunk, at}), "none")
            << "version " << int(version) << ", failing at " << at << " in chunks of " << chunk;
      }
    }
  }
}

TEST(ZoneFileTest, ReadsAFileManyTimesItsBufferInBoundedReads) {
  ZoneData zone = Honolulu('2');
  zone.transitions.clear();
  constexpr int Transitions = 6000;
  for (int i = 0; i < Transitions; ++i) {
    // Types 1, 2 and 3 take turns, 100000 seconds apart: transition 4321 leaves 1 when divided by
    // 3, so it sets type 2.
    zone.transitions.push_back({std::int64_t{i} * 100000, static_cast<unsigned char>(1 + i % 3)});
  }
  const std::string file = fake::ZoneFileBytes(zone);
  // The 64-bit times and their type bytes alone take 6000 * 9 = 54000 bytes, over thirteen buffers
  // of 4 KiB.
  ASSERT_GT(file.size(), 50000U);
  const std::pair<std::int64_t, const char *> cases[] = {
      {-1, "-37886 LMT"},
      {0, "-37800 HST"},
      {4321 * 100000 - 1, "-37800 HST"}, // after transition 4320, to type 1
      {4321 * 100000, "-34200 HDT dst"},
      {599899999, "-34200 HDT dst"}, // after transition 5998, to type 2
      {599900000, "-36000 HST"},     // the last, 5999, to type 3
      {615254400, "-32400 HDT dst"}, // 1989-07-01, summer by the footer
  };
  for (const auto &[utc, type] : cases) {
    // Read is not used here because the fake must outlive the call for its largestCapacity to be
    // checked.
    fake::FakeZoneFiles files;
    files.files["zone"] = file;
    ASSERT_EQ(files.Open("zone"), zone::ZoneFiles::Opened::Yes);
    EXPECT_EQ(Describe(zone::ReadZoneFile(files, utc)), type) << "at " << utc;
    // The reader reads through its own buffer of 4 KiB and keeps no copy of the file.
    EXPECT_LE(files.largestCapacity, 4096U);
  }
  EXPECT_EQ(Read(file, 4321 * 100000, {4097, std::nullopt}), "-34200 HDT dst");
}

} // namespace

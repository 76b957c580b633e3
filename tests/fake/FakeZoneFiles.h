// The zone lookup's files in memory, by path, with the failures a system can give.
#pragma once

#include "zone/LocalZone.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fake {

class FakeZoneFiles final : public zone::ZoneFiles {
public:
  std::map<std::string, std::string> files;
  // Symbolic links by path to their targets, which need not exist.
  std::map<std::string, std::string> links;
  // Paths whose open fails for a reason other than there being no such file.
  std::set<std::string> failingOpens;
  // A read of any file that would reach this byte fails there.
  std::optional<std::size_t> failReadAt;
  std::size_t largestRead = std::numeric_limits<std::size_t>::max();

  std::vector<std::string> opened; // every path asked for, in order
  std::size_t largestCapacity = 0; // the most bytes any read had room for

  Opened Open(const char *path) override;
  bool IsLink(const char *path) override;
  std::ptrdiff_t ReadSome(unsigned char *data, std::size_t capacity) override;

private:
  const std::string *current = nullptr;
  std::size_t at = 0;
};

// The parts of a zone file (TZif), written as they are given: a test may spoil any of them.
struct ZoneTransition {
  std::int64_t time;
  unsigned char type;
};

struct ZoneType {
  std::int32_t offset;
  unsigned char isDst;
  unsigned char designationIndex;
};

struct ZoneLeap {
  std::int64_t time;
  std::int32_t correction;
};

struct ZoneData {
  char version = '2'; // '\0' for the first version
  std::vector<ZoneTransition> transitions;
  std::vector<ZoneType> types;
  std::string designations; // each ended by a NUL
  std::vector<ZoneLeap> leaps;
  std::vector<unsigned char> isStd, isUt;
  std::string footer; // with its line feeds; after the first version only
  // Added to the counts in the header before the data that is read (isUt, isStd, leap, time,
  // type, char).
  std::int64_t countChange[6] = {};
};

// The file's bytes; its first block, which later versions skip, from `legacy` where given.
std::string ZoneFileBytes(const ZoneData &zone, const ZoneData *legacy = nullptr);

} // namespace fake

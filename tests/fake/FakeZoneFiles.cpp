/*
 * Serves zone files from memory and builds the bytes of such files from a description. Open picks
 * the current file and rewinds, and ReadSome then hands it out in pieces whose size and point of
 * failure the test sets. ZoneFileBytes lays out whole files, malformed ones included, since counts
 * and footer are written as given.
 */
#include "FakeZoneFiles.h"

#include <algorithm>
#include <cstring>

namespace fake {

zone::ZoneFiles::Opened FakeZoneFiles::Open(const char *path) {
  opened.emplace_back(path);
  // Cleared before any outcome is known, so that after an unsuccessful open ReadSome fails instead
  // of going on with the previous file.
  current = nullptr;
  at = 0;
  if (failingOpens.contains(path)) {
    return Opened::Failed;
  }
  // One link is followed, not a chain. A link to a name that files lacks gives NoSuchFile, though
  // IsLink still says true.
  const auto link = links.find(path);
  const auto file = files.find(link == links.end() ? path : link->second);
  if (file == files.end()) {
    return Opened::NoSuchFile;
  }
  current = &file->second;
  return Opened::Yes;
}

bool FakeZoneFiles::IsLink(const char *path) { return links.contains(path); }

std::ptrdiff_t FakeZoneFiles::ReadSome(unsigned char *data, std::size_t capacity) {
  largestCapacity = std::max(largestCapacity, capacity);
  if (current == nullptr || (failReadAt && at == *failReadAt)) {
    return -1;
  }
  std::size_t count = std::min({capacity, largestRead, current->size() - at});
  // Stops the read short at the failing offset, so the bytes before it are delivered first: with
  // failReadAt at 44, a large read returns at most 44 bytes, and the read that starts at 44 fails.
  if (failReadAt && *failReadAt > at) {
    count = std::min(count, *failReadAt - at);
  }
  std::memcpy(data, current->data() + at, count);
  at += count;
  return static_cast<std::ptrdiff_t>(count);
}

namespace {

// Big-endian two's complement in the low `size` bytes: -18000 in 4 bytes is ff ff b9 b0.
void AppendNumber(std::string &out, std::int64_t value, int size) {
  for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>(static_cast<std::uint64_t>(value) >> shift & 0xff));
  }
}

void AppendBlock(std::string &out, const ZoneData &zone, int timeSize, char version, bool read) {
  out += "TZif";
  out.push_back(version);
  out.append(15, '\0');
  const std::size_t counts[] = {zone.isUt.size(),  zone.isStd.size(),
                                zone.leaps.size(), zone.transitions.size(),
                                zone.types.size(), zone.designations.size()};
  for (int i = 0; i < 6; ++i) {
    // Changes just the count in the header, not the data after it, so a test can make the two
    // disagree. The block to be skipped keeps true counts, or the second header would not be found
    // where they lead.
    AppendNumber(out, static_cast<std::int64_t>(counts[i]) + (read ? zone.countChange[i] : 0), 4);
  }
  for (const ZoneTransition &transition : zone.transitions) {
    AppendNumber(out, transition.time, timeSize);
  }
  for (const ZoneTransition &transition : zone.transitions) {
    out.push_back(static_cast<char>(transition.type));
  }
  for (const ZoneType &type : zone.types) {
    AppendNumber(out, type.offset, 4);
    out.push_back(static_cast<char>(type.isDst));
    out.push_back(static_cast<char>(type.designationIndex));
  }
  out += zone.designations;
  for (const ZoneLeap &leap : zone.leaps) {
    AppendNumber(out, leap.time, timeSize);
    AppendNumber(out, leap.correction, 4);
  }
  out.append(zone.isStd.begin(), zone.isStd.end());
  out.append(zone.isUt.begin(), zone.isUt.end());
}

} // namespace

std::string ZoneFileBytes(const ZoneData &zone, const ZoneData *legacy) {
  std::string out;
  if (zone.version == '\0') {
    AppendBlock(out, zone, 4, zone.version, true);
    return out;
  }
  // Both headers carry the zone's version, even when the first block's data comes from `legacy`,
  // because the reader refuses a pair that differs.
  AppendBlock(out, legacy != nullptr ? *legacy : zone, 4, zone.version, false);
  AppendBlock(out, zone, 8, zone.version, true);
  // The footer goes in verbatim, so it must bring its own line feeds.
  return out + zone.footer;
}

} // namespace fake

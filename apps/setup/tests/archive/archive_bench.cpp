// Throughput and memory of reading one deflated member through read_entry, against a bare raw
// inflate of the same member's bytes from memory in the same run. Run by scripts/bench-archive.sh
// under Wine; not a test.
//
// Usage: archive_bench ARCHIVE MEMBER [ROUNDS]
// The two are timed in interleaved rounds. Prints the minimum, median and maximum throughput of
// each, the ratio of the medians and the memory growth while reading, then exits 1 when the
// reader's median reaches less than 80 % of the bare inflate's median or its memory grows with
// the member.

#include <windows.h>
#include <psapi.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "bench_measure.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kChunk = 256 * 1024;

struct Memory {
  std::size_t private_bytes;
  std::size_t peak_working_set;
};

Memory memory_now() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return {counters.PagefileUsage, counters.PeakWorkingSetSize};
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "archive_bench: %s\n", what.c_str());
  std::exit(2);
}

// Reads the member through the archive reader; `on_chunk` runs after every read.
template <class OnChunk>
std::uint64_t read_member(const std::string& path, const quenwick::ArchiveEntry& entry,
                          std::vector<std::byte>& buffer, OnChunk on_chunk) {
  auto reader = quenwick::open_entry(path, entry);
  if (!reader) fail("open_entry: " + reader.error());
  std::uint64_t total = 0;
  for (;;) {
    auto count = quenwick::read_entry(*reader, buffer);
    if (!count) fail("read_entry: " + count.error());
    if (*count == 0) return total;
    total += *count;
    on_chunk();
  }
}

// The member's compressed bytes, found through its local header.
std::string compressed_bytes(const std::string& path, const quenwick::ArchiveEntry& entry) {
  std::ifstream in(path, std::ios::binary);
  unsigned char header[30];
  in.seekg(static_cast<std::streamoff>(entry.local_header_offset));
  in.read(reinterpret_cast<char*>(header), sizeof header);
  const std::size_t skip = (header[26] | header[27] << 8) + (header[28] | header[29] << 8);
  in.seekg(static_cast<std::streamoff>(skip), std::ios::cur);
  std::string data(entry.compressed_size, '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  if (!in) fail("cannot read the member's data");
  return data;
}

std::uint64_t bare_inflate(const std::string& input, std::vector<std::byte>& buffer) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) fail("inflateInit2");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  std::uint64_t total = 0;
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&stream, Z_NO_FLUSH);
    total += buffer.size() - stream.avail_out;
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) fail("bare inflate failed");
  return total;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) fail("usage: archive_bench ARCHIVE MEMBER [ROUNDS]");
  const std::string path = argv[1];
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 9;

  auto entries = quenwick::open_archive(path);
  if (!entries) fail("open_archive: " + entries.error());
  const auto entry = quenwick::find_entry(*entries, argv[2]);
  if (!entry) fail("no member named " + std::string(argv[2]));
  if (entry->compression_method != 8) fail("the member is not deflated");
  const double mb = static_cast<double>(entry->uncompressed_size) / 1e6;

  std::vector<std::byte> buffer(kChunk);

  // Memory first, before anything else of the member's size is allocated: the reader's own
  // buffers must not grow with the member.
  const Memory before = memory_now();
  std::size_t most_private = before.private_bytes;
  read_member(path, *entry, buffer,
              [&] { most_private = std::max(most_private, memory_now().private_bytes); });
  const Memory after = memory_now();
  const double private_growth_kib =
      static_cast<double>(most_private - before.private_bytes) / 1024.0;
  const double peak_growth_kib =
      static_cast<double>(after.peak_working_set - before.peak_working_set) / 1024.0;

  const std::string input = compressed_bytes(path, *entry);
  std::vector<double> bare, reader;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    if (bare_inflate(input, buffer) != entry->uncompressed_size) fail("bare inflate size");
    bare.push_back(seconds_since(start));
    start = Clock::now();
    if (read_member(path, *entry, buffer, [] {}) != entry->uncompressed_size) fail("reader size");
    reader.push_back(seconds_since(start));
  }
  // Throughput is megabytes over seconds: its minimum comes from the slowest round.
  const quenwick::bench::Spread bare_time = quenwick::bench::spread(bare);
  const quenwick::bench::Spread reader_time = quenwick::bench::spread(reader);
  const double ratio = bare_time.median / reader_time.median;

  std::printf("member: %s, %.1f MB deflated to %.1f MB (%d rounds, 256 KiB reads)\n", argv[2], mb,
              static_cast<double>(entry->compressed_size) / 1e6, rounds);
  std::printf("%-34s %8s %8s %8s MB/s\n", "", "min", "median", "max");
  std::printf("%-34s %8.1f %8.1f %8.1f\n", "bare zlib raw inflate from memory:", mb / bare_time.max,
              mb / bare_time.median, mb / bare_time.min);
  std::printf("%-34s %8.1f %8.1f %8.1f\n", "read_entry (file, CRC-32):", mb / reader_time.max,
              mb / reader_time.median, mb / reader_time.min);
  std::printf("ratio of the medians: %.3f (target: at least 0.800)\n", ratio);
  std::printf("memory while reading: private bytes +%.0f KiB, peak working set +%.0f KiB\n",
              private_growth_kib, peak_growth_kib);

  const bool fast_enough = ratio >= 0.8;
  const bool flat = private_growth_kib < 1024 && peak_growth_kib < 1024;
  std::printf("%s\n", fast_enough && flat ? "PASS" : "FAIL");
  return fast_enough && flat ? 0 : 1;
}

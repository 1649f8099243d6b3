// Reading one member: the member window over the file, the DEFLATE decoder, the CRC-32.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "archive/archive.h"
#include "archive/little_endian.h"

namespace quenwick {
namespace {

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;

// The member's data in the file: at most `length` bytes from `start`, read through an 8 KiB
// buffer. Nothing past the window is ever read, so a member never sees the bytes after it.
class MemberWindow {
 public:
  static constexpr std::size_t kBufferSize = 8 * 1024;

  MemberWindow(ReadAt& file, std::uint64_t start, std::uint64_t length)
      : file_(file), position_(start), left_(length) {}

  // Reads up to out.size() bytes; 0 at the end of the window or of the file. A request at least
  // as large as the buffer, made while the buffer is empty, goes to the file directly: the
  // buffer would only add a copy.
  [[nodiscard]] std::expected<std::size_t, std::string> read(std::span<std::byte> out) {
    if (begin_ == end_ && out.size() >= kBufferSize) return read_file(out);
    if (begin_ == end_) {
      auto count = read_file(buffer_);
      if (!count) return count;
      begin_ = 0;
      end_ = *count;
    }
    const std::size_t count = std::min(out.size(), end_ - begin_);
    std::memcpy(out.data(), buffer_.data() + begin_, count);
    begin_ += count;
    return count;
  }

 private:
  [[nodiscard]] std::expected<std::size_t, std::string> read_file(std::span<std::byte> out) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left_));
    if (want == 0) return 0;
    auto count = file_.read_at(position_, out.first(want));
    if (count) {
      position_ += *count;
      left_ -= *count;
    }
    return count;
  }

  ReadAt& file_;
  std::uint64_t position_;
  std::uint64_t left_;  // window bytes not yet read from the file
  std::array<std::byte, kBufferSize> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Raw DEFLATE (no zlib or gzip wrapper) fed from the member window.
class Inflater {
 public:
  static constexpr std::size_t kInputSize = 32 * 1024;

  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (initialised_) inflateEnd(&stream_);
  }

  bool init() {
    initialised_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
    return initialised_;
  }

  // Fills as much of `out` as the stream gives. Returns 0 once the stream has ended. Input that
  // runs out before the end of the stream is an error only when this call produced nothing, so
  // every byte decoded is delivered before the failure is reported.
  [[nodiscard]] std::expected<std::size_t, std::string> read(MemberWindow& window,
                                                             std::span<std::byte> out) {
    std::size_t produced = 0;
    while (produced < out.size() && !finished_) {
      if (input_begin_ == input_end_ && !input_ended_) {
        auto count = window.read(input_);
        if (!count) return count;
        input_begin_ = 0;
        input_end_ = *count;
        input_ended_ = *count == 0;
      }
      const std::size_t input_before = input_end_ - input_begin_;
      const std::size_t output_space = std::min<std::size_t>(out.size() - produced, UINT_MAX);
      stream_.next_in = reinterpret_cast<Bytef*>(input_.data() + input_begin_);
      stream_.avail_in = static_cast<uInt>(input_before);
      stream_.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
      stream_.avail_out = static_cast<uInt>(output_space);
      const int status = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t consumed = input_before - stream_.avail_in;
      const std::size_t made = output_space - stream_.avail_out;
      input_begin_ += consumed;
      produced += made;
      if (status == Z_STREAM_END) {
        finished_ = true;
      } else if (status == Z_MEM_ERROR) {
        return std::unexpected(std::string("out of memory"));
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        return std::unexpected(std::string(kCorruptDeflateText));
      } else if (consumed == 0 && made == 0 && input_ended_) {
        if (produced != 0) break;
        return std::unexpected(std::string(kIncompleteDeflateText));
      }
    }
    return produced;
  }

 private:
  z_stream stream_{};
  bool initialised_ = false;
  bool finished_ = false;
  std::array<std::byte, kInputSize> input_;
  std::size_t input_begin_ = 0;
  std::size_t input_end_ = 0;
  bool input_ended_ = false;
};

}  // namespace

struct EntryReader::State {
  State(std::unique_ptr<ReadAt> archive, std::uint64_t data_start, const ArchiveEntry& entry)
      : file(std::move(archive)),
        window(*file, data_start, entry.compressed_size),
        remaining(entry.uncompressed_size),
        expected_crc(entry.crc32) {}

  [[nodiscard]] std::expected<std::size_t, std::string> read_source(std::span<std::byte> out) {
    return inflater ? inflater->read(window, out) : window.read(out);
  }

  std::unique_ptr<ReadAt> file;
  MemberWindow window;
  std::unique_ptr<Inflater> inflater;  // absent for a stored member
  std::uint64_t remaining;
  std::uint32_t crc = 0;  // CRC-32 of every byte delivered so far
  std::uint32_t expected_crc;
};

EntryReader::EntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

std::expected<EntryReader, std::string> open_entry(std::unique_ptr<ReadAt> file,
                                                   const ArchiveEntry& entry) {
  std::array<std::byte, kLocalHeaderSize> header;
  if (auto read = read_exact(*file, entry.local_header_offset, header); !read) {
    return std::unexpected(std::move(read.error()));
  }
  // The directory's values rule; the local header gives only its signature and the lengths
  // of the name and extra field that lie before the member data.
  if (load_u32(header, 0) != kLocalHeaderSignature) {
    return std::unexpected(std::string(kArchiveDamagedText));
  }
  const std::uint64_t data_start =
      entry.local_header_offset + kLocalHeaderSize + load_u16(header, 26) + load_u16(header, 28);

  // Tested only now, so that a damaged local header is what gets reported.
  if (entry.compression_method != kMethodStored && entry.compression_method != kMethodDeflate) {
    return std::unexpected(std::string(kUnknownCompressionText));
  }
  auto state = std::make_unique<EntryReader::State>(std::move(file), data_start, entry);
  if (entry.compression_method == kMethodDeflate) {
    state->inflater = std::make_unique<Inflater>();
    if (!state->inflater->init()) return std::unexpected(std::string("out of memory"));
  }
  return EntryReader(std::move(state));
}

std::expected<std::size_t, std::string> read_entry(EntryReader& reader,
                                                   std::span<std::byte> buffer) {
  if (!reader.state_) return std::unexpected(std::string(kArchiveDamagedText));  // moved from
  EntryReader::State& state = *reader.state_;

  const std::uint64_t remaining_before = state.remaining;
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining_before));
  std::size_t count = 0;
  if (wanted != 0) {
    auto read = state.read_source(buffer.first(wanted));
    if (!read) return read;
    count = *read;
  }
  if (count != 0) {
    state.crc = static_cast<std::uint32_t>(
        crc32_z(state.crc, reinterpret_cast<const Bytef*>(buffer.data()), count));
    state.remaining -= count;
    return count;
  }
  // The member is finished only when every byte has come and the CRC-32 agrees; a source that
  // ends early and a CRC mismatch are the same damage to the caller.
  if (remaining_before == 0 && state.crc == state.expected_crc) return 0;
  return std::unexpected(std::string(kArchiveDamagedText));
}

}  // namespace quenwick

/*
 * Assembles ZIP images in memory and supplies the compression, checksums and sample content they
 * need. build_zip makes two passes over the members: the first writes local headers with their
 * data and notes the offsets and stored sizes, and the second writes the directory from those
 * notes. Overrides for the directory's fields thus leave the local headers with the real values.
 * zlib does the deflating and the checksums, and inflate_raw gives tests a decoder to measure the
 * reader against.
 */
#include "zip_builder.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace quenwick::testing {

// Drops anything above the low 16 bits; 0x0201 becomes the bytes 01 02.
void put_u16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// The low half goes first: 0x04034B50 becomes 50 4B 03 04.
void put_u32(std::string& out, std::uint32_t value) {
  put_u16(out, value & 0xFFFF);
  put_u16(out, value >> 16);
}

// Negative window bits make a raw stream without zlib's header and trailer, the form ZIP stores.
// deflateBound makes the buffer large enough for a single call with Z_FINISH; any status but
// Z_STREAM_END therefore counts as failure.
std::string deflate_raw(std::string_view data) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // Freed before the throw, so a failure does not leak zlib's state.
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

std::string inflate_raw(std::string_view stream) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
  std::string out;
  char buffer[4096];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  int status = Z_OK;
  // The loop ends at the end of the stream, at damage, or when the input runs out (Z_BUF_ERROR
  // once a call makes no progress). Output of the last call is still appended, so the result
  // includes what was decoded before the damage.
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

std::uint32_t crc32_of(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

std::string sample_bytes(std::size_t size, std::uint32_t seed) {
  std::string out;
  out.reserve(size);
  // The + 1 gives seed 0 the state 1; a state of 0 would stay 0 through the shifts below.
  std::uint32_t state = seed * 2654435761u + 1;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  while (out.size() < size) {
    const std::uint32_t r = next();
    if (r % 3 == 0 && out.size() > 64) {
      // A repeat of earlier bytes, as code and tables have.
      const std::size_t distance = 1 + next() % std::min<std::size_t>(out.size(), 4096);
      const std::size_t length = 3 + next() % 40;
      // Copying byte by byte lets a repeat overlap itself: distance 1 writes the last byte again
      // and again.
      for (std::size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
    } else {
      const std::size_t length = 1 + r % 8;
      for (std::size_t i = 0; i < length; ++i) out.push_back(static_cast<char>(next() >> 24));
    }
  }
  // The last run may overshoot the requested size.
  out.resize(size);
  return out;
}

ZipImage build_zip(const std::vector<ZipMember>& members, const ZipOptions& options) {
  ZipImage image;
  std::string& out = image.bytes;
  std::vector<std::string> stored;
  for (const ZipMember& member : members) {
    std::string data = member.raw           ? *member.raw
                       : member.method == 8 ? deflate_raw(member.data)
                                            : member.data;
    image.local_header_offsets.push_back(out.size());
    put_u32(out, member.local_signature.value_or(0x04034B50));
    put_u16(out, 20);      // version needed
    put_u16(out, 0x0800);  // flags: UTF-8 names
    put_u16(out, member.method);
    put_u32(out, 0);  // time and date
    put_u32(out, crc32_of(member.data));
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    put_u32(out, static_cast<std::uint32_t>(member.data.size()));
    put_u16(out, static_cast<std::uint32_t>(member.name.size()));
    put_u16(out, static_cast<std::uint32_t>(member.local_extra.size()));
    out += member.name;
    out += member.local_extra;
    image.data_offsets.push_back(out.size());
    image.data_sizes.push_back(data.size());
    out += data;
    // Kept for the second pass, which needs the size actually written.
    stored.push_back(std::move(data));
  }

  image.directory_offset = out.size();
  for (std::size_t i = 0; i < members.size(); ++i) {
    const ZipMember& member = members[i];
    const std::string& name = member.directory_name ? *member.directory_name : member.name;
    put_u32(out, 0x02014B50);
    put_u16(out, 0x031E);  // made by: Unix, 3.0
    put_u16(out, 20);
    put_u16(out, 0x0800);
    put_u16(out, member.method);
    put_u32(out, 0);
    put_u32(out, member.crc32.value_or(crc32_of(member.data)));
    put_u32(out, member.compressed_size.value_or(static_cast<std::uint32_t>(stored[i].size())));
    put_u32(out, member.uncompressed_size.value_or(static_cast<std::uint32_t>(member.data.size())));
    put_u16(out, static_cast<std::uint32_t>(name.size()));
    put_u16(out, static_cast<std::uint32_t>(member.directory_extra.size()));
    put_u16(out, static_cast<std::uint32_t>(member.directory_comment.size()));
    put_u16(out, 0);  // disk
    put_u16(out, 0);  // internal attributes
    put_u32(out, 0);  // external attributes
    put_u32(out, member.local_header_offset.value_or(
                     static_cast<std::uint32_t>(image.local_header_offsets[i])));
    out += name;
    out += member.directory_extra;
    out += member.directory_comment;
  }
  out += options.directory_tail;
  // The tail counts towards the directory size; the bytes added next do not, so they shift the end
  // record away from offset plus size.
  image.directory_size = out.size() - image.directory_offset;

  out += options.between_directory_and_end;
  const std::uint16_t count =
      options.record_count.value_or(static_cast<std::uint16_t>(members.size()));
  put_u32(out, 0x06054B50);
  put_u16(out, 0);
  put_u16(out, 0);
  put_u16(out, count);
  put_u16(out, count);
  put_u32(out, static_cast<std::uint32_t>(image.directory_size));
  put_u32(out, static_cast<std::uint32_t>(image.directory_offset));
  put_u16(out, static_cast<std::uint32_t>(options.comment.size()));
  out += options.comment;
  out += options.trailing;
  return image;
}

}  // namespace quenwick::testing

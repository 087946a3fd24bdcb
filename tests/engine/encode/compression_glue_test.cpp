// The compression glue: deflate's statuses and slicing, and the JPEG
// destination that grows while libjpeg writes.

#include "engine/encode/compression_glue.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quillory::compression_glue {
namespace {

std::vector<std::uint8_t> inflate_all(const std::uint8_t* data, std::size_t length, std::size_t expected) {
  std::vector<std::uint8_t> out(expected + 16);
  uLongf size = out.size();
  EXPECT_EQ(uncompress(out.data(), &size, data, length), Z_OK);
  out.resize(size);
  return out;
}

TEST(CompressionGlue, DeflateStatuses) {
  std::vector<std::uint8_t> destination(64);
  // An empty zlib stream: header, one empty final block, Adler-32.
  EXPECT_EQ(qy_deflate(nullptr, 0, destination.data(), destination.size()), 8);
  // A destination of one byte cannot hold the stream: deflate's status 0.
  const std::vector<std::uint8_t> source(100, 'q');
  EXPECT_EQ(qy_deflate(source.data(), source.size(), destination.data(), 1), 0);
}

// Fed in slices, the stream still holds exactly the input; small inputs go in
// one finishing call, so their bytes do not depend on the slice size.
TEST(CompressionGlue, DeflateInSlices) {
  std::vector<std::uint8_t> source(5000);
  std::uint32_t seed = 7;
  for (auto& b : source) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>((seed >> 16) % 11);
  }
  const std::size_t bound = source.size() + source.size() / 4096 + source.size() / 16384 + 11;
  std::vector<std::uint8_t> whole(bound), sliced(bound), tight(bound);
  const std::int64_t n = qy_deflate(source.data(), source.size(), whole.data(), whole.size());
  ASSERT_GT(n, 0);
  EXPECT_EQ(inflate_all(whole.data(), static_cast<std::size_t>(n), source.size()), source);

  const std::int64_t m = deflate_in_slices(source.data(), source.size(), sliced.data(), sliced.size(), 7);
  ASSERT_GT(m, 0);
  EXPECT_EQ(inflate_all(sliced.data(), static_cast<std::size_t>(m), source.size()), source);

  const std::int64_t k = deflate_in_slices(source.data(), source.size(), tight.data(), tight.size(), source.size());
  ASSERT_EQ(k, n);
  EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + n, tight.begin()));
}

// A noisy 128 x 128 image makes more than 4096 bytes: the destination grows
// to 8192, 16384, ... and the length is what was written; djpeg reads it.
TEST(CompressionGlue, JpegDestinationGrows) {
  const unsigned w = 128, h = 128;
  std::vector<std::uint8_t> bgra(std::size_t{w} * h * 4);
  std::uint32_t seed = 3;
  for (auto& b : bgra) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  std::uint8_t* out = nullptr;
  std::size_t length = 0;
  ASSERT_EQ(qy_jpeg_encode(bgra.data(), w, h, &out, &length), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_GT(length, 4096u);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xD8);
  EXPECT_EQ(out[length - 2], 0xFF);
  EXPECT_EQ(out[length - 1], 0xD9);
  const auto path =
      std::filesystem::temp_directory_path() / ("quillory-glue-grow-" + std::to_string(::getpid()) + ".jpg");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out), static_cast<std::streamsize>(length));
  qy_jpeg_free(out);
  EXPECT_EQ(std::system(("djpeg -outfile /dev/null '" + path.string() + "'").c_str()), 0);
  std::filesystem::remove(path);
}

// libjpeg's own refusal comes back as its message code, with no buffer.
TEST(CompressionGlue, JpegLibraryErrorBecomesStatus) {
  const std::vector<std::uint8_t> bgra(4, 0);
  std::uint8_t* out = reinterpret_cast<std::uint8_t*>(&out);
  std::size_t length = 99;
  const int status = qy_jpeg_encode(bgra.data(), 0, 1, &out, &length);
  EXPECT_NE(status, 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(length, 0u);
}

}  // namespace
}  // namespace quillory::compression_glue

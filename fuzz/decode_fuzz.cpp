// libFuzzer target for the decoding entry: any byte string must decode or be
// refused with an InputError, never crash, hang or touch memory it does not own.
//
// Random bytes rarely survive the PNG checksums, so besides the input itself
// the target also decodes two variants that reach further into the decoder:
// the input with every PNG chunk CRC recomputed, and a PNG built around the
// input (its first bytes as the header, the rest deflated as image data).

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "engine/decode/image_input.h"

// The target stands for a machine with little memory: a small file may
// legally claim an image of gigabytes, and filling that would only spend the
// fuzzer's time. Larger requests fail as they would when memory runs out,
// which the decoding entry must report as an InputError.
namespace {
constexpr std::size_t kAllocationCap = std::size_t{256} << 20;

void* allocate(std::size_t n, std::size_t alignment) {
  if (n > kAllocationCap) return nullptr;
  if (n == 0) n = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(n);
  return std::aligned_alloc(alignment, (n + alignment - 1) / alignment * alignment);
}
}  // namespace

void* operator new(std::size_t n) {
  if (void* p = allocate(n, 0)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = allocate(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void decode(std::span<const std::uint8_t> bytes) {
  auto result = quillory::image_input::decode_image(bytes);
  if (result) {
    // A decoded image always holds exactly its pixels.
    if (result->pixels.size() != result->width * result->height * 4) __builtin_trap();
  } else if (result.error().message.empty()) {
    __builtin_trap();
  }
}

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void append_chunk(Bytes& out, const char* type, const std::uint8_t* payload, std::size_t n) {
  const std::size_t at = out.size();
  out.resize(at + 12 + n);
  put32(&out[at], static_cast<std::uint32_t>(n));
  std::memcpy(&out[at + 4], type, 4);
  if (n) std::memcpy(&out[at + 8], payload, n);
  put32(&out[at + 8 + n], static_cast<std::uint32_t>(crc32(0, &out[at + 4], static_cast<uInt>(4 + n))));
}

// The input with the CRC of every complete chunk made right.
void decode_with_fixed_crcs(const std::uint8_t* data, std::size_t size) {
  if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return;
  Bytes copy(data, data + size);
  std::size_t offset = 8;
  while (copy.size() - offset >= 12) {
    const std::uint64_t length = be32(&copy[offset]);
    if (length > copy.size() - offset - 12) break;
    const auto n = static_cast<std::size_t>(length);
    put32(&copy[offset + 8 + n], static_cast<std::uint32_t>(crc32(0, &copy[offset + 4], static_cast<uInt>(4 + n))));
    offset += 12 + n;
  }
  decode(copy);
}

// Byte 0 picks the optional chunks, bytes 1..13 are the IHDR payload and the
// rest is deflated as the image data.
void decode_synthesized(const std::uint8_t* data, std::size_t size) {
  if (size < 14) return;
  const std::uint8_t options = data[0];
  Bytes png(kSignature, kSignature + 8);
  append_chunk(png, "IHDR", data + 1, 13);
  if (options & 1) {
    std::uint8_t palette[768];
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<std::uint8_t>(i * 37);
    append_chunk(png, "PLTE", palette, 3 * (1 + (options >> 4)) * (options & 2 ? 16 : 1));
  }
  if (options & 4) {
    // The key or alpha table comes from the start of the image data.
    const std::size_t n = std::min<std::size_t>(size - 14, (options >> 3) & 7 ? ((options >> 3) & 7) : 256);
    append_chunk(png, "tRNS", data + 14, n);
  }
  uLongf packed_size = compressBound(static_cast<uLong>(size - 14));
  Bytes packed(packed_size);
  if (compress2(packed.data(), &packed_size, data + 14, static_cast<uLong>(size - 14), 1) != Z_OK) return;
  append_chunk(png, "IDAT", packed.data(), packed_size);
  append_chunk(png, "IEND", nullptr, 0);
  decode(png);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  decode(std::span<const std::uint8_t>(data, size));
  decode_with_fixed_crcs(data, size);
  decode_synthesized(data, size);
  return 0;
}

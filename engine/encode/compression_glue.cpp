/*
 * Runs zlib and libjpeg for the encoders and reduces their outcome to integers and plain buffers.
 * Deflate is a loop over slices of a buffer the caller provides. JPEG output goes to a malloc
 * buffer that grows through libjpeg's destination callbacks, while its errors jump back to the
 * setjmp in the encode function, which frees what the record holds. The callbacks find their own
 * data by casting libjpeg's pointers, so the layout of the records matters.
 */
#include "engine/encode/compression_glue.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <zlib.h>

namespace quillory::compression_glue {

namespace {

constexpr int kDeflateLevel = 6;
constexpr int kDeflateWindowBits = 15;
constexpr int kDeflateMemoryLevel = 8;

constexpr int kJpegQuality = 75;
constexpr unsigned kJpegDensity = 96;
constexpr std::size_t kFirstDestinationBytes = 4096;
constexpr std::size_t kLargestGrowableBytes = 1073741823;  // 2^30 - 1: doubling once more would pass 2^31
// libjpeg's message code for memory that could not be had.
constexpr int kOutOfMemoryCode = 54;

// The error manager with the jump point right behind it, so the error exit
// can find the jump point from the manager libjpeg hands it.
struct ErrorManager {
  // Must stay the first member: the error exit casts a pointer to it back to the whole record.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// The growing output buffer. libjpeg sees just `pub`, which must stay first because the callbacks
// cast cinfo->dest back to this type. The buffer comes from malloc and passes to the caller on
// success.
struct Destination {
  jpeg_destination_mgr pub;
  std::uint8_t* buffer;
  std::size_t capacity;
};

// One compression: the library object, its error manager and destination,
// and the row buffer. Plain data only: control may come back through longjmp.
struct WorkRecord {
  jpeg_compress_struct cinfo;
  ErrorManager error;
  Destination destination;
  std::uint8_t* row;
};

// Replaces libjpeg's default exit, which would end the process. The message code stays in the
// manager, where the code after setjmp reads it.
[[noreturn]] void fail(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::longjmp(manager->jump, 1);
}

// Warnings and trace messages are neither printed nor counted as errors.
void message(j_common_ptr, int) {}

void reset_error(j_common_ptr cinfo) {
  cinfo->err->num_warnings = 0;
  cinfo->err->msg_code = 0;
}

// The code has to be set before the error exit, since the jump target returns it as the status.
[[noreturn]] void fail_out_of_memory(j_compress_ptr cinfo) {
  cinfo->err->msg_code = kOutOfMemoryCode;
  cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
  std::abort();  // error_exit does not return
}

// libjpeg calls this from jpeg_start_compress, before it writes its first byte.
void begin_destination(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<Destination*>(cinfo->dest);
  destination->capacity = kFirstDestinationBytes;
  destination->buffer = static_cast<std::uint8_t*>(std::malloc(kFirstDestinationBytes));
  if (destination->buffer == nullptr) fail_out_of_memory(cinfo);
  destination->pub.next_output_byte = destination->buffer;
  destination->pub.free_in_buffer = kFirstDestinationBytes;
}

// libjpeg calls this when the buffer is full, so all of the old capacity counts as written. From
// 4096 bytes it grows to 8192, and writing goes on at offset 4096 with 4096 free.
boolean grow_destination(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<Destination*>(cinfo->dest);
  const std::size_t old_capacity = destination->capacity;
  // Capacities are powers of two from 4096 up: 2^29 may still double to 2^30, but a full buffer of
  // 2^30 fails.
  if (old_capacity > kLargestGrowableBytes) fail_out_of_memory(cinfo);
  // On failure the old buffer stays with the record and is freed on the error path.
  auto* grown = static_cast<std::uint8_t*>(std::realloc(destination->buffer, old_capacity * 2));
  if (grown == nullptr) fail_out_of_memory(cinfo);
  destination->buffer = grown;
  destination->pub.next_output_byte = grown + old_capacity;
  destination->pub.free_in_buffer = old_capacity;
  destination->capacity = old_capacity * 2;
  return TRUE;
}

// The length is taken after finishing.
void end_destination(j_compress_ptr) {}

}  // namespace

std::int64_t qy_deflate(const std::uint8_t* source, std::size_t source_length, std::uint8_t* destination,
                        std::size_t destination_capacity) {
  return deflate_in_slices(source, source_length, destination, destination_capacity, kDeflateSliceBytes);
}

std::int64_t deflate_in_slices(const std::uint8_t* source, std::size_t source_length, std::uint8_t* destination,
                               std::size_t destination_capacity, std::size_t slice_bytes) {
  // A slice of zero would offer zlib no bytes at all, so it falls back to the full slice, as does
  // one that is too large.
  if (slice_bytes == 0 || slice_bytes > kDeflateSliceBytes) slice_bytes = kDeflateSliceBytes;
  auto slice = [slice_bytes](std::size_t remaining) { return remaining < slice_bytes ? remaining : slice_bytes; };
  z_stream stream;
  // Null allocator fields make zlib use its own default allocation functions.
  std::memset(&stream, 0, sizeof stream);
  // zlib compares the version's first character and the structure size with its own and refuses a
  // mismatch.
  const int init = deflateInit2_(&stream, kDeflateLevel, Z_DEFLATED, kDeflateWindowBits, kDeflateMemoryLevel,
                                 Z_FILTERED, "1.2.3", static_cast<int>(sizeof(z_stream)));
  if (init != Z_OK) return init;

  // zlib counts in 32 bits: large buffers go in slices, the last one with
  // Z_FINISH. Below a slice this is the single finishing call.
  std::size_t input_left = source_length;
  std::size_t output_left = destination_capacity;
  stream.next_in = const_cast<Bytef*>(source);
  stream.next_out = destination;
  std::int64_t written = 0;
  int status = Z_OK;
  while (true) {
    const std::size_t in_now = slice(input_left);
    const std::size_t out_now = slice(output_left);
    stream.avail_in = static_cast<uInt>(in_now);
    stream.avail_out = static_cast<uInt>(out_now);
    // Finishing may be asked for only once the slice holds all the remaining input. Ten bytes in
    // slices of four, each fully consumed, go as 4 and 4 without a flush and 2 with Z_FINISH.
    const int flush = in_now == input_left ? Z_FINISH : Z_NO_FLUSH;
    status = deflate(&stream, flush);
    // deflate lowers both counters by what it used, so the differences are this pass's progress.
    const std::size_t consumed = in_now - stream.avail_in;
    const std::size_t produced = out_now - stream.avail_out;
    input_left -= consumed;
    output_left -= produced;
    written += static_cast<std::int64_t>(produced);
    // A full destination ends the loop even if zlib still holds output; the status is then not
    // Z_STREAM_END, and the partial stream is not reported as a length.
    if (status == Z_STREAM_END || status < 0 || output_left == 0) break;
    // A pass that moved nothing would repeat forever.
    if (consumed == 0 && produced == 0) break;
  }
  deflateEnd(&stream);
  if (status == Z_STREAM_END) return written;
  return status;
}

int qy_jpeg_encode(const std::uint8_t* bgra, unsigned width, unsigned height, std::uint8_t** out,
                   std::size_t* out_length) {
  *out = nullptr;
  *out_length = 0;
  WorkRecord work;
  // Zeroed pointers let the error path run at any point: free accepts null, and libjpeg skips its
  // own cleanup while it has no memory manager.
  std::memset(&work, 0, sizeof work);
  // Set before setjmp and not changed afterwards, so it still holds its value after the jump.
  WorkRecord* const record = &work;
  record->cinfo.err = &record->error.pub;
  record->error.pub.error_exit = fail;
  record->error.pub.emit_message = message;
  record->error.pub.reset_error_mgr = reset_error;
  // Zero on the direct call; the error exit comes back here with 1.
  if (setjmp(record->error.jump) != 0) {
    const int code = record->error.pub.msg_code;
    jpeg_destroy_compress(&record->cinfo);
    std::free(record->destination.buffer);
    std::free(record->row);
    return code == 0 ? -1 : code;
  }

  jpeg_CreateCompress(&record->cinfo, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
  record->destination.pub.init_destination = begin_destination;
  record->destination.pub.empty_output_buffer = grow_destination;
  record->destination.pub.term_destination = end_destination;
  // Assigned after creation, because jpeg_CreateCompress clears the library object except for its
  // error manager.
  record->cinfo.dest = &record->destination.pub;

  record->cinfo.image_width = width;
  record->cinfo.image_height = height;
  record->cinfo.input_components = 3;
  record->cinfo.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set first. They also reset density
  // and quality, so those must follow.
  jpeg_set_defaults(&record->cinfo);
  record->cinfo.density_unit = 1;  // dots per inch
  record->cinfo.X_density = kJpegDensity;
  record->cinfo.Y_density = kJpegDensity;
  jpeg_set_quality(&record->cinfo, kJpegQuality, TRUE);
  jpeg_start_compress(&record->cinfo, TRUE);

  const std::size_t row_bytes = std::size_t{width} * 3;
  record->row = static_cast<std::uint8_t*>(std::malloc(row_bytes));
  if (record->row == nullptr) fail_out_of_memory(&record->cinfo);
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (record->cinfo.next_scanline < height) {
    const std::uint8_t* source = bgra + std::size_t{record->cinfo.next_scanline} * width * 4;
    for (std::size_t x = 0; x < width; ++x) {
      // Blue and red change places, and the fourth byte is skipped.
      record->row[x * 3] = source[x * 4 + 2];
      record->row[x * 3 + 1] = source[x * 4 + 1];
      record->row[x * 3 + 2] = source[x * 4];
    }
    JSAMPROW rows[1] = {record->row};
    jpeg_write_scanlines(&record->cinfo, rows, 1);
  }
  // Finishing flushes the last bytes, so the length is right only afterwards: a capacity of 8192
  // with 1000 free gives 7192.
  jpeg_finish_compress(&record->cinfo);
  *out_length = record->destination.capacity - record->destination.pub.free_in_buffer;
  *out = record->destination.buffer;
  // This does not release the output buffer, which now belongs to the caller.
  jpeg_destroy_compress(&record->cinfo);
  std::free(record->row);
  return 0;
}

// The buffer came from malloc or realloc, so it must go back through free, not delete.
void qy_jpeg_free(std::uint8_t* buffer) { std::free(buffer); }

}  // namespace quillory::compression_glue

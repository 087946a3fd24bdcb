/*
 * Turns the strips or tiles named by a TIFF directory into one array of samples, kept_slots per
 * pixel. read_samples first settles the layout from the tags and refuses what it cannot handle,
 * then walks the blocks plane by plane, left to right and top to bottom. Each block goes through
 * bit reversal, decompression, predictor undo and byte swap in that order, because each step works
 * on the form the step before leaves. Decoded blocks wait in a pending list until their row of
 * blocks is complete, and then store_block writes their samples. The first failure returns its
 * error, so a caller never sees a partly filled array.
 */
#include "engine/decode/tiff/tiff_blocks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/checked_math.h"
#include "engine/core/numeric.h"
#include "engine/decode/tiff/tiff_codecs.h"

namespace quillory::tiff_blocks {

namespace {

constexpr std::string_view kIncomplete = "TIFF field data is incomplete.";

// Built on the first call and shared by later ones. Bit k of the index moves to bit 7 - k, so 0x01
// maps to 0x80 and 0x16 (00010110) maps to 0x68 (01101000).
const std::array<std::uint8_t, 256>& reversed_bits() {
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> reversed{};
    for (unsigned i = 0; i < 256; ++i) {
      unsigned v = 0;
      for (unsigned k = 0; k < 8; ++k) v |= ((i >> k) & 1u) << (7 - k);
      reversed[i] = static_cast<std::uint8_t>(v);
    }
    return reversed;
  }();
  return table;
}

// The fax schemes are set apart for two reasons: they must have one 1-bit sample per pixel, and
// their decoder takes the fill order itself, so read_samples must not reverse their bytes.
bool is_ccitt(std::uint64_t compression) {
  return compression == tiff_compression::kCcittRle || compression == tiff_compression::kCcittT4 ||
         compression == tiff_compression::kCcittT6 || compression == tiff_compression::kCcittRleWord;
}

}  // namespace

std::expected<TiffSampleResult, InputError> read_samples(const TiffDirectory& dir, const TiffImageShape& shape) {
  const std::uint64_t width = shape.width, height = shape.height;
  const std::uint64_t samples_per_pixel = shape.samples_per_pixel;
  const std::uint64_t bits = shape.bits_per_sample;
  const std::uint64_t sample_format = shape.sample_format;
  const std::uint64_t kept_slots = shape.kept_slots;
  const std::uint64_t photometric = dir.integer(tiff_tag::kPhotometricInterpretation, tiff_photometric::kBlackIsZero);
  const std::uint64_t compression = dir.integer(tiff_tag::kCompression, tiff_compression::kNone);
  const std::uint64_t predictor = dir.integer(tiff_tag::kPredictor, 1);
  const std::uint64_t planar = dir.integer(tiff_tag::kPlanarConfiguration, 1);
  const bool tiled = dir.has(tiff_tag::kTileWidth);
  const bool is_float = sample_format == tiff_sample_format::kFloat;

  // decode_jpeg_block returns one byte per sample, so another depth would not match the row_bytes
  // worked out below.
  if (compression == tiff_compression::kJpeg && bits != 8) {
    return pixel_input::fail("TIFF JPEG requires eight-bit samples.");
  }
  // The presence of the tag is what counts here: even a predictor of 1, which changes nothing, is
  // refused with other compressions.
  if (dir.has(tiff_tag::kPredictor) && compression != tiff_compression::kLzw &&
      compression != tiff_compression::kAdobeDeflate && compression != tiff_compression::kDeflate) {
    return pixel_input::fail("TIFF predictor tag is not registered for this compression.");
  }
  if (planar != 1 && planar != 2) return pixel_input::fail("Unsupported TIFF planar configuration or predictor.");
  if (predictor == 2) {
    if (bits != 8 && bits != 16) return pixel_input::fail("Unsupported TIFF horizontal predictor sample type.");
  } else if (predictor == 3) {
    if (!is_float || (bits != 32 && bits != 64)) {
      return pixel_input::fail("Unsupported TIFF floating predictor sample type.");
    }
  } else if (predictor != 1) {
    return pixel_input::fail("Unsupported TIFF planar configuration or predictor.");
  }
  std::uint64_t block_width, block_height;
  // Samples of 32 and 64 bits are turned away for tiles, so those depths reach the storing code
  // from strips alone.
  if (tiled) {
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
      return pixel_input::fail("Original TIFF tile delegate does not support this sample depth.");
    }
    block_width = saturating_cast<std::uint64_t>(dir.first(tiff_tag::kTileWidth));
    block_height = dir.integer(tiff_tag::kTileLength, 0);
    // Both values are divisors further down, so zero has to stop here. A missing tile length reads
    // as 0 and is refused as well.
    if (block_width == 0 || block_height == 0) return pixel_input::fail("TIFF block dimensions must be positive.");
  } else {
    block_width = width;
    // Without the tag the whole image is one strip. The value may exceed the image height; the
    // strip count then comes out as 1 and the later steps cut the strip to the rows that exist.
    block_height = dir.integer(tiff_tag::kRowsPerStrip, height);
    if (block_height == 0) return pixel_input::fail("TIFF block dimensions must be positive.");
  }
  const bool native_grey =
      !tiled && (photometric == tiff_photometric::kWhiteIsZero || photometric == tiff_photometric::kBlackIsZero ||
                 photometric == tiff_photometric::kPalette);
  // Compressed strips with separate planes pass only for grey or palette images, or when the image
  // or the strip is a single row high.
  if (samples_per_pixel >= 2 && planar == 2 && compression != tiff_compression::kNone && !tiled && !native_grey &&
      height >= 2 && block_height >= 2) {
    return pixel_input::fail("TIFF compressed planar strips do not support native row access.");
  }
  // Rounded up so that a partial block at the edge counts: width 100 with blocks of 32 gives 3 + 1
  // = 4. A quotient plus a remainder test cannot wrap, as adding block_width - 1 to the width
  // could for a huge tile width.
  const std::uint64_t across = width / block_width + (width % block_width != 0);
  const std::uint64_t down = height / block_height + (height % block_height != 0);
  // With planar 2 every sample has its own full set of blocks holding one sample per pixel;
  // otherwise one set holds all the samples side by side.
  const std::uint64_t planes = planar == 2 ? samples_per_pixel : 1;
  const std::uint64_t spb = planar == 2 ? 1 : samples_per_pixel;  // samples per block pixel
  const auto blocks_per_plane = checked_mul(across, down);
  const auto entries = blocks_per_plane ? checked_mul(*blocks_per_plane, planes) : std::nullopt;
  const std::uint16_t offsets_tag = tiled ? tiff_tag::kTileOffsets : tiff_tag::kStripOffsets;
  const std::uint16_t counts_tag = tiled ? tiff_tag::kTileByteCounts : tiff_tag::kStripByteCounts;
  auto offsets_it = dir.fields.find(offsets_tag);
  auto counts_it = dir.fields.find(counts_tag);
  // The walk indexes both tables without further checks, so each must hold an entry for every
  // block of every plane. Longer tables are accepted and their extra entries ignored. An
  // overflowing block count leaves `entries` empty and fails here too.
  if (!entries || offsets_it == dir.fields.end() || counts_it == dir.fields.end() ||
      offsets_it->second.size() < *entries || counts_it->second.size() < *entries) {
    return pixel_input::fail("TIFF block directory is incomplete.");
  }
  const std::vector<double>& offsets = offsets_it->second;
  const std::vector<double>& byte_counts = counts_it->second;
  std::vector<std::uint8_t> tables;
  const bool has_tables = compression == tiff_compression::kJpeg && dir.has(tiff_tag::kJpegTables);
  if (has_tables) {
    for (double v : dir.fields.at(tiff_tag::kJpegTables)) tables.push_back(tiff_samples::byte_rule(v));
    const std::size_t t = tables.size();
    // The length test comes first because the others read the first two and last two bytes, which
    // must not overlap.
    if (t <= 3 || tables[0] != 0xFF || tables[1] != 0xD8 || tables[t - 2] != 0xFF || tables[t - 1] != 0xD9) {
      return pixel_input::fail("TIFF JPEG tables require SOI and EOI markers.");
    }
  }
  // Bytes per block row and per block, checked: a block may be larger than the
  // image (a small image in one big tile) but not absurdly so.
  const auto row_bits = checked_product<std::uint64_t>({bits, spb, block_width});
  const auto image_row_bits = checked_product<std::uint64_t>({bits, spb, width});
  if (!row_bits || !image_row_bits) return pixel_input::fail("TIFF block dimensions are too large for the image.");
  // Rows are padded to a whole byte: 5 pixels of 3 samples at 4 bits are 60 bits, stored in 8
  // bytes.
  const std::uint64_t row_bytes = *row_bits / 8 + (*row_bits % 8 != 0);
  const std::uint64_t image_row_bytes = *image_row_bits / 8 + (*image_row_bits % 8 != 0);
  // A strip is measured by the rows it can really have, a tile by its full height, since tiles are
  // stored with their padding.
  const auto block_bytes = checked_mul(row_bytes, tiled ? block_height : std::min(block_height, height));
  const auto plane_bytes = checked_mul(image_row_bytes, height);
  // A block may be larger than its plane only up to 16 MiB (1 << 24 bytes). Because the product
  // was checked with at least as many rows as any block has, `rows * row_bytes` in the walk cannot
  // overflow.
  if (!block_bytes || !plane_bytes || *block_bytes > std::max<std::uint64_t>(*plane_bytes, 1u << 24)) {
    return pixel_input::fail("TIFF block dimensions are too large for the image.");
  }

  TiffSampleResult result;
  result.tiled = tiled;
  TiffSamples& out = result.samples;
  out.stride = kept_slots;
  out.row_length = width * kept_slots;  // width * height <= 2^31, kept_slots <= 5
  out.height = height;
  // Palette comes before the sample format: its first slot holds an index to look up, which must
  // not be scaled like a brightness.
  if (photometric == tiff_photometric::kPalette) {
    out.kind = TiffSamples::Kind::indices;
  } else if (is_float) {
    out.kind = TiffSamples::Kind::floats;
  } else {
    out.kind = TiffSamples::Kind::bytes;
  }

  const std::uint64_t fill_order = dir.integer(tiff_tag::kFillOrder, 1);
  if (fill_order != 1 && fill_order != 2) return pixel_input::fail("Unsupported TIFF fill order.");
  if ((compression == tiff_compression::kNext && (samples_per_pixel != 1 || bits != 2)) ||
      (compression == tiff_compression::kThunderScan && (samples_per_pixel != 1 || bits != 4))) {
    return pixel_input::fail("TIFF NeXT/ThunderScan requires one sample at its codec depth.");
  }
  // The ThunderScan row shared by every block; the codec grows it as it writes.
  std::vector<std::uint8_t> scratch;
  const bool ccitt = is_ccitt(compression);
  if (ccitt && (bits != 1 || samples_per_pixel != 1)) {
    return pixel_input::fail("TIFF CCITT requires one bilevel sample per pixel.");
  }

  const bool grey16_tile = tiled && bits == 16 && photometric < tiff_photometric::kRgb;
  // JPEG data is passed on as it stands, and the fax decoder receives fill_order through
  // TiffBlock; reversing here as well would apply the order twice.
  const bool reverse = fill_order == 2 && compression != tiff_compression::kJpeg && !ccitt;
  // The storing code reads multi-byte samples low byte first, so big-endian files need a swap.
  // Predictor 3 is left out: its samples are read in the order undo_floating leaves them.
  const bool swap = bits >= 16 && predictor != 3 && !dir.little_endian;
  const auto t4_options = static_cast<std::uint32_t>(dir.integer(tiff_tag::kT4Options, 0));
  const std::uint64_t sample_bytes = bits / 8;
  bool depth_checked = false;
  std::vector<std::uint8_t> quantum;
  // One entry for each possible raw value, 2 for 1-bit and 65536 for 16-bit samples, so the
  // scaling runs once per value and not once per sample. Raw values are masked or built from whole
  // bytes, which keeps them inside the table.
  if (!is_float && bits <= 16) {
    quantum.resize(std::size_t{1} << bits);
    for (std::size_t v = 0; v < quantum.size(); ++v) {
      quantum[v] = tiff_samples::byte_rule(
          tiff_samples::sample_quantum(static_cast<double>(v), bits, sample_format, grey16_tile));
    }
  }

  // Stores one decoded block's samples in the array, whose rows it covers exist.
  auto store_block = [&](const std::vector<std::uint8_t>& block, std::uint64_t plane, std::uint64_t index) {
    // Blocks are numbered row by row: with 4 across and 32 by 32 tiles, index 5 starts at x 32, y
    // 32. Edge tiles overhang the image, so only the part inside is copied; at width 100 the
    // fourth tile starts at 96 and shows 4 columns.
    const std::uint64_t x0 = (index % across) * block_width, y0 = (index / across) * block_height;
    const std::uint64_t visible_rows = std::min(height - y0, block_height);
    const std::uint64_t visible_width = std::min(width - x0, block_width);
    // Locals rather than captures: the byte stores below may alias anything a
    // capture reaches, which would make the loops read it again per sample.
    const std::uint8_t* const table = quantum.data();
    const std::uint64_t image_width = width, slots = kept_slots, stride = row_bytes;
    // Walks the visible pixels and leaves two things to its arguments: raw_at takes sample i out
    // of a packed row, and put writes it to the array.
    auto store_rows = [&](auto raw_at, auto put) {
      for (std::uint64_t y = 0; y < visible_rows; ++y) {
        const std::uint8_t* row = block.data() + y * stride;
        for (std::uint64_t x = 0; x < visible_width; ++x) {
          const std::uint64_t base = (((y0 + y) * image_width) + x0 + x) * slots;
          for (std::uint64_t k = 0; k < spb; ++k) {
            // In a planar file the block's plane names the slot; otherwise the position within the
            // pixel does. Samples past the kept slots are dropped, so with 5 stored and 4 kept the
            // fifth is skipped.
            const std::uint64_t slot = planar == 2 ? plane : k;
            if (slot >= slots) break;
            put(base + slot, slot, raw_at(row, x * spb + k));
          }
        }
      }
    };
    if (!is_float && bits <= 16) {
      // Integer samples of up to 16 bits: every stored value comes from a
      // table of the scaled values.
      auto put = [&](std::uint64_t at, std::uint64_t slot, unsigned raw) {
        // Slot 0 of a palette image keeps the raw number for the later lookup; its other slots are
        // scaled like ordinary samples.
        if (out.kind == TiffSamples::Kind::indices) {
          out.indices[at] = slot == 0 ? raw : table[raw];
        } else {
          out.bytes[at] = table[raw];
        }
      };
      // Holds only when stored order and slot order agree and nothing is dropped, so a row can be
      // copied in one run without working out a slot per sample.
      const bool whole_rows = out.kind == TiffSamples::Kind::bytes && planar != 2 && spb == kept_slots;
      if (whole_rows) {
        // Every sample of a block row is kept: one run of stored bytes per row.
        const std::uint64_t run = visible_width * spb;
        for (std::uint64_t y = 0; y < visible_rows; ++y) {
          const std::uint8_t* row = block.data() + y * stride;
          std::uint8_t* destination = out.bytes.data() + ((y0 + y) * image_width + x0) * slots;
          switch (bits) {
            case 8:
              for (std::uint64_t i = 0; i < run; ++i) destination[i] = table[row[i]];
              break;
            case 16:
              // The bytes are little-endian by now: 0x34 followed by 0x12 gives table entry
              // 0x1234.
              for (std::uint64_t i = 0; i < run; ++i) destination[i] = table[row[2 * i] | (row[2 * i + 1] << 8)];
              break;
            case 1:
              // The leftmost sample is in the highest bit: sample 10 is in byte 1, shifted down by
              // 5.
              for (std::uint64_t i = 0; i < run; ++i) destination[i] = table[(row[i >> 3] >> (7 - (i & 7))) & 1u];
              break;
            default:
              for (std::uint64_t i = 0; i < run; ++i) {
                // Depths 2 and 4 divide a byte evenly, so a sample never straddles two. At 4 bits,
                // sample 3 starts at bit 12: byte 1, shift 8 - 4 - 4 = 0, the low half.
                const std::uint64_t bit = i * bits;
                destination[i] = table[(row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1)];
              }
              break;
          }
        }
      } else {
        switch (bits) {
          case 8: store_rows([](const std::uint8_t* row, std::uint64_t i) -> unsigned { return row[i]; }, put); break;
          case 16:
            store_rows(
                [](const std::uint8_t* row, std::uint64_t i) -> unsigned { return row[2 * i] | (row[2 * i + 1] << 8); },
                put);
            break;
          default:
            store_rows(
                [bits](const std::uint8_t* row, std::uint64_t i) -> unsigned {
                  const std::uint64_t bit = i * bits;
                  return (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
                },
                put);
            break;
        }
      }
    } else {
      // Floats and 32-bit integers have too many values for a table and are scaled one at a time.
      // The words are copied with memcpy because a row need not start at an aligned address. A
      // double holds every 32-bit integer exactly.
      store_rows(
          [&](const std::uint8_t* row, std::uint64_t i) -> double {
            if (is_float) {
              if (bits == 32) {
                std::uint32_t word;
                std::memcpy(&word, row + i * 4, 4);
                return std::bit_cast<float>(word);
              }
              std::uint64_t word;
              std::memcpy(&word, row + i * 8, 8);
              return std::bit_cast<double>(word);
            }
            std::uint32_t word;
            std::memcpy(&word, row + i * 4, 4);
            return word;
          },
          [&](std::uint64_t at, std::uint64_t slot, double v) {
            out.set(at, photometric == tiff_photometric::kPalette && slot == 0
                            ? v
                            : tiff_samples::sample_quantum(v, bits, sample_format, grey16_tile));
          });
    }
  };
  struct DecodedBlock {
    std::uint64_t plane, index;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<DecodedBlock> pending;

  for (std::uint64_t plane = 0; plane < planes; ++plane) {
    for (std::uint64_t index = 0; index < *blocks_per_plane; ++index) {
      const std::uint64_t y0 = (index / across) * block_height;
      const std::uint64_t visible_rows = std::min(height - y0, block_height);
      // A tile always carries its full height, padding included, but the last strip holds just the
      // rows left: 100 rows in strips of 32 end with a strip of 4.
      const std::uint64_t rows = tiled ? block_height : visible_rows;
      // The tables list all blocks of plane 0, then those of plane 1, and so on: with 6 blocks per
      // plane, block 1 of plane 2 is entry 13.
      const std::uint64_t entry = plane * *blocks_per_plane + index;
      auto data = tiff_samples::bounded(dir.bytes, saturating_cast<std::uint64_t>(offsets[entry]),
                                        saturating_cast<std::uint64_t>(byte_counts[entry]));
      if (!data) return std::unexpected(data.error());
      // Declared outside the branch because `source` points into it until the block has been
      // decoded.
      std::vector<std::uint8_t> flipped;
      std::span<const std::uint8_t> source = *data;
      if (reverse) {
        const auto& reversed = reversed_bits();
        flipped.resize(source.size());
        for (std::size_t k = 0; k < source.size(); ++k) flipped[k] = reversed[source[k]];
        source = flipped;
      }
      const std::uint64_t expected = rows * row_bytes;
      // The boundary unit passed to decode_strip limits PackBits packets: in a strip they may not
      // cross a row, in a tile they may run on to the end of the tile.
      std::expected<std::vector<std::uint8_t>, InputError> decoded =
          compression == tiff_compression::kJpeg
              ? tiff_codecs::decode_jpeg_block(
                    source, has_tables ? std::optional<std::span<const std::uint8_t>>(tables) : std::nullopt,
                    block_width, rows, spb, photometric)
              : tiff_codecs::decode_strip(source, compression, expected,
                                          TiffBlock{block_width, rows, tiled ? expected : row_bytes,
                                                    static_cast<std::uint32_t>(fill_order), t4_options},
                                          scratch);
      if (!decoded) return std::unexpected(decoded.error());
      std::vector<std::uint8_t>& block = *decoded;
      // store_block reads rows * row_bytes bytes unchecked, so a codec that returned fewer must
      // stop here.
      if (block.size() < expected) return pixel_input::fail(kIncomplete);
      // The predictor is undone before the swap: undo_horizontal is told the file's byte order and
      // adds up the samples as they were stored.
      if (predictor == 2) {
        auto undone = tiff_samples::undo_horizontal(block, block_width, rows, bits, spb, dir.little_endian);
        if (!undone) return std::unexpected(undone.error());
      } else if (predictor == 3) {
        tiff_samples::undo_floating(block, block_width, rows, bits, spb);
      }
      if (swap) {
        for (std::uint64_t k = 0; k + sample_bytes <= block.size(); k += sample_bytes) {
          std::reverse(block.begin() + static_cast<std::ptrdiff_t>(k),
                       block.begin() + static_cast<std::ptrdiff_t>(k + sample_bytes));
        }
      }
      // Tested once, after the first block has decoded, so a decoding error in that block is
      // reported ahead of an unsupported depth. It stops 64-bit integers, which the storing code
      // would otherwise read as 32-bit words.
      if (!depth_checked) {
        if (!is_float && bits >= 8 && bits != 8 && bits != 16 && bits != 32) {
          return pixel_input::fail("Unsupported TIFF integer sample depth.");
        }
        depth_checked = true;
      }
      // A row of blocks is stored once all of it has decoded: only then do
      // the image rows it covers exist, so that even one tall tile whose
      // neighbours hold no data never makes the array reserve its rows.
      pending.push_back({plane, index, std::move(block)});
      // True for the last block of a row of blocks, so `pending` never holds more than one such
      // row. Planes after the first start again from the top with a smaller row count, so
      // cover_rows must keep the rows already there.
      if (index % across == across - 1) {
        out.cover_rows(y0 + visible_rows);
        for (const DecodedBlock& done : pending) store_block(done.bytes, done.plane, done.index);
        pending.clear();
      }
    }
  }
  // Every row lies in some block; the array is whole however the blocks fell.
  out.cover_rows(height);
  return result;
}

}  // namespace quillory::tiff_blocks

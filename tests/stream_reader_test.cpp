/*
 * Checks that a byte stream is decoded into the right records, and that a malformed one is refused
 * with the right fault at the right offset. Most tests build their bytes with the stream builder
 * and either decode them in one call or feed them to a reader in pieces, then compare the two
 * results. A reader hands records to its callback during feed(), and finish() comes after the last
 * piece to settle whether the stream was complete. Fault offsets count from the first byte of the
 * stream, header included, so they shift when a builder's layout changes.
 */
#include "stream/stream_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "case_names.h"
#include "stream_builder.h"

namespace diagstream::stream {
// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// stream_fault. It makes a failed comparison show the reason and offset.
void PrintTo(const stream_fault& fault, std::ostream* os) {
  *os << fault.reason() << " at byte " << fault.offset;
}
}  // namespace diagstream::stream

namespace diagstream::testing {
namespace {

using stream::decode_stream;
using stream::fault_kind;
using stream::owned_record;
using stream::record_kind;
using stream::stream_fault;

const std::string sample =
    stream(file("a.c") + message(12, "error x") + message(300, "") + file("") + message(1, "y"));

// What sample decodes to, in order. The builder writes column 1 for messages, while file and end
// records have no line or column and are expected with 0 for both.
const std::vector<owned_record> sample_records = {
    {record_kind::file, "a.c", 0, 0},
    {record_kind::message, "error x", 12, 1, stream::error_class},
    {record_kind::message, "", 300, 1, stream::warning_class},
    {record_kind::file, "", 0, 0},
    {record_kind::message, "y", 1, 1, stream::warning_class},
    {record_kind::end, "", 0, 0},
};

TEST(stream_reader, decodes_every_record) {
  const auto decoded = decode_stream(sample, true);
  EXPECT_FALSE(decoded.fault.has_value());
  EXPECT_EQ(decoded.records, sample_records);
}

TEST(stream_reader, same_records_fed_in_any_pieces) {
  // Small pieces cut the header, the fixed fields of a message and the texts at many different
  // places; pieces of 1 cut between all neighbouring bytes.
  for (std::size_t piece : {1, 2, 3, 7}) {
    std::vector<owned_record> records;
    stream::stream_reader reader(
        [&](const stream::record& r) {
          // The text is copied into a string of its own, so the comparison after the loop does not
          // depend on bytes the reader held during the callback.
          records.push_back({r.kind, std::string(r.text), r.line, r.column, r.level});
        },
        true);
    // substr() shortens the last piece to what is left, so the loop needs no special case for a
    // size that does not divide 47.
    for (std::size_t at = 0; at < sample.size(); at += piece)
      ASSERT_TRUE(reader.feed(std::string_view(sample).substr(at, piece)));
    EXPECT_TRUE(reader.finish());
    EXPECT_EQ(records, sample_records) << "pieces of " << piece;
  }
}

// Records handed over many at a time: the same records as one at a time, in
// batches of at most batch_size, and every record a feed() completes handed
// over before it returns, however the stream is cut.
TEST(stream_reader, records_in_batches_as_one_by_one) {
  // Three full batches and five messages over, plus a file record before each 50 messages, so
  // batches have to be handed over both when full and when partly filled. The stream is decoded
  // strictly: lines start at 1 because 0 is refused, and the file names differ because a repeated
  // one is too.
  std::string records;
  for (unsigned i = 0; i < 3 * stream::stream_reader::batch_size + 5; ++i) {
    if (i % 50 == 0) records += file(std::to_string(i) + ".c");
    records += message(static_cast<std::uint16_t>(i + 1), "error " + std::to_string(i));
  }
  const std::string bytes = stream(records);
  const auto whole = decode_stream(bytes, true);
  ASSERT_FALSE(whole.fault.has_value());
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{5}, std::size_t{4093}, bytes.size()}) {
    std::vector<owned_record> handed;
    // The handler is wrapped in batch_handler to ask for whole batches; the other tests pass a
    // callback that takes one record.
    stream::stream_reader reader(
        stream::stream_reader::batch_handler([&](std::span<const stream::record> batch) {
          EXPECT_FALSE(batch.empty());
          EXPECT_LE(batch.size(), stream::stream_reader::batch_size);
          for (const stream::record& r : batch)
            handed.push_back({r.kind, std::string(r.text), r.line, r.column, r.level});
        }),
        true);
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      ASSERT_TRUE(reader.feed(std::string_view(bytes).substr(at, piece)));
      const std::size_t fed = std::min(bytes.size(), at + piece);
      // The expected count comes from decoding just the bytes fed so far. That decode ends in a
      // fault while the stream is incomplete, but its records are the ones completed by then. A
      // reader that kept a partly filled batch until the next feed() would fail here.
      ASSERT_EQ(handed.size(), decode_stream(bytes.substr(0, fed), true).records.size())
          << "pieces of " << piece << ", after " << fed << " bytes";
    }
    EXPECT_TRUE(reader.finish());
    EXPECT_EQ(handed, whole.records) << "pieces of " << piece;
  }
}

// The NUL that ends a text is looked for a block at a time: found at every
// length, across each block's end and past where the blocks give way.
TEST(stream_reader, text_of_every_length) {
  // Not strict, because strict mode refuses a name of 80 bytes and a text of 133, and the lengths
  // here go on to 300. The short message at the end shows that reading resumes right after the NUL
  // of the long name.
  for (std::size_t length = 0; length <= 300; ++length) {
    const std::string text(length, 'x');
    const std::string name(length, 'y');
    const auto decoded =
        decode_stream(stream(message(7, text) + file(name) + message(8, "z")), false);
    ASSERT_FALSE(decoded.fault.has_value()) << length;
    const std::vector<owned_record> expected = {{record_kind::message, text, 7, 1},
                                                {record_kind::file, name, 0, 0},
                                                {record_kind::message, "z", 8, 1},
                                                {record_kind::end, "", 0, 0}};
    EXPECT_EQ(decoded.records, expected) << length;
  }
}

TEST(stream_reader, records_carry_their_offsets) {
  std::vector<std::uint64_t> offsets;
  stream::stream_reader reader([&](const stream::record& r) { offsets.push_back(r.offset); },
                               false);
  reader.feed(sample);
  EXPECT_TRUE(reader.finish());
  // Each offset is the one before plus that record's size: 10 + 5 = 15, 15 + 14 = 29, 29 + 7 = 36,
  // 36 + 2 = 38, 38 + 8 = 46.
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{10, 15, 29, 36, 38, 46}));
}

// Where each record of `sample` starts; a cut inside a record is reported at
// its start, a cut between records as a missing end record.
TEST(stream_reader, stream_cut_at_every_length) {
  const std::vector<std::size_t> starts = {10, 15, 29, 36, 38, 46};
  // Stops one short of the full size, so each prefix lacks at least the end record and has to give
  // a fault.
  for (std::size_t length = 0; length < sample.size(); ++length) {
    stream_fault expected{fault_kind::header_cut_off, 0};
    if (length >= 10) {
      std::size_t start = 10;
      // The starts ascend, so the last one not past the cut wins. A cut at 20 gives start 15, a
      // record cut off there; a cut at 29 falls on a start, so only the end record is missing and
      // the fault is at 29.
      for (std::size_t s : starts)
        if (s <= length) start = s;
      expected = start == length ? stream_fault{fault_kind::no_end_record, length}
                                 : stream_fault{fault_kind::record_cut_off, start};
    }
    const auto decoded = decode_stream(sample.substr(0, length), false);
    ASSERT_TRUE(decoded.fault.has_value()) << "cut at " << length;
    EXPECT_EQ(*decoded.fault, expected) << "cut at " << length << ": " << decoded.fault->reason();
  }
}

// One malformed stream and the single fault it has to give. Besides kind and offset, a fault can
// carry the offending byte, as the unknown type and unknown class cases do.
struct corrupt_case {
  // Letters, digits and underscores only, as GoogleTest requires of the names of parameterized
  // tests.
  const char* name;
  std::string bytes;
  bool strict;
  stream_fault fault;
};

// Without this, GoogleTest would print a failing parameter as a dump of the object's raw bytes.
std::ostream& operator<<(std::ostream& os, const corrupt_case& c) {
  return os << (c.strict ? "strict, " : "") << "bytes " << excerpt(c.bytes);
}

class corrupted : public ::testing::TestWithParam<corrupt_case> {};

TEST_P(corrupted, is_rejected_at_the_right_offset) {
  const auto decoded = decode_stream(GetParam().bytes, GetParam().strict);
  ASSERT_TRUE(decoded.fault.has_value());
  EXPECT_EQ(*decoded.fault, GetParam().fault) << decoded.fault->reason();
}

// Offsets follow from the sizes: the header is 10 bytes, file("a") 3 and a message with a one-byte
// text 8. So the repeated file is at 10 + 3 + 8 = 21, and the second message of
// class_ff_after_good_ones at 10 + 8 = 18. A fault inside a record is placed at the record's first
// byte, not at the bad one. Literals with embedded NULs are given an explicit length, since they
// would otherwise end at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    cases, corrupted,
    ::testing::Values(
        corrupt_case{"empty", "", false, {fault_kind::header_cut_off, 0}},
        corrupt_case{"bad_header",
                     "QZ#PIP#NO" + std::string(1, '\0') + end(),
                     false,
                     {fault_kind::bad_header, 0}},
        corrupt_case{
            "text_instead_of_stream", "main.c(1): error\n", false, {fault_kind::bad_header, 0}},
        corrupt_case{"unknown_type",
                     header() + file("a") + "\x02" + end(),
                     false,
                     {fault_kind::unknown_type, 13, 0x02}},
        corrupt_case{
            "bytes_after_end", stream(file("a")) + "x", false, {fault_kind::bytes_after_end, 14}},
        corrupt_case{"second_end", stream("") + end(), false, {fault_kind::bytes_after_end, 11}},
        corrupt_case{"no_end", header() + file("a"), false, {fault_kind::no_end_record, 13}},
        corrupt_case{"repeated_file",
                     stream(file("a") + message(1, "x") + file("a")),
                     true,
                     {fault_kind::repeated_file, 21}},
        corrupt_case{"zero_line", stream(message(0, "x")), true, {fault_kind::zero_line, 10}},
        corrupt_case{"column_2",
                     header() + std::string("\x01\x00\x01\x00\x02\x00x\x00", 8) + end(),
                     true,
                     {fault_kind::column_not_one, 10}},
        corrupt_case{"long_text",
                     stream(message(1, std::string(133, 't'))),
                     true,
                     {fault_kind::text_too_long, 10}},
        corrupt_case{
            "long_name", stream(file(std::string(80, 'n'))), true, {fault_kind::name_too_long, 10}},
        // The filter ends lines at LF and drops CR: a text or name with one
        // would start a line of its own in a line-based reader.
        corrupt_case{"lf_in_text",
                     stream(file("a") + message(1, "x\n1:1: forged")),
                     true,
                     {fault_kind::line_break_in_text, 13}},
        corrupt_case{"cr_in_text",
                     stream(message(1, "x\rforged")),
                     true,
                     {fault_kind::line_break_in_text, 10}},
        corrupt_case{
            "lf_in_name", stream(file("a\nb.c")), true, {fault_kind::line_break_in_name, 10}},
        corrupt_case{
            "cr_in_name", stream(file("a.c\r")), true, {fault_kind::line_break_in_name, 10}},
        corrupt_case{"record_over_the_bound",
                     stream(file(std::string(65535, 'n'))),
                     false,
                     {fault_kind::record_too_long, 10}},
        // Only 0, 1 and 2 are classes; in layout mode as well. A stream of
        // the layout before the class byte stops at its first message, whose
        // line's low byte is taken for the class.
        corrupt_case{"class_3",
                     stream(file("a") + message(1, "x", 3)),
                     false,
                     {fault_kind::unknown_class, 13, 3}},
        corrupt_case{"class_ff_after_good_ones",
                     stream(message(1, "x", 2) + message(2, "y", 0xFF)),
                     false,
                     {fault_kind::unknown_class, 18, 0xFF}},
        corrupt_case{"layout_without_class",
                     header() + file("a.c") + std::string("\x01\x0C\x00\x01\x00x\x00", 7) + end(),
                     false,
                     {fault_kind::unknown_class, 15, 0x0C}},
        corrupt_case{"unended_record_over_the_bound",
                     header() + std::string(1, '\0') + std::string(65536, 'n'),
                     false,
                     {fault_kind::record_too_long, 10}}),
    by_name());

TEST(stream_reader, record_bound_the_same_whole_or_in_pieces) {
  // A record of 65536 bytes is read; one more byte is malformed at its start,
  // however the bytes arrive, and the reader holds no more than the bound.
  const std::string at_bound = stream(file("a") + file(std::string(65534, 'n')));
  EXPECT_FALSE(decode_stream(at_bound, false).fault.has_value());
  // The record starts at 10 + 3 = 13 and has no NUL, so its size alone has to stop the reader.
  const std::string endless =
      header() + file("a") + std::string(1, '\0') + std::string(200000, 'n');
  const stream_fault expected{fault_kind::record_too_long, 13};
  EXPECT_EQ(decode_stream(endless, false).fault, expected);
  stream::stream_reader reader([](const stream::record&) {}, false);
  std::size_t at = 0;
  while (at < endless.size() && reader.feed(std::string_view(endless).substr(at, 1000))) at += 1000;
  EXPECT_EQ(reader.fault(), expected);
  // When the loop ends, at is where the refused piece began. With a bound of 65536 the record
  // outgrows it just past byte 65549, which the piece from 65000 to 66000 reaches, so at is 65000.
  // A reader that went on buffering would take further pieces and fail this check.
  EXPECT_LT(at, stream::max_record_size + 13);
}

TEST(stream_reader, long_record_fed_in_small_pieces) {
  // The record is 5007 bytes, so in pieces of 7 it is spread over more than 700 calls before its
  // NUL arrives.
  const std::string text(5000, 't');
  const std::string bytes = stream(message(9, text) + file("a"));
  std::vector<owned_record> records;
  stream::stream_reader reader(
      [&](const stream::record& r) {
        records.push_back({r.kind, std::string(r.text), r.line, r.column, r.level});
      },
      false);
  for (std::size_t at = 0; at < bytes.size(); at += 7)
    ASSERT_TRUE(reader.feed(std::string_view(bytes).substr(at, 7)));
  ASSERT_TRUE(reader.finish());
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (owned_record{record_kind::message, text, 9, 1}));
  EXPECT_EQ(records[1], (owned_record{record_kind::file, "a", 0, 0}));
}

TEST(stream_reader, strict_mode_rejects_an_overlong_text_before_its_end) {
  // A name that never ends: strict mode stops at the first piece past 79 bytes
  // rather than hold the rest.
  stream::stream_reader reader([](const stream::record&) {}, true);
  ASSERT_TRUE(reader.feed(header() + std::string(1, '\0') + std::string(50, 'n')));
  // The first piece brought 50 bytes of the name, which is within the limit; this one makes 100.
  // No NUL has arrived, yet feed() has to refuse it.
  EXPECT_FALSE(reader.feed(std::string(50, 'n')));
  ASSERT_TRUE(reader.fault().has_value());
  EXPECT_EQ(*reader.fault(), (stream_fault{fault_kind::name_too_long, 10}));
}

TEST(stream_reader, strict_fault_the_same_whole_or_in_pieces) {
  // Line 0 and a text that never ends: the line is the fault, however the
  // bytes arrive, as the whole record would be judged.
  const std::string bytes =
      header() + std::string("\x01\x00\x00\x00\x01\x00", 6) + std::string(300, 't');
  const auto whole = decode_stream(bytes, true);
  ASSERT_TRUE(whole.fault.has_value());
  EXPECT_EQ(*whole.fault, (stream_fault{fault_kind::zero_line, 10}));
  stream::stream_reader reader([](const stream::record&) {}, true);
  for (std::size_t at = 0; at < bytes.size() && reader.feed(std::string_view(bytes).substr(at, 3));
       at += 3) {}
  // Called even after a refused feed(): it must leave the first fault in place.
  reader.finish();
  EXPECT_EQ(reader.fault(), whole.fault);
}

TEST(stream_reader, unknown_class_the_same_whole_or_in_pieces) {
  // Judged as soon as the class byte is there, with or without the NUL.
  const std::string bytes = stream(file("a") + message(7, "x", 1) + message(8, "y", 3));
  const stream_fault expected{fault_kind::unknown_class, 21, 3};
  for (std::size_t piece : {1, 2, 5, 1000}) {
    std::vector<owned_record> records;
    stream::stream_reader reader(
        [&](const stream::record& r) {
          records.push_back({r.kind, std::string(r.text), r.line, r.column, r.level});
        },
        false);
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      if (!reader.feed(std::string_view(bytes).substr(at, piece))) break;
    reader.finish();
    EXPECT_EQ(reader.fault(), expected) << "pieces of " << piece;
    // The file and the first message were complete before the fault and are still handed over; the
    // bad message is not.
    EXPECT_EQ(records.size(), 2u) << "pieces of " << piece;
  }
  EXPECT_EQ(expected.reason(), "unknown severity class 3");
}

TEST(stream_reader, layout_mode_accepts_what_strict_mode_rejects) {
  // A repeated file name, a line of 0 and a text of 500 bytes: the layout of each stream is sound,
  // and only the strict rules refuse it.
  for (const std::string& bytes : {stream(file("a") + file("a")), stream(message(0, "x")),
                                   stream(message(1, std::string(500, 't')))}) {
    EXPECT_FALSE(decode_stream(bytes, false).fault.has_value());
    EXPECT_TRUE(decode_stream(bytes, true).fault.has_value());
  }
}

}  // namespace
}  // namespace diagstream::testing

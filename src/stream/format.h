// The message stream: the bytes diagstream writes for the receiving program.
//
// All integers are 16-bit unsigned, least significant byte first. Texts are the
// bytes of the input line, unchanged (no character-set conversion), each ended by
// one NUL. No record carries a length or checksum: a reader finds the end of a
// record from its fixed fields and from the NUL that ends its text.
//
//   offset 0   header          "QZ#PIP#OK" NUL                       10 bytes
//   then       file record     0x00  name  NUL
//              message record  0x01  class:u8  line:u16  column:u16  text  NUL
//              ...
//   last       end record      0x7F
//
// A message record's class is the level of its line: 0 warning, 1 error,
// 2 fatal. A starred line takes it from its prefix (*Warning*, **Error**,
// **Fatal**), a keyword line from the word its text starts with (warning,
// error). No other value is written, and a reader takes none.
//
// This layout is that of version 0.2. The 0.1 streams had no class byte and
// are not readable by 0.2 tools: their header is the same, and a reader stops
// at their first message record, whose line's low byte is then taken for the
// class and is seldom 0, 1 or 2.
//
// Rules every stream written by the filter obeys:
//  - header first, one end record last, nothing after it, no other type bytes;
//  - a file record names the file of the messages after it; two file records in
//    a row never name the same file; names are at most 79 bytes;
//  - a file record may be followed directly by another file record or by the end
//    record (a starred line names its file before the rest of it is checked);
//  - a message record may come before any file record: it then has no file;
//  - line is never 0, column is always 1, texts are at most 132 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace diagstream::stream {

inline constexpr std::string_view header{"QZ#PIP#OK\0", 10};

enum record_type : unsigned char {
  file_record = 0x00,
  message_record = 0x01,
  end_record = 0x7F,
};

// The severity class of a message record.
enum severity_class : unsigned char {
  warning_class = 0,
  error_class = 1,
  fatal_class = 2,
};
inline constexpr unsigned char max_severity_class = fatal_class;

// Fixed part of a message record: type, class, line, column.
inline constexpr std::size_t message_fixed_size = 6;
inline constexpr std::uint16_t message_column = 1;

inline constexpr std::size_t max_text_length = 132;
inline constexpr std::size_t max_name_length = 79;

}  // namespace diagstream::stream

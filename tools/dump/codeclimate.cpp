// GitLab's Code Quality report: a JSON array of Code Climate issues.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "dump/direct_formatter.h"
#include "dump/escapes.h"
#include "dump/report_formats.h"

namespace diagstream::dump {
namespace {

__extension__ typedef unsigned __int128 uint128;

// FNV-1a, 128 bits: the fingerprint only has to tell findings apart, and needs
// no library.
class fnv128 {
 public:
  fnv128() = default;
  // Going on from a hash made before.
  explicit fnv128(uint128 hash) : hash_(hash) {}
  void add(std::string_view bytes) {
    for (const char c : bytes) {
      hash_ ^= static_cast<unsigned char>(c);
      hash_ *= prime;
    }
  }
  // A field and a byte no field holds (names and texts of a stream hold no
  // NUL), so that ("ab", "c") and ("a", "bc") differ.
  void add_field(std::string_view bytes) {
    add(bytes);
    add(std::string_view("\0", 1));
  }
  uint128 value() const { return hash_; }

  // add_field() of `a_bytes` to `a` and of `b_bytes` to `b`, the two byte by
  // byte side by side: each byte waits for the multiply of the one before,
  // and two chains keep the multiplier busy.
  static void add_fields(fnv128& a, std::string_view a_bytes, fnv128& b, std::string_view b_bytes) {
    const std::size_t both = std::min(a_bytes.size(), b_bytes.size());
    uint128 x = a.hash_, y = b.hash_;
    for (std::size_t i = 0; i < both; ++i) {
      x = (x ^ static_cast<unsigned char>(a_bytes[i])) * prime;
      y = (y ^ static_cast<unsigned char>(b_bytes[i])) * prime;
    }
    a.hash_ = x;
    b.hash_ = y;
    a.add_field(a_bytes.substr(both));
    b.add_field(b_bytes.substr(both));
  }

 private:
  static constexpr uint128 prime = (uint128(1) << 88) + 0x13B;
  uint128 hash_ = (uint128(0x6c62272e07bb0142) << 64) + 0x62b821756295c58d;
};

// How often each finding came before, by a 64-bit digest of its fingerprint.
// A build may have a million distinct findings, nearly all of them once: the
// digests are held in a table of 8-byte slots, and the count of a finding
// only once it repeats, in a second, small table. (Two findings sharing a
// digest would only share a repeat count; their fingerprints still differ.)
class repeat_counter {
 public:
  // How many times `finding` came before; counts it once more.
  std::uint32_t count(uint128 finding) {
    const std::uint64_t key = digest(finding);
    if (seen_.of(key).insert(key)) return 0;
    std::uint32_t& before = repeats_.of(key).find_or_add(key, 1);
    return before++;
  }
  // Starts to load what count(finding) will look at (a finding that repeats
  // is looked for in both tables). Inlined by force: GCC drops the prefetch of
  // a call it finds has no effect.
  [[gnu::always_inline]] void prefetch(uint128 finding) const {
    const std::uint64_t key = digest(finding);
    seen_.of(key).prefetch(key);
    repeats_.of(key).prefetch(key);
  }

 private:
  static std::uint64_t digest(uint128 v) {
    const auto key = static_cast<std::uint64_t>(v ^ (v >> 64));
    return key == 0 ? 1 : key;
  }
  // FNV's low bits mix little: spread them (splitmix64's finaliser).
  static std::uint64_t spread(std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
  }
  // Keys that are never 0, in an open table at most three quarters full.
  class key_set {
   public:
    // Whether `key` was added (false: it was there).
    bool insert(std::uint64_t key) {
      if ((used_ + 1) * 4 > slots_.size() * 3) grow();
      const std::size_t mask = slots_.size() - 1;
      for (std::size_t i = spread(key) & mask;; i = (i + 1) & mask) {
        if (slots_[i] == key) return false;
        if (slots_[i] == 0) {
          slots_[i] = key;
          ++used_;
          return true;
        }
      }
    }

    [[gnu::always_inline]] void prefetch(std::uint64_t key) const {
      if (!slots_.empty()) __builtin_prefetch(&slots_[spread(key) & (slots_.size() - 1)]);
    }

   private:
    void grow() {
      std::vector<std::uint64_t> old(slots_.empty() ? 64 : slots_.size() * 2);
      old.swap(slots_);
      const std::size_t mask = slots_.size() - 1;
      for (const std::uint64_t key : old) {
        if (key == 0) continue;
        std::size_t i = spread(key) & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = key;
      }
    }
    std::vector<std::uint64_t> slots_;
    std::size_t used_ = 0;
  };
  // The count of each key that repeats.
  class count_map {
   public:
    // The count of `key`, which starts at `first` when it is new.
    std::uint32_t& find_or_add(std::uint64_t key, std::uint32_t first) {
      if ((used_ + 1) * 2 > slots_.size()) grow();
      const std::size_t mask = slots_.size() - 1;
      for (std::size_t i = spread(key) & mask;; i = (i + 1) & mask) {
        slot& s = slots_[i];
        if (s.key == key) return s.count;
        if (s.key == 0) {
          s = {key, first};
          ++used_;
          return s.count;
        }
      }
    }

    [[gnu::always_inline]] void prefetch(std::uint64_t key) const {
      if (!slots_.empty()) __builtin_prefetch(&slots_[spread(key) & (slots_.size() - 1)]);
    }

   private:
    struct slot {
      std::uint64_t key = 0;  // 0: empty
      std::uint32_t count = 0;
    };
    void grow() {
      std::vector<slot> old(slots_.empty() ? 16 : slots_.size() * 2);
      old.swap(slots_);
      const std::size_t mask = slots_.size() - 1;
      for (const slot& s : old) {
        if (s.key == 0) continue;
        std::size_t i = spread(s.key) & mask;
        while (slots_[i].key != 0) i = (i + 1) & mask;
        slots_[i] = s;
      }
    }
    std::vector<slot> slots_;
    std::size_t used_ = 0;
  };

  // A table in parts chosen by the key's top bits, each grown alone: as a
  // part doubles, the old copy of it alone is held beside the new, not the
  // old copy of the whole, so the peak stays near the table itself.
  template <class Table>
  class in_parts {
   public:
    Table& of(std::uint64_t key) { return parts_[spread(key) >> (64 - part_bits)]; }
    const Table& of(std::uint64_t key) const { return parts_[spread(key) >> (64 - part_bits)]; }

   private:
    static constexpr int part_bits = 6;
    std::array<Table, std::size_t{1} << part_bits> parts_{};
  };

  in_parts<key_set> seen_;
  in_parts<count_map> repeats_;
};

constexpr std::size_t fingerprint_length = 32;

// Every byte as two hexadecimal digits.
struct hex_pairs {
  char of[256][2];
  constexpr hex_pairs() : of() {
    constexpr char digits[] = "0123456789abcdef";
    for (unsigned b = 0; b < 256; ++b) {
      of[b][0] = digits[b >> 4];
      of[b][1] = digits[b & 0xF];
    }
  }
};
constexpr hex_pairs hex;

void put_hex(uint128 v, char* at) {
  for (std::size_t i = 16; i-- != 0; v >>= 8) std::memcpy(at + 2 * i, hex.of[v & 0xFF], 2);
}

// GitLab's scale: a warning is minor, an error critical, and a fatal error,
// which stopped the build, a blocker.
std::string_view code_quality_severity(severity s) {
  switch (s) {
    case severity::warning: return "minor";
    case severity::error: return "critical";
    case severity::fatal: return "blocker";
  }
  return "critical";
}

// Room for the fixed pieces of one issue: about 150 bytes.
constexpr std::size_t issue_room = 256;

class codeclimate_formatter final : public direct_formatter<codeclimate_formatter> {
 public:
  explicit codeclimate_formatter(text_decoder& decoder) : direct_formatter(decoder) {}
  void begin(output_buffer& out) override { out += '['; }
  // The repeat counts are a table too large for the caches, looked at in an
  // order no one can foresee: a batch's fingerprints are left as holes in
  // `out`, their slots loaded meanwhile, and the holes filled in stream
  // order once the batch is written.
  void records(record_formatter& state, std::span<const stream::record> records,
               output_buffer& out) override {
    deferring_ = true;
    direct_formatter::records(state, records, out);
    deferring_ = false;
    // The texts are still those of the batch: hashed two at a time, and the
    // slot of each looked for while the others are hashed.
    std::size_t i = 0;
    for (; i + 2 <= holes_.size(); i += 2) {
      fnv128::add_fields(holes_[i].finding, holes_[i].text, holes_[i + 1].finding,
                         holes_[i + 1].text);
      seen_.prefetch(holes_[i].finding.value());
      seen_.prefetch(holes_[i + 1].finding.value());
    }
    if (i < holes_.size()) holes_[i].finding.add_field(holes_[i].text);
    for (const hole& h : holes_) put_hex(fingerprint(h.finding.value()), out.data() + h.at);
    holes_.clear();
  }
  void put_message(const diagnostic& d, tail_writer& w) {
    const std::string_view level = severity_name(d.level);
    if (!file_.same(d)) take_file(d);
    // The check is the code the text names, else the level.
    const std::string_view rule = rule_of(d.text);
    w.ensure(issue_room + rule.size() + path_.size() + d.text.size());
    if (issues_++ != 0) w.put(',');
    w.put("\n{\"type\":\"issue\",\"check_name\":\"");
    w.put(rule.empty() ? level : rule);
    w.put("\",\"description\":\"");
    // GitLab wants a description; an empty text is shown as its level.
    if (d.text.empty()) w.put(level);
    else {
      cursor c(w);
      put_text<json_special, escape_json>(d.text, c, w);
    }
    w.put("\",\"severity\":\"");
    w.put(code_quality_severity(d.level));
    w.put("\",\"fingerprint\":\"");
    if (deferring_) {
      w.place(fingerprint_length);  // filled once the batch is written
      holes_.push_back({w.size(), head_of(d), d.text});
    } else {
      fnv128 finding = head_of(d);
      finding.add_field(d.text);
      put_hex(fingerprint(finding.value()), w.place(fingerprint_length));
    }
    w.advance(fingerprint_length);
    w.put("\",\"location\":{\"path\":");
    w.put_run(path_);
    // Code Quality wants a line; line 0 is no real position: the file's start.
    w.put(",\"lines\":{\"begin\":");
    w.number(d.line == 0 ? 1 : d.line);
    w.put("}}}");
  }
  void end(output_buffer& out) override { out += issues_ == 0 ? "]\n" : "\n]\n"; }

 private:
  // The file of `d` from here on: its path as JSON, and no hash of it yet.
  void take_file(const diagnostic& d) {
    file_.take(d);
    path_.clear();
    append_json_string(d.file ? utf8(*d.file) : no_file_path, path_);
    hashed_.fill(false);
  }

  // A finding is known by its level, file and text as the stream holds them
  // (not the line, so a moved line is the same finding; not the encoding).
  // The hash of what the level and the file add, made once for each file and
  // level.
  fnv128 head_of(const diagnostic& d) {
    const auto level = static_cast<std::size_t>(d.level);
    if (!hashed_[level]) {
      fnv128 head;
      head.add_field(severity_name(d.level));
      head.add_field(file_.named() ? "file" : "none");
      head.add_field(file_.name());
      heads_[level] = head;
      hashed_[level] = true;
    }
    return heads_[level];
  }
  // The finding's fingerprint, with which repeat of it this is, so that
  // repeats differ; counted in stream order.
  uint128 fingerprint(uint128 finding) {
    const std::uint32_t repeat = seen_.count(finding);
    if (repeat == 0) return finding;
    fnv128 repeated(finding);
    repeated.add_field(std::to_string(repeat));
    return repeated.value();
  }

  // A fingerprint left to fill: where in the output, and of what: the hash
  // of the level and file, the text still to add.
  struct hole {
    std::size_t at;
    fnv128 finding;
    std::string_view text;
  };
  bool deferring_ = false;
  std::vector<hole> holes_;
  unsigned long issues_ = 0;
  repeat_counter seen_;
  // The file of the last message.
  last_file file_;
  std::string path_;  // as a JSON string
  std::array<fnv128, 3> heads_{};
  std::array<bool, 3> hashed_{};
};

}  // namespace

std::unique_ptr<formatter> make_codeclimate_formatter(text_decoder& decoder) {
  return std::make_unique<codeclimate_formatter>(decoder);
}

}  // namespace diagstream::dump

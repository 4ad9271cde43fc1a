// GitLab's Code Quality report: a JSON array of Code Climate issues.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "diagnostics/finding_key.h"
#include "dump/direct_formatter.h"
#include "dump/escapes.h"
#include "dump/report_formats.h"

namespace diagstream::dump {
namespace {

using diagnostics::finding_key;

__extension__ typedef unsigned __int128 uint128;

struct uint128_hash {
  std::size_t operator()(uint128 v) const { return static_cast<std::size_t>(v ^ (v >> 64)); }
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
  codeclimate_formatter(text_decoder& decoder, const path_rule& paths)
      : direct_formatter(decoder), paths_(paths) {}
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
    // The slots of the batch's findings are looked for together.
    for (const hole& h : holes_) seen_.prefetch(finding_of(h.key, h.line));
    for (const hole& h : holes_) put_hex(fingerprint(h.key, h.line), out.data() + h.at);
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
    const finding_key key = diagnostics::key_of(seed_, d.text, key_scratch_);
    if (deferring_) {
      w.place(fingerprint_length);  // filled once the batch is written
      holes_.push_back({w.size(), key, d.line});
    } else {
      put_hex(fingerprint(key, d.line), w.place(fingerprint_length));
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
  // The file of `d` from here on: its path as JSON, by the path rule, and no
  // hash of it yet.
  void take_file(const diagnostic& d) {
    file_.take(d);
    path_.clear();
    append_json_string(d.file ? paths_.clean(utf8(*d.file), cleaned_).path : no_file_path, path_);
    seed_ = diagnostics::path_seed(d.file ? paths_.clean(file_.name(), cleaned_).path
                                          : std::string_view());
  }

  // A finding is known by the key a baseline compares: its file by the path
  // rule and its text without what moves (the same as the stream holds them,
  // not decoded), never its level or line; so GitLab, comparing two reports
  // by fingerprint, finds what --baseline finds. The same text at another
  // line of the file is another finding of the key: the second has the
  // fingerprint of the key and "1", the third "2"; the same line again (a
  // header's warning for each translation unit) is the same finding.
  static uint128 value_of(const finding_key& key) { return (uint128(key.high) << 64) | key.low; }
  static uint128 finding_of(const finding_key& key, std::uint16_t line) {
    return value_of(key) ^ (uint128(line) * 0x9e3779b97f4a7c15ull);
  }
  uint128 fingerprint(const finding_key& key, std::uint16_t line) {
    std::uint32_t index = 0;
    if (seen_.count(finding_of(key, line)) == 0) {
      index = keys_.count(value_of(key));
      if (index != 0) indexes_[finding_of(key, line)] = index;
    } else if (const auto it = indexes_.find(finding_of(key, line)); it != indexes_.end()) {
      index = it->second;
    }
    if (index == 0) return value_of(key);
    const std::string n = std::to_string(index);
    const std::uint64_t high = diagnostics::stable_hash(n, key.high);
    return (uint128(high) << 64) | diagnostics::stable_hash(n, key.low);
  }

  // A fingerprint left to fill: where in the output, and of what: the hash
  // of the level and file, the text still to add.
  struct hole {
    std::size_t at;
    finding_key key;
    std::uint16_t line;
  };
  bool deferring_ = false;
  std::vector<hole> holes_;
  unsigned long issues_ = 0;
  repeat_counter seen_;  // each finding (key and line)
  repeat_counter keys_;  // each key
  // The index of each finding after the first of its key.
  std::unordered_map<uint128, std::uint32_t, uint128_hash> indexes_;
  std::uint64_t seed_ = 0;  // of the file's clean path
  std::string key_scratch_;
  // The file of the last message.
  last_file file_;
  path_rule paths_;
  std::string cleaned_;  // a name the rule made anew
  std::string path_;     // as a JSON string
};

}  // namespace

std::unique_ptr<formatter> make_codeclimate_formatter(text_decoder& decoder,
                                                      const path_rule& paths) {
  return std::make_unique<codeclimate_formatter>(decoder, paths);
}

}  // namespace diagstream::dump

// GitLab's Code Quality report: a JSON array of Code Climate issues.
#include <cstdint>
#include <string>
#include <vector>

#include "report_formats.h"

namespace diagstream::dump {
namespace {

__extension__ typedef unsigned __int128 uint128;

// FNV-1a, 128 bits: the fingerprint only has to tell findings apart, and needs
// no library.
class fnv128 {
 public:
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

 private:
  static constexpr uint128 prime = (uint128(1) << 88) + 0x13B;
  uint128 hash_ = (uint128(0x6c62272e07bb0142) << 64) + 0x62b821756295c58d;
};

// How often each finding came before, by a 64-bit digest of its fingerprint:
// one flat table, as a build may have a million distinct messages. (Two
// findings sharing a digest would only share a repeat count; their
// fingerprints still differ.)
class repeat_counter {
 public:
  // How many times `finding` came before; counts it once more.
  std::uint32_t count(uint128 finding) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    const std::uint64_t key = digest(finding);
    for (std::size_t i = spread(key) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      slot& s = slots_[i];
      if (s.key == key) return s.seen++;
      if (s.key == 0) {
        s = {key, 1};
        ++used_;
        return 0;
      }
    }
  }

 private:
  struct slot {
    std::uint64_t key = 0;  // 0: empty
    std::uint32_t seen = 0;
  };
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
  void grow() {
    std::vector<slot> old(slots_.empty() ? 1024 : slots_.size() * 2);
    old.swap(slots_);
    for (const slot& s : old) {
      if (s.key == 0) continue;
      std::size_t i = spread(s.key) & (slots_.size() - 1);
      while (slots_[i].key != 0) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = s;
    }
  }

  std::vector<slot> slots_;
  std::size_t used_ = 0;
};

void append_hex(uint128 v, std::string& out) {
  static constexpr char digits[] = "0123456789abcdef";
  for (int shift = 124; shift >= 0; shift -= 4) out += digits[(v >> shift) & 0xF];
}

std::string_view code_quality_severity(severity s) {
  switch (s) {
    case severity::error: return "critical";
    case severity::warning: return "minor";
    case severity::note: return "info";
  }
  return "info";
}

class codeclimate_formatter final : public formatter {
 public:
  explicit codeclimate_formatter(text_decoder& decoder) : decoder_(decoder) {}
  void begin(std::string& out) override { out += '['; }
  void message(const diagnostic& d, std::string& out) override {
    const std::string_view level = severity_name(d.level);
    if (issues_++ != 0) out += ',';
    out += "\n{\"type\":\"issue\",\"check_name\":\"";
    out += level;
    out += "\",\"description\":";
    // GitLab wants a description; an empty text is shown as its level.
    append_json_string(d.text.empty() ? level : utf8(d.text), out);
    out += ",\"severity\":\"";
    out += code_quality_severity(d.level);
    out += "\",\"fingerprint\":\"";
    append_hex(fingerprint(d, level), out);
    out += "\",\"location\":{\"path\":";
    append_json_string(d.file ? utf8(*d.file) : no_file_path, out);
    // Code Quality wants a line; line 0 is no real position: the file's start.
    out += ",\"lines\":{\"begin\":";
    out += std::to_string(d.line == 0 ? 1 : d.line);
    out += "}}}";
  }
  void end(std::string& out) override { out += issues_ == 0 ? "]\n" : "\n]\n"; }

 private:
  // `bytes` as UTF-8; valid until the next call.
  std::string_view utf8(std::string_view bytes) { return decoder_.utf8(bytes, utf8_); }

  // From the level, file and text as the stream holds them (not the line, so a
  // moved line is the same finding; not the encoding), and which repeat of
  // them this is, so that repeats differ.
  uint128 fingerprint(const diagnostic& d, std::string_view level) {
    fnv128 finding;
    finding.add_field(level);
    finding.add_field(d.file ? "file" : "none");
    finding.add_field(d.file.value_or(""));
    finding.add_field(d.text);
    const std::uint32_t repeat = seen_.count(finding.value());
    if (repeat == 0) return finding.value();
    finding.add_field(std::to_string(repeat));
    return finding.value();
  }

  text_decoder& decoder_;
  std::string utf8_;
  unsigned long issues_ = 0;
  repeat_counter seen_;
};

}  // namespace

std::unique_ptr<formatter> make_codeclimate_formatter(text_decoder& decoder) {
  return std::make_unique<codeclimate_formatter>(decoder);
}

}  // namespace diagstream::dump

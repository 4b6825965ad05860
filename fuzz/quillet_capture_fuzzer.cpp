// libquillet's request capture, through its three entry points, against the
// rules the library documents: which requests it refuses, what each lookup
// answers, that nothing past CONTENT_LENGTH is read and that the release
// forgets everything.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cgi_request.h"
#include "frontend/quillet.h"
#include "harness.h"

namespace {

constexpr size_t kInputCap = 4096;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// What the capture must make of a request: its parameters in request order,
// or a refusal. The pairs decoded before a refusal are kept, as names that
// must then not be found.
struct Expected {
  bool accepted = false;
  Pairs pairs;
  size_t body_read = 0;  // bytes of standard input the capture may read
};

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" is a space and "%XX" a byte; a short or non-hex escape, or one that
// decodes to NUL, is malformed.
std::optional<std::string> decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex(text[i + 1]);
      const int low = hex(text[i + 2]);
      if (high < 0 || low < 0 || high * 16 + low == 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// "a=1&b&=x&&": name up to the first "=", value after it (empty without
// one); a segment with an empty name carries nothing but must still decode.
bool split(std::string_view text, Pairs *pairs) {
  while (true) {
    const size_t amp = text.find('&');
    const std::string_view segment = text.substr(0, amp);
    if (!segment.empty()) {
      const size_t equals = segment.find('=');
      const auto name = decode(segment.substr(0, equals));
      const auto value =
          decode(equals == std::string_view::npos ? std::string_view() : segment.substr(equals + 1));
      if (!name || !value) return false;
      if (!name->empty()) pairs->emplace_back(*name, *value);
    }
    if (amp == std::string_view::npos) return true;
    text.remove_prefix(amp + 1);
  }
}

bool is_form(const std::optional<std::string> &type) {
  constexpr std::string_view kForm = "application/x-www-form-urlencoded";
  if (!type || type->size() < kForm.size() ||
      strncasecmp(type->c_str(), kForm.data(), kForm.size()) != 0) {
    return false;
  }
  const size_t rest = type->find_first_not_of(" \t", kForm.size());
  return rest == std::string::npos || (*type)[rest] == ';';
}

// A plain decimal number no larger than the cap.
std::optional<size_t> content_length(const std::optional<std::string> &text) {
  if (!text || text->empty()) return std::nullopt;
  size_t value = 0;
  for (const char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<size_t>(c - '0');
    if (value > kInputCap) return std::nullopt;
  }
  return value;
}

Expected expected_capture(const fuzz::CgiRequest &request) {
  Expected e;
  if (!request.method) return e;
  const std::string &method = *request.method;
  const bool post = method == "POST";
  if (!post && method != "GET" && method != "HEAD") return e;
  const std::string query = request.query.value_or("");
  if (query.size() > kInputCap || !split(query, &e.pairs)) return e;
  if (post) {
    const auto length = content_length(request.content_length);
    if (!length) return e;
    if (*length > 0) {
      if (!is_form(request.content_type)) return e;
      e.body_read = *length;
      if (request.body.size() < *length) return e;
      const std::string_view body = request.body.substr(0, *length);
      // A raw NUL would end a C string early and let what follows pass for
      // another parameter.
      if (body.find('\0') != std::string_view::npos) return e;
      if (!split(body, &e.pairs)) return e;
    }
  }
  e.accepted = true;
  return e;
}

const char *shown(const char *value) { return value ? value : "(null)"; }

// Every name the request holds, and a few it may not: each must be answered
// as the first occurrence in request order, or not at all.
void expect_lookups(const Expected &e, bool captured, const char *when) {
  constexpr const char *kProbes[] = {"schemaversion", "mode", "id", "a", ""};
  for (const char *probe : kProbes) {
    const std::string name = probe;
    const std::string *first = nullptr;
    for (const auto &[n, v] : e.pairs) {
      if (n == name) {
        first = &v;
        break;
      }
    }
    const char *value = CGI_get_value(probe);
    if (captured && first != nullptr) {
      FUZZ_CHECK(value != nullptr && *first == value, "%s: \"%s\" is \"%s\", expected \"%s\"", when,
                 probe, shown(value), fuzz::printable(*first).c_str());
    } else {
      FUZZ_CHECK(value == nullptr, "%s: \"%s\" found as \"%s\"", when, probe,
                 fuzz::printable(value).c_str());
    }
  }
  for (size_t i = 0; i < e.pairs.size(); ++i) {
    const auto &[name, value] = e.pairs[i];
    bool repeated = false;
    for (size_t j = 0; j < i && !repeated; ++j) repeated = e.pairs[j].first == name;
    if (repeated) continue;
    const char *found = CGI_get_value(name.c_str());
    if (captured) {
      FUZZ_CHECK(found != nullptr && value == found, "%s: \"%s\" is \"%s\", expected \"%s\"", when,
                 fuzz::printable(name).c_str(), fuzz::printable(shown(found)).c_str(),
                 fuzz::printable(value).c_str());
    } else {
      FUZZ_CHECK(found == nullptr, "%s: \"%s\" found as \"%s\"", when,
                 fuzz::printable(name).c_str(), fuzz::printable(found).c_str());
    }
  }
  FUZZ_CHECK(CGI_get_value(nullptr) == nullptr, "%s: a null name found something", when);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const fuzz::CgiRequest request = fuzz::decode_request(data, size);
  const Expected e = expected_capture(request);
  fuzz::present_request(request);

  int result = 0;
  const std::string out = fuzz::captured([&] {
    result = CGI_save_env();
    expect_lookups(e, e.accepted, "after the capture");
    CGI_cleanup();
    expect_lookups(e, false, "after the release");
  });
  fuzz::expect_nothing(out);
  FUZZ_CHECK((result == 0) == e.accepted, "capture gave %d, expected %s", result,
             e.accepted ? "success" : "failure");
  FUZZ_CHECK(fuzz::stdin_consumed() <= e.body_read, "read %zu bytes of a %zu-byte body",
             fuzz::stdin_consumed(), e.body_read);
  if (e.accepted) {
    FUZZ_CHECK(fuzz::stdin_consumed() == e.body_read, "read %zu bytes of a %zu-byte body",
               fuzz::stdin_consumed(), e.body_read);
  }
  return 0;
}

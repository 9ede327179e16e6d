/*
 * Lays out results and writes them to standard output or standard error. Text cells pass through
 * control-character escaping, then width measurement, then padding; JSON values are cut down to
 * the chosen fields, dumped on one line and written. Both writers send their bytes as given, so
 * text for a terminal must be escaped before it reaches them. The output mode is shared state that
 * the JSON and time functions read, so it has to be set before they are called.
 */
#include "cli/output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "common/json_write.h"
#include "common/text.h"
#include "i18n/local_time.h"

namespace kestrova::cli {

namespace {

std::size_t width(std::string_view s) { return text::columns(s); }

// Whether the byte at i starts a C1 control (U+0080..U+009F: C2 80..C2 9F).
bool c1_at(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool needs_escape(const Row& row) {
  for (const std::string& cell : row)
    for (std::size_t i = 0; i < cell.size(); ++i)
      if (is_control(static_cast<unsigned char>(cell[i])) || c1_at(cell, i)) return true;
  return false;
}

Row terminal_row(const Row& row) {
  Row out;
  out.reserve(row.size());
  for (const std::string& cell : row) out.push_back(terminal_text(cell));
  return out;
}

// Each width must already be at least that of its cell, because the subtraction is unsigned and
// would wrap to a huge count. With a width of 5, the cell "abc" gets 5 - 3 + 2 = 4 blanks.
void add_row(std::string& out, const Row& row, const std::vector<std::size_t>& widths) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    out += row[i];
    if (i + 1 < row.size()) out.append(widths[i] - width(row[i]) + 2, ' ');
  }
  out += '\n';
}

std::string aligned(const Row& header, const std::vector<Row>& rows) {
  std::vector<std::size_t> widths(header.size(), 0);
  auto measure = [&](const Row& row) {
    // A row may have more cells than the header or the rows before it; the added columns start at
    // 0.
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], width(row[i]));
  };
  measure(header);
  for (const Row& r : rows) measure(r);
  std::string out;
  if (!header.empty()) add_row(out, header, widths);
  for (const Row& r : rows) add_row(out, r, widths);
  return out;
}

// Writes the whole text to fd; false (errno set) when it cannot.
bool write_all(int fd, std::string_view text) {
  // A write may take only part of the text, so the loop goes on with what is left. Empty text
  // succeeds without a call.
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      // A signal interrupted the call before anything was written, so the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string terminal_text(std::string_view text, bool keep_lines) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (keep_lines && (c == '\n' || c == '\t')) {
      out += static_cast<char>(c);
    } else if (is_control(c)) {
      // The high four bits give the first digit and the low four the second: 0x1B becomes 1 and b.
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c1_at(text, i)) {
      const auto code = static_cast<unsigned char>(text[++i]);
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string table(const Row& header, const std::vector<Row>& rows) {
  // Rows are copied only when some cell needs an escape.
  bool escape = needs_escape(header);
  for (std::size_t i = 0; i < rows.size() && !escape; ++i) escape = needs_escape(rows[i]);
  if (!escape) return aligned(header, rows);
  std::vector<Row> shown;
  shown.reserve(rows.size());
  // Escaping comes before measuring, since an escape is wider than the byte it replaces.
  for (const Row& r : rows) shown.push_back(terminal_row(r));
  return aligned(terminal_row(header), shown);
}

void print(std::string_view text) {
  if (!write_all(STDOUT_FILENO, text))
    throw std::system_error(errno, std::generic_category(), "cannot write to standard output");
}

void print_error(std::string_view text) { (void)write_all(STDERR_FILENO, text); }  // nowhere to say it failed

namespace {

OutputMode output_mode;

// Recurses through arrays only: objects nested inside a kept member stay whole, scalars pass
// unchanged, and a field the object lacks is left out.
json::Value selected(const json::Value& v) {
  if (output_mode.fields.empty()) return v;
  if (v.is_array()) {
    json::Array out;
    out.reserve(v.as_array().size());
    for (const json::Value& item : v.as_array()) out.push_back(selected(item));
    return out;
  }
  if (!v.is_object()) return v;
  json::Object out;
  for (const std::string& f : output_mode.fields)
    if (const json::Value* member = v.as_object().find(f)) out.set(f, *member);
  return out;
}

}  // namespace

void set_output_mode(OutputMode mode) { output_mode = std::move(mode); }

bool json_output() { return output_mode.json; }

bool output_utc() { return output_mode.utc; }

std::string time_text(std::string_view stored) {
  return output_mode.utc ? std::string(stored) : i18n::local_time_text(stored);
}

void print_json(const json::Value& v) {
  std::string out = json::dump(output_mode.fields.empty() ? v : selected(v), json::Style::SingleLine);
  out += '\n';
  print(out);
}

}  // namespace kestrova::cli

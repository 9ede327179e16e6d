// The Markdown report as a renderer parses it: Debian's cmark-gfm (the
// CommonMark reference parser with the tables, bare addresses and
// strikethrough that most viewers add) is given a report of hostile model
// and user text and one of plain text of the same shape. Nothing in the
// hostile text may add a node the plain one lacks: no raw HTML but the line
// breaks the report writes, no link, image, heading, list, emphasis or row.
// The one exception is a bare mail address, which the viewers' autolinking
// turns into a mailto: link of the address as shown whatever escapes it
// carries: it loads nothing and runs nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/loop_engine.h"
#include "engine/markdown_report.h"
#include "engine/workflow.h"
#include "support/temp_home.h"

namespace kestrova::engine {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kHostile{
    "<script>alert(1)</script>",
    "<img src=x onerror=alert(1)>",
    "[click](javascript:alert(1))",
    "![](https://tracker.example/p.png)",
    "see https://evil.example and www.evil.example and mail@evil.example",
    "<https://evil.example>",
    "&lt;script&gt; &#60; & more",
    "one\rtwo\r\nthree\nfour",
    "\r# heading\r===\r---",
    "*bold* _it_ `code` ~~gone~~ **strong** __strong__",
    "back\\slash \\<b>",
    "| a | b |\n|---|---|\n| c | d |",
    "- item\n+ item\n1. item\n> quote\n```\ncode\n```",
    "    indented\n\n<div>block</div>",
    "[ref]: https://evil.example\n[ref]",
};

// The report of a project whose every model and user text is `text_of(i)`.
template <typename TextOf>
std::string report_of(TextOf text_of) {
  LoopEngine loop;
  ProjectState p = WorkflowEngine().create("physics", "optics", text_of(0));
  loop.start_loop(p, loop.create_config(20));
  for (std::size_t i = 0; i < kHostile.size(); ++i) loop.run_iteration(p, text_of(i));
  json::Array candidates;
  for (std::size_t i = 0; i < kHostile.size(); ++i) candidates.push_back(text_of(i));
  p.iterations.as_array()[0].as_object()["abduction"].as_object()["candidate_hypotheses"] = std::move(candidates);
  p.set_task("phase0_ethics", text_of(11));
  p.set_task("phase0_literature_search", text_of(7));
  return markdown_report(p);
}

struct Parsed {
  std::map<std::string, int> nodes;      // element name → how many
  std::vector<std::string> inline_html;  // the literal of each html_inline node
};

// The value of the attribute `name` of the element opened at `at`.
std::string attribute(const std::string& xml, std::size_t at, const std::string& name) {
  const std::size_t close = xml.find('>', at);
  const std::size_t found = xml.find(" " + name + "=\"", at);
  if (found == std::string::npos || found > close) return "";
  const std::size_t from = found + name.size() + 3;
  return xml.substr(from, xml.find('"', from) - from);
}

// cmark-gfm's XML of the text: every element opened, and inline HTML's text.
Parsed parse(const std::string& markdown, const fs::path& dir) {
  const fs::path file = dir / "report.md";
  std::ofstream(file, std::ios::binary) << markdown;
  const std::string command =
      "cmark-gfm --unsafe -e table -e autolink -e strikethrough -t xml '" + file.string() + "' 2>&1";
  std::FILE* out = ::popen(command.c_str(), "r");
  if (!out) throw std::runtime_error("cannot run cmark-gfm");
  std::string xml;
  char buf[4096];
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, out)) xml.append(buf, n);
  if (::pclose(out) != 0) throw std::runtime_error("cmark-gfm failed: " + xml);
  Parsed p;
  for (std::size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
    const char c = xml[at + 1];
    if (c == '/' || c == '?' || c == '!') continue;
    const std::size_t end = xml.find_first_of(" >/", at + 1);
    std::string name = xml.substr(at + 1, end - at - 1);
    if (name == "link" && attribute(xml, at, "destination").starts_with("mailto:")) name = "mail address";
    ++p.nodes[name];
    if (name == "html_inline" || name == "html_block") {
      const std::size_t open_end = xml.find('>', at) + 1;
      p.inline_html.push_back(xml.substr(open_end, xml.find('<', open_end) - open_end));
    }
  }
  return p;
}

TEST(ReportAsRendered, HostileTextAddsNoNodeToTheReport) {
  testing::TempHome home;
  fs::create_directories(home.data_dir());
  const Parsed plain = parse(report_of([](std::size_t) { return std::string("plain words"); }), home.data_dir());
  const Parsed hostile = parse(report_of([](std::size_t i) { return kHostile[i]; }), home.data_dir());
  ASSERT_GT(plain.nodes.count("table_row"), 0u) << "the tasks table is rendered as a table";
  for (const std::string& html : hostile.inline_html) EXPECT_EQ(html, "&lt;br&gt;") << "raw HTML came through";
  for (const auto& [name, count] : hostile.nodes) {
    // Text splits and line breaks differ with the text; the rest is the report's own.
    if (name == "text" || name == "html_inline" || name == "softbreak" || name == "mail address") continue;
    EXPECT_EQ(count, plain.nodes.count(name) ? plain.nodes.at(name) : 0) << "node " << name;
  }
  for (const auto& [name, count] : plain.nodes) {
    if (name != "text" && name != "html_inline" && name != "softbreak") {
      EXPECT_TRUE(hostile.nodes.count(name)) << "node " << name << " lost";
    }
  }
}

}  // namespace
}  // namespace kestrova::engine

// The readable Markdown as a CommonMark viewer sees it (Debian's libcmark, the reference
// parser): one heading per entry, its status and tags lines, and its body whole.

#include <cmark.h>
#include <gtest/gtest.h>

#include <memory>

#include "core/backup/readable_text.h"

namespace tessary {
namespace {

StoredEntry entry(std::string id, std::string title, std::string body,
                  std::vector<std::string> tags = {}) {
  Prompt p;
  p.id = std::move(id);
  p.title = std::move(title);
  p.body = std::move(body);
  p.tags = std::move(tags);
  return {p, std::nullopt, 0};
}

struct Shown {
  std::string title;
  std::vector<std::string> lines;  // the paragraphs between heading and body
  std::vector<std::string> bodies;
  std::vector<std::string> other;  // blocks of any other kind
};

// The text a reader sees in an inline container; markup (emphasis, a link, raw HTML) is
// named so that a comparison with the plain title fails.
std::string inline_text(cmark_node* node) {
  std::string out;
  for (cmark_node* c = cmark_node_first_child(node); c; c = cmark_node_next(c)) {
    switch (cmark_node_get_type(c)) {
      case CMARK_NODE_TEXT:
        out += cmark_node_get_literal(c);
        break;
      case CMARK_NODE_SOFTBREAK:
        out += '\n';
        break;
      default:
        out += std::string("<") + cmark_node_get_type_string(c) + ">" + inline_text(c);
    }
  }
  return out;
}

// The document's entries as the parser sees them, after the level-1 heading.
std::vector<Shown> parse(const std::string& markdown) {
  std::unique_ptr<cmark_node, void (*)(cmark_node*)> doc(
      cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT), cmark_node_free);
  std::vector<Shown> shown;
  cmark_node* c = cmark_node_first_child(doc.get());
  EXPECT_TRUE(c && cmark_node_get_type(c) == CMARK_NODE_HEADING &&
              cmark_node_get_heading_level(c) == 1 && inline_text(c) == "Tessary");
  bool open = false;  // between an entry's heading and its rule
  for (c = c ? cmark_node_next(c) : nullptr; c; c = cmark_node_next(c)) {
    const cmark_node_type type = cmark_node_get_type(c);
    if (type == CMARK_NODE_HEADING && cmark_node_get_heading_level(c) == 2) {
      EXPECT_FALSE(open) << "a heading inside an entry: " << inline_text(c);
      shown.emplace_back().title = inline_text(c);
      open = true;
    } else if (type == CMARK_NODE_THEMATIC_BREAK) {
      EXPECT_TRUE(open) << "a rule outside an entry";
      open = false;
    } else if (shown.empty()) {
      ADD_FAILURE() << "a block before the first entry: " << cmark_node_get_type_string(c);
    } else if (type == CMARK_NODE_PARAGRAPH) {
      shown.back().lines.push_back(inline_text(c));
    } else if (type == CMARK_NODE_CODE_BLOCK) {
      shown.back().bodies.push_back(cmark_node_get_literal(c));
    } else {
      shown.back().other.push_back(cmark_node_get_type_string(c));
    }
  }
  EXPECT_FALSE(open) << "the last entry has no rule";
  return shown;
}

// A body as a code block holds it: every line end one LF, a last line end of its own.
std::string as_code_block(const std::string& body) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r') {
      out += '\n';
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else if (body[i] == '\0') {
      out += "\xe2\x90\x80";  // the symbol the writer shows for NUL
    } else {
      out += body[i];
    }
  }
  return out + '\n';
}

std::string as_heading(std::string title) {
  for (char& c : title)
    if (c == '\r' || c == '\n') c = ' ';
  const size_t first = title.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return title.substr(first, title.find_last_not_of(" \t") - first + 1);
}

TEST(ReadableMarkdown, EveryEntryIsOneHeadingWithItsWholeBodyInAnyViewer) {
  const std::string bodies[] = {
      // What hid, swallowed or invented entries in the layout before.
      "```\nan open fence",
      "~~~\nan open tilde fence",
      "<!-- an open comment\nstill open",
      "<pre>\nraw",
      "a line\n---",
      "a line\n===",
      "one\rtwo\r# three\rfour",
      "---",
      "***\n___",
      "> # quoted\n- # listed",
      "<instructions>\nDo it.\n</instructions>",
      "[ref]: https://example.com\ntext after",
      // More of the same kind.
      "intro\r\n## step\r\n   ### deep\r\n",
      "    # four spaces\n\tand a tab",
      "````\n```\n``\n` `",
      "ends in backticks ```",
      "   ```\nan indented fence\n   ```",
      "ends in CR\r",
      "ends in CRLF\r\n",
      "\n\n\n",
      "",
      std::string("a NUL \0 inside", 14),
      "<script>alert(1)</script>",
      "| a | b |\n|---|---|\n| 1 | 2 |",
      "Setext title\n=",
      "1. first\n2) second\n+ third",
      "<div>\n\nafter a blank line\n</div>",
      "&amp; &#35; &copy;",
      "*a* **b** _c_ [d](e) <https://f> ![g](h)",
      "trailing spaces  \nand a backslash\\\nnext",
  };
  const std::string titles[] = {
      "ends in #",
      "# starts with one",
      "---",
      "1. numbered",
      "<instructions>",
      "- looks like a list",
      "> looks quoted",
      "[ref]: https://x",
      "*emphasis* and `code`",
      "&amp; entity",
      "",
      "##",
      "two\r\nlines",
      "  spaced  ",
      "C# and 100% ## a #",
      "trailing \\",
      "<!-- comment",
      "~~struck~~ [link](x)",
  };
  const std::vector<std::string> tags[] = {
      {}, {"<b>", "*x*"}, {"[y]", "a_b_c"}, {"#tag", "&lt;"}, {"plain"},
  };
  std::vector<StoredEntry> rows;
  for (size_t i = 0; i < std::size(bodies); ++i) {
    rows.push_back(entry(std::to_string(i), titles[i % std::size(titles)], bodies[i],
                         tags[i % std::size(tags)]));
    if (i % 4 == 1) rows.back().prompt.deleted_at = "2024-01-01T00:00:00.000Z";
    if (i % 6 == 2) rows.back().prompt.conflict_of = "0";
  }

  for (const Language language : {Language::Chinese, Language::English}) {
    const std::vector<Shown> shown =
        parse(render_readable_text(rows, {}, TextFormat::Markdown, language));
    ASSERT_EQ(shown.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      const Prompt& p = rows[i].prompt;
      SCOPED_TRACE("entry " + std::to_string(i) + ", body: " + p.body);
      EXPECT_EQ(shown[i].title, as_heading(p.title));
      std::vector<std::string> lines;
      const bool en = language == Language::English;
      if (p.deleted_at) lines.push_back(en ? "Status: trash" : "状态：回收站");
      if (p.conflict_of)
        lines.push_back(en ? "Status: conflict copy (kept for review)"
                           : "状态：冲突副本（保留待处理）");
      if (!p.tags.empty()) {
        std::string line = en ? "Tags: " : "标签：";
        for (size_t t = 0; t < p.tags.size(); ++t) line += (t ? ", " : "") + p.tags[t];
        lines.push_back(line);
      }
      EXPECT_EQ(shown[i].lines, lines);
      EXPECT_EQ(shown[i].bodies, std::vector<std::string>{as_code_block(p.body)});
      EXPECT_TRUE(shown[i].other.empty());
    }
  }
}

}  // namespace
}  // namespace tessary

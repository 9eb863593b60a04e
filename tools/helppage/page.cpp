#include "page.h"

#include "markup_text.h"

#include <sstream>

namespace helppage {

namespace {

// Markdown table cells also end at "|".
std::string Cell(const std::string& text) {
    std::string out;
    for (char c : EscapeMarkdown(text)) {
        if (c == '|')
            out += '\\';
        out += c;
    }
    return out;
}

void MarkdownTable(std::ostringstream& out, const Table& table) {
    out << '|';
    for (const std::string& h : table.header)
        out << ' ' << Cell(h) << " |";
    out << "\n|";
    for (size_t c = 0; c < table.header.size(); ++c)
        out << (c > 0 && table.numeric ? "---:|" : "---|");
    out << '\n';
    for (const auto& row : table.rows) {
        out << '|';
        for (const std::string& cell : row)
            out << ' ' << Cell(cell) << " |";
        out << '\n';
    }
}

void HtmlTable(std::ostringstream& out, const Table& table, const std::string& caption) {
    out << "<table>\n<caption>" << MarkupText(caption) << "</caption>\n<thead><tr>";
    for (const std::string& h : table.header)
        out << "<th>" << MarkupText(h) << "</th>";
    out << "</tr></thead>\n<tbody>\n";
    for (const auto& row : table.rows) {
        out << "<tr>";
        for (size_t c = 0; c < row.size(); ++c)
            out << (c > 0 && table.numeric ? "<td class=\"num\">" : "<td>") << MarkupText(row[c])
                << "</td>";
        out << "</tr>\n";
    }
    out << "</tbody>\n</table>\n";
}

const char* const kStyle =
    R"(body { font-family: sans-serif; max-width: 60em; margin: 2em auto; padding: 0 1em; line-height: 1.45; color: #222; }
h1, h2 { line-height: 1.2; }
table { border-collapse: collapse; margin: 1em 0; }
caption { caption-side: bottom; text-align: left; font-size: 0.9em; color: #444; padding-top: 0.4em; }
th, td { border: 1px solid #bbb; padding: 0.2em 0.6em; }
th { background: #eee; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
figure { margin: 1.5em 0; }
figure img { max-width: 100%; height: auto; border: 1px solid #ddd; }
figcaption { font-size: 0.9em; color: #444; }
.warning { border-left: 0.4em solid #c33; background: #fdf0f0; padding: 0.5em 1em; }
pre { background: #f6f6f6; padding: 0.6em; overflow-x: auto; }
)";

} // namespace

std::string EscapeMarkdown(const std::string& text) {
    std::string out;
    for (char c : text) {
        // "#" is markup only where a line starts: a heading.
        if (std::string("\\`*_[]<>").find(c) != std::string::npos || (c == '#' && out.empty()))
            out += '\\';
        out += c;
    }
    return out;
}

void Page::Heading(const std::string& text) {
    m_blocks.push_back({Kind::kHeading, text, "", "", {}});
}
void Page::Paragraph(const std::string& text) {
    m_blocks.push_back({Kind::kParagraph, text, "", "", {}});
}
void Page::LinkParagraph(const std::string& text, const std::string& link_text,
                         const std::string& href) {
    m_blocks.push_back({Kind::kParagraph, text, href, link_text, {}});
}
void Page::Warning(const std::string& text) {
    m_blocks.push_back({Kind::kWarning, text, "", "", {}});
}
void Page::Preformatted(const std::string& text) {
    m_blocks.push_back({Kind::kPreformatted, text, "", "", {}});
}
void Page::AddTable(const Table& table, const std::string& caption) {
    m_blocks.push_back({Kind::kTable, caption, "", "", table});
}
void Page::Figure(const std::string& file, const std::string& alt, const std::string& caption) {
    m_blocks.push_back({Kind::kFigure, caption, file, alt, {}});
}

std::string Page::Markdown() const {
    std::ostringstream out;
    out << "# " << EscapeMarkdown(m_title) << "\n";
    for (const Block& b : m_blocks) {
        out << '\n';
        switch (b.kind) {
        case Kind::kHeading:
            out << "## " << EscapeMarkdown(b.text) << '\n';
            break;
        case Kind::kParagraph:
            out << EscapeMarkdown(b.text);
            if (!b.file.empty())
                out << " [" << EscapeMarkdown(b.alt) << "](" << b.file << ')';
            out << '\n';
            break;
        case Kind::kWarning:
            out << "> **Warning:** " << EscapeMarkdown(b.text) << '\n';
            break;
        case Kind::kPreformatted:
            out << "```\n"
                << b.text << (b.text.empty() || b.text.back() != '\n' ? "\n" : "") << "```\n";
            break;
        case Kind::kTable:
            MarkdownTable(out, b.table);
            out << '\n' << '*' << EscapeMarkdown(b.text) << "*\n";
            break;
        case Kind::kFigure:
            out << "![" << EscapeMarkdown(b.alt) << "](" << b.file << ")\n\n*"
                << EscapeMarkdown(b.text) << "*\n";
            break;
        }
    }
    return out.str();
}

std::string Page::Html() const {
    std::ostringstream out;
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>"
        << MarkupText(m_title) << "</title>\n<style>\n"
        << kStyle << "</style>\n</head>\n<body>\n<h1>" << MarkupText(m_title) << "</h1>\n";
    for (const Block& b : m_blocks) {
        switch (b.kind) {
        case Kind::kHeading:
            out << "<h2>" << MarkupText(b.text) << "</h2>\n";
            break;
        case Kind::kParagraph:
            out << "<p>" << MarkupText(b.text);
            if (!b.file.empty())
                out << " <a href=\"" << MarkupText(b.file) << "\">" << MarkupText(b.alt) << "</a>";
            out << "</p>\n";
            break;
        case Kind::kWarning:
            out << "<p class=\"warning\"><strong>Warning:</strong> " << MarkupText(b.text)
                << "</p>\n";
            break;
        case Kind::kPreformatted:
            out << "<pre>" << MarkupText(b.text) << "</pre>\n";
            break;
        case Kind::kTable:
            HtmlTable(out, b.table, b.text);
            break;
        case Kind::kFigure:
            out << "<figure>\n<img src=\"" << MarkupText(b.file) << "\" alt=\"" << MarkupText(b.alt)
                << "\">\n<figcaption>" << MarkupText(b.text) << "</figcaption>\n</figure>\n";
            break;
        }
    }
    out << "</body>\n</html>\n";
    return out.str();
}

} // namespace helppage

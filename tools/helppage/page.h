// A small document of headings, paragraphs, warnings, tables and figures,
// written out as Markdown and as a self-contained HTML page from the same
// content. Texts are plain: every character that either format would read as
// markup is escaped, so a measured value can never turn into markup.
#pragma once

#include <string>
#include <vector>

namespace helppage {

struct Table {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    // Columns after the first are numbers: aligned right.
    bool numeric = true;
};

class Page {
public:
    explicit Page(std::string title) : m_title(std::move(title)) {}

    void Heading(const std::string& text);
    void Paragraph(const std::string& text);
    // A paragraph that ends with a link to `href` (a file beside the page).
    void LinkParagraph(const std::string& text, const std::string& link_text,
                       const std::string& href);
    // A paragraph set apart as a warning.
    void Warning(const std::string& text);
    // Lines shown as they are, in a fixed-width font.
    void Preformatted(const std::string& text);
    void AddTable(const Table& table, const std::string& caption);
    // A picture beside the page (`file` is relative to it) with its caption.
    void Figure(const std::string& file, const std::string& alt, const std::string& caption);

    std::string Markdown() const;
    std::string Html() const;

private:
    enum class Kind { kHeading, kParagraph, kWarning, kPreformatted, kTable, kFigure };
    struct Block {
        Kind kind;
        std::string text; // heading, paragraph, warning, caption
        std::string file; // figure; a paragraph's link, if it has one
        std::string alt;  // figure; the link's text
        Table table;
    };
    std::string m_title;
    std::vector<Block> m_blocks;
};

// Exposed for its test.
std::string EscapeMarkdown(const std::string& text);

} // namespace helppage

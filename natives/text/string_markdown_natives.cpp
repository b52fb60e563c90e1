// String.parseMarkdown: the receiver read as markdown and rendered as HTML
// by md4c, with tables, strikethrough, task lists, LaTeX math spans and
// wiki links, entities kept as written and void elements in XHTML form.
#include <md4c-html.h>
#include <md4c.h>

#include <string>
#include <string_view>

#include "natives/support/native.h"
#include "natives/text/string_extra_natives.h"

namespace mrvm {

namespace {

constexpr unsigned kMarkdownDialect = MD_FLAG_COLLAPSEWHITESPACE | MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH |
                                      MD_FLAG_TASKLISTS | MD_FLAG_LATEXMATHSPANS | MD_FLAG_WIKILINKS;
// The byte-order mark is skipped here, so the renderer must not skip a second one.
constexpr unsigned kHtmlOptions = MD_HTML_FLAG_VERBATIM_ENTITIES | MD_HTML_FLAG_XHTML;

void appendMarkdownOutput(const MD_CHAR* chunk, MD_SIZE size, void* output) {
    static_cast<std::string*>(output)->append(chunk, size);
}

} // namespace

// parseMarkdown(): never raises; an aborted render gives the HTML made so far.
MRVM_NATIVE(stringParseMarkdown) {
    std::string_view input;
    if (receiver.tag == kTagString && receiver.payload.text)
        input = {receiver.payload.text, receiver.length};
    if (input.starts_with("\xEF\xBB\xBF"))
        input.remove_prefix(3);
    std::string html;
    md_html(input.data(), MD_SIZE(input.size()), appendMarkdownOutput, &html, kMarkdownDialect, kHtmlOptions);
    result.setString(html.data(), html.size());
}

} // namespace mrvm

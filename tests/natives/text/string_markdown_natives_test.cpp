// String.parseMarkdown: the dialect and output options, read through
// substrings of the HTML, and the handling of a leading byte-order mark.
#include <gtest/gtest.h>

#include <string>

#include "natives/text/string_extra_natives.h"
#include "tests/natives/text/string_extra_fixture.h"

namespace mrvm::test {
namespace {

class StringMarkdown : public StringNativeTest {
protected:
    std::string render(std::string_view markdown) {
        setText(receiver, markdown);
        return call(stringParseMarkdown, 0, text);
    }
};

TEST_F(StringMarkdown, DialectTable) {
    struct Case {
        const char* markdown;
        const char* contains;
    };
    const Case cases[] = {
        {"# Title", "<h1>Title</h1>\n"},
        {"one  \ntwo", "one<br />\ntwo"},
        {"---", "<hr />"},
        {"&copy; 2024", "&copy; 2024"},
        {"| a | b |\n|---|---|\n| 1 | 2 |", "<table>"},
        {"| a | b |\n|---|---|\n| 1 | 2 |", "<td>2</td>"},
        {"~~gone~~", "<del>gone</del>"},
        {"- [x] done", "<input type=\"checkbox\" class=\"task-list-item-checkbox\" disabled checked"},
        {"$a$", "<x-equation>a</x-equation>"},
        {"$$b$$", "<x-equation type=\"display\">b</x-equation>"},
        {"[[Page]]", "<x-wikilink data-target=\"Page\">Page</x-wikilink>"},
        {"a   \t  b", "<p>a b</p>"},  // whitespace collapsed
        {"<b>raw</b>", "<b>raw</b>"},  // raw HTML stays
    };
    for (const Case& c : cases) {
        std::string html = render(c.markdown);
        EXPECT_NE(html.find(c.contains), std::string::npos) << c.markdown << " gave " << html;
    }
}

TEST_F(StringMarkdown, OneByteOrderMarkIsSkipped) {
    EXPECT_EQ(render(""), "");
    receiver.clear();
    EXPECT_EQ(call(stringParseMarkdown, 0, text), "") << "a receiver without text";
    EXPECT_EQ(render("\xEF\xBB\xBF# T"), render("# T"));
    // Only one mark goes: a second is text and the heading is no heading.
    EXPECT_EQ(render("\xEF\xBB\xBF\xEF\xBB\xBF# T"), "<p>\xEF\xBB\xBF# T</p>\n");
    EXPECT_EQ(render("\xEF\xBB"), "<p>\xEF\xBB</p>\n");  // too short to be a mark
}

} // namespace
} // namespace mrvm::test

// The XML engine: parse errors by id, line and text; entities, character
// references and newlines; the byte-order mark and the depth limit; the
// printer's layout and escaping; reference counts that let a node outlive
// its tree; deep trees printed and torn down without recursion. Every test
// ends with the XML byte counter back at its start.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "natives/data/xml/xml_document.h"
#include "natives/data/xml/xml_text.h"

namespace mrvm {
namespace {

// Keeps the documents a test makes and compares the XML byte counter before and after it. A test
// that creates a document or retains a node by itself must also release it, or the check at
// tear-down fails.
class XmlEngine : public ::testing::Test {
protected:
    void SetUp() override { baseline = xmlBytesInUse.load(); }
    // The documents are released before the counter is read; the other order would report their
    // memory as leaked. This also runs after a failed ASSERT has left a test early, so such a test
    // still gives its documents back.
    void TearDown() override {
        for (XmlDocument* document : documents)
            xmlRelease(document);
        EXPECT_EQ(xmlBytesInUse.load(), baseline) << "XML memory outlived its documents";
    }

    // A new document, released at tear-down.
    XmlDocument* document() { return documents.emplace_back(new XmlDocument); }

    // A failed parse is reported but the document is still returned, then without children.
    // Callers that follow firstChild should assert on it first, or a parse failure turns into a
    // null dereference.
    XmlDocument* parsed(const std::string& text) {
        XmlDocument* d = document();
        EXPECT_EQ(xmlParse(d, text), kXmlSuccess) << text << "\n" << d->errorText.c_str();
        return d;
    }

    // Copies by length and not up to a terminator, so a zero byte in the output would show up in
    // the comparison.
    static std::string print(const XmlNode* node, bool compact) {
        XmlString text = xmlPrint(node, compact);
        return {text.data(), text.size()};
    }

    int64_t baseline = 0;
    std::vector<XmlDocument*> documents;
};

// Gives that many elements, one inside the other: nested(2) is "<e><e></e></e>". The tests use it
// with 98 and 99 to stand on both sides of the depth limit.
std::string nested(int levels) {
    std::string text;
    for (int i = 0; i < levels; i++)
        text += "<e>";
    for (int i = 0; i < levels; i++)
        text += "</e>";
    return text;
}

TEST_F(XmlEngine, ParseErrorsGiveTheirIdLineAndDetail) {
    struct Case {
        std::string text;
        int32_t id;
        int32_t line;
        const char* detail;  // the text after the line number, "" for none
    } cases[] = {
        {"", kXmlErrorEmptyDocument, 0, ""},
        {" \n\t ", kXmlErrorEmptyDocument, 0, ""},
        {"\n\xEF\xBB\xBF  ", kXmlErrorEmptyDocument, 0, ""},
        {"<a>", kXmlErrorMismatchedElement, 1, ": XMLElement name=a"},
        {"<a><b/>", kXmlErrorParsing, 1, ""},
        {"<a></a>x", kXmlErrorParsingText, 1, ""},
        {"<a x='1' x='2'/>", kXmlErrorParsingAttribute, 1, ": XMLElement name=a"},
        {"<a x=1/>", kXmlErrorParsingAttribute, 1, ": XMLElement name=a"},
        {"<a x='1/>", kXmlErrorParsingAttribute, 1, ": XMLElement name=a"},
        {"<a/><?xml version='1.0'?>", kXmlErrorParsingDeclaration, 1, ": XMLDeclaration value=xml version='1.0'"},
        {"<a><?x?></a>", kXmlErrorParsingDeclaration, 1, ": XMLDeclaration value=x"},
        {"<?xml version='1.0'", kXmlErrorParsingDeclaration, 1, ""},
        {"<!-- open", kXmlErrorParsingComment, 1, ""},
        {"<a><![CDATA[open</a>", kXmlErrorParsingCdata, 1, ""},
        {"<!DOCTYPE open", kXmlErrorParsingUnknown, 1, ""},
        {"<!DOCTYPE r [<!ENTITY e \"x\">\n<a/>", kXmlErrorParsingUnknown, 1, ""},
        {"<!DOCTYPE r [<!ENTITY e \"x>]><r/>", kXmlErrorParsingUnknown, 1, ""},
        {"<!DOCTYPE r [\n<!ENTITY e 'x'>\n]>\n<r>\n<b x='1' x='2'/></r>", kXmlErrorParsingAttribute, 5,
         ": XMLElement name=b"},
        // Character references XML forbids: no digits, zero, C0 controls,
        // surrogates, U+FFFE and U+FFFF, past U+10FFFF (also by wrapping).
        {"<a>a&#0;b</a>", kXmlErrorParsingText, 1, ""},
        {"<a>\n&#;</a>", kXmlErrorParsingText, 1, ""},
        {"<a>&#x;</a>", kXmlErrorParsingText, 1, ""},
        {"<a>&#1;</a>", kXmlErrorParsingText, 1, ""},
        {"<a>&#x1F;</a>", kXmlErrorParsingText, 1, ""},
        {"<a>&#xD800;</a>", kXmlErrorParsingText, 1, ""},
        {"<a>&#xDFFF;</a>", kXmlErrorParsingText, 1, ""},
        {"<a>&#xFFFE;</a>", kXmlErrorParsingText, 1, ""},
        {"<a>&#x110000;</a>", kXmlErrorParsingText, 1, ""},
        {"<a>&#x200000;</a>", kXmlErrorParsingText, 1, ""},
        {"<a>&#4294967361;</a>", kXmlErrorParsingText, 1, ""},
        {"<a>&#x100000041;</a>", kXmlErrorParsingText, 1, ""},
        {"<a>\n<b v='&#0;'/></a>", kXmlErrorParsingAttribute, 2, ": XMLElement name=b"},
        {"<a v=\"&#xD83D;\"/>", kXmlErrorParsingAttribute, 1, ": XMLElement name=a"},
        {"<a></b>", kXmlErrorMismatchedElement, 1, ": XMLElement name=a"},
        {"\n\n<a>\n<b></c></a>", kXmlErrorMismatchedElement, 4, ": XMLElement name=b"},
        {"<a $/>", kXmlErrorParsingElement, 1, ""},
        {"<a\n\n", kXmlErrorParsingElement, 3, ": XMLElement name=a"},
        {"<a>\r\n<b x=\"\n\" y='1' y='2'/></a>", kXmlErrorParsingAttribute, 3, ": XMLElement name=b"},
        {"<1/>", kXmlErrorParsing, 1, ""},
        {nested(99), kXmlElementDepthExceeded, 1, ": Element nesting is too deep."},
    };
    for (const Case& c : cases) {
        // A new document for each case, so that no error text or line is left over from the one
        // before.
        XmlDocument* d = document();
        EXPECT_EQ(xmlParse(d, c.text), c.id) << c.text;
        EXPECT_EQ(d->errorLine, c.line) << c.text;
        char head[160];
        // Builds the fixed part of the message, with the id in decimal and in hexadecimal. The
        // detail is joined on afterwards, so this buffer needs room for the head only.
        std::snprintf(head, sizeof head, "Error=%s ErrorID=%d (0x%x) Line number=%d", xmlErrorName(c.id), c.id, c.id,
                      c.line);
        EXPECT_EQ(std::string(d->errorText.c_str()), std::string(head) + c.detail) << c.text;
        EXPECT_EQ(d->firstChild, nullptr) << "a failed parse keeps no children: " << c.text;
    }
    EXPECT_STREQ(xmlErrorName(kXmlElementDepthExceeded), "XML_ELEMENT_DEPTH_EXCEEDED");
    EXPECT_STREQ(xmlErrorName(kXmlErrorEmptyDocument), "XML_ERROR_EMPTY_DOCUMENT");
}

// The compact print shows what the parser kept. White space alone between elements is dropped,
// while blanks around real text stay. Attribute quotes come back as double quotes. An unmatched
// end tag after the root ends the parse without an error, and what follows it is ignored.
TEST_F(XmlEngine, AcceptedDocumentsPrintBackCompact) {
    struct Case {
        const char* text;
        const char* compact;
    } cases[] = {
        {nullptr, nullptr},  // replaced below by 98 levels
        {"<?xml version='1.0'?><?other?><a/>", "<?xml version='1.0'?><?other?><a/>"},
        {"<a></a></b>ignored", "<a/>"},
        {"<a x = \"1\"\n y='&quot;'/>", "<a x=\"1\" y=\"&quot;\"/>"},
        {"<a><!--c--><![CDATA[<&>]]><!x></a>", "<a><!--c--><![CDATA[<&>]]><!x></a>"},
        {"<a>  t  <b/>  u </a>", "<a>  t  <b/>  u </a>"},
        {"<a>\n  <b/>\n</a>", "<a><b/></a>"},
        {"<_:x-1.2 \xC3\xA9='v'/>", "<_:x-1.2 \xC3\xA9=\"v\"/>"},
    };
    // This string has to outlive the loop, as the first case only points into its buffer. The
    // level count is the deepest accepted one; one more is refused in the error test.
    std::string deep = nested(98);
    cases[0] = {deep.c_str(), nullptr};
    for (const Case& c : cases) {
        XmlDocument* d = parsed(c.text);
        // The deep case has no expected text: for it, a successful parse is the whole check.
        if (c.compact) {
            EXPECT_EQ(print(d, true), c.compact) << c.text;
        }
    }
}

// A start tag with very many attributes: all kept in order, and a repeated
// name far down the list still found.
TEST_F(XmlEngine, ManyAttributesKeepTheirOrderAndDuplicatesAreFound) {
    constexpr int kAttributes = 100000;
    // The start tag is left open so that it can be finished twice: once as it is, and once with a
    // repeated name added.
    std::string tag = "<a";
    for (int i = 0; i < kAttributes; i++)
        tag += " n" + std::to_string(i) + "='" + std::to_string(i) + "'";
    XmlDocument* d = parsed(tag + "/>");
    int count = 0;
    // The counter is both the position and the expected value, since attribute i was written with
    // the value i. A list that breaks off early passes the loop, so the total is checked after it.
    for (const XmlAttribute* a = d->firstChild->firstAttribute; a; a = a->next, count++)
        ASSERT_EQ(std::string(a->value.c_str()), std::to_string(count));
    EXPECT_EQ(count, kAttributes);
    XmlDocument* repeated = document();
    // The repeated name n1 is the second of the 100000, so the new attribute must be checked
    // against the whole list and not just its neighbours.
    EXPECT_EQ(xmlParse(repeated, tag + " n1='x'/>"), kXmlErrorParsingAttribute);
}

// Decoding is a single pass: "&amp;lt;" becomes "&lt;" and is not decoded again. Unknown names and
// references without a proper end stay as written. A carriage return in the source becomes a line
// feed, but one written as "&#13;" is kept. CDATA keeps its references and still has its line ends
// changed.
TEST_F(XmlEngine, EntitiesAndReferencesDecodeWithoutExpansion) {
    struct Case {
        const char* text;  // inside <a>...</a>
        const char* value;
    } cases[] = {
        {"&lt;&foo;&#65;&#x42;", "<&foo;AB"},
        {"&quot;&amp;&apos;&gt;", "\"&'>"},
        {"&amp;lt;", "&lt;"},
        {"&#x20AC;&#128512;&#xe9;", "\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9"},
        {"&#9;&#xA;&#13;&#x20;&#xD7FF;&#xE000;&#xFFFD;&#x10000;&#x10FFFF;",
         "\t\n\r \xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {"&#12a;&#65", "&#12a;&#65"},
        {"&lt", "&lt"},
        {"x\r\ny\rz\n\rw", "x\ny\nz\nw"},
        {"<![CDATA[&lt;\r\n]]>", "&lt;\n"},
    };
    for (const Case& c : cases) {
        XmlDocument* d = parsed(std::string("<a>") + c.text + "</a>");
        ASSERT_NE(d->firstChild, nullptr);
        // Stops the test before the value is read through a null pointer, should the parser have
        // dropped the text.
        ASSERT_NE(d->firstChild->firstChild, nullptr) << c.text;
        EXPECT_EQ(std::string(d->firstChild->firstChild->value.c_str()), c.value) << c.text;
    }
    // The same rules hold in attribute values: the source's "\r\n" becomes one line feed, and
    // "&#10;" adds another.
    XmlDocument* d = parsed("<a v='1\r\n2&#10;&lt;'/>");
    EXPECT_EQ(std::string(d->firstChild->firstAttribute->value.c_str()), "1\n2\n<");
}

// Declared entities are never defined, so a document cannot grow itself
// or read files: their references stay as written.
TEST_F(XmlEngine, DeclaredEntitiesStayAsWritten) {
    XmlDocument* d = parsed(
        "<!DOCTYPE a [<!ENTITY x \"xxxxxxxx\"><!ENTITY y SYSTEM \"file:///etc/passwd\">]><a>&x;&y;</a>");
    // The document type declaration is the first child here, so the element has to be looked up by
    // kind.
    XmlNode* a = xmlFirstChildElement(d);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(a->firstChild->value.c_str()), "&x;&y;");
}

// A document type declaration prints as it was read, internal subset and
// all: '>' and quotes inside its literals, declarations, comments and
// processing instructions do not end it.
TEST_F(XmlEngine, DoctypePrintsAsRead) {
    const char* doctypes[] = {
        "<!DOCTYPE r>",
        "<!DOCTYPE r SYSTEM \"a>b.dtd\">",
        "<!DOCTYPE r PUBLIC '-//x//y' 'c.dtd'>",
        "<!DOCTYPE r [<!ENTITY e \"expanded\">]>",
        "<!DOCTYPE r [\n  <!ELEMENT r (#PCDATA)>\n  <!ENTITY e 'it\"s > here'>\n"
        "  <!-- a ' comment > with ] -->\n  <?pi don't > stop ?>\n]>",
    };
    for (const char* doctype : doctypes) {
        // There is no line break between declaration and root, so the compact print must equal the
        // input exactly.
        std::string text = std::string(doctype) + "<r>t</r>";
        XmlDocument* d = parsed(text);
        ASSERT_NE(d->firstChild, nullptr) << doctype;
        EXPECT_EQ(d->firstChild->kind, XmlKind::unknown) << doctype;
        EXPECT_EQ(print(d, true), text);
        // Formatting adds a line feed after each top-level node only; the declaration's own line
        // breaks and blanks stay as they were.
        EXPECT_EQ(print(d, false), std::string(doctype) + "\n<r>t</r>\n");
    }
}

TEST_F(XmlEngine, ByteOrderMarkIsRecognisedAfterWhiteSpaceAndPrintedFirst) {
    for (const char* text : {"\xEF\xBB\xBF<a/>", " \n \xEF\xBB\xBF<a/>"}) {
        XmlDocument* d = parsed(text);
        // The mark is remembered as a flag on the document, from which the printer writes it
        // again. The white space in front of it is not kept, so both inputs print the same.
        EXPECT_TRUE(d->hadBom) << text;
        EXPECT_EQ(print(d, false), "\xEF\xBB\xBF<a/>\n");
    }
    EXPECT_FALSE(parsed("<a/>")->hadBom);
}

TEST_F(XmlEngine, PrinterLaysOutElementsAndTexts) {
    // Each level is indented by four blanks. An element that begins with text stays on one line,
    // even with an element after the text as in "t<b/>", because added layout would become part of
    // its content.
    struct Case {
        const char* text;
        const char* formatted;
        const char* compact;
    } cases[] = {
        {"<?xml version=\"1.0\"?><a><b>x</b></a>", "<?xml version=\"1.0\"?>\n<a>\n    <b>x</b>\n</a>\n",
         "<?xml version=\"1.0\"?><a><b>x</b></a>"},
        {"<a/>", "<a/>\n", "<a/>"},
        {"<r><a>t</a><b/></r>", "<r>\n    <a>t</a>\n    <b/>\n</r>\n", "<r><a>t</a><b/></r>"},
        {"<a>t<b/></a>", "<a>t<b/></a>\n", "<a>t<b/></a>"},
        {"<a><!--c--><b><c/></b></a>", "<a>\n    <!--c-->\n    <b>\n        <c/>\n    </b>\n</a>\n",
         "<a><!--c--><b><c/></b></a>"},
    };
    for (const Case& c : cases) {
        XmlDocument* d = parsed(c.text);
        EXPECT_EQ(print(d, false), c.formatted) << c.text;
        EXPECT_EQ(print(d, true), c.compact) << c.text;
    }
}

TEST_F(XmlEngine, PrinterEscapesAttributesAndTexts) {
    XmlDocument* d = document();
    XmlNode* a = xmlInsertEndChild(d, d->newNode(XmlKind::element, "a"));
    xmlSetAttribute(a, "v", "\"&'<>\xC3\xA9");
    xmlSetText(a, "\"&'<>\xC3\xA9");
    // In attributes all five special characters are escaped; in text the two quotes stay as they
    // are. Bytes outside ASCII pass through unchanged in both.
    EXPECT_EQ(print(d, true), "<a v=\"&quot;&amp;&apos;&lt;&gt;\xC3\xA9\">\"&amp;'&lt;&gt;\xC3\xA9</a>");
    // What was printed parses back to the same values.
    XmlDocument* back = parsed(print(d, false));
    // The formatted print can be used for the way back because this element holds only text, so no
    // layout gets inside it.
    XmlNode* b = xmlFirstChildElement(back);
    EXPECT_EQ(b->firstAttribute->value, a->firstAttribute->value);
    EXPECT_EQ(b->firstChild->value, a->firstChild->value);
}

TEST_F(XmlEngine, TreeOperations) {
    XmlDocument* d = document();
    XmlDocument* other = document();
    XmlNode* a = xmlInsertEndChild(d, d->newNode(XmlKind::element, "a"));
    // Refusals are reported by a null result, and the node must stay where it was, which the check
    // of its parent below confirms.
    EXPECT_EQ(xmlInsertEndChild(other, a), nullptr) << "a node of another document is refused";
    EXPECT_EQ(xmlInsertEndChild(a, d), nullptr) << "a document is never a child";
    EXPECT_EQ(xmlInsertEndChild(a, a), nullptr) << "a node never becomes its own child";
    EXPECT_EQ(a->parent, d);
    // This declaration is never inserted, so the document keeps it among its unlinked nodes until
    // the clear at the end.
    EXPECT_EQ(std::string(d->newDeclaration(nullptr)->value.c_str()), "xml version=\"1.0\" encoding=\"UTF-8\"");

    // Setting the text replaces the first child if that is a text, so "two" takes the place of
    // "one". Once a comment stands first, the next call puts a new text in front of it, which
    // gives three, comment, two.
    xmlSetText(a, "one");
    xmlSetText(a, "two");
    xmlInsertFirstChild(a, d->newNode(XmlKind::comment, "c"));
    xmlSetText(a, "three");
    xmlSetAttribute(a, "x", "1");
    xmlSetAttribute(a, "y", "2");
    // Setting an existing attribute changes its value in place, so x still prints before y.
    xmlSetAttribute(a, "x", "3");
    EXPECT_EQ(print(d, true), "<a x=\"3\" y=\"2\">three<!--c-->two</a>");
    EXPECT_TRUE(xmlDeleteAttribute(a, "x"));
    // A second deletion finds nothing and says so, without touching the attribute that remains.
    EXPECT_FALSE(xmlDeleteAttribute(a, "x"));
    EXPECT_EQ(print(d, true), "<a y=\"2\">three<!--c-->two</a>");
    d->clear();  // the unlinked declaration goes too
    EXPECT_EQ(d->unlinked.size(), 0u);
}

// A holder's reference keeps a deleted node, and its subtree, alive.
TEST_F(XmlEngine, DeletedNodeHeldElsewhereSurvivesDetached) {
    XmlDocument* d = parsed("<a><b x='1'><c/></b><d/></a>");
    XmlNode* a = d->firstChild;
    XmlNode* b = a->firstChild;
    XmlAttribute* x = b->firstAttribute;
    // Both references must be taken before the deletion, which gives back the tree's own and could
    // otherwise free the node and its attribute.
    xmlRetain(b);
    xmlRetain(x);
    xmlDeleteNode(b);
    EXPECT_EQ(b->parent, nullptr);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(a->firstChild->value, "d");
    EXPECT_EQ(b->firstChild->value, "c");
    xmlDeleteNode(b);  // detached already: no reference of the tree is left to give back
    // Only the reference taken above is left. A lower count would mean that the second deletion
    // gave back one it did not own.
    EXPECT_EQ(b->refs.load(), 1);
    xmlRelease(b);
    EXPECT_EQ(x->value, "1") << "the attribute outlives its element";
    // The last reference to the attribute; without this release its bytes would still be counted
    // at tear-down.
    xmlRelease(x);
}

// A million levels: printed and released without recursion.
TEST_F(XmlEngine, DeepTreesPrintAndTearDownWithoutRecursion) {
    constexpr int kLevels = 1000000;
    // Made without the fixture's list, because the test releases the document itself and checks
    // the counter right after; a listed document would be released a second time at tear-down.
    XmlDocument* d = new XmlDocument;
    XmlNode* at = d;
    // Built node by node, since the parser refuses such depth. Each insertion returns the new
    // node, which becomes the parent of the next.
    for (int i = 0; i < kLevels; i++)
        at = xmlInsertEndChild(at, d->newNode(XmlKind::element, "e"));
    xmlSetText(at, "x");
    // Each level prints as "<e>" and "</e>", 3 + 4 = 7 characters, and the text adds one: 7000001
    // in all.
    EXPECT_EQ(xmlPrint(d, true).size(), kLevels * 7u + 1) << "<e> and </e> per level, the text inside";
    xmlRelease(d);
    EXPECT_EQ(xmlBytesInUse.load(), baseline);
}

}  // namespace
}  // namespace mrvm

// /XmlObject and the JSON conversions called through their registration
// entries: parse errors as exceptions, navigation, edits, removal, peers
// that keep their nodes and documents alive, JsonNode.asXml and
// XmlObject.asJson. Every test ends with the XML and JSON memory counters
// back at their start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "natives/data/data_classes.h"
#include "natives/data/json/json_items.h"
#include "natives/data/xml/xml_document.h"
#include "runtime/core/array.h"
#include "tests/natives/text/class_natives_fixture.h"

namespace mrvm::test {
namespace {

// Results come back as references to cells handed out by the base class, so a test can hold
// several objects at once and pass them to later calls. Apart from parse and json, the helpers do
// not look at the exception a native may raise; the test has to read it with raised().
class XmlNatives : public ClassNatives {
protected:
    void SetUp() override {
        // The counters are read before the base class sets up, so whatever is allocated from here
        // on has to be given back by the end of TearDown.
        xmlBaseline = xmlBytesInUse.load();
        jsonBaseline = jsonBytesInUse.load();
        ClassNatives::SetUp();
    }
    void TearDown() override {
        // The base class goes first because the test's objects hold their nodes until it has run;
        // a comparison before this call would count live nodes as lost.
        ClassNatives::TearDown();
        EXPECT_EQ(xmlBytesInUse.load(), xmlBaseline) << "XML nodes outlived their objects";
        EXPECT_EQ(jsonBytesInUse.load(), jsonBaseline) << "JSON blocks outlived their objects";
    }

    Value& x(const char* name, Value& receiver, std::initializer_list<Arg> arguments = {}) {
        return call(xmlObjectNatives, name, receiver, arguments);
    }

    // The case tables keep their arguments in vectors, and a vector cannot become the
    // initializer_list that x takes. This goes one level lower, to callOn with a pointer and a
    // count, and supplies the result cell itself.
    Value& callWith(const char* name, Value& receiver, const std::vector<Arg>& list) {
        return callOn(context, xmlObjectNatives, name, receiver, list.data(), list.size(), cell());
    }

    // A parse error fails the test here but does not stop it: the object still comes back, then
    // without a peer, and later calls on it answer as ReceiverWithoutPeer shows.
    Value& parse(const char* text) {
        Value& object = instanceOf("/XmlObject");
        x("XmlObject.XmlObject(/String)", object, {text});
        EXPECT_EQ(raised(), "") << text;
        return object;
    }

    // The false argument turns off indentation and line breaks, so the expected text fits on one
    // line. It works on document objects; an element makes XmlObject.toString raise.
    std::string compact(Value& document) { return textOf(x("XmlObject.toString(/bool)", document, {false})); }

    // An /XmlObject as "type name-or-value", a string quoted, "null", "bool b".
    std::string describe(Value& v) {
        if (v.tag == kTagObject && v.payload.object) {
            // The type numbers, as the tests pin them down: 1 document, 2 element, 3 declaration,
            // 4 comment, 5 text, 6 attribute. Asking for them calls a native, so a caller must
            // read raised() for its own call before it describes the result.
            int32_t type = intOf(x("XmlObject.type", v));
            // Elements and attributes are told apart by name, the other kinds by value. A document
            // has a null value, which leaves no string to print and gives "1 -".
            Value& label = x(type == 2 || type == 6 ? "XmlObject.name" : "XmlObject.value", v);
            return std::to_string(type) + " " + (label.tag == kTagString ? textOf(label) : "-");
        }
        if (v.tag == kTagString)
            return "\"" + textOf(v) + "\"";
        if (v.tag == kTagBool)
            return v.payload.boolean ? "bool true" : "bool false";
        if (v.tag == kTagInt)
            return "int " + std::to_string(v.payload.i32);
        // An object tag with a null pointer falls through to here as well and prints "null";
        // "empty" is kept for a cell with no value set.
        return v.tag == kTagEmpty ? "empty" : "null";
    }

    Value& json(const char* text) {
        Value& node = callStatic(jsonNodeNatives, "JsonNode.From", {text});
        EXPECT_EQ(raised(), "") << text;
        return node;
    }
    // Members print in their stored order and duplicates are kept, so the expected strings in the
    // tests depend on the order of conversion.
    std::string jsonCompact(Value& node) {
        return textOf(call(jsonNodeNatives, "JsonNode.toString(/bool)", node, {false}));
    }

    int64_t xmlBaseline = 0;
    int64_t jsonBaseline = 0;
};

TEST_F(XmlNatives, ParseErrorsRaiseTheErrorNameAndLine) {
    // The text is an Arg and not a C string so that Arg() can pass a null, which is refused before
    // any parsing.
    struct Case {
        Arg text;
        const char* raised;
    } cases[] = {
        {"", "/IllegalArgumentException XML_ERROR_EMPTY_DOCUMENT: ant line 0"},
        {"\n<a>", "/IllegalArgumentException XML_ERROR_MISMATCHED_ELEMENT: ant line 2"},
        {"<a></a>x", "/IllegalArgumentException XML_ERROR_PARSING_TEXT: ant line 1"},
        {Arg(), "/IllegalArgumentException content is null"},
    };
    for (const Case& c : cases) {
        Value& object = instanceOf("/XmlObject");
        x("XmlObject.XmlObject(/String)", object, {c.text});
        EXPECT_EQ(raised(), c.raised);
        // XmlObject.value is the probe because it answers null for an object without a peer, where
        // XmlObject.type would raise.
        EXPECT_EQ(describe(x("XmlObject.value", object)), "null") << "no peer was stored";
    }
}

TEST_F(XmlNatives, Navigation) {
    // The root has two attributes and four children, in the order x, comment, x, y. The
    // declaration stands before it, so the document's first child is not its root element.
    Value& d = parse("<?xml version=\"1.0\"?><r a='1' b='2'><x>t</x><!--c--><x/><y/></r>");
    Value& r = x("XmlObject.root", d);
    Value& a = x("XmlObject.attribute", r);
    Value& b = x("XmlObject.next", a);
    // The inner call reaches the first x and the outer one its text node, a node with neither name
    // nor siblings.
    Value& t = x("XmlObject.child", x("XmlObject.child", r));
    // One result column serves both outcomes: the described value, or the exception text when the
    // call raises. The rows show that an attribute answers null for parent, child, root and
    // toString, where an element raises for root and toString.
    struct Case {
        Value& on;
        const char* native;
        std::vector<Arg> arguments;
        const char* result;
    } cases[] = {
        {d, "XmlObject.type", {}, "int 1"},
        {d, "XmlObject.value", {}, "null"},
        {d, "XmlObject.child", {}, "3 xml version=\"1.0\""},
        {d, "XmlObject.root", {}, "2 r"},
        {d, "XmlObject.attribute", {}, "null"},
        {r, "XmlObject.parent", {}, "1 -"},
        {r, "XmlObject.previous", {}, "3 xml version=\"1.0\""},
        {r, "XmlObject.root", {}, "/IllegalArgumentException object is not an document"},
        {r, "XmlObject.getAttributes", {"b"}, "6 b"},
        {r, "XmlObject.getAttributes", {"c"}, "null"},
        {r, "XmlObject.getElements", {"z"}, "null"},
        {r, "XmlObject.getElements", {Arg()}, "/IllegalArgumentException name is null"},
        {r, "XmlObject.toString()", {}, "/IllegalArgumentException object is not an document"},
        {a, "XmlObject.value", {}, "\"1\""},
        {a, "XmlObject.type", {}, "int 6"},
        {a, "XmlObject.next", {}, "6 b"},
        {b, "XmlObject.next", {}, "null"},
        {a, "XmlObject.parent", {}, "null"},
        {a, "XmlObject.child", {}, "null"},
        {a, "XmlObject.root", {}, "null"},
        {a, "XmlObject.toString()", {}, "null"},
        {t, "XmlObject.type", {}, "int 5"},
        {t, "XmlObject.name", {}, "null"},
        {t, "XmlObject.value", {}, "\"t\""},
        {t, "XmlObject.next", {}, "null"},
    };
    for (const Case& c : cases) {
        Value& result = callWith(c.native, c.on, c.arguments);
        // The exception is read before describe runs, since describe calls natives of its own.
        std::string error = raised();
        EXPECT_EQ(error.empty() ? describe(result) : error, c.result) << c.native;
    }
    // The result holds the children named x in document order. The first contains the text t and
    // the second follows the comment, which tells two elements of the same name apart.
    Value& xs = x("XmlObject.getElements", r, {"x"});
    // This has to stop the test on failure, as the cast below does not check what kind of object
    // it gets.
    ASSERT_EQ(xs.tag, kTagObject);
    auto* array = static_cast<Array*>(asObject(xs.payload.object));
    ASSERT_EQ(array->size(), 2);
    EXPECT_EQ(describe(x("XmlObject.child", array->cells()[0])), "5 t");
    EXPECT_EQ(describe(x("XmlObject.previous", array->cells()[1])), "4 c");
}

TEST_F(XmlNatives, EditsAndPrinting) {
    Value& d = instanceOf("/XmlObject");
    x("XmlObject.XmlObject()", d);
    x("XmlObject.addDeclaration", d, {"xml version=\"1.0\""});
    Value& r = x("XmlObject.addElement", d, {"r"});
    Value& e = x("XmlObject.addElement", r, {"e"});
    EXPECT_EQ(describe(e), "2 e");
    x("XmlObject.toString()", e);
    EXPECT_EQ(raised(), "/IllegalArgumentException object is not an document");
    // Attribute values and text are stored as given and escaped on printing: "<v>" comes out as
    // &lt;v&gt; and "a&b" as a&amp;b.
    x("XmlObject.setAttribute", e, {"k", "<v>"});
    x("XmlObject.setText", e, {"a&b"});
    x("XmlObject.addComment", r, {"note"});
    Value& text = x("XmlObject.addText", r, {"tail"});
    x("XmlObject.setValue", text, {"Tail"});
    x("XmlObject.setName", r, {"root"});
    EXPECT_EQ(compact(d), "<?xml version=\"1.0\"?><root><e k=\"&lt;v&gt;\">a&amp;b</e><!--note-->Tail</root>");
    // The default form indents by four spaces, but text stays tight: e keeps its text on its own
    // line, and Tail follows the comment without a break, as added white space there would become
    // part of the text.
    EXPECT_EQ(textOf(x("XmlObject.toString()", d)),
              "<?xml version=\"1.0\"?>\n<root>\n    <e k=\"&lt;v&gt;\">a&amp;b</e>\n    <!--note-->Tail</root>\n");

    // An attribute object's setValue changes the attribute.
    Value& k = x("XmlObject.getAttributes", e, {"k"});
    x("XmlObject.setValue", k, {"new"});
    EXPECT_EQ(raised(), "");
    // The value is read through a newly fetched attribute object, which proves that the change
    // reached the element and not just the holder k.
    EXPECT_EQ(textOf(x("XmlObject.value", x("XmlObject.attribute", e))), "new");

    // An empty string in the last column means the call is accepted silently. Those three rows
    // change nothing either, as the printed document after the loop shows.
    struct Refused {
        Value& on;
        const char* native;
        std::vector<Arg> arguments;
        const char* raised;
    } refused[] = {
        {text, "XmlObject.setName", {"n"}, "/IllegalArgumentException object is not an element"},
        {text, "XmlObject.setAttribute", {"n", "v"}, "/IllegalArgumentException object is not an element"},
        {k, "XmlObject.setAttribute", {"n", "v"}, "/IllegalArgumentException object is not an element"},
        {e, "XmlObject.setAttribute", {"n", Arg()}, "/IllegalArgumentException name is null"},
        {e, "XmlObject.addElement", {Arg()}, "/IllegalArgumentException name is null"},
        {e, "XmlObject.setText", {Arg()}, "/IllegalArgumentException value is null"},
        {e, "XmlObject.setValue", {Arg()}, "/IllegalArgumentException value is null"},
        {k, "XmlObject.setName", {"n"}, ""},
        {k, "XmlObject.setText", {"n"}, ""},
        {text, "XmlObject.setText", {"n"}, ""},
    };
    for (const Refused& c : refused) {
        callWith(c.native, c.on, c.arguments);
        EXPECT_EQ(raised(), c.raised) << c.native;
    }
    EXPECT_EQ(describe(x("XmlObject.addElement", k, {"z"})), "null");
    EXPECT_EQ(compact(d), "<?xml version=\"1.0\"?><root><e k=\"new\">a&amp;b</e><!--note-->Tail</root>");
}

TEST_F(XmlNatives, RemoveDetachesHeldChildrenAndChecksItsArgument) {
    Value& d = parse("<r a='1' b='2'><c><g/></c><o><p/></o></r>");
    Value& r = x("XmlObject.root", d);
    Value& c = x("XmlObject.child", r);
    Value& o = x("XmlObject.next", c);
    Value& p = x("XmlObject.child", o);
    Value& a = x("XmlObject.attribute", r);

    // Removal takes a node out of its parent but leaves it to the objects that hold it, so c and
    // its child g stay usable.
    EXPECT_EQ(describe(x("XmlObject.remove", r, {c})), "bool true");
    EXPECT_EQ(describe(x("XmlObject.parent", c)), "null");
    EXPECT_EQ(describe(x("XmlObject.child", c)), "2 g") << "its own children stay";
    EXPECT_EQ(describe(x("XmlObject.remove", r, {c})), "bool false") << "no longer a child";
    EXPECT_EQ(describe(x("XmlObject.remove", r, {p})), "bool false") << "a grandchild is no child";
    // The same native removes attributes, which are not among the children that XmlObject.child
    // walks.
    EXPECT_EQ(describe(x("XmlObject.remove", r, {a})), "bool true");
    EXPECT_EQ(describe(a), "6 a") << "the held attribute lives on";
    EXPECT_EQ(compact(d), "<r b=\"2\"><o><p/></o></r>");

    // A null and an object of another class are told apart by message. An XmlObject without a
    // peer, and a receiver that is no element, give the null pointer exception instead.
    struct Refused {
        Value& on;
        Arg argument;
        const char* raised;
    } refused[] = {
        {r, Arg(), "/IllegalArgumentException node is null"},
        {r, Arg("text"), "/IllegalArgumentException param invalid"},
        {r, Arg(json("{}")), "/IllegalArgumentException param invalid"},
        {r, Arg(instanceOf("/XmlObject")), "/NullPointerException"},
        {d, Arg(o), "/NullPointerException"},
        {a, Arg(o), "/NullPointerException"},
    };
    for (const Refused& f : refused) {
        x("XmlObject.remove", f.on, {f.argument});
        EXPECT_EQ(raised(), f.raised);
    }
    EXPECT_EQ(compact(d), "<r b=\"2\"><o><p/></o></r>");
}

TEST_F(XmlNatives, HeldNodesKeepTheirDocumentAlive) {
    Value* d = &parse("<r><e>t</e></r>");
    Value& e = x("XmlObject.child", x("XmlObject.root", *d));
    // The document's own object gives up its hold first, and then its cell is cleared. From here e
    // is what keeps the tree, including the parents above it.
    x("XmlObject.finalize", *d);
    d->clear();
    d = nullptr;
    EXPECT_EQ(describe(x("XmlObject.child", e)), "5 t");
    // Two steps up from e lead through r to the document, which must still be there although its
    // first object is gone.
    EXPECT_EQ(describe(x("XmlObject.parent", x("XmlObject.parent", e))), "1 -");
    x("XmlObject.finalize", e);
    x("XmlObject.finalize", e);  // an emptied peer is no error
    EXPECT_EQ(raised(), "");
}

TEST_F(XmlNatives, ReceiverWithoutPeer) {
    // The object is made without running a constructor, so it has no peer. Natives fall into two
    // groups here: four raise, and the others quietly give null.
    Value& empty = instanceOf("/XmlObject");
    for (const char* native : {"XmlObject.type", "XmlObject.child", "XmlObject.root", "XmlObject.attribute"}) {
        x(native, empty);
        EXPECT_EQ(raised(), "/NullPointerException") << native;
    }
    for (const char* native : {"XmlObject.value", "XmlObject.next", "XmlObject.parent", "XmlObject.name",
                               "XmlObject.toString()"}) {
        EXPECT_EQ(describe(x(native, empty)), "null") << native;
        EXPECT_EQ(raised(), "") << native;
    }
    x("XmlObject.asJson", empty);
    EXPECT_EQ(raised(), "/IllegalArgumentException object is nilptr");
    Value number;
    // A bare Value has to be initialised before it is set. The receiver is then not an object at
    // all, and must be refused without reading its payload as a pointer.
    number.initEmpty();
    number.setInt(3);
    x("XmlObject.type", number);
    EXPECT_EQ(raised(), "/NullPointerException");
}

TEST_F(XmlNatives, JsonAsXml) {
    // A null or empty name falls back to "xml" for the root element. Array elements become item
    // children, scalars become text, and repeated keys stay as repeated elements. An empty object
    // prints as <e/>, but an empty string still gets a text node and prints as <k></k>.
    struct Case {
        const char* json;
        Arg name;
        const char* xml;
    } cases[] = {
        {R"({"a":1,"b":[true,"x"]})", "root", "<root><a>1</a><b><item>true</item><item>x</item></b></root>"},
        {R"({"a":1})", Arg(), "<xml><a>1</a></xml>"},
        {R"({"a":1})", "", "<xml><a>1</a></xml>"},
        {"2.5", "n", "<n>2.5</n>"},
        {"{}", "e", "<e/>"},
        {R"([null,false,-3,"<&>"])", "a", "<a><item>null</item><item>false</item><item>-3</item><item>&lt;&amp;&gt;</item></a>"},
        {R"({"k":{"k":{}},"k":""})", "r", "<r><k><k/></k><k></k></r>"},
    };
    for (const Case& c : cases) {
        Value& document = call(jsonNodeNatives, "JsonNode.asXml", json(c.json), {c.name});
        ASSERT_EQ(raised(), "") << c.json;
        EXPECT_EQ(describe(document), "1 -");
        EXPECT_EQ(compact(document), c.xml) << c.json;
    }
}

TEST_F(XmlNatives, JsonAsXmlRefusesATreeThatContainsItself) {
    Value& object = json(R"({"a":{"b":1}})");
    Value& inner = call(jsonObjectNatives, "JsonObject.get", object, {"a"});
    // This closes a ring: object holds a, and a now holds object under "loop". A plain walk down
    // the tree would not end.
    call(jsonObjectNatives, "JsonObject.put", inner, {"loop", Arg(object)});
    call(jsonNodeNatives, "JsonNode.asXml", object, {"r"});
    EXPECT_EQ(raised(), "/IllegalArgumentException Duplicate Reference Error");
    call(jsonObjectNatives, "JsonObject.remove", inner, {"loop"});  // let the tree go
    // Converting the same tree again shows that the refusal left no mark behind on its nodes.
    EXPECT_EQ(compact(call(jsonNodeNatives, "JsonNode.asXml", object, {"r"})), "<r><a><b>1</b></a></r>");
}

TEST_F(XmlNatives, XmlAsJson) {
    // The root's name is dropped and its contents become the object, attributes first. A child
    // holding text first becomes a string, so <p>t<q/></p> gives "t" and loses q. Text and CDATA
    // directly under the root become "text" members, and comments are skipped.
    struct Case {
        const char* xml;
        bool fromRoot;  // asJson on the root element instead of the document
        const char* json;
    } cases[] = {
        {"<a x='1'><b>2</b><c/></a>", false, R"({"x":"1","b":"2","c":{}})"},
        {"<r><a x='1'><b>2</b><c/></a></r>", true, R"({"x":"1","b":"2","c":{}})"},
        {"<r><p>t<q/></p></r>", false, R"({"p":"t"})"},
        {"<r>t<!--c--><![CDATA[d]]><q><s>1</s><s>2</s></q></r>", false, R"({"text":"t","text":"d","q":{"s":"1","s":"2"}})"},
        {"<r/>", true, "{}"},
        {"<!--only-->", false, "{}"},
    };
    for (const Case& c : cases) {
        Value& document = parse(c.xml);
        Value& on = c.fromRoot ? x("XmlObject.root", document) : document;
        EXPECT_EQ(jsonCompact(x("XmlObject.asJson", on)), c.json) << c.xml;
    }
    Value& attribute = x("XmlObject.attribute", x("XmlObject.root", parse("<a x='1'/>")));
    EXPECT_EQ(jsonCompact(x("XmlObject.asJson", attribute)), "{}");
}

// Objects of string members and nested objects go through asXml, the printed
// text, a parse and asJson unchanged.
TEST_F(XmlNatives, JsonRoundTripsThroughXmlText) {
    // Every leaf is a string because XML text carries no types: a number 1 would come back as "1".
    // Markup characters, surrogate pairs, outer spaces, a line feed and repeated keys are the
    // parts most likely to change on the way.
    const char* corpus[] = {
        R"({"a":"1"})",
        R"({"name":"x y","list":{"item":"1","item":"2"},"empty":{}})",
        R"({"deep":{"deeper":{"deepest":{"leaf":"<&>\"'"}}}})",
        R"({"u":"\u00e9\u20ac\ud83d\ude00","s":"  padded  ","n":"line\nfeed"})",
        R"({"r":{"a":{"b":"1"},"a":{"b":"2"}},"t":"z"})",
    };
    for (const char* text : corpus) {
        Value& document = call(jsonNodeNatives, "JsonNode.asXml", json(text), {"root"});
        std::string printed = textOf(x("XmlObject.toString()", document));
        Value& back = parse(printed.c_str());
        EXPECT_EQ(jsonCompact(x("XmlObject.asJson", back)), jsonCompact(json(text))) << printed;
    }
}

}  // namespace
}  // namespace mrvm::test

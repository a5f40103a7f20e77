/*
 * Tests CXmlStream and CXmlNode with gtest: parsing from files and strings, XPath selection,
 * navigation, building and editing nodes, linking and moving them, and saving in other encodings.
 * The fixture gives each test its own empty scratch directory, made in SetUp and removed in
 * TearDown, so file outputs of one test never meet another's. Several tests capture stderr around
 * the calls to check that failures stay silent. Expected serialisations are compared byte for
 * byte, so they fix the two-space indentation and the exact form of the XML declaration.
 */
#include "mervo/xmlstream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The indentation between elements is white-space-only text, which the stream drops, so navigation
// steps straight from one table to the next. The <b> inside <sql> makes mixed content, whose
// getContent joins the three text pieces into "insert into t values"; the empty note attribute
// tests an attribute that is present but empty.
const char kSchema[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<wendra>\n"
    "  <table name=\"kpi\" type=\"mysql\">\n"
    "    <column name=\"id\">INT</column>\n"
    "    <column name=\"city\" note=\"\">VARCHAR(32)</column>\n"
    "  </table>\n"
    "  <table name=\"radius\">\n"
    "    <sql>insert into <b>t</b> values</sql>\n"
    "  </table>\n"
    "</wendra>\n";

std::string readFile(const std::string& path)
{
    // Binary mode keeps the bytes exactly as written, which the byte-for-byte and GBK checks rely
    // on.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes)
{
    // The temporary stream is flushed and closed at the end of this full expression, before any
    // parseFile reads the file; a std::string keeps embedded NUL bytes, so the binary input is
    // written whole.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A scratch directory of the build tree, one per test.
class XmlStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Removing first clears leftovers of an earlier run that stopped before TearDown.
        m_dir = std::string(QELVOR_BINARY_DIR) + "/mervo/xmlstream_test/" + info->name();
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string path(const char* name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

// count is expected both as the return of getNodes and as the vector size; firstContent comes from
// getNode, and is empty when no node is selected because an empty handle yields empty content.
struct XPathCase {
    const char* xpath;
    int count;
    const char* firstContent;  // of the first node selected
};

// Whitespace text is dropped, so the first table's content is "INT" followed directly by
// "VARCHAR(32)"; an attribute node's content is its value ("id"). Number and string results,
// malformed expressions and the empty expression all give zero nodes.
const XPathCase kXPathCases[] = {
    {"/wendra/table", 2, "INTVARCHAR(32)"},
    {"//column", 2, "INT"},
    {"/wendra/table[@name='radius']/sql", 1, "insert into t values"},
    {"//column/@name", 2, "id"},
    {"/wendra/table[2]/sql/b/text()", 1, "t"},
    {"/wendra/missing", 0, ""},
    {"count(//column)", 0, ""},
    {"string(/wendra/table/@name)", 0, ""},
    {"/wendra/table[", 0, ""},
    {"//column[@name=", 0, ""},
    {"", 0, ""},
};

TEST_F(XmlStreamTest, XPathSelectsNodesInDocumentOrderAndOnlyNodes)
{
    writeFile(path("schema.xml"), kSchema);
    CXmlStream xml;
    ASSERT_TRUE(xml.parseFile(path("schema.xml")));
    for (const XPathCase& c : kXPathCases) {
        ::testing::internal::CaptureStderr();
        // Starting with three entries shows that getNodes replaces the vector rather than
        // appending; otherwise the size check would fail.
        std::vector<CXmlNode> nodes(3);
        EXPECT_EQ(xml.getNodes(c.xpath, nodes), c.count) << c.xpath;
        EXPECT_EQ(static_cast<int>(nodes.size()), c.count) << c.xpath;
        CXmlNode first = xml.getNode(std::string(c.xpath));
        EXPECT_EQ(static_cast<bool>(first), c.count > 0) << c.xpath;
        EXPECT_EQ(first.getContent(), c.firstContent) << c.xpath;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.xpath;
    }
}

TEST_F(XmlStreamTest, NavigationSkipsIndentationAndAttributesReadBack)
{
    CXmlStream xml;
    ASSERT_TRUE(xml.parseString(kSchema));
    CXmlNode root = xml.getRootNode();
    ASSERT_TRUE(root);
    std::string name;
    root.getName(name);
    EXPECT_EQ(name, "wendra");

    // first.next() reaches the second table directly and first.prev() is empty, both because the
    // indentation text is gone.
    CXmlNode first = root.child();
    CXmlNode second = first.next();
    ASSERT_TRUE(second);
    second.getName(name);
    EXPECT_EQ(name, "table");
    // Set beforehand so that the failed lookup at the next getProp can be seen to leave the
    // previous value ("radius") in place.
    std::string value = "untouched";
    EXPECT_TRUE(second.getProp("name", value));
    EXPECT_EQ(value, "radius");
    EXPECT_FALSE(second.next());
    EXPECT_FALSE(first.prev());

    EXPECT_FALSE(second.getProp("type", value));
    EXPECT_EQ(value, "radius");
    // The city column carries note="", so getProp returns true with an empty value, unlike a
    // missing attribute.
    EXPECT_TRUE(first.child().next().getProp("note", value));
    EXPECT_EQ(value, "");
    // child() is <sql>, two parent() steps reach <wendra>, and child().next() comes back to the
    // second table, whose content flattens the nested <b>.
    EXPECT_EQ(second.child().parent().parent().child().next().getContent(), "insert into t values");

    CXmlNode empty;
    EXPECT_FALSE(empty.getProp("name", value));
    EXPECT_EQ(empty.getContent(), "");
    EXPECT_FALSE(empty.next());
}

struct BadInput {
    const char* name;
    std::string bytes;
};

TEST_F(XmlStreamTest, BadDocumentsFailQuietlyAndLeaveNoDocument)
{
    // The binary input's length is given explicitly so its leading NUL byte is kept; the truncated
    // one is half of kSchema, counting its terminator.
    const BadInput kInputs[] = {
        {"empty", ""},
        {"binary garbage", std::string("\x00\xff\xfe<\x01\x80]]>&#0;", 12)},
        {"truncated", std::string(kSchema, sizeof kSchema / 2)},
        {"two roots", "<a/><b/>"},
        {"undefined entity", "<a>&nope;</a>"},
        {"bad encoding name", "<?xml version=\"1.0\" encoding=\"no-such\"?><a/>"},
        {"invalid bytes for its encoding", "<?xml version=\"1.0\" encoding=\"GBK\"?><a>\xFF\xFF\x80</a>"},
        {"invalid UTF-8", "<a>\xC3(\xFF</a>"},
    };
    CXmlStream xml;
    std::vector<CXmlNode> nodes;
    for (const BadInput& input : kInputs) {
        writeFile(path("bad.xml"), input.bytes);
        ::testing::internal::CaptureStderr();
        // Re-parsing a good document before each bad one shows that a failed parse drops the
        // previous document instead of keeping it.
        ASSERT_TRUE(xml.parseString(kSchema));
        EXPECT_FALSE(xml.parseFile(path("bad.xml"))) << input.name;
        EXPECT_FALSE(xml.getRootNode()) << input.name;
        ASSERT_TRUE(xml.parseString(kSchema));
        EXPECT_FALSE(xml.parseString(input.bytes.data(), input.bytes.size())) << input.name;
        EXPECT_FALSE(xml.getNode("/wendra")) << input.name;
        // With no document the query finds nothing and the vector is emptied.
        EXPECT_EQ(xml.getNodes("//*", nodes), 0) << input.name;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << input.name;
    }
    ::testing::internal::CaptureStderr();
    // A missing file, a directory and a null text must each fail without output.
    EXPECT_FALSE(xml.parseFile(path("missing.xml")));
    EXPECT_FALSE(xml.parseFile(m_dir.c_str()));
    EXPECT_FALSE(xml.parseString(nullptr));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(XmlStreamTest, ExternalEntitiesAreNotLoaded)
{
    writeFile(path("secret.txt"), "secret");
    // The entity names a real file; the check below fails if its text was pulled into the root's
    // content.
    const std::string doc = "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + path("secret.txt") + "\">]><a>[&e;]</a>";
    CXmlStream xml;
    ASSERT_TRUE(xml.parseString(doc.c_str()));
    EXPECT_EQ(xml.getRootNode().getContent().find("secret"), std::string::npos);
}

// Builds <root><a id="1">text</a><b/></root> with every linking operation.
void buildSample(CXmlStream& xml, const char* text)
{
    // ASSERT_* in a void helper returns only from the helper; the calling test keeps running with
    // the failure recorded.
    ASSERT_TRUE(xml.newDoc("1.0"));
    CXmlNode root = xml.setRootNode("root", nullptr);
    ASSERT_TRUE(root);
    CXmlNode b = root.addChild("b", nullptr);
    // newNode makes a detached element, and addPrev links it before b, giving the a-then-b order
    // of the saved output.
    CXmlNode a = xml.newNode("a", text);
    ASSERT_TRUE(a);
    b.addPrev(a);
    EXPECT_TRUE(a.setProp("id", "1"));
    CXmlNode gone = b.addNext("gone", "x");
    ASSERT_TRUE(gone);
    // A removed node must be gone from every later save and query, and its handle must be empty.
    gone.remove();
    EXPECT_FALSE(gone);
}

TEST_F(XmlStreamTest, BuiltDocumentSavesIndentedAndReadsBack)
{
    // The expected save shows the escaping: <, & and > become entities, quotes stay, \r becomes
    // &#13; so a parser does not normalise it away, and the literal "&amp;" is escaped again to
    // "&amp;amp;", so reading back gives kText exactly.
    const char* kText = "x < y & z > w; \"q\" 'a' \r\t&amp;";
    CXmlStream xml;
    buildSample(xml, kText);
    std::string saved = "old";
    ASSERT_TRUE(xml.saveString(saved, "UTF-8"));
    EXPECT_EQ(saved,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<root>\n"
              "  <a id=\"1\">x &lt; y &amp; z &gt; w; \"q\" 'a' &#13;\t&amp;amp;</a>\n"
              "  <b/>\n"
              "</root>\n");
    // The file must hold the same bytes as the string save.
    ASSERT_TRUE(xml.saveFile(path("out.xml").c_str(), "UTF-8"));
    EXPECT_EQ(readFile(path("out.xml")), saved);

    CXmlStream again;
    ASSERT_TRUE(again.parseFile(path("out.xml")));
    EXPECT_EQ(again.getNode("/root/a[@id='1']").getContent(), kText);
    EXPECT_FALSE(again.getNode("//gone"));
}

TEST_F(XmlStreamTest, SaveInAnotherEncodingRoundTrips)
{
    // Content and attribute both carry non-ASCII text, so saving in GBK must transcode each; the
    // file is checked for the GBK bytes and read back as the same UTF-8.
    const std::string kCity = "\xE5\x8C\x97\xE4\xBA\xAC";  // UTF-8 of the name of a city
    CXmlStream xml;
    ASSERT_TRUE(xml.newDoc("1.0"));
    CXmlNode root = xml.setRootNode("city", kCity.c_str());
    EXPECT_TRUE(root.setProp("name", kCity.c_str()));
    ASSERT_TRUE(xml.saveFile(path("gbk.xml").c_str(), "GBK"));
    const std::string bytes = readFile(path("gbk.xml"));
    EXPECT_NE(bytes.find("encoding=\"GBK\""), std::string::npos);
    EXPECT_NE(bytes.find("\xB1\xB1\xBE\xA9"), std::string::npos);  // the same name in GBK

    CXmlStream again;
    ASSERT_TRUE(again.parseFile(path("gbk.xml")));
    std::string name;
    EXPECT_TRUE(again.getRootNode().getProp("name", name));
    EXPECT_EQ(name, kCity);
    EXPECT_EQ(again.getRootNode().getContent(), kCity);
}

TEST_F(XmlStreamTest, SaveFailuresAreReported)
{
    CXmlStream xml;
    std::string out = "untouched";
    // Without a document neither form of save succeeds, and no file is created.
    EXPECT_FALSE(xml.saveString(out, "UTF-8"));  // no document
    EXPECT_FALSE(xml.saveFile(path("none.xml").c_str(), "UTF-8"));
    EXPECT_FALSE(std::filesystem::exists(path("none.xml")));

    buildSample(xml, "t");
    ::testing::internal::CaptureStderr();
    // An unknown encoding fails silently and leaves out as it was.
    EXPECT_FALSE(xml.saveString(out, "no-such-encoding"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(out, "untouched");
    EXPECT_FALSE(xml.saveFile(path("no/such/dir.xml").c_str(), "UTF-8"));
    // Writing to /dev/full fails with no space left, so an incomplete write must be reported.
    EXPECT_FALSE(xml.saveFile("/dev/full", "UTF-8"));
    EXPECT_TRUE(xml.saveString(out, nullptr));
    // rfind at position 0 is a starts-with test: with a null encoding the declaration carries
    // none, as newDoc set none.
    EXPECT_EQ(out.rfind("<?xml version=\"1.0\"?>\n<root>", 0), 0u);
}

TEST_F(XmlStreamTest, EditingNamesContentAndAttributes)
{
    CXmlStream xml;
    ASSERT_TRUE(xml.parseString(kSchema));
    CXmlNode column = xml.getNode("//column[@name='city']");
    ASSERT_TRUE(column);
    column.setName("field");
    column.setContent("a<b>&c");
    EXPECT_TRUE(column.setProp("name", "town & \"x\""));
    // The second delete of the same attribute finds nothing and returns false.
    EXPECT_TRUE(column.delProp("note"));
    EXPECT_FALSE(column.delProp("note"));

    std::string value;
    // Looking the node up by its new name shows that the rename took effect.
    CXmlNode field = xml.getNode("/wendra/table/field");
    EXPECT_EQ(field.getContent(), "a<b>&c");
    EXPECT_TRUE(field.getProp("name", value));
    EXPECT_EQ(value, "town & \"x\"");
    EXPECT_FALSE(field.getProp("note", value));

    // Content replaces every child; a null content removes it.
    CXmlNode table = xml.getNode("/wendra/table[@name='radius']");
    // Setting content replaces the <sql> element and everything under it, so the table then has no
    // element children.
    table.setContent("plain");
    std::vector<CXmlNode> nodes;
    EXPECT_EQ(xml.getNodes("/wendra/table[@name='radius']/*", nodes), 0);
    EXPECT_EQ(table.getContent(), "plain");
    table.setContent(nullptr);
    EXPECT_EQ(table.getContent(), "");
}

TEST_F(XmlStreamTest, RootReplacementAndRefusedLinks)
{
    CXmlStream xml;
    ASSERT_TRUE(xml.parseString(kSchema));
    CXmlNode root = xml.getRootNode();
    CXmlNode table = root.child();

    // Linking a node under itself or under its own subtree would make a cycle.
    CXmlNode self = root;
    // Linking the root under its own child, or under itself, would make a cycle and is refused, so
    // both tables stay in place.
    table.addChild(self);
    root.addChild(self);
    std::vector<CXmlNode> nodes;
    EXPECT_EQ(xml.getNodes("/wendra/table", nodes), 2);
    // The root's parent is the document node, which is not a content node: addNext returns an
    // empty handle, remove leaves the handle non-empty, and it has no parent.
    CXmlNode doc = root.parent();
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc.addNext("sibling", nullptr));
    doc.remove();
    EXPECT_TRUE(doc);
    EXPECT_FALSE(doc.parent());

    // A new root replaces (and frees) the old one; a kept child can be moved.
    CXmlNode second = table.next();
    // The second table becomes the root and <wendra> is freed with the first table, so the root
    // and table handles refer to freed nodes and are not used again.
    xml.setRootNode(second);
    std::string out;
    ASSERT_TRUE(xml.saveString(out, "UTF-8"));
    EXPECT_EQ(out,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<table name=\"radius\">\n"
              "  <sql>insert into <b>t</b> values</sql>\n"
              "</table>\n");
    EXPECT_FALSE(xml.getNode("/wendra"));
}

// Linking a node that stands elsewhere moves it; a moved text node may be
// merged into a text neighbour, and its handle then names that neighbour.
TEST_F(XmlStreamTest, LinkingMovesNodes)
{
    CXmlStream xml;
    ASSERT_TRUE(xml.parseString("<r><a>x<i/></a><b>y</b><c/></r>"));
    CXmlNode text = xml.getNode("/r/a/text()");
    // The moved "x" lands after "y" and is merged into it; the handle then names the merged node,
    // whose parent is <b>.
    xml.getNode("/r/b").addChild(text);
    ASSERT_TRUE(text);
    EXPECT_EQ(text.getContent(), "yx");
    EXPECT_EQ(text.parent().getContent(), "yx");

    CXmlNode a = xml.getNode("/r/a");
    xml.getRootNode().addChild(a);  // already a child: moves to the end
    CXmlNode i = xml.getNode("//i");
    // <i> first goes into <c>, then addPrev moves it out again to stand before <c>, so <c> ends
    // empty and <a> keeps no children.
    xml.getNode("/r/c").addChild(i);
    CXmlNode c = xml.getNode("/r/c");
    c.addPrev(i);
    std::string out;
    ASSERT_TRUE(xml.saveString(out, "UTF-8"));
    EXPECT_EQ(out,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<r>\n"
              "  <b>yx</b>\n"
              "  <i/>\n"
              "  <c/>\n"
              "  <a/>\n"
              "</r>\n");
}

// A node moved out of the element that declares its namespace keeps a
// declaration of its own, so the former ancestor can go.
TEST_F(XmlStreamTest, MovedNodesKeepTheirNamespaces)
{
    const char* kDoc = "<r xmlns:q=\"urn:q\"><p><q:b q:y=\"1\"><q:c/></q:b></p><s/></r>";
    CXmlStream xml;
    ASSERT_TRUE(xml.parseString(kDoc));
    CXmlNode b = xml.getNode("/r/p/*");
    // The namespace is declared only on <r>; the saved output shows that <q:b> got its own
    // declaration before <r> was freed.
    xml.setRootNode(b);  // frees <r>, the declaring element
    std::string out;
    ASSERT_TRUE(xml.saveString(out, "UTF-8"));
    EXPECT_EQ(out,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<q:b xmlns:q=\"urn:q\" q:y=\"1\">\n"
              "  <q:c/>\n"
              "</q:b>\n");

    ASSERT_TRUE(xml.parseString("<r><p xmlns:q=\"urn:q\"><q:b><q:c/></q:b></p><s/></r>"));
    // The stream's queries take no prefix bindings, so the element is matched by its local name.
    CXmlNode c = xml.getNode("//*[local-name()='c']");
    xml.getNode("/r/s").addChild(c);
    xml.getNode("/r/p").remove();
    ASSERT_TRUE(xml.saveString(out, "UTF-8"));
    EXPECT_EQ(out,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<r>\n"
              "  <s>\n"
              "    <q:c xmlns:q=\"urn:q\"/>\n"
              "  </s>\n"
              "</r>\n");
}

// An entity reference leads to the declaration it shares with every other
// reference: it is read, never moved, removed or rewritten.
TEST_F(XmlStreamTest, DeclarationsAreNotEdited)
{
    CXmlStream xml;
    ASSERT_TRUE(xml.parseString("<!DOCTYPE a [<!ENTITY e \"text\">]><a><b>&e;</b><c>&e;</c></a>"));
    // The child of <b> is the entity reference, and its child is the entity declaration shared by
    // both references.
    CXmlNode declaration = xml.getNode("/a/b").child().child();
    ASSERT_TRUE(declaration);
    std::string name;
    declaration.getName(name);
    EXPECT_EQ(name, "e");
    CXmlNode root = xml.getRootNode();
    // Each of these edits on the declaration is refused: the handle stays, and the saved document
    // below is unchanged.
    root.addChild(declaration);
    declaration.addNext("n", nullptr);
    declaration.setContent("changed");
    declaration.remove();
    EXPECT_TRUE(declaration);
    xml.setRootNode(declaration);
    CXmlNode reference = root.child().child();
    // A reference is neither an element nor the document node, so no child can be added to it.
    EXPECT_FALSE(reference.addChild("x", nullptr));
    // What the entity stands for: a reference put there would refer to itself.
    CXmlNode replacement = declaration.child();
    ASSERT_TRUE(replacement);
    replacement.addNext(reference);
    replacement.setContent("changed");
    replacement.remove();
    // Both references still expand to the unchanged entity text, showing that none of the edits
    // reached the declaration.
    EXPECT_EQ(root.getContent(), "texttext");
    std::string out;
    ASSERT_TRUE(xml.saveString(out, "UTF-8"));
    EXPECT_EQ(out,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE a [\n"
              "<!ENTITY e \"text\">\n"
              "]>\n"
              "<a>\n"
              "  <b>&e;</b>\n"
              "  <c>&e;</c>\n"
              "</a>\n");
}

}  // namespace

// The XML reader: what a configuration file may contain, and how faults are reported.
#include "xmldocument.h"

#include <gtest/gtest.h>

#include "fifo_in_place.h"
#include "image_copy.h"

using orbhost::services::XmlDocument;
using orbhost::services::XmlElement;
using orbhost::services::XmlError;
using orbhost::services::XmlStatus;

namespace {

// Uses EXPECT rather than ASSERT, so a parse failure is reported without stopping the test. The
// returned pointer may then be null, which is why every caller checks it with ASSERT_TRUE before
// dereferencing it.
std::unique_ptr<XmlDocument> ParseOk(std::string_view text) {
  XmlError err;
  auto doc = XmlDocument::Parse(text, err);
  EXPECT_TRUE(doc) << err.message;
  EXPECT_EQ(err.status, XmlStatus::kOk);
  return doc;
}

TEST(XmlDocument, ReadsPrettyPrintedEngineConfigurationWithCommentsAndProlog) {
  // The document is accepted with a byte-order prefix, a prolog, a comment before the root, a
  // DOCTYPE with an internal subset, a processing instruction inside an element, single-quoted
  // values, and a comment after the root.
  auto doc = ParseOk(
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<!-- device data -->\n"
      "<!DOCTYPE CameraEngineConfig [ <!ELEMENT x ANY> ]>\n"
      "<CameraEngineConfig>\n"
      "  <!-- the main sensor -->\n"
      "  <SensorConfig ClassID=\"0x0108AED0\">\n"
      "    <DefaultTuningData ClassID='0x0108AECE'/>\n"
      "    <?editor keep?>\n"
      "    <BestShotConfig Name=\"Night\" Index=\"2\" ClassID=\"0x01090001\" />\n"
      "  </SensorConfig>\n"
      "  <ELFS>\n"
      "    <Plugin ClassID=\"0x01089A8C\" Role=\"Flash\" OfflineProc=\"FALSE\"></Plugin>\n"
      "  </ELFS>\n"
      "</CameraEngineConfig>\n"
      "<!-- trailing comment -->\n");
  ASSERT_TRUE(doc);
  const XmlElement& root = doc->Root();
  EXPECT_EQ(root.Name(), "CameraEngineConfig");
  ASSERT_EQ(root.Children().size(), 2u);  // elements only: no text, comment or PI nodes
  const XmlElement& sensor = *root.Children()[0];
  EXPECT_EQ(sensor.Name(), "SensorConfig");
  EXPECT_EQ(sensor.Line(), 6);
  ASSERT_EQ(sensor.Children().size(), 2u);
  // The processing instruction between the children is not counted, so child 0 is
  // DefaultTuningData. Its single-quoted value comes back without the quotes.
  EXPECT_EQ(sensor.Children()[0]->FindAttribute("ClassID")->value, "0x0108AECE");
  const XmlElement& bestShot = *sensor.Children()[1];
  ASSERT_EQ(bestShot.Attributes().size(), 3u);
  EXPECT_EQ(bestShot.Attributes()[0].name, "Name");
  EXPECT_EQ(bestShot.Attributes()[0].value, "Night");
  const XmlElement& elfs = *root.Children()[1];
  ASSERT_EQ(elfs.Children().size(), 1u);
  EXPECT_EQ(elfs.Children()[0]->FindAttribute("Role")->value, "Flash");
  // An explicit end tag with nothing between it and the start tag gives no children, the same as a
  // self-closed element.
  EXPECT_TRUE(elfs.Children()[0]->Children().empty());
}

TEST(XmlDocument, KeepsDuplicateAttributesInDocumentOrder) {
  auto doc = ParseOk("<a Role=\"AWB\" x='1' Role=\"AF\"/>");
  ASSERT_TRUE(doc);
  const auto& attrs = doc->Root().Attributes();
  ASSERT_EQ(attrs.size(), 3u);
  EXPECT_EQ(attrs[0].value, "AWB");
  EXPECT_EQ(attrs[2].value, "AF");
  // FindAttribute returns the first match in document order, so the later "AF" is reachable only
  // through Attributes().
  EXPECT_EQ(doc->Root().FindAttribute("Role")->value, "AWB");
  EXPECT_EQ(doc->Root().FindAttribute("role"), nullptr);  // exact match; callers fold case themselves
}

TEST(XmlDocument, ExpandsEntitiesCdataAndLineEnds) {
  // Each case pairs a document with the exact Text() expected of its root.
  struct Case {
    const char* doc;
    const char* text;
  } cases[] = {
      {"<a>&lt;&gt;&amp;&quot;&apos;</a>", "<>&\"'"},
      {"<a>&#65;&#x42;</a>", "AB"},
      {"<a>&#xE9;&#8364;&#x1F600;</a>", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"<a><![CDATA[<not> &amp; markup]]></a>", "<not> &amp; markup"},
      {"<a>one\r\ntwo\rthree</a>", "one\ntwo\nthree"},
      {"<a>x<b>inner</b>y<!-- c -->z</a>", "xyz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    auto doc = ParseOk(c.doc);
    ASSERT_TRUE(doc);
    // Text() joins only the root's own character data. Child elements' text and comments are
    // dropped ("xyz"), CDATA is kept verbatim, CR LF and lone CR both become LF, and numeric
    // references above 127 come out as UTF-8 bytes.
    EXPECT_EQ(doc->Root().Text(), c.text);
  }
  auto doc = ParseOk("<a v=\"a&amp;b&#x20;c\td\ne\"/>");
  ASSERT_TRUE(doc);
  // In an attribute value, tab and newline become spaces and references are expanded:
  // "a&amp;b&#x20;c\td\ne" reads as "a&b c d e".
  EXPECT_EQ(doc->Root().FindAttribute("v")->value, "a&b c d e");
}

TEST(XmlDocument, MalformedInputGivesAnErrorWithItsLine) {
  struct Case {
    const char* doc;
    int line;
    const char* words;  // part of the message
  } cases[] = {
      {"", 1, "no document element"},
      {"   \n  <!-- only a comment -->\n", 3, "no document element"},
      {"<a>\n<b>\n</a>", 3, "does not match"},
      {"<a>\n  <b>\n", 2, "not closed"},
      {"<a>\n<!-- never closed\n</a>", 2, "comment not closed"},
      {"<a><!-- a -- b --></a>", 1, "\"--\""},
      {"<a>\n&unknown;</a>", 2, "unknown entity"},
      {"<a>&#xZZ;</a>", 1, "bad character reference"},
      {"<a>&#X43;</a>", 1, "bad character reference"},  // only a lower-case x marks hex
      {"<a>&#0;</a>", 1, "names no XML character"},
      {"<a>AT&T</a>", 1, "entity"},
      {"<a b=c/>", 1, "not quoted"},
      {"<a\n b=\"x/>", 2, "not closed"},
      {"<a b=\"<\"/>", 1, "'<'"},
      {"<a b='1'c='2'/>", 1, "missing blank"},
      {"<a b/>", 1, "without '='"},
      {"<a/><b/>", 1, "more than one document element"},
      {"<a/>\ntext", 2, "text after"},
      {"text<a/>", 1, "text outside"},
      {"<1a/>", 1, "bad element name"},
      {"<a>]]></a>", 1, "]]>"},
      {"<a><![CDATA[x</a>", 1, "CDATA section not closed"},
      {"<a><?pi never closed</a>", 1, "processing instruction not closed"},
      {"<a><!ELEMENT x></a>", 1, "markup declaration"},
      {"<a>\n\n</a  x>", 3, "not closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    XmlError err;
    EXPECT_FALSE(XmlDocument::Parse(c.doc, err));
    EXPECT_EQ(err.status, XmlStatus::kMalformed);
    EXPECT_EQ(err.line, c.line) << err.message;
    EXPECT_NE(err.message.find(c.words), std::string::npos) << err.message;
    // Every message starts with "line N:" for the same N that is stored in err.line.
    EXPECT_EQ(err.message.rfind("line " + std::to_string(c.line) + ":", 0), 0u) << err.message;
  }
}

TEST(XmlDocument, RefusesNulBytesAndRunawayNesting) {
  XmlError err;
  // Eight bytes where every other one is NUL. The NUL bytes make the input malformed, so it is not
  // read as text.
  std::string utf16("<\0a\0/\0>\0", 8);
  EXPECT_FALSE(XmlDocument::Parse(utf16, err));
  EXPECT_EQ(err.status, XmlStatus::kMalformed);

  std::string deep;
  // Exactly kMaxDepth open elements are accepted; one more level is refused. This pins the limit
  // at its boundary.
  for (int i = 0; i < XmlDocument::kMaxDepth; ++i) deep += "<e>";
  for (int i = 0; i < XmlDocument::kMaxDepth; ++i) deep += "</e>";
  EXPECT_TRUE(XmlDocument::Parse(deep, err)) << err.message;
  std::string tooDeep = "<e>" + deep + "</e>";
  EXPECT_FALSE(XmlDocument::Parse(tooDeep, err));
  EXPECT_NE(err.message.find("nested deeper"), std::string::npos);

  // One byte over the limit is refused as kTooLarge, not kMalformed, even though the content is
  // only blanks.
  std::string big(XmlDocument::kMaxInputBytes + 1, ' ');
  EXPECT_FALSE(XmlDocument::Parse(big, err));
  EXPECT_EQ(err.status, XmlStatus::kTooLarge);
}

TEST(XmlDocument, LoadsFilesAndReportsMissingOrUnreadableOnes) {
  camera::test::WriteImageFile("fs/xmltest/good.xml", "<r><c/></r>");
  camera::test::WriteImageFile("fs/xmltest/bad.xml", "<r>\n<c>\n</r>");
  XmlError err;
  auto doc = XmlDocument::LoadFile(camera::test::ImagePath("fs/xmltest/good.xml"), err);
  ASSERT_TRUE(doc) << err.message;
  EXPECT_EQ(doc->Root().Children().size(), 1u);

  EXPECT_FALSE(XmlDocument::LoadFile(camera::test::ImagePath("fs/xmltest/missing.xml"), err));
  EXPECT_EQ(err.status, XmlStatus::kFileNotFound);
  EXPECT_NE(err.message.find("missing.xml"), std::string::npos);

  // A path that exists but is a directory gives kReadError, not kFileNotFound.
  EXPECT_FALSE(XmlDocument::LoadFile(camera::test::ImagePath("fs/xmltest"), err));  // a directory
  EXPECT_EQ(err.status, XmlStatus::kReadError);

  {
    // A FIFO is refused at once instead of waited on for a writer.
    camera::test::FifoInPlace fifo("fs/xmltest/fifo.xml");
    ASSERT_TRUE(fifo.Made());
    EXPECT_FALSE(XmlDocument::LoadFile(fifo.Path(), err));
    EXPECT_EQ(err.status, XmlStatus::kReadError);
    EXPECT_NE(err.message.find("fifo.xml is not a regular file but a FIFO"), std::string::npos) << err.message;
    EXPECT_FALSE(fifo.Rescued());
  }

  EXPECT_FALSE(XmlDocument::LoadFile(camera::test::ImagePath("fs/xmltest/bad.xml"), err));
  EXPECT_EQ(err.status, XmlStatus::kMalformed);
  EXPECT_EQ(err.line, 3);
  EXPECT_NE(err.message.find("bad.xml: line 3:"), std::string::npos) << err.message;
}

}  // namespace

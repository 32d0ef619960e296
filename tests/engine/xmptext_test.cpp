// A photo's XMP packet is judged as XML text: a packet as exiftool writes it, and markup of every kind a
// packet may hold, read as well-formed; zeros, another file's bytes or a cut inside one do not.
#include <gtest/gtest.h>

#include <string>

#include "engine/contentwindow.h"

namespace xmptext_test {

using Bytes = std::string;

// A packet as exiftool writes it: its begin mark holds a byte-order mark; padding before its end mark.
const Bytes kPacket =
    "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
    "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='Image::ExifTool 12.57'>\n"
    "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
    " <rdf:Description rdf:about=''\n  xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
    "  <dc:description>\n   <rdf:Alt>\n    <rdf:li xml:lang='x-default'>Caf\xC3\xA9 &amp; \xE2\x82\xAC 5</rdf:li>\n"
    "   </rdf:Alt>\n  </dc:description>\n </rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n" +
    Bytes(2000, ' ') + "\n<?xpacket end='w'?>";

bool WellFormed(const Bytes& text) {
  return contentkind::XmlWellFormed(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(XmpText, APacketIsJudgedAsXmlText) {
  const size_t padding = kPacket.find("   ", kPacket.find("</x:xmpmeta>"));
  const size_t description = kPacket.find("Caf");
  struct TCase {
    const char* What;
    Bytes Text;
    bool WellFormed;
  };
  const TCase cases[] = {
      {"exiftool's packet", kPacket, true},
      {"comments, a declaration, character data, references, an empty element",
       "<?xml version=\"1.0\"?><!-- a note --><!DOCTYPE x><x:a b=\"c &amp; d\"><e f='&#x41;&#65;'/>"
       "<![CDATA[<raw> & ]]>text &lt; more</x:a>\n",
       true},
      {"zeros in its padding", Bytes(kPacket).replace(padding, 512, 512, '\0'), false},
      {"another file's bytes in its text", Bytes(kPacket).replace(description, 6, "\xFF\xD8\xFF\xE0\x10\x4A"), false},
      {"cut inside its elements", kPacket.substr(0, kPacket.find("</rdf:Alt>")), false},
      {"an end tag of another element", "<a><b></c></a>", false},
      {"two roots", "<a/><b/>", false},
      {"text outside its root", "<a/>text", false},
      {"an attribute without quotes", "<a b=c/>", false},
      {"a reference without its end", "<a>x &amp y</a>", false},
      {"a tag that is not closed", "<a><b></a>", false},
      {"an overlong UTF-8 form", "<a>\xC0\xAF</a>", false},
      {"a surrogate in UTF-8", "<a>\xED\xA0\x80</a>", false},
      {"no element", "<?xpacket end='w'?>", false},
  };
  for (const TCase& c : cases) EXPECT_EQ(WellFormed(c.Text), c.WellFormed) << c.What;
}

}  // namespace xmptext_test

// The XML reader of the partner replies beside `xmllint --noout` on the same bytes, and its growth with
// many distinct names. Prints rows of the benchmark table.
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/bench_table.h"
#include "integrations/emis_partner/reply_check.h"
#include "xml/document.h"

namespace {

using namespace zorvi;
using bench::figure;

// A reply of about `bytes` bytes as EMIS sends one: a header, then a method whose Content lists patients
// with attributes, typed values, character references and empty elements.
std::string partner_reply(std::size_t bytes) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<EWDS><ResponseHeader><Id>7</Id><Version>2.1</Version>"
        "</ResponseHeader><ResponseBody><ResponseMethod><Outcome>1</Outcome><ResponseResult><Success>true"
        "</Success></ResponseResult><Content>\n";
    for (int i = 0; xml.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        xml += "  <Patient DBID=\"" + n + "\" RefID=\"" + std::to_string(900000 + i) +
               "\" Status=\"Active\">\n"
               "    <NhsNumber>94347659" +
               std::to_string(10 + i % 90) +
               "</NhsNumber>\n"
               "    <Name><Title>Mrs</Title><FirstNames>Ann Marie</FirstNames><FamilyName>O&apos;Neill-Lee"
               "</FamilyName></Name>\n"
               "    <DateOfBirth>05/03/1990</DateOfBirth><Sex>F</Sex><Deceased>false</Deceased>\n"
               "    <Address Type=\"Home\"><Line>12 Mill &amp; Weir Lane</Line><Town>Leeds</Town>"
               "<PostCode>LS1 4AB</PostCode></Address>\n"
               "    <Phone Kind=\"Mobile\">07700900123</Phone><Email/>\n"
               "    <Registered Date=\"2011-04-01\" Practice=\"B86001\">1</Registered>\n"
               "    <Note><![CDATA[Prefers <morning> appointments]]></Note><Weight>61.5</Weight>\n"
               "  </Patient>\n";
    }
    xml += "</Content></ResponseMethod></ResponseBody></EWDS>\n";
    return xml;
}

// One parent with `count` children of distinct names, or one element with `count` distinct attributes.
std::string distinct_siblings(int count) {
    std::string xml = "<Content>";
    for (int i = 0; i < count; ++i) {
        xml += "<Field" + std::to_string(i) + ">" + std::to_string(i) + "</Field" + std::to_string(i) + ">";
    }
    return xml + "</Content>";
}
std::string distinct_attributes(int count) {
    std::string xml = "<Content";
    for (int i = 0; i < count; ++i) {
        xml += " field" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    }
    return xml + "/>";
}

// How the reply check first reads a reply: values typed and trimmed.
xml::XmlReaderOptions typed_reading() {
    xml::XmlReaderOptions options;
    options.parse_attribute_value = true;
    options.parse_tag_value = true;
    options.trim_values = true;
    return options;
}

double read_time(const std::string& text, int runs) {
    const xml::XmlReaderOptions options = typed_reading();
    return bench::best_of(runs, [&] {
        if (!xml::parse_xml(text, options)) {
            std::fprintf(stderr, "bench: the reader refused its own input\n");
            std::exit(1);
        }
    });
}

// The time per name at 100,000 names against that at 10,000: 1 when reading stays linear.
void growth_row(const char* name, std::string (*make)(int)) {
    const double small = read_time(make(10'000), 5) / 10'000;
    const double large = read_time(make(100'000), 3) / 100'000;
    bench::row(name, figure("%.2f us a name", large * 1e6), figure("%.2f us a name at 10,000", small * 1e6),
               figure("%.2fx", large / small), "linear (about 1x)");
}

}  // namespace

int main() {
    const std::string reply = partner_reply(10 << 20);
    const std::string path = std::filesystem::temp_directory_path() / "zorvi-bench-reply.xml";
    std::ofstream(path, std::ios::binary) << reply;
    const double xmllint = bench::tool_time(5, "xmllint --noout " + path);
    const double ours = read_time(reply, 5);
    bench::row("xml reading a 10 MB reply", figure("%.3f s", ours), figure("%.3f s xmllint --noout", xmllint),
               figure("%.2fx", ours / xmllint), "at most 1.5x");

    // The whole check the page's call waits for: the typed reading, the reading as written and the
    // rebuilt Content.
    const JsValue reply_value(reply);
    const emis_partner::EmisLog log{[](std::string_view part) { return std::string(part); },
                                    [](std::string_view) {}};
    const double check = bench::best_of(3, [&] {
        if (!emis_partner::check_emis_reply(reply_value, log).success) {
            std::fprintf(stderr, "bench: the reply check failed its own reply\n");
            std::exit(1);
        }
    });
    bench::row("xml check of that reply", figure("%.3f s", check), figure("%.3f s xmllint --noout", xmllint),
               figure("%.2fx", check / xmllint), "none (two readings and a rebuild)");
    std::filesystem::remove(path);

    growth_row("xml 100,000 distinct sibling names", distinct_siblings);
    growth_row("xml 100,000 distinct attribute names", distinct_attributes);
    return 0;
}

/*
 * Checks the declaration reader through its public functions, mainly with tables of short
 * declarations and the result or exact message expected. The reported end offset shows that the
 * scan stayed in step: a reader that returned a wrong offset would shift it or lose the end. One
 * test goes through parse_xml to see the entities at work.
 */
#include "xml/doctype.h"

#include <string>

#include <gtest/gtest.h>

#include "xml/document.h"

namespace zorvi::xml {
namespace {

// The declaration read at the start of the text: its entities as name=value pairs and the offset of its
// end, or the failure.
std::string declare(std::string_view text) {
    // The text must begin with the declaration, so the offsets in the tables count from its first
    // character.
    const auto doctype = read_doctype(text, 0);
    if (!doctype) {
        return "error: " + doctype.error();
    }
    std::string out;
    for (const DoctypeEntity& entity : doctype->entities) {
        out += entity.name + "=" + entity.value + ";";
    }
    return out + "end=" + std::to_string(doctype->end);
}

// A value with "&" leaves no entity behind but does not fail, and a second declaration of `e`
// replaces the first. The two notation cases at the end have a keyword of six characters in seven
// bytes, hence end=39 where plain letters would give 38.
TEST(Doctype, ReadsEntitiesAndPassesOverOtherDeclarations) {
    const struct {
        const char* text;
        const char* result;
    } cases[] = {
        {"<!DOCTYPE a>", "end=11"},
        {"<!DOCTYPE a [<!ENTITY e 'v'>]>", "e=v;end=29"},
        {"<!DOCTYPE a [<!ENTITY e 'v'><!ENTITY e \"w\">]>", "e=w;end=44"},
        {"<!DOCTYPE a [<!ENTITY e 'a&b'>]>", "end=31"},
        {"<!DOCTYPE a [<!ELEMENT br EMPTY><!ELEMENT d ANY><!ELEMENT t (#PCDATA)>]>", "end=71"},
        {"<!DOCTYPE a [<!NOTATION n PUBLIC 'p'><!NOTATION n PUBLIC 'p' 's'>]>", "end=66"},
        {"<!DOCTYPE a [<!ATTLIST a b CDATA 'x'>]>", "end=38"},
        {"<!DOCTYPE a [<!-- <x> > -- -->]>", "end=31"},
        {"<!DOCTYPE a [<!ENTITY\te\t'v'>]>", "e=v;end=29"},
        // The keywords are six characters, also when one of them upper-cases into a letter of the word.
        {"<!DOCTYPE a [<!NOTATION n \u017FYSTEM 'x'>]>", "end=39"},
        {"<!DOCTYPE a [<!NOTATION n PUBL\u0131C 'p'>]>", "end=39"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(declare(c.text), c.result) << c.text;
    }
}

// Several cases differ only in where the scan stops. "OTHER " keeps its space because six
// characters are taken as the keyword, "EMPT" is reported by its first letter alone, and an entity
// declared before "[" fails as an invalid DOCTYPE, not as an entity.
TEST(Doctype, RefusesWhatItCannotRead) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"<!DOCTYP a>", "Invalid Tag instead of DOCTYPE"},
        {"<!DOCTYPE", "Unclosed DOCTYPE"},
        {"<!DOCTYPE a [", "Unclosed DOCTYPE"},
        {"<!DOCTYPE a <!ENTITY e 'v'>>", "Invalid DOCTYPE"},
        {"<!DOCTYPE a [<!ENTITY e SYSTEM 'x'>]>", "External entities are not supported"},
        {"<!DOCTYPE a [<!ENTITY e system 'x'>]>", "External entities are not supported"},
        {"<!DOCTYPE a [<!ENTITY e \xC5\xBFystem 'x'>]>", "External entities are not supported"},
        {"<!DOCTYPE a [<!ENTITY e %x;>]>", "Parameter entities are not supported"},
        {"<!DOCTYPE a [<!ENTITY % e 'x'>]>", "Invalid entity name %"},
        {"<!DOCTYPE a [<!ENTITY e v>]>", "Expected quoted string, found \"v\""},
        {"<!DOCTYPE a [<!ENTITY e 'v>]>", "Unterminated entity value"},
        {"<!DOCTYPE a [<!ENTITY e", "Expected quoted string, found \"undefined\""},
        {"<!DOCTYPE a [<!ELEMENT t #PCDATA>]>", "Invalid Element Expression, found \"#\""},
        {"<!DOCTYPE a [<!ELEMENT t EMPT>]>", "Invalid Element Expression, found \"E\""},
        {"<!DOCTYPE a [<!ELEMENT 1t EMPTY>]>", "Invalid element name: \"1t\""},
        {"<!DOCTYPE a [<!ELEMENT t (a>]>", "Unterminated content model"},
        {"<!DOCTYPE a [<!NOTATION n SYSTEM ''>]>", "Missing mandatory system identifier for SYSTEM notation"},
        {"<!DOCTYPE a [<!NOTATION n OTHER 'x'>]>", "Expected SYSTEM or PUBLIC, found \"OTHER \""},
        {"<!DOCTYPE a [<!NOTATION n PUBLIC 'p' 's>]>", "Unterminated systemIdentifier value"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(declare(c.text), std::string("error: ") + c.error) << c.text;
    }
}

TEST(Doctype, LimitsTheSizeAndCountOfEntities) {
    // The value is plain ASCII, so its length in bytes equals its length in UTF-16 units.
    const auto with_value = [](std::size_t units) {
        return "<!DOCTYPE a [<!ENTITY e '" + std::string(units, 'v') + "'>]>";
    };
    EXPECT_TRUE(read_doctype(with_value(10000), 0));
    EXPECT_EQ(read_doctype(with_value(10001), 0).error(),
              "Entity \"e\" size (10001) exceeds maximum allowed size (10000)");

    // The numbered names differ from one another, so each declaration adds an entity instead of
    // replacing one.
    const auto with_entities = [](int count) {
        std::string text = "<!DOCTYPE a [";
        for (int i = 0; i < count; ++i) {
            text += "<!ENTITY e" + std::to_string(i) + " 'v'>";
        }
        return text + "]>";
    };
    EXPECT_EQ(read_doctype(with_entities(1000), 0)->entities.size(), 1000u);
    EXPECT_EQ(read_doctype(with_entities(1001), 0).error(),
              "Entity count (1001) exceeds maximum allowed (1000)");
}

// The declared `lt` takes precedence over the predefined one and gives "LT", while `amp`, not
// declared here, keeps its usual meaning. Both the attribute and the text are expanded.
TEST(Doctype, DeclaredEntitiesApplyToLaterText) {
    XmlReaderOptions options;
    const auto parsed =
        parse_xml("<!DOCTYPE a [<!ENTITY e 'v'><!ENTITY lt 'LT'>]><a x='&e;'>&e;&lt;&amp;</a>", options);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->to_json(), R"({"a":{"@_x":"v","#text":"vLT&"}})");
}

TEST(Doctype, NamesFollowTheXmlNameRule) {
    // The byte escapes spell "été" and an "a" followed by the middle dot, which is allowed after
    // the first character.
    for (const char* name : {"a", "_a-1.b", ":x", "\xC3\xA9t\xC3\xA9", "a\xC2\xB7"}) {
        EXPECT_TRUE(is_xml_name(name)) << name;
    }
    // The last one is a single emoji, U+1F600, beyond the highest range of name characters.
    for (const char* name : {"", "1a", "-a", "a b", "\xF0\x9F\x98\x80"}) {
        EXPECT_FALSE(is_xml_name(name)) << name;
    }
}

}  // namespace
}  // namespace zorvi::xml

/*
 * Turns an EMIS reply into an ApiResult. The reply is first parsed with typed values to find the
 * ResponseMethod and judge the outcome; only a successful call is parsed a second time, untyped,
 * to take its Content as written. A reply without a usable method is sorted into a kind, logged by
 * its shape and answered with a message for the user. Parse and build errors all end in the same
 * unreadable result with outcome "-1".
 */
#include "integrations/emis_partner/reply_check.h"

#include <string>
#include <vector>

#include "base/text_case.h"
#include "integrations/emis_partner/reply_shape.h"
#include "js/text.h"
#include "xml/builder.h"
#include "xml/document.h"

namespace zorvi::emis_partner {
namespace {

constexpr std::string_view failure_outcome = "-1";
constexpr std::string_view unreadable_prefix = "Invalid XML returned from site or parsing error: ";

// Used to judge the outcome only. Typed values may change how a text looks, so Content must not be
// taken from this reading.
[[nodiscard]] xml::XmlReaderOptions typed_reading() {
    xml::XmlReaderOptions options;
    options.parse_attribute_value = true;
    options.parse_tag_value = true;
    options.trim_values = true;
    return options;
}

// Content is handed on as EMIS wrote it: untyped, so that 07700900123 keeps its 0 and 1E5 stays 1E5, and
// with character references decoded, so that rebuilding the XML escapes each character once.
[[nodiscard]] xml::XmlReaderOptions content_reading() {
    xml::XmlReaderOptions options;
    options.trim_values = true;
    options.decode_character_references = true;
    return options;
}

// Returns a reference reached through root, so root has to stay alive as long as the method is in
// use.
[[nodiscard]] const JsValue& method_of(const JsValue& root) {
    return root.get("EWDS").get("ResponseBody").get("ResponseMethod");
}

[[nodiscard]] ApiResult unreadable(const std::string& reason, const EmisLog& log) {
    log.parts({"Error parsing or validating XML response:", reason});
    return api_failure(std::string(failure_outcome), std::string(unreadable_prefix) + reason);
}

// The XML of Content's children and text, its own attributes left out; a repeated Content gives the
// children of each in turn.
[[nodiscard]] Result<std::string> content_xml(const JsValue& content) {
    static const xml::BuilderOptions options{
        .ignore_attributes = false, .self_close_empty = true, .escape = true};
    return xml::build_xml(content, options);
}

// Absent Content gives no data, which the page sees as null, while present but empty Content gives
// an empty string. Plain text is returned as it stands, so 07700900123 keeps its leading 0;
// anything with children is rebuilt as XML.
[[nodiscard]] Result<std::optional<std::string>> content_data(const JsValue& content) {
    if (content.is_nullish()) {
        return std::optional<std::string>();
    }
    if (content.arr() == nullptr && content.obj() == nullptr) {
        return std::optional<std::string>(content.to_js_string());
    }
    const auto entries = content.entries();
    // An element whose only entry is a blank #text counts as empty, so it never reaches the XML
    // builder.
    if (entries.empty() ||
        (entries.size() == 1 && entries.front().first == "#text" && !entries.front().second.is_truthy())) {
        return std::optional<std::string>(std::string());
    }
    auto built = content_xml(content);
    if (!built) {
        return fail(built.error());
    }
    return std::optional<std::string>(std::move(*built));
}

[[nodiscard]] std::string detail_text(const JsValue& detail) {
    // Plain JavaScript text conversion would turn an object into "[object Object]"; JSON keeps the
    // detail readable.
    if (detail.arr() != nullptr || detail.obj() != nullptr) {
        return detail.to_json();
    }
    return detail.to_js_string();
}

[[nodiscard]] ApiResult method_result(const JsValue& reply, const JsValue& method, const EmisLog& log) {
    // A missing Outcome counts as 0, so it can never pass the comparison with "1" below.
    const std::string outcome = method.get("Outcome").or_if_nullish(JsValue(0.0)).to_js_string();
    const JsValue& result = method.get("ResponseResult");
    // The typed reading may deliver Success as a boolean or as a text such as "True". Converting
    // to text and then to lower case makes both compare equal to "true", and a missing Success
    // reads as "false".
    const bool succeeded =
        text_case::to_lower(result.get("Success").or_if_nullish(JsValue("false")).to_js_string()) == "true";
    if (!succeeded) {
        // A missing or otherwise falsy detail becomes an empty text here, which the next statement
        // replaces with the general message.
        const std::string detail =
            detail_text(result.get("ExtendedDetail").or_if_falsy(JsValue(std::string())));
        return ApiResult::make(false, outcome, std::nullopt,
                               detail.empty() ? std::string(no_error_detail_message) : detail);
    }
    // Parsed again from the reply itself, because the typed tree no longer holds the original
    // spelling of numbers.
    const auto as_written = xml::parse_xml_of_value(reply, content_reading());
    if (!as_written) {
        return unreadable(as_written.error(), log);
    }
    auto data = content_data(method_of(*as_written).get("Content"));
    if (!data) {
        return unreadable(data.error(), log);
    }
    // Success alone is not enough: with Success true and Outcome 2 the result is not a success,
    // though the data is still handed on.
    return ApiResult::make(outcome == "1", outcome, std::move(*data), std::nullopt);
}

// The order of the checks decides the kind. A blank text is tested before the root is looked at,
// and a blank EWDS before the test for an object, so that "header-only" means an EWDS with
// something in it.
[[nodiscard]] std::string_view reply_kind(const JsValue& reply, const JsValue& root) {
    const std::string* text = reply.str();
    if (text == nullptr || js::trim(*text).empty()) {
        return "empty";
    }
    const JsObject* object = root.obj();
    if (object == nullptr) {
        return "unrecognised";
    }
    const JsValue* ewds = js_find_property(*object, "EWDS");
    if (ewds != nullptr && is_blank_value(*ewds)) {
        return "empty";
    }
    if (ewds != nullptr && ewds->obj() != nullptr) {
        return "header-only";
    }
    return "unrecognised";
}

[[nodiscard]] std::string shape_or_absent(const JsObject& object, std::string_view key) {
    const JsValue* value = js_find_property(object, key);
    return value == nullptr ? "absent" : describe_value_shape(*value);
}

// The log line is built from the kind, the length and descriptions of shape, so that a reply can
// be diagnosed without quoting its values.
[[nodiscard]] ApiResult methodless_result(const JsValue& reply, const JsValue& root, const EmisLog& log) {
    const std::string_view kind = reply_kind(reply, root);
    // Counted in UTF-16 units, as JavaScript counts a string's length; a reply that is not a text
    // counts as 0.
    const std::size_t length = reply.str() != nullptr ? js::utf16_len(*reply.str()) : 0;
    std::vector<std::string> parts = {"kind=" + std::string(kind), "length=" + std::to_string(length),
                                      "root=" + describe_value_shape(root)};
    const JsValue& ewds = root.get("EWDS");
    if (root.obj() != nullptr && ewds.obj() != nullptr) {
        parts.push_back("header=" + shape_or_absent(*ewds.obj(), "ResponseHeader"));
        parts.push_back("body=" + shape_or_absent(*ewds.obj(), "ResponseBody"));
    }
    const bool error_text = kind == "header-only" && has_error_text(ewds, 1);
    parts.push_back(std::string("errorText=") + (error_text ? "present" : "absent"));
    // The parts are joined here and passed on as one, so redaction sees the complete line.
    std::string line = "EMIS reply has no ResponseMethod:";
    for (const std::string& part : parts) {
        line += ' ';
        line += part;
    }
    log.parts({line});
    // An empty or header-only reply is reported as EMIS Web not responding; only an unrecognised
    // one is called unreadable.
    const std::string_view message =
        kind == "unrecognised" ? unreadable_reply_message : not_responding_message;
    return api_failure(std::string(failure_outcome), std::string(message));
}

}  // namespace

ApiResult check_emis_reply(const JsValue& reply, const EmisLog& log) {
    const auto root = xml::parse_xml_of_value(reply, typed_reading());
    if (!root) {
        return unreadable(root.error(), log);
    }
    const JsValue& method = method_of(*root);
    // Tests for truthy, not just present, so an empty ResponseMethod is handled like a missing
    // one.
    if (method.is_truthy()) {
        return method_result(reply, method, log);
    }
    return methodless_result(reply, *root, log);
}

}  // namespace zorvi::emis_partner

// Checks the parser against the web-platform-tests' URL cases, kept in tests/data/url/ under their licence.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/form_urlencoded.h"
#include "base/url.h"

namespace zorvi {
namespace {

// The data directory comes from the environment. With the variable unset the path is the relative
// "url/urltestdata.json", looked up from the working directory.
std::filesystem::path test_data_path() {
    const char* root = std::getenv("ZORVI_TEST_DATA");
    return std::filesystem::path(root != nullptr ? root : "") / "url" / "urltestdata.json";
}

// A host needs internationalised domain mapping only where non-ASCII text, a percent escape or a
// punycode label stands in the input; a refusal anywhere else is a fault like any other.
bool may_need_idna(std::string_view text) {
    // Non-ASCII bytes leave the loop early, so the lower-cased copy is plain ASCII by the time it
    // is searched. The search finds "xn--" anywhere in the text, not just at the start of a label.
    std::string lower;
    for (char c : text) {
        // A percent escape counts because the host parser decodes before it looks for non-ASCII
        // bytes: "%C3%A9" is ASCII here but not there.
        if (static_cast<unsigned char>(c) >= 0x80 || c == '%') {
            return true;
        }
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return lower.find("xn--") != std::string::npos;
}

// An absent query and an empty one both give the empty string, so they compare alike here.
std::string search_params(const Url& url) {
    const auto pairs = form_urlencoded::parse(url.query().value_or(""));
    return form_urlencoded::serialize(pairs);
}

// The differences between what the parser gave and what the case expects; empty when they agree.
std::string differences(const Url& url, const nlohmann::json& expected) {
    // The names are also the keys looked up in the test case, so they must match the data's
    // spelling exactly.
    const std::pair<const char*, std::string> components[] = {
        {"href", url.href()},
        {"protocol", url.protocol()},
        {"username", url.username()},
        {"password", url.password()},
        {"host", url.host()},
        {"hostname", url.hostname()},
        {"port", url.port()},
        {"pathname", url.pathname()},
        {"search", url.search()},
        {"hash", url.hash()},
        {"origin", url.origin().serialize()},
        {"searchParams", search_params(url)},
    };
    std::string out;
    for (const auto& [name, actual] : components) {
        // A key the case leaves out is not compared. The presence check must come first, since
        // indexing a const JSON object with a missing key is undefined.
        if (expected.contains(name) && expected[name].get<std::string>() != actual) {
            out += fmt::format("  {}: got \"{}\", want \"{}\"\n", name, actual,
                               expected[name].get<std::string>());
        }
    }
    return out;
}

TEST(UrlConformance, EveryCaseOfTheWebPlatformTests) {
    const std::filesystem::path path = test_data_path();
    std::ifstream file(path);
    // Stops the test here, as parsing an unopened stream would throw instead of naming the path.
    ASSERT_TRUE(file) << "no URL test data at " << path;
    const nlohmann::json cases = nlohmann::json::parse(file);

    int total = 0;
    int passed = 0;
    int idna_refusals = 0;
    for (const nlohmann::json& test : cases) {
        if (!test.is_object()) {
            continue;  // comments
        }
        ++total;
        const std::string input = test["input"].get<std::string>();
        const bool has_base = !test["base"].is_null();
        const std::string base_text = has_base ? test["base"].get<std::string>() : std::string();
        // The key's presence alone marks an expected failure; its value is not read.
        const bool want_failure = test.contains("failure");

        // Result needs a value to start with; each branch below replaces it.
        Result<Url, UrlError> url = fail(UrlError::missing_scheme);
        if (!has_base) {
            url = Url::parse(input);
        } else if (const auto base = Url::parse(base_text)) {
            url = Url::parse(input, *base);
        } else {
            // A base that does not parse fails the whole case, which then counts as passed if
            // failure was wanted.
            url = fail(base.error());
        }

        const std::string label = fmt::format("input \"{}\" base \"{}\"", input, base_text);
        if (want_failure) {
            if (url) {
                ADD_FAILURE() << label << ": parsed as \"" << url->href() << "\", want failure";
                continue;
            }
            ++passed;
        } else if (!url) {
            // Input and base are searched together, because the refused host may have come from
            // either.
            if (url.error() == UrlError::host_needs_idna && may_need_idna(input + base_text)) {
                ++idna_refusals;
                std::cout << "IDNA: " << label << "\n";
                continue;
            }
            ADD_FAILURE() << label << ": " << describe(url.error()) << ", want \""
                          << test["href"].get<std::string>() << "\"";
        } else if (const std::string wrong = differences(*url, test); !wrong.empty()) {
            ADD_FAILURE() << label << ":\n" << wrong;
        } else {
            ++passed;
        }
    }
    const std::string figure = fmt::format("{} passed of {} cases; {} refused as needing IDNA mapping",
                                           passed, total, idna_refusals);
    std::cout << "URL conformance: " << figure << '\n';
    RecordProperty("conformance", figure);
    // Each case adds one to the total and at most one to the other two counts, so any reported
    // failure also leaves this sum short.
    EXPECT_EQ(passed + idna_refusals, total);
    // An empty data file would satisfy the equality above with zeros.
    EXPECT_GT(total, 0);
}

}  // namespace
}  // namespace zorvi

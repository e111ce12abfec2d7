#include "integrations/scanner/scan_command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace zorvi::integrations::scanner {
namespace {

// A native absolute folder that ends in its separator, as the module is given the temp folder.
const std::filesystem::path temp_path = std::filesystem::temp_directory_path() / "zorvi-command-test" / "";
const std::string temp = temp_path.string();

Json error_of(const Json& device_id, const Json& options) {
    return validate_scan(&device_id, &options, temp).error_reply;
}

TEST(ScanValidation, RefusesDeviceIdsInOrder) {
    struct Case {
        Json device_id;
        const char* message;
        const char* error;
    };
    const Case cases[] = {
        {nullptr, "Scan operation failed", "Cannot read properties of null (reading 'indexOf')"},
        {5, "Scan operation failed", "deviceId.indexOf is not a function"},
        {Json::array(), "Invalid device ID format", "Device ID must be in format \"driver:deviceName\""},
        {"wia", "Invalid device ID format", "Device ID must be in format \"driver:deviceName\""},
        {"wia:", "Scan operation failed", "Device name cannot be empty"},
        {":x", "Scan operation failed", "Invalid driver: \"\". Allowed: wia, twain, escl, sane, apple"},
        {" wia:x", "Scan operation failed",
         "Invalid driver: \" wia\". Allowed: wia, twain, escl, sane, apple"},
        {"wia:a\x01", "Scan operation failed", "Device name cannot contain control characters"},
    };
    for (const Case& c : cases) {
        const Json reply = error_of(c.device_id, Json::object());
        EXPECT_EQ(reply,
                  (Json{{"success", false}, {"message", c.message}, {"data", nullptr}, {"error", c.error}}))
            << c.device_id;
    }
    EXPECT_EQ(validate_scan(nullptr, nullptr, temp).error_reply["error"],
              "Cannot read properties of undefined (reading 'indexOf')");
}

TEST(ScanValidation, RefusesOptionsWithTheirMessages) {
    struct Case {
        Json options;
        const char* error;
    };
    const Case cases[] = {
        {nullptr, "Cannot read properties of null (reading 'outputFormat')"},
        {{{"dpi", 2400.4}}, "Invalid dpi: 2400.4. Must be between 50 and 2400"},
        {{{"dpi", "lots"}}, "Invalid dpi: lots. Must be between 50 and 2400"},
        {{{"colorMode", "BW"}}, "Invalid bitDepth: \"BW\". Allowed: color, gray, bw"},
        {{{"paperSource", "tray"}}, "Invalid source: \"tray\". Allowed: glass, feeder, duplex"},
        {{{"pageSize", ""}}, "Invalid pageSize: \"\". Allowed: a4, letter, legal"},
        {{{"pageSize", false}}, "Invalid pageSize: \"false\". Allowed: a4, letter, legal"},
        {{{"pageCount", 101}}, "Invalid number: 101. Must be between 1 and 100"},
        {{{"jpegQuality", 0.4}, {"outputFormat", "jpeg"}},
         "Invalid jpegQuality: 0.4. Must be between 1 and 100"},
        {{{"rotate", "90"}}, "Invalid rotation: 90. Must be 0, 90, 180, or 270"},
        {{{"rotate", -90}}, "Invalid rotation: -90. Must be 0, 90, 180, or 270"},
    };
    const Json device = "wia:Desk";
    for (const Case& c : cases) {
        const ScanValidation v = validate_scan(&device, &c.options, temp);
        EXPECT_FALSE(v.accepted) << c.options;
        EXPECT_TRUE(v.session) << c.options;
        EXPECT_EQ(v.error_reply["error"], c.error) << c.options;
    }
}

TEST(ScanValidation, BuildsTheCommandAndItsFileName) {
    struct Case {
        Json options;
        std::uint32_t dpi, scans;
        bool split;
        const char* name_end;
        scan::OutputFormat format;
        int quality;
    };
    const Case cases[] = {
        {Json::object(), 200, 1, false, "_1.jpg", scan::OutputFormat::Jpeg, 75},
        {"text options", 200, 1, false, "_1.jpg", scan::OutputFormat::Jpeg, 75},
        {{{"dpi", "300"}, {"outputFormat", "pdf"}}, 300, 1, false, "_1.pdf", scan::OutputFormat::Pdf, 75},
        {{{"dpi", 75.5}, {"pageCount", 1.4}}, 76, 1, true, "_$(n).jpg", scan::OutputFormat::Jpeg, 75},
        {{{"dpi", 0}, {"pageCount", 3}, {"outputFormat", "tiff"}},
         200,
         3,
         true,
         "_$(n).tiff",
         scan::OutputFormat::Tiff,
         75},
        {{{"paperSource", "feeder"}, {"pageCount", 500}},
         200,
         1,
         true,
         "_$(n).jpg",
         scan::OutputFormat::Jpeg,
         75},
        {{{"outputFormat", "JPEG"}, {"jpegQuality", 20}},
         200,
         1,
         false,
         "_1.jpg",
         scan::OutputFormat::Jpeg,
         75},
        {{{"outputFormat", 5}, {"jpegQuality", 20}}, 200, 1, false, "_1.jpg", scan::OutputFormat::Jpeg, 75},
        {{{"outputFormat", "jpeg"}, {"jpegQuality", 20}},
         200,
         1,
         false,
         "_1.jpg",
         scan::OutputFormat::Jpeg,
         20},
        {{{"outputFormat", "png"}, {"rotate", 90.0}}, 200, 1, false, "_1.png", scan::OutputFormat::Png, 75},
    };
    const Json device = "wia:  Office Flatbed  ";
    for (const Case& c : cases) {
        const ScanValidation v = validate_scan(&device, &c.options, temp);
        ASSERT_TRUE(v.accepted) << c.options << v.error_reply;
        const ScanCommand& command = v.accepted->command;
        EXPECT_EQ(command.device_name, "Office Flatbed") << c.options;
        EXPECT_EQ(command.dpi, c.dpi) << c.options;
        EXPECT_EQ(command.scans, c.scans) << c.options;
        EXPECT_EQ(command.output.split, c.split) << c.options;
        EXPECT_EQ(command.output.format, c.format) << c.options;
        EXPECT_EQ(command.output.jpeg_quality, c.quality) << c.options;
        EXPECT_EQ(command.output.path_template,
                  (temp_path / "zorvi-scans" / ("scan_" + *v.session + c.name_end)).string())
            << c.options;
        EXPECT_EQ(v.session->size(), 16u);
    }
    const Json options = {{"outputFormat", 5}};
    EXPECT_EQ(validate_scan(&device, &options, temp).accepted->output_format, 5);
}

TEST(ScannerTexts, FollowJavaScript) {
    const std::pair<double, const char*> numbers[] = {{2, "2"},
                                                      {-0.0, "0"},
                                                      {1e21, "1000000000000000000000"},
                                                      {2.5, "2.5"},
                                                      {NAN, "NaN"},
                                                      {-INFINITY, "-Infinity"},
                                                      {1e-7, "0.0000001"},
                                                      {-12.25, "-12.25"}};
    for (const auto& [value, text] : numbers) {
        EXPECT_EQ(scanner_number_text(value), text) << text;
    }
    const Json list = Json::array({1, nullptr, 2.5});
    EXPECT_EQ(scanner_js_string(&list), "1,,2.5");
    const Json object = Json::object();
    EXPECT_EQ(scanner_js_string(&object), "[object Object]");
    EXPECT_EQ(scanner_js_string(nullptr), "undefined");
    const std::pair<Json, double> conversions[] = {{"  0x1F ", 31},
                                                   {"", 0},
                                                   {true, 1},
                                                   {nullptr, 0},
                                                   {Json::array(), 0},
                                                   {Json::array({"7"}), 7},
                                                   {"-Infinity", -INFINITY}};
    for (const auto& [value, number] : conversions) {
        EXPECT_EQ(json_to_number(&value), number) << value;
    }
    for (const Json& nan : {Json("0x"), Json::object(), Json::array({1, 2}), Json("12px")}) {
        EXPECT_TRUE(std::isnan(json_to_number(&nan))) << nan;
    }
    EXPECT_EQ(file_extname("C:\\scans\\page.PDF"), ".PDF");
    EXPECT_EQ(file_extname("/a/.hidden"), "");
    EXPECT_EQ(file_extname("/a/b.tar.gz/"), ".gz");
    EXPECT_EQ(file_extname("noext"), "");
}

}  // namespace
}  // namespace zorvi::integrations::scanner

/*
 * Checks, without any network, how a scan request and a scanner's capabilities turn into job
 * settings, how a status, Location or page body is judged, and how the scanner's XML is read. The
 * helpers build the inputs: a4 makes the request, platen a flatbed scanner around one profile, and
 * jpeg_with_density a small page with a chosen density. The later tests feed literal XML to
 * parse_xml and pass the parsed root on to read_capabilities. The tests share no state, so each
 * can run alone and in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "imaging/jpeg.h"
#include "imaging/png.h"
#include "scan/escl/escl_capabilities.h"
#include "scan/escl/escl_job_settings.h"
#include "scan/escl/escl_xml.h"

namespace zorvi::scan::escl {
namespace {

// The page size is in thousandths of an inch: 8268 is 8.268 inches, which at 300 units per inch is
// 2480.4, so the region tests expect 2480.
ScanRequest a4(ColorMode color = ColorMode::Color, std::uint32_t dpi = 300) {
    ScanRequest request;
    request.page_size = {8268, 11693};
    request.dpi = dpi;
    request.color = color;
    return request;
}

// A max_width of 0 is also what read_capabilities leaves when the scanner's MaxWidth is unusable,
// so by default these tests run with no usable width.
EsclCapabilities platen(ProfileCaps profile, std::uint32_t max_width = 0) {
    EsclCapabilities caps;
    caps.platen.emplace();
    caps.platen->profiles.push_back(std::move(profile));
    caps.platen->max_width = max_width;
    return caps;
}

TEST(EsclJobSettings, ResolutionIsTheNearestDiscreteOneClampedIntoTheRanges) {
    ProfileCaps discrete;
    // The 300 by 600 entry has no single resolution for both axes; the cases below expect a value
    // that the square entries offer.
    discrete.discrete = {{150, 150}, {300, 300}, {600, 600}, {300, 600}};
    struct Case {
        std::uint32_t dpi;
        std::uint32_t chosen;
    };
    // 450 lies exactly between 300 and 600 and must go to the lower one, 451 is nearer to 600, and
    // 10 is below them all and gets the smallest.
    for (const Case c : {Case{450, 300}, Case{451, 600}, Case{10, 150}}) {
        EXPECT_EQ(job_settings(a4(ColorMode::Color, c.dpi), platen(discrete))->resolution, c.chosen) << c.dpi;
    }
    ProfileCaps ranges;
    ranges.x_range = ResolutionRange{100, 600, 300, 1};
    ranges.y_range = ResolutionRange{200, 1200, 300, 1};
    // 75 is below both ranges. The answer has to fit both axes, so it is 200, the lower end of the
    // y range, and not 100.
    EXPECT_EQ(job_settings(a4(ColorMode::Color, 75), platen(ranges))->resolution, 200u);
    ranges.x_range = ResolutionRange{100, 150, 100, 1};
    ranges.y_range = ResolutionRange{200, 300, 200, 1};
    // These ranges do not overlap, so no value fits both. Clamping 900 into the x range gives 150,
    // and clamping that into the y range gives the expected 200.
    EXPECT_EQ(job_settings(a4(ColorMode::Color, 900), platen(ranges))->resolution, 200u);
}

TEST(EsclJobSettings, ColourModeFallsBackToWhatTheProfileOffers) {
    ProfileCaps grey_colour;
    grey_colour.color_modes = {"Grayscale8", "RGB24"};
    grey_colour.document_formats = {"image/png"};
    // Neither black-and-white nor JPEG is on offer here. Grey is the closest mode, which
    // page_from_body can still threshold to one bit, and the only listed format is taken.
    const auto bw = job_settings(a4(ColorMode::BlackWhite), platen(grey_colour));
    EXPECT_EQ(bw->color_mode, "Grayscale8");
    EXPECT_EQ(bw->document_format, "image/png");
    ProfileCaps colour_only;
    colour_only.color_modes = {"RGB24"};
    EXPECT_EQ(job_settings(a4(ColorMode::Gray), platen(colour_only))->color_mode, "RGB24");
    // The profile lists no document format at all, and the job then asks for JPEG.
    EXPECT_EQ(job_settings(a4(ColorMode::Gray), platen(colour_only))->document_format, "image/jpeg");
}

TEST(EsclJobSettings, RegionIsFittedAndCentred) {
    auto request = a4();
    request.alignment = Alignment::Center;
    // The scanner is 2550 units wide and the page 2480, so centring leaves (2550 - 2480) / 2 = 35
    // units on the left. The height 11693 * 300 / 1000 = 3507.9 rounds up to 3508.
    const auto settings = job_settings(request, platen({}, 2550));
    EXPECT_EQ(settings->width, 2480u);
    EXPECT_EQ(settings->height, 3508u);
    EXPECT_EQ(settings->x_offset, 35u);
    request.page_size = {8500, 11000};
    // 8500 thousandths are 2550 units, more than the 2400 the scanner has. The width is cut to
    // 2400 first, which leaves nothing to centre and so an offset of 0.
    EXPECT_EQ(job_settings(request, platen({}, 2400))->width, 2400u);
    EXPECT_EQ(job_settings(request, platen({}, 2400))->x_offset, 0u);
}

TEST(EsclJobSettings, SourcesTheScannerLacksAreRefused) {
    auto request = a4();
    EsclCapabilities feeder_only;
    feeder_only.adf_simplex.emplace();
    // The request names no paper source, and the feeder is all this scanner has, so the job uses
    // it instead of failing.
    EXPECT_EQ(job_settings(request, feeder_only)->input_source, "Feeder");
    request.paper = PaperSource::Duplex;
    EXPECT_EQ(
        job_settings(request, feeder_only).error().text,
        "The selected scanner does not support using duplex. If your scanner is supposed to support duplex, "
        "try using a different driver.");
    request.paper = PaperSource::Feeder;
    // With neither platen nor feeder there is nothing to fall back to, so the result holds an
    // error.
    EXPECT_FALSE(job_settings(request, EsclCapabilities{}));
}

TEST(EsclJobSettings, StatusDecidesWhetherTheJobStarts) {
    struct Case {
        std::optional<std::string> state, adf;
        const char* source;
        std::optional<ScanError> error;
    };
    // Feeder states count only for a feeder job: the same ScannerAdfEmpty passes for the platen
    // and stops the feeder. A hatch fault has no wording of its own and is quoted by its state
    // name, while an unknown feeder state or an absent scanner state does not block the job.
    const Case cases[] = {
        {"Down", {}, "Platen", ScanError::other("The selected scanner is offline.")},
        {"Processing", {}, "Platen", ScanError::busy()},
        {"Idle", "ScannerAdfEmpty", "Platen", std::nullopt},
        {"Idle", "ScannerAdfEmpty", "Feeder", ScanError::no_pages()},
        {"Idle", "ScannerAdfJam", "Feeder", ScanError::device("paper jam")},
        {"Idle", "ScannerAdfHatchOpen", "Feeder",
         ScanError::other("The scanner reported ScannerAdfHatchOpen.")},
        {"Idle", "ScannedAdfLoaded", "Feeder", std::nullopt},
        {std::nullopt, "SomethingNew", "Feeder", std::nullopt},
    };
    for (const auto& c : cases) {
        // The aggregate is filled by position, with the first member left empty and the scanner
        // state ahead of the feeder state; a new member in EsclStatus before these would shift
        // them.
        const auto result = check_status({{}, c.state, c.adf}, c.source);
        if (c.error) {
            EXPECT_EQ(result.error(), *c.error) << c.adf.value_or("");
        } else {
            EXPECT_TRUE(result) << c.adf.value_or("");
        }
    }
}

TEST(EsclJobSettings, JobUrlStaysOnTheClientsOrigin) {
    struct Case {
        const char* location;
        const char* url;
    };
    // Only the path of an absolute Location is kept, and one without a path becomes "/". A space
    // is escaped so that the URL can go into a request line, and a relative Location is appended
    // below the base path /eSCL.
    const Case cases[] = {
        {"http://elsewhere:9/eSCL/ScanJobs/7", "http://h:80/eSCL/ScanJobs/7"},
        {"https://elsewhere", "http://h:80/"},
        {"/eSCL/ScanJobs/a b", "http://h:80/eSCL/ScanJobs/a%20b"},
        {"ScanJobs/3", "http://h:80/eSCL/ScanJobs/3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(job_url("http://h:80/eSCL", c.location), c.url) << c.location;
    }
}

TEST(EsclJobSettings, SettingsDocumentIsOneLineInTheFixedOrder) {
    JobSettings s;
    s.compression = 75;
    s.width = 2480;
    s.height = 3508;
    const auto xml = scan_settings_xml(s);
    // The searches below match neighbouring elements as one string, so they fix the order of the
    // elements as well as their values.
    EXPECT_EQ(xml.find('\n'), std::string::npos);
    EXPECT_NE(xml.find("<pwg:ScanRegion><pwg:Height>3508</"
                       "pwg:Height><pwg:ContentRegionUnits>escl:ThreeHundredthsOfInches"),
              std::string::npos);
    EXPECT_NE(xml.find("<scan:CompressionFactor>75</scan:CompressionFactor><pwg:DocumentFormat>image/jpeg"),
              std::string::npos);
    // Matching pieces of text does not show that the tags balance, so the whole document is parsed
    // as well.
    ASSERT_TRUE(parse_xml(xml));
}

// Encodes a 16 by 8 page whose first four rows are white and last four black, then overwrites the
// density in its header. The two halves let the black-and-white test check both pixel values.
std::vector<std::uint8_t> jpeg_with_density(std::uint8_t units, std::uint16_t density) {
    imaging::Raster raster;
    raster.width = 16;
    raster.height = 8;
    raster.kind = imaging::RasterKind::Rgb;
    raster.data.assign(std::size_t{16} * 8 * 3, 0);
    for (std::size_t i = 0; i < raster.data.size() / 2; ++i) {
        raster.data[i] = 255;
    }
    // Differs from both the patched density of 150 and the fallback of 300, so a test that sees
    // 200 knows the patch had no effect.
    raster.dpi = 200;
    auto bytes = imaging::encode_jpeg(raster, 90).value();
    // The JFIF header follows the start marker: units at 13, densities at 14 and 16.
    bytes[13] = units;
    // JFIF stores densities with the high byte first: 150 becomes 0x00 0x96. Both axes get the
    // same value.
    bytes[14] = static_cast<std::uint8_t>(density >> 8);
    bytes[15] = static_cast<std::uint8_t>(density);
    bytes[16] = static_cast<std::uint8_t>(density >> 8);
    bytes[17] = static_cast<std::uint8_t>(density);
    return bytes;
}

TEST(EsclJobSettings, PagesKeepTheirBytesAndTakeADensityOnlyWhenItIsReal) {
    // The content type is matched without regard to case and without its parameter. The density
    // 150 in the page wins over the requested 300.
    const auto page = page_from_body(jpeg_with_density(1, 150), "IMAGE/JPEG; q=1", ColorMode::Color, 300);
    ASSERT_TRUE(page) << page.error().text;
    EXPECT_EQ(page->pixels.tag, PagePixels::Tag::Jpeg);
    EXPECT_EQ(page->dpi, 150u);
    EXPECT_EQ(page->width, 16u);
    // A density of 0 cannot be a real one, so the resolution of the request is used.
    EXPECT_EQ(page_from_body(jpeg_with_density(1, 0), "image/jpeg", ColorMode::Color, 300)->dpi, 300u);

    // The content type says nothing about the format here, so the page must be recognised from its
    // bytes.
    const auto bw =
        page_from_body(jpeg_with_density(1, 150), "application/octet-stream", ColorMode::BlackWhite, 300);
    ASSERT_TRUE(bw);
    EXPECT_EQ(bw->pixels.tag, PagePixels::Tag::BlackWhite);
    // Rows are packed to whole bytes: 16 pixels take 2 bytes, times 8 rows. A set bit is black, so
    // byte 0 in the first row is 0x00 and byte 15 in the last row is 0xFF.
    ASSERT_EQ(bw->pixels.bytes.size(), 2u * 8);
    EXPECT_EQ(bw->pixels.bytes[0], 0x00) << "the white top half";
    EXPECT_EQ(bw->pixels.bytes[15], 0xFF) << "the black bottom half";

    // The body is a readable JPEG, yet a content type that names another format is enough to
    // refuse it.
    EXPECT_EQ(
        page_from_body(jpeg_with_density(1, 150), "application/pdf", ColorMode::Color, 300).error().text,
        "The scanner returned a page in a format the app cannot read.");
    const std::vector<std::uint8_t> garbage = {'G', 'I', 'F', '8'};
    EXPECT_FALSE(page_from_body(garbage, std::nullopt, ColorMode::Color, 300));
    // Starts like a JPEG but ends inside the first segment, so the format is recognised and the
    // failure comes from reading the header.
    const std::vector<std::uint8_t> cut_jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16};
    EXPECT_TRUE(page_from_body(cut_jpeg, "image/jpeg", ColorMode::Color, 300)
                    .error()
                    .text.starts_with("The scanned page could not be read: "));
}

// A colour or grey page passes as it came, so only its header is read: a frame other than baseline (here
// one marked progressive, whose scan the decoder would refuse) gives its size without a pixel decoded.
TEST(EsclJobSettings, AColourPageIsTakenByItsHeaderWhateverItsFrame) {
    auto bytes = jpeg_with_density(1, 150);
    // The result of the search points into bytes, not into the temporary pattern, so writing
    // through it below changes the page itself.
    const auto frame = std::ranges::search(bytes, std::vector<std::uint8_t>{0xFF, 0xC0});
    ASSERT_FALSE(frame.empty());
    // Turns the baseline frame marker FF C0 into the progressive one, FF C2. The size fields after
    // it have the same layout, so width and height stay readable.
    frame[1] = 0xC2;
    const auto page = page_from_body(bytes, "image/jpeg", ColorMode::Gray, 300);
    ASSERT_TRUE(page) << page.error().text;
    EXPECT_EQ(page->pixels.tag, PagePixels::Tag::Jpeg);
    EXPECT_EQ(page->width, 16u);
    EXPECT_EQ(page->height, 8u);
    EXPECT_EQ(page->dpi, 300u) << "the density is read from baseline frames only";
    EXPECT_FALSE(page_from_body(bytes, "image/jpeg", ColorMode::BlackWhite, 300))
        << "a black-and-white page is decoded";
}

TEST(EsclXml, ElementsAreFoundByLocalNameAndLimitsHold) {
    const auto root = parse_xml(
        "<!DOCTYPE x><a:Root xmlns:a='u'><a:Platen><b:MaxWidth> 2550 </b:MaxWidth></a:Platen>"
        "<Platen/><Text>one<![CDATA[<two>]]>&amp;&#x41;</Text></a:Root>");
    ASSERT_TRUE(root) << root.error().text;
    // Prefixes are ignored even when undeclared, as b is here; the first of the two Platen
    // elements is the one found, and the blanks around the number do not count.
    EXPECT_EQ(child_number(root->child("Platen"), "MaxWidth"), 2550u);
    EXPECT_EQ(root->child("Text")->text, "one<two>&A");
    struct Case {
        const char* xml;
        std::optional<std::uint32_t> number;
    };
    // A plain decimal with an optional plus sign is accepted. A minus sign, an exponent, a lone
    // plus and 4294967296, one more than 32 bits can hold, give no number instead of a wrapped or
    // partial one.
    for (const Case c : {Case{"<r><n>-1</n></r>", std::nullopt}, Case{"<r><n>1e3</n></r>", std::nullopt},
                         Case{"<r><n>+12</n></r>", 12u}, Case{"<r><n>4294967296</n></r>", std::nullopt},
                         Case{"<r><n>+</n></r>", std::nullopt}}) {
        const auto parsed = parse_xml(c.xml);
        EXPECT_EQ(child_number(&*parsed, "n"), c.number) << c.xml;
    }
    EXPECT_EQ(parse_xml("<a/><b/>").error().text,
              "The scanner sent an XML document without one root element.");
    EXPECT_TRUE(
        parse_xml("<a><b></a>").error().text.starts_with("The scanner sent XML that could not be read: "));
    // An end tag with no element open is ignored; a named reference that XML does not define is dropped,
    // in text and in attribute values alike, while a CDATA section keeps its text as it is.
    const auto lenient = parse_xml("</x><r k='a&foo;b'>x&foo;y&amp;z<![CDATA[&foo;]]></r></r>");
    ASSERT_TRUE(lenient) << lenient.error().text;
    EXPECT_EQ(lenient->text, "xy&z&foo;");
    EXPECT_EQ(*lenient->attribute("k"), "ab");

    std::string nested;
    // Nesting and element count are limited separately: 257 levels are refused here, and further
    // down a flat document of 65537 elements, counting its root, is refused with the same text.
    for (int i = 0; i < 257; ++i) {
        nested += "<e>";
    }
    for (int i = 0; i < 257; ++i) {
        nested += "</e>";
    }
    EXPECT_EQ(parse_xml(nested).error().text,
              "The scanner sent XML that could not be read: the document is too complex");
    std::string wide = "<r>";
    for (int i = 0; i < 65536; ++i) {
        wide += "<e/>";
    }
    wide += "</r>";
    EXPECT_EQ(parse_xml(wide).error().text,
              "The scanner sent XML that could not be read: the document is too complex");
}

TEST(EsclCapabilities, ProfilesRefsAndResolutionChoicesAreRead) {
    const auto root =
        parse_xml(upper_doctype(R"(<!doctype x><scan:ScannerCapabilities xmlns:scan="s" xmlns:pwg="p">
      <scan:SettingProfiles><scan:SettingProfile name="p1"><scan:ColorModes><scan:ColorMode>RGB24</scan:ColorMode>
        </scan:ColorModes><scan:DocumentFormats><pwg:DocumentFormat>IMAGE/JPEG</pwg:DocumentFormat>
        <scan:DocumentFormatExt>image/png</scan:DocumentFormatExt></scan:DocumentFormats>
        <scan:SupportedResolutions><scan:DiscreteResolutions>
          <scan:DiscreteResolution><scan:XResolution>300</scan:XResolution><scan:YResolution>600</scan:YResolution></scan:DiscreteResolution>
          <scan:DiscreteResolution><scan:XResolution>200</scan:XResolution></scan:DiscreteResolution>
        </scan:DiscreteResolutions></scan:SupportedResolutions></scan:SettingProfile></scan:SettingProfiles>
      <scan:Platen><scan:PlatenInputCaps><scan:MaxWidth>-1</scan:MaxWidth><scan:MaxHeight>3508</scan:MaxHeight>
        <scan:SettingProfiles><scan:SettingProfile ref="p1"/><scan:SettingProfile ref="missing"/>
        </scan:SettingProfiles></scan:PlatenInputCaps></scan:Platen>
      <scan:CompressionFactorSupport><scan:Min>0</scan:Min><scan:Max>100</scan:Max><scan:Normal>25</scan:Normal>
      </scan:CompressionFactorSupport></scan:ScannerCapabilities>)"));
    ASSERT_TRUE(root) << root.error().text;
    // The setting profile is declared once and used through ref. The reference to "missing" is
    // dropped without failing the document, which leaves the single profile p1.
    const auto caps = read_capabilities(*root);
    ASSERT_TRUE(caps);
    // The document has no version element, so this is the value used in its absence.
    EXPECT_EQ(caps->version, "2.6");
    ASSERT_TRUE(caps->platen);
    // -1 is not a usable number and leaves 0, while the valid height next to it is kept.
    EXPECT_EQ(caps->platen->max_width, 0u);
    EXPECT_EQ(caps->platen->max_height, 3508u);
    ASSERT_EQ(caps->platen->profiles.size(), 1u);
    // The profile keeps only the entry that gives both axes. The entry with XResolution alone
    // turns up below, as the platen's choice of 200.
    EXPECT_EQ(caps->platen->profiles[0].discrete,
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{300, 600}}));
    // Both kinds of format element are merged into one list, and IMAGE/JPEG is stored in lower
    // case so that later comparisons are simple.
    EXPECT_EQ(caps->platen->document_formats, (std::vector<std::string>{"image/jpeg", "image/png"}));
    ASSERT_EQ(caps->platen->resolutions.size(), 1u);
    EXPECT_EQ(std::get<DiscreteChoice>(caps->platen->resolutions[0]).resolutions,
              (std::vector<std::uint32_t>{200}));
    // No step is given in the document; 1 is filled in.
    EXPECT_EQ(caps->compression->step, 1u);
    EXPECT_EQ(read_capabilities(XmlElement{"ScannerStatus", {}, {}, {}}).error().text,
              "The scanner sent ScannerStatus where its capabilities were expected.");
}

}  // namespace
}  // namespace zorvi::scan::escl

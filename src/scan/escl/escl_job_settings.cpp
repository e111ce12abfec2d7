/*
 * Turns a scan request and the scanner's capabilities into the settings of one job, writes them as
 * XML, and judges what comes back: the status, the job's address and the page bytes. job_settings
 * picks the paper source first, because the size limits and choose_mode depend on it. check_status
 * and early_end look at the feeder only when the input source is "Feeder", and listed_job matches
 * the job's URL against the status's job list. page_from_body keeps the received bytes unless a
 * black-and-white page was requested, which it decodes and thresholds. Nothing is kept between
 * calls.
 */
#include "scan/escl/escl_job_settings.h"

#include "scan/escl/escl_client.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text_case.h"
#include "imaging/jpeg.h"
#include "imaging/page_limits.h"
#include "imaging/png.h"
#include "imaging/raster.h"
#include "js/text.h"

namespace zorvi::scan::escl {
namespace {

constexpr std::string_view unreadable_format = "The scanner returned a page in a format the app cannot read.";

std::uint32_t clamp_u32(double value) {
    // Written as a negated test so that NaN gives 0 too, along with zero and negatives. Converting
    // NaN or a value beyond the range to an integer would be undefined, hence the upper limit as
    // well.
    if (!(value > 0)) {
        return 0;
    }
    return value >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max()
                                 : static_cast<std::uint32_t>(value);
}

// Rounds to the nearest unit instead of cutting off: 8500 mils give 2550, and 8268 mils give 2480
// (from 2480.4).
std::uint32_t three_hundredths(std::uint32_t mils) {
    return clamp_u32(std::nearbyint(static_cast<double>(mils) / 1000.0 * 300.0));
}

bool holds(const std::vector<std::string>& list, std::string_view value) {
    return std::ranges::find(list, value) != list.end();
}

std::string_view wanted_mode(ColorMode color) {
    switch (color) {
        case ColorMode::Gray:
            return "Grayscale8";
        case ColorMode::BlackWhite:
            return "BlackAndWhite1";
        case ColorMode::Color:
            break;
    }
    return "RGB24";
}

struct ModeChoice {
    // One of the three names wanted_mode can return, even after a fallback; no text from the
    // scanner ends up here.
    std::string mode;
    std::uint32_t resolution = 0;
    // Points into the InputCaps given to choose_mode, so it must not outlive them. Null when the
    // source lists no profiles.
    const ProfileCaps* profile = nullptr;
};

ModeChoice choose_mode(ColorMode color, std::uint32_t dpi, const InputCaps* caps) {
    ModeChoice choice{std::string(wanted_mode(color)), dpi, nullptr};
    // With no profiles to check against, the wanted mode and dpi are requested unchanged. This
    // return also guarantees that front() below has an element.
    if (caps == nullptr || caps->profiles.empty()) {
        return choice;
    }
    const auto found = std::ranges::find_if(
        caps->profiles, [&](const ProfileCaps& p) { return holds(p.color_modes, choice.mode); });
    const ProfileCaps& profile = found != caps->profiles.end() ? *found : caps->profiles.front();
    choice.profile = &profile;
    // A profile that lists no color modes says nothing against the wanted one, so the mode stays.
    if (!profile.color_modes.empty() && !holds(profile.color_modes, choice.mode)) {
        // Falls back only towards more detail: black and white to gray, then to RGB; gray to RGB.
        // A black-and-white request still ends as a one-bit page because page_from_body thresholds
        // it, whereas a gray request answered in RGB keeps its colors. If no fallback is listed
        // either, the wanted mode is sent as it is.
        if (choice.mode == "BlackAndWhite1" && holds(profile.color_modes, "Grayscale8")) {
            choice.mode = "Grayscale8";
        } else if ((choice.mode == "BlackAndWhite1" || choice.mode == "Grayscale8") &&
                   holds(profile.color_modes, "RGB24")) {
            choice.mode = "RGB24";
        }
    }
    std::optional<std::uint32_t> nearest;
    std::uint64_t best = 0;
    for (const auto& [x, y] : profile.discrete) {
        // The job carries one resolution for both axes, so pairs such as 600 x 300 cannot be used.
        if (x != y) {
            continue;
        }
        const std::uint64_t distance = x > dpi ? x - dpi : dpi - x;
        // The strict comparison lets the earlier entry win a tie: for 250 dpi, a list of 200 and
        // 300 gives 200.
        if (!nearest || distance < best) {
            nearest = x;
            best = distance;
        }
    }
    choice.resolution = nearest.value_or(dpi);
    // Runs after the discrete list, so a range also limits the value picked there. Only the
    // overlap of both axes counts: 100-600 and 200-1200 leave 200-600, which raises 75 to 200.
    // std::clamp requires lo <= hi, so ranges that do not overlap take lo directly.
    if (profile.x_range && profile.y_range) {
        const auto lo = std::max(profile.x_range->min, profile.y_range->min);
        const auto hi = std::min(profile.x_range->max, profile.y_range->max);
        choice.resolution = lo <= hi ? std::clamp(choice.resolution, lo, hi) : lo;
    }
    return choice;
}

enum class Format { Jpeg, Png, Other };

// The length is tested before the bytes are read, so an empty or very short body comes out as
// Other.
Format sniff(std::span<const std::uint8_t> body) {
    static constexpr std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (body.size() >= 8 && std::equal(std::begin(png), std::end(png), body.begin())) {
        return Format::Png;
    }
    if (body.size() >= 3 && body[0] == 0xFF && body[1] == 0xD8 && body[2] == 0xFF) {
        return Format::Jpeg;
    }
    return Format::Other;
}

ScanError unreadable_page(std::string_view why) {
    return ScanError::other(fmt::format("The scanned page could not be read: {}", why));
}

// Decoder failures already read "The scanned page could not be read: ..."; others are the words alone.
ScanError decoder_error(const std::string& text) {
    return text.starts_with(imaging::unreadable_page_prefix) || text == imaging::page_too_large_text
               ? ScanError::other(text)
               : unreadable_page(text);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::span<const std::uint8_t> body) {
    // A PNG begins with an 8-byte signature and a 4-byte chunk length, so the first chunk's type
    // stands at 12, its width at 16 and its height at 20. Both numbers therefore need 24 bytes.
    if (body.size() < 24 || std::string_view(reinterpret_cast<const char*>(body.data()) + 12, 4) != "IHDR") {
        return std::nullopt;
    }
    const auto be32 = [&](std::size_t at) {
        // Each byte is widened before its shift, since a plain byte would become a signed int and
        // could overflow at 24 bits. The bytes 00 00 09 B0 read as 2480.
        return std::uint32_t{body[at]} << 24 | std::uint32_t{body[at + 1]} << 16 |
               std::uint32_t{body[at + 2]} << 8 | body[at + 3];
    };
    return std::pair{be32(16), be32(20)};
}

// Packs one bit per pixel, 1 for black, with the leftmost pixel in the highest bit. Each row
// starts on a new byte: a width of 10 takes two bytes, and pixel 9 is mask 0x40 of the second.
std::vector<std::uint8_t> threshold(const imaging::Raster& raster) {
    const auto rgb = imaging::to_rgb(raster);
    const std::size_t row_bytes = (std::size_t{raster.width} + 7) / 8;
    std::vector<std::uint8_t> bits(row_bytes * raster.height, 0);
    for (std::size_t y = 0; y < raster.height; ++y) {
        for (std::size_t x = 0; x < raster.width; ++x) {
            const std::size_t at = (y * raster.width + x) * 3;
            // The weights add up to 1000, so this is the gray level times 1000, and whole numbers
            // are enough. The limit below is half of 255: gray 127 (127000) turns black and 128
            // (128000) stays white.
            const unsigned luma = 299U * rgb[at] + 587U * rgb[at + 1] + 114U * rgb[at + 2];
            if (luma < 127500U) {
                bits[y * row_bytes + x / 8] |= static_cast<std::uint8_t>(0x80U >> (x % 8));
            }
        }
    }
    return bits;
}

// A jammed or failing feeder; an empty or loaded one, and states not known here, are no fault.
std::optional<ScanError> feeder_fault(const std::string& adf) {
    if (adf == "ScannerAdfJam") {
        return ScanError::device("paper jam");
    }
    static constexpr std::string_view problems[] = {"ScannerAdfMispick",
                                                    "ScannerAdfHatchOpen",
                                                    "ScannerAdfDuplexPageTooShort",
                                                    "ScannerAdfDuplexPageTooLong",
                                                    "ScannerAdfMultipickDetected",
                                                    "ScannerAdfInputTrayFailed",
                                                    "ScannerAdfInputTrayOverloaded"};
    if (std::ranges::find(problems, adf) != std::end(problems)) {
        return ScanError::other(fmt::format("The scanner reported {}.", adf));
    }
    return std::nullopt;
}

}  // namespace

Result<JobSettings, ScanError> job_settings(const ScanRequest& request, const EsclCapabilities& caps) {
    JobSettings settings;
    const InputCaps* source = nullptr;
    switch (request.paper) {
        case PaperSource::Flatbed:
            // A flatbed request goes to the feeder when that is the only source reported. If
            // neither is reported it still asks for "Platen", with a null source, so no size
            // limits or profiles apply. Feeder and duplex requests fail instead of switching
            // source.
            if (caps.platen || !caps.adf_simplex) {
                settings.input_source = "Platen";
                source = caps.platen ? &*caps.platen : nullptr;
            } else {
                settings.input_source = "Feeder";
                source = &*caps.adf_simplex;
            }
            break;
        case PaperSource::Feeder:
            if (!caps.adf_simplex) {
                return fail(
                    ScanError::other("The selected scanner does not support using a feeder. If your scanner "
                                     "does have a feeder, try "
                                     "using a different driver."));
            }
            settings.input_source = "Feeder";
            source = &*caps.adf_simplex;
            break;
        case PaperSource::Duplex:
            if (!caps.adf_duplex) {
                return fail(
                    ScanError::other("The selected scanner does not support using duplex. If your scanner is "
                                     "supposed to support "
                                     "duplex, try using a different driver."));
            }
            settings.input_source = "Feeder";
            settings.duplex = true;
            source = &*caps.adf_duplex;
            break;
    }
    const auto choice = choose_mode(request.color, request.dpi, source);
    settings.color_mode = choice.mode;
    settings.resolution = choice.resolution;
    settings.width = three_hundredths(request.page_size.width_mils);
    settings.height = three_hundredths(request.page_size.height_mils);
    // Zero stands for "no limit known", both when there is no source and when the source reports
    // zero. The same reading applies to max_height below.
    const std::uint32_t max_width = source ? source->max_width : 0;
    if (source) {
        if (max_width != 0 && max_width < settings.width) {
            settings.width = max_width;
        }
        if (source->max_height != 0 && source->max_height < settings.height) {
            settings.height = source->max_height;
        }
    }
    // Depends on the requested color and not on choice.mode, so a black-and-white request that
    // fell back to gray still gets lossless PNG where the profile offers it. Without a profile the
    // format is JPEG.
    settings.document_format = request.color == ColorMode::BlackWhite && choice.profile &&
                                       holds(choice.profile->document_formats, "image/png")
                                   ? "image/png"
                                   : "image/jpeg";
    // Must follow the width limit above, as it uses the final width: a 2480-wide page on a
    // 2550-wide source starts at 35. The comparison keeps the unsigned subtraction from wrapping.
    settings.x_offset =
        request.alignment == Alignment::Center && max_width != 0 && max_width >= settings.width
            ? (max_width - settings.width) / 2
            : 0;
    // A factor is sent only for the exact scale 0 to 100 in steps of 1, where 75 has a known
    // place; otherwise the XML leaves the element out.
    if (caps.compression && caps.compression->min == 0 && caps.compression->max == 100 &&
        caps.compression->step == 1) {
        settings.compression = 75;
    }
    return settings;
}

// Values are inserted without XML escaping. The texts job_settings supplies are fixed literals;
// text from any other source would have to be escaped first.
std::string scan_settings_xml(const JobSettings& s) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<scan:ScanSettings xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\" "
        "xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\">"
        "<pwg:Version>2.0</pwg:Version><scan:Intent>TextAndGraphic</scan:Intent>";
    xml += fmt::format(
        "<pwg:ScanRegions pwg:MustHonor=\"true\"><pwg:ScanRegion><pwg:Height>{}</pwg:Height>"
        "<pwg:ContentRegionUnits>escl:ThreeHundredthsOfInches</pwg:ContentRegionUnits>"
        "<pwg:Width>{}</pwg:Width><pwg:XOffset>{}</pwg:XOffset><pwg:YOffset>{}</pwg:YOffset>"
        "</pwg:ScanRegion></pwg:ScanRegions>",
        s.height, s.width, s.x_offset, s.y_offset);
    xml += fmt::format(
        "<pwg:InputSource>{}</pwg:InputSource><scan:Duplex>{}</scan:Duplex><scan:ColorMode>{}</"
        "scan:ColorMode>"
        "<scan:XResolution>{}</scan:XResolution><scan:YResolution>{}</scan:YResolution>",
        s.input_source, s.duplex ? "true" : "false", s.color_mode, s.resolution, s.resolution);
    if (s.compression) {
        xml += fmt::format("<scan:CompressionFactor>{}</scan:CompressionFactor>", *s.compression);
    }
    xml += fmt::format("<pwg:DocumentFormat>{}</pwg:DocumentFormat></scan:ScanSettings>", s.document_format);
    return xml;
}

// The device state comes first, so an offline or busy scanner is reported as such whatever its
// feeder says. An empty feeder is tested here because feeder_fault does not count it as a fault.
Result<void, ScanError> check_status(const EsclStatus& status, std::string_view input_source) {
    if (status.state == "Down") {
        return fail(ScanError::other("The selected scanner is offline."));
    }
    if (status.state == "Testing" || status.state == "Stopped" || status.state == "Processing") {
        return fail(ScanError::busy());
    }
    if (input_source != "Feeder" || !status.adf_state) {
        return {};
    }
    if (*status.adf_state == "ScannerAdfEmpty") {
        return fail(ScanError::no_pages());
    }
    if (auto fault = feeder_fault(*status.adf_state)) {
        return fail(std::move(*fault));
    }
    return {};
}

std::string job_url(std::string_view base, std::string_view location) {
    const auto scheme_end = base.find("://");
    // The search starts after "://" so that it finds the slash ending the host. When there is
    // none, npos makes substr take all of base.
    const auto origin_end =
        scheme_end == std::string_view::npos ? std::string_view::npos : base.find('/', scheme_end + 3);
    const std::string_view origin = base.substr(0, origin_end);
    std::string path(location);
    if (const auto marker = location.find("://"); marker != std::string_view::npos) {
        const auto slash = location.find('/', marker + 3);
        path = slash == std::string_view::npos ? "/" : std::string(location.substr(slash));
    }
    path = escape_url_text(path);
    if (path.starts_with('/')) {
        return fmt::format("{}{}", origin, path);
    }
    std::string_view relative = path;
    while (relative.starts_with('/')) {
        relative.remove_prefix(1);
    }
    return fmt::format("{}/{}", base, relative);
}

// Compares by ending, so a status entry of "/eSCL/ScanJobs/7" matches the full URL. The first
// match wins, and the pointer is valid only while status and its job list remain unchanged.
const EsclJob* listed_job(const EsclStatus& status, std::string_view url) {
    const auto found =
        std::ranges::find_if(status.jobs, [&](const EsclJob& job) { return url.ends_with(job.job_uri); });
    return found == status.jobs.end() ? nullptr : &*found;
}

// A job missing from the list counts as no longer running.
bool job_still_running(const EsclStatus& status, std::string_view url) {
    const EsclJob* job = listed_job(status, url);
    return job != nullptr && (job->job_state == "Pending" || job->job_state == "Processing");
}

// Ask job_still_running first: any listed state but "Completed" is an error here, "Pending" and
// "Processing" included. A feeder fault is checked before the job state because it names the
// cause. An unlisted job gives no error.
std::optional<ScanError> early_end(const EsclStatus& status, std::string_view url,
                                   std::string_view input_source) {
    if (input_source == "Feeder" && status.adf_state) {
        if (auto fault = feeder_fault(*status.adf_state)) {
            return fault;
        }
    }
    const EsclJob* job = listed_job(status, url);
    if (job != nullptr && job->job_state != "Completed") {
        return ScanError::other(fmt::format("The scanner ended the scan early ({}).", job->job_state));
    }
    return std::nullopt;
}

Result<ScannedPage, ScanError> page_from_body(std::span<const std::uint8_t> body,
                                              std::optional<std::string_view> content_type, ColorMode color,
                                              std::uint32_t resolution) {
    Format format = Format::Other;
    // Parameters after ";" and letter case are ignored: "Image/JPEG; q=1" reads as "image/jpeg". A
    // missing type leaves an empty text, which leads to sniffing.
    const std::string media =
        content_type
            ? text_case::ascii_lower(js::trim_unicode(content_type->substr(0, content_type->find(';'))))
            : "";
    if (media == "image/jpeg") {
        format = Format::Jpeg;
    } else if (media == "application/pdf") {
        return fail(ScanError::other(std::string(unreadable_format)));
    } else {
        // Any other type, "image/png" among them, is decided by the bytes themselves.
        format = sniff(body);
    }
    if (format == Format::Other) {
        return fail(ScanError::other(std::string(unreadable_format)));
    }

    ScannedPage page;
    // The requested resolution stands unless a JPEG states a usable density of its own; PNG pages
    // keep it.
    page.dpi = resolution;
    std::optional<imaging::Raster> decoded;
    if (format == Format::Jpeg) {
        const auto probe = imaging::probe_jpeg(body);
        if (probe) {
            // A density that is negative or rounds to nothing is no density at all.
            const double dpi = std::round(probe->x_density);
            if (probe->x_density > 0 && probe->y_density > 0 && dpi >= 1) {
                page.dpi = clamp_u32(dpi);
            }
        }
        // Only the header is read for a page that passes as it came; other than baseline frames too.
        const auto size = probe ? std::optional(imaging::ImageSize{probe->width, probe->height})
                                : imaging::read_jpeg_size(body);
        if (size) {
            page.width = size->width;
            page.height = size->height;
        }
        // Decodes for two reasons: to learn the size when the header did not give it, or to have
        // pixels to threshold. A color or gray page decoded only for its size still returns its
        // original bytes.
        if (!size || color == ColorMode::BlackWhite) {
            auto raster = imaging::decode_jpeg_page(body, resolution);
            if (!raster) {
                return fail(decoder_error(raster.error()));
            }
            page.width = raster->width;
            page.height = raster->height;
            decoded = std::move(*raster);
        }
    } else {
        const auto size = png_size(body);
        if (!size) {
            return fail(unreadable_page("the PNG header is missing"));
        }
        page.width = size->first;
        page.height = size->second;
        // Checked on the header alone, so an oversized PNG is refused before any pixels are
        // unpacked.
        if (imaging::page_too_large(page.width, page.height)) {
            return fail(ScanError::other(std::string(imaging::page_too_large_text)));
        }
        if (color == ColorMode::BlackWhite) {
            auto raster = imaging::decode_png_page(body, resolution);
            if (!raster) {
                return fail(decoder_error(raster.error()));
            }
            decoded = std::move(*raster);
        }
    }
    if (imaging::page_too_large(page.width, page.height)) {
        return fail(ScanError::other(std::string(imaging::page_too_large_text)));
    }
    if (color == ColorMode::BlackWhite) {
        // decoded always holds a raster here, since for black and white both format branches
        // either fill it or return an error.
        page.pixels = {PagePixels::Tag::BlackWhite, threshold(*decoded)};
    } else {
        // body is only a view of the caller's memory, so the page takes its own copy.
        page.pixels = {format == Format::Jpeg ? PagePixels::Tag::Jpeg : PagePixels::Tag::Png,
                       std::vector<std::uint8_t>(body.begin(), body.end())};
    }
    return page;
}

}  // namespace zorvi::scan::escl

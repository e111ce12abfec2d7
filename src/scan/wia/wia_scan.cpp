/*
 * Runs a scan job from opening the device to the final error. run_scan_job makes one attempt
 * through WIA 2.0 and, if that is rejected as an invalid argument before a page arrived, a second
 * through WIA 1.0. An attempt picks the item, checks the feeder, writes the settings and then
 * transfers; resolutions are settled before the scan area, which is measured in pixels. Failures
 * travel as a WiaFailure, either a raw result code or a finished ScanError, and codes are
 * translated only at the end. The count of delivered pages is shared by the job, the sink and the
 * feeder loop.
 */
#include "scan/wia/wia_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/text_case.h"
#include "scan/wia/wia_errors.h"

namespace zorvi::scan::wia {
namespace {

constexpr std::int64_t int32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t int32_min = std::numeric_limits<std::int32_t>::min();

// Limits the value to the 32-bit range, so an extreme one does not wrap to the other sign.
std::int32_t to_int32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp(value, int32_min, int32_max));
}

// A query that fails counts as a missing property, so callers skip the write.
bool has(WiaDevice& device, ItemRef item, PropertyId id) {
    const auto answer = device.has_property(item, id);
    return answer && *answer;
}

// Best effort: a property the item lacks is not written, and a refused write changes nothing.
void write_if_present(WiaDevice& device, ItemRef item, PropertyId id, std::int32_t value) {
    if (has(device, item, id)) {
        (void)device.write_long(item, id, value);
    }
}

WiaFailure no_caps() {
    return ScanError::other("The scanner does not report whether it has a feeder or can scan both sides.");
}

// The two WIA versions keep the paper source in different places. In 2.0 the chosen item already
// stands for flatbed or feeder, so only a feeder needs settings, on the item itself; in 1.0 the
// source is selected on the root.
void select_paper(WiaDevice& device, std::size_t item, PaperSource paper) {
    const bool duplex = paper == PaperSource::Duplex;
    if (device.is_wia2()) {
        if (paper != PaperSource::Flatbed) {
            // A page count of 0 asks for all pages, so a single transfer can empty the feeder.
            write_if_present(device, ItemRef::child(item), wia_dps_pages, 0);
            write_if_present(device, ItemRef::child(item), wia_dps_document_handling_select,
                             duplex ? select_duplex : select_front_only);
        }
        return;
    }
    if (paper == PaperSource::Flatbed) {
        write_if_present(device, ItemRef::root(), wia_dps_document_handling_select, select_flatbed);
        return;
    }
    // One page per transfer, which is why transfer_pages repeats the transfer for WIA 1.0.
    write_if_present(device, ItemRef::root(), wia_dps_pages, 1);
    write_if_present(device, ItemRef::root(), wia_dps_document_handling_select,
                     duplex ? select_feeder_duplex : select_feeder);
}

// Runs before any setting is written, so a source the scanner lacks ends in a clear sentence and
// not in a refused or ignored write. Duplex needs the feeder bit as well as its own.
WiaOutcome check_feeder(WiaDevice& device, PaperSource paper) {
    auto caps = document_handling_caps(device);
    if (!caps) {
        return fail(caps.error());
    }
    if ((*caps & handling_feed) == 0) {
        return fail(WiaFailure{ScanError::other(
            "The selected scanner does not support using a feeder. If your scanner does have a feeder, try "
            "using a different driver.")});
    }
    if (paper == PaperSource::Duplex) {
        caps = document_handling_caps(device);
        if (!caps) {
            return fail(caps.error());
        }
        if ((*caps & handling_duplex) == 0) {
            return fail(WiaFailure{ScanError::other(
                "The selected scanner does not support using duplex. If your scanner is supposed to support "
                "duplex, try using a different driver.")});
        }
    }
    return {};
}

std::int32_t colour_data_type(ColorMode mode) {
    switch (mode) {
        case ColorMode::Gray:
            return data_grayscale;
        case ColorMode::BlackWhite:
            return data_threshold;
        case ColorMode::Color:
            break;
    }
    return data_color;
}

// Sets the scan area: the page at the chosen resolution, no larger than the item's maximum, and centred
// across it when the request asks.
void set_area(WiaDevice& device, std::size_t item, const ScanRequest& request, std::int32_t x_res,
              std::int32_t y_res) {
    // Sides are in thousandths of an inch: 8500 at 300 dpi gives 2550 pixels.
    const auto [width, height] = page_thousandths(request.page_size);
    std::int64_t x_extent = pixels_across(width, x_res);
    std::int64_t y_extent = pixels_across(height, y_res);
    std::int64_t x_pos = 0;
    const bool feeder = request.paper != PaperSource::Flatbed;
    // WIA 2.0 states the largest area on the scan item; 1.0 states it on the root, with separate
    // properties for bed and feeder.
    const ItemRef max_item = device.is_wia2() ? ItemRef::child(item) : ItemRef::root();
    const PropertyId max_x_id = device.is_wia2() ? wia_ips_max_horizontal_size
                                : feeder         ? wia_dps_horizontal_sheet_feed_size
                                                 : wia_dps_horizontal_bed_size;
    const PropertyId max_y_id = device.is_wia2() ? wia_ips_max_vertical_size
                                : feeder         ? wia_dps_vertical_sheet_feed_size
                                                 : wia_dps_vertical_bed_size;
    const auto max_width = device.read_long(max_item, max_x_id);
    const auto max_height = device.read_long(max_item, max_y_id);
    // Each reading can fail, be absent or be negative, and a negative one would turn huge in the
    // unsigned casts below. Unless both limits are usable, the page keeps its full size and starts
    // at 0 even when centring was requested.
    if (max_width && *max_width && max_height && *max_height && **max_width >= 0 && **max_height >= 0) {
        const std::int64_t max_x = pixels_across(static_cast<std::uint64_t>(**max_width), x_res);
        const std::int64_t max_y = pixels_across(static_cast<std::uint64_t>(**max_height), y_res);
        x_extent = std::min(x_extent, max_x);
        y_extent = std::min(y_extent, max_y);
        if (request.alignment == Alignment::Center) {
            // The width was limited to max_x just above, so the margin cannot be negative. A page
            // 2480 pixels wide on a bed of 2550 starts at 35.
            x_pos = (max_x - x_extent) / 2;
        }
    }
    const ItemRef scan_item = ItemRef::child(item);
    write_if_present(device, scan_item, wia_ips_xextent, to_int32(x_extent));
    write_if_present(device, scan_item, wia_ips_xpos, to_int32(x_pos));
    write_if_present(device, scan_item, wia_ips_yextent, to_int32(y_extent));
}

// Flatbed scans make one transfer per pass. Feeder scans make one transfer through WIA 2.0 and
// repeat it through 1.0. The settings must already be written.
WiaOutcome transfer_pages(WiaDevice& device, std::size_t item, const ScanRequest& request,
                          WiaBmpProgress& sink, WiaJobProgress& progress, const std::uint64_t& delivered) {
    const auto prepare = [&]() -> WiaOutcome {
        if (auto prepared = device.prepare_transfer(item); !prepared) {
            return fail(WiaFailure{prepared.error()});
        }
        return {};
    };
    if (request.paper == PaperSource::Flatbed) {
        // A request for 0 passes still scans once. The device is prepared again for each pass,
        // unlike the feeder path, which prepares only once.
        for (std::uint32_t pass = 0; pass < std::max<std::uint32_t>(request.passes, 1); ++pass) {
            if (progress.is_cancelled()) {
                return fail(WiaFailure{ScanError::cancelled()});
            }
            if (auto outcome = prepare(); !outcome) {
                return outcome;
            }
            if (auto outcome = transfer_once(device, item, sink); !outcome) {
                return outcome;
            }
        }
        return {};
    }
    if (auto outcome = prepare(); !outcome) {
        return outcome;
    }
    // An empty feeder on this first transfer is an error and is returned as such; only the loop
    // below treats it as the normal end.
    if (auto outcome = transfer_once(device, item, sink); !outcome) {
        return outcome;
    }
    // Through WIA 1.0 each transfer takes one sheet, until the feeder reports itself empty.
    while (!device.is_wia2()) {
        // Remembered so that a transfer that brings no page ends the loop; a device that keeps
        // reporting success without paper would otherwise keep it running.
        const std::uint64_t before = delivered;
        const auto result = device.transfer(item, sink);
        // The sink's error comes first and the cancel second, because a sink that stops the
        // transfer can also make the device return a code of its own, which would hide the real
        // cause.
        if (auto error = sink.take_error()) {
            return fail(WiaFailure{std::move(*error)});
        }
        if (progress.is_cancelled()) {
            return fail(WiaFailure{ScanError::cancelled()});
        }
        if (!result && result.error() == wia_error_paper_empty) {
            break;
        }
        if (!result && result.error() != wia_status_end_of_media) {
            return fail(WiaFailure{result.error()});
        }
        if (delivered == before || delivered >= max_feeder_pages) {
            break;
        }
    }
    // The feeder can finish without an error and without a page; the user is then told that there
    // were no pages.
    if (delivered == 0) {
        return fail(WiaFailure{ScanError::no_pages()});
    }
    return {};
}

}  // namespace

std::string device_display_name(const std::string& name) {
    return text_case::ascii_lower(name) == "no friendly name" ? "Unknown Scanner" : name;
}

// Returns an index into names, which must not be empty, because 0 is also the answer when no name
// matches. In WIA 1.0 the first item serves every source, as select_paper chooses the source on
// the root.
std::size_t choose_scan_item(const std::vector<std::string>& names, PaperSource paper, bool wia2) {
    if (!wia2) {
        return 0;
    }
    const std::string_view wanted = paper == PaperSource::Flatbed ? "Flatbed" : "Feeder";
    const auto found = std::ranges::find(names, wanted);
    return found == names.end() ? 0 : static_cast<std::size_t>(found - names.begin());
}

// Gives a value the device should accept, or nothing when its list is empty. A property without
// stated limits takes the wanted value as it is.
std::optional<std::int32_t> nearest_value(const ValidValues& valid, std::int32_t wanted) {
    switch (valid.kind) {
        case ValidValues::Kind::None:
            return wanted;
        case ValidValues::Kind::Range: {
            // Done in 64 bits: a driver's range may span the whole 32-bit scale.
            std::int64_t value = std::max<std::int64_t>(wanted, valid.min);
            value = std::min<std::int64_t>(value, valid.max);
            if (valid.step != 0) {
                // Steps count from the minimum and the value is rounded down to one: with a
                // minimum of 50 and a step of 25, 110 becomes 100.
                value -= (value - valid.min) % valid.step;
            }
            return to_int32(value);
        }
        case ValidValues::Kind::List:
            break;
    }
    if (valid.values.empty()) {
        return std::nullopt;
    }
    const auto distance = [wanted](std::int32_t v) { return std::llabs(std::int64_t{v} - wanted); };
    // On a tie the earlier entry wins: 300 against a list of 200 and 400 gives 200.
    return *std::ranges::min_element(valid.values, {}, distance);
}

// The middle of a range, moved down to a step; a property that is not a range gets 0. A range from
// -1000 to 1000 gives 0, and one from 0 to 255 with a step of 10 gives 127 - 7 = 120.
std::int32_t neutral_value(const ValidValues& valid) {
    if (valid.kind != ValidValues::Kind::Range) {
        return 0;
    }
    // Widened before the subtraction, since the distance between two 32-bit limits can exceed 32
    // bits.
    const std::int64_t half = (std::int64_t{valid.max} - valid.min) * 1000 / 2000;
    std::int64_t value = valid.min + half;
    if (valid.step != 0) {
        value -= half % valid.step;
    }
    value = std::min<std::int64_t>(value, valid.max);
    value = std::max<std::int64_t>(value, valid.min);
    return to_int32(value);
}

std::pair<std::uint32_t, std::uint32_t> page_thousandths(const PageSize& size) {
    const auto side = [](std::uint32_t mils) {
        const double value = std::trunc(static_cast<double>(mils) / 1000.0 * 1000.0);
        return static_cast<std::uint32_t>(std::clamp(value, 0.0, 4294967295.0));
    };
    // This size and the next one come out one thousandth shorter on each side. Both sides must
    // match exactly, so the same sheet with its sides swapped takes the general path below.
    if (size.width_mils == 8268 && size.height_mils == 11693) {
        return {8267, 11692};
    }
    if (size.width_mils == 5827 && size.height_mils == 8268) {
        return {5826, 8267};
    }
    return {side(size.width_mils), side(size.height_mils)};
}

// Fractions of a pixel are dropped: 8267 at 300 dpi is 2480.1 and gives 2480. A quotient outside
// the 32-bit range, on either side, becomes the largest 32-bit value.
std::int32_t pixels_across(std::uint64_t thousandths, std::int32_t dpi) {
    const std::int64_t quotient = static_cast<std::int64_t>(thousandths) * dpi / 1000;
    return quotient < int32_min || quotient > int32_max ? static_cast<std::int32_t>(int32_max)
                                                        : static_cast<std::int32_t>(quotient);
}

// Returns the resolution the caller should calculate with. When the property or its limits cannot
// be read, nothing is written and the wanted value comes back.
std::int32_t set_nearest(WiaDevice& device, std::size_t item, PropertyId id, std::int32_t wanted) {
    const ItemRef ref = ItemRef::child(item);
    if (!has(device, ref, id)) {
        return wanted;
    }
    const auto valid = device.valid_values(ref, id);
    if (!valid) {
        return wanted;
    }
    const auto value = nearest_value(*valid, wanted);
    if (!value) {
        return wanted;
    }
    // A refused write falls back to the wanted value only for a list; for the other kinds the
    // adjusted value is still returned.
    if (!device.write_long(ref, id, *value) && valid->kind == ValidValues::Kind::List) {
        return wanted;
    }
    return *value;
}

void set_neutral(WiaDevice& device, std::size_t item, PropertyId id) {
    const ItemRef ref = ItemRef::child(item);
    if (!has(device, ref, id)) {
        return;
    }
    if (const auto valid = device.valid_values(ref, id)) {
        (void)device.write_long(ref, id, neutral_value(*valid));
    }
}

// A failed query or read returns the device's own code, while a property that is absent or has no
// value becomes the sentence from no_caps.
Result<std::int32_t, WiaFailure> document_handling_caps(WiaDevice& device) {
    const auto present = device.has_property(ItemRef::root(), wia_dps_document_handling_capabilities);
    if (!present) {
        return fail(WiaFailure{present.error()});
    }
    if (!*present) {
        return fail(no_caps());
    }
    const auto value = device.read_long(ItemRef::root(), wia_dps_document_handling_capabilities);
    if (!value) {
        return fail(WiaFailure{value.error()});
    }
    if (!*value) {
        return fail(no_caps());
    }
    return **value;
}

// Makes one transfer and reduces the three possible causes of failure to one, in the order sink
// error, cancel, device code. The end-of-media status counts as success. Taking the sink's error
// also clears it for the next transfer.
WiaOutcome transfer_once(WiaDevice& device, std::size_t item, WiaBmpProgress& sink) {
    const auto result = device.transfer(item, sink);
    if (auto error = sink.take_error()) {
        return fail(WiaFailure{std::move(*error)});
    }
    // The sink answers from the cancel flag; after a cancel the transfer's own result no longer matters.
    if (!sink.keep_going()) {
        return fail(WiaFailure{ScanError::cancelled()});
    }
    if (!result && result.error() != wia_status_end_of_media) {
        return fail(WiaFailure{result.error()});
    }
    return {};
}

WiaOutcome run_wia_scan(WiaManager& manager, const ScanRequest& request, bool use_wia2,
                        WiaJobProgress& progress, std::uint64_t& delivered) {
    auto opened = manager.open_device(request.device.id, use_wia2);
    if (!opened) {
        return fail(WiaFailure{opened.error()});
    }
    // The reference points at the device that opened holds, so opened has to stay in scope until
    // the transfers are done.
    WiaDevice& device = **opened;
    const auto names = device.child_names();
    if (!names) {
        return fail(WiaFailure{names.error()});
    }
    // Needed before choose_scan_item, whose fallback index 0 would otherwise name an item that
    // does not exist.
    if (names->empty()) {
        return fail(WiaFailure{ScanError::other("The scanner offers nothing to scan from.")});
    }
    const std::size_t item = choose_scan_item(*names, request.paper, device.is_wia2());
    if (request.paper != PaperSource::Flatbed) {
        if (auto checked = check_feeder(device, request.paper); !checked) {
            return checked;
        }
    }
    select_paper(device, item, request.paper);
    write_if_present(device, ItemRef::child(item), wia_ipa_datatype, colour_data_type(request.color));
    // Limited before the cast, because a larger dpi would turn negative.
    const auto wanted = static_cast<std::int32_t>(std::min<std::uint32_t>(request.dpi, int32_max));
    // The area must use the resolutions returned here and not the requested one: if 300 is asked
    // for and the list offers only 200, a page 8500 thousandths wide is 1700 pixels, not 2550.
    const std::int32_t x_res = set_nearest(device, item, wia_ips_xres, wanted);
    const std::int32_t y_res = set_nearest(device, item, wia_ips_yres, wanted);
    set_area(device, item, request, x_res, y_res);
    set_neutral(device, item, wia_ips_contrast);
    set_neutral(device, item, wia_ips_brightness);
    // A resolution of 0 would give pages that cannot be placed on paper; the request's stands in.
    const std::uint32_t page_dpi = x_res > 0 ? static_cast<std::uint32_t>(x_res) : request.dpi;
    WiaBmpProgress sink(progress, delivered, page_dpi);
    return transfer_pages(device, item, request, sink, progress, delivered);
}

Result<void, ScanError> run_scan_job(WiaManager& manager, const ScanRequest& request,
                                     WiaJobProgress& progress) {
    // Lives outside the attempts, so the decision to retry can see whether the first one delivered
    // anything.
    std::uint64_t delivered = 0;
    auto outcome = run_wia_scan(manager, request, true, progress, delivered);
    const auto rejected = [&] {
        return !outcome && std::holds_alternative<HResult>(outcome.error()) &&
               std::get<HResult>(outcome.error()) == e_invalidarg;
    };
    // Once a page has been delivered, a second attempt could deliver it again, so the retry needs
    // a count of 0. A cancelled job is not retried either.
    if (rejected() && delivered == 0 && !progress.is_cancelled()) {
        outcome = run_wia_scan(manager, request, false, progress, delivered);
    }
    if (outcome) {
        return {};
    }
    // A raw code is translated only here, where the device's name is at hand; an error that
    // already has its sentence passes through unchanged.
    if (const auto* code = std::get_if<HResult>(&outcome.error())) {
        return fail(hr_to_scan_error(*code, request.device.name));
    }
    return fail(std::get<ScanError>(std::move(outcome.error())));
}

}  // namespace zorvi::scan::wia

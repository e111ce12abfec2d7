// One WIA scan as the COM thread runs it: open the device (through WIA 2.0, and once more through WIA 1.0
// when WIA 2.0 rejects it), choose the item, set every property to the nearest value the item allows, and
// transfer the pages into the scan job's progress. Runs on the COM thread; the device interfaces are all
// it touches, so stand-ins serve for them anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "scan/scan_types.h"
#include "scan/wia/wia_device.h"
#include "scan/wia/wia_page_sink.h"

namespace zorvi::scan::wia {

// How a scan attempt fails: with the scan's own error, or with the failing code of a WIA call.
using WiaFailure = std::variant<ScanError, HResult>;
using WiaOutcome = Result<void, WiaFailure>;

// The most pages one WIA 1.0 feeder scan takes, against a driver that never reports an empty feeder.
inline constexpr std::uint64_t max_feeder_pages = 2000;

// The device's own name, except the placeholder drivers give when they have none.
[[nodiscard]] std::string device_display_name(const std::string& name);

// WIA 2.0: the first child named exactly "Flatbed" or "Feeder", as the paper source asks, else child 0.
// WIA 1.0: always child 0.
[[nodiscard]] std::size_t choose_scan_item(const std::vector<std::string>& names, PaperSource paper,
                                           bool wia2);

// The allowed value nearest to `wanted`: clamped into a range and moved down onto its step grid, or the
// closest list element (the earliest on a tie). Nothing for an empty list.
[[nodiscard]] std::optional<std::int32_t> nearest_value(const ValidValues& valid, std::int32_t wanted);
// The middle of a range on its step grid, or 0 for a list or no limits.
[[nodiscard]] std::int32_t neutral_value(const ValidValues& valid);

// A page side in thousandths of an inch from the request's mils: the ISO sizes A4 and A5 in whole
// thousandths of their millimetres.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> page_thousandths(const PageSize& size);
// `thousandths` at `dpi` in pixels, truncated; a result beyond 32 bits becomes 2147483647.
[[nodiscard]] std::int32_t pixels_across(std::uint64_t thousandths, std::int32_t dpi);

// Writes the nearest allowed value when the item has the property; gives the value the scan goes on with.
std::int32_t set_nearest(WiaDevice& device, std::size_t item, PropertyId id, std::int32_t wanted);
// Writes the neutral value when the item has the property and says what it allows. Best effort.
void set_neutral(WiaDevice& device, std::size_t item, PropertyId id);
// The root's document-handling capability bits.
[[nodiscard]] Result<std::int32_t, WiaFailure> document_handling_caps(WiaDevice& device);
// One transfer, its outcome judged after the sink has seen it.
[[nodiscard]] WiaOutcome transfer_once(WiaDevice& device, std::size_t item, WiaBmpProgress& sink);

// One attempt through one WIA version. `delivered` counts the pages handed to `progress`.
[[nodiscard]] WiaOutcome run_wia_scan(WiaManager& manager, const ScanRequest& request, bool use_wia2,
                                      WiaJobProgress& progress, std::uint64_t& delivered);

// The whole scan job: the WIA 2.0 attempt, the WIA 1.0 retry when WIA 2.0 rejected the device before any
// page, and every failing code turned into the error the user sees.
[[nodiscard]] Result<void, ScanError> run_scan_job(WiaManager& manager, const ScanRequest& request,
                                                   WiaJobProgress& progress);

}  // namespace zorvi::scan::wia

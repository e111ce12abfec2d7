// The WIA result codes, property identifiers and values that the backend uses, by their published
// names. Shared by the portable logic and the COM layer.
#pragma once

#include <cstdint>

namespace zorvi::scan::wia {

// An HRESULT as a plain number: negative is a failure.
using HResult = std::int32_t;
using PropertyId = std::uint32_t;

[[nodiscard]] constexpr HResult hresult(std::uint32_t bits) {
    return static_cast<HResult>(bits);
}

inline constexpr HResult s_ok = 0;
inline constexpr HResult s_false = 1;
inline constexpr HResult e_invalidarg = hresult(0x80070057);
inline constexpr HResult e_accessdenied = hresult(0x80070005);
inline constexpr HResult e_fail = hresult(0x80004005);
inline constexpr HResult e_outofmemory = hresult(0x8007000E);
inline constexpr HResult e_nointerface = hresult(0x80004002);
inline constexpr HResult e_pointer = hresult(0x80004003);

inline constexpr HResult wia_error_paper_jam = hresult(0x80210002);
inline constexpr HResult wia_error_paper_empty = hresult(0x80210003);
inline constexpr HResult wia_error_paper_problem = hresult(0x80210004);
inline constexpr HResult wia_error_offline = hresult(0x80210005);
inline constexpr HResult wia_error_busy = hresult(0x80210006);
inline constexpr HResult wia_error_warming_up = hresult(0x80210007);
inline constexpr HResult wia_error_device_communication = hresult(0x8021000A);
inline constexpr HResult wia_error_lamp_off_cover = hresult(0x80210010);
inline constexpr HResult wia_s_no_device_available = hresult(0x80210015);
inline constexpr HResult wia_error_cover_open = hresult(0x80210016);
// A success code that a WIA 1.0 transfer gives when the feeder ran out; the scan decides what it means.
inline constexpr HResult wia_status_end_of_media = hresult(0x00210001);

inline constexpr PropertyId wia_dip_dev_id = 2;
inline constexpr PropertyId wia_dip_dev_name = 7;
inline constexpr PropertyId wia_dps_horizontal_bed_size = 3074;
inline constexpr PropertyId wia_dps_vertical_bed_size = 3075;
inline constexpr PropertyId wia_dps_horizontal_sheet_feed_size = 3076;
inline constexpr PropertyId wia_dps_vertical_sheet_feed_size = 3077;
inline constexpr PropertyId wia_dps_document_handling_capabilities = 3086;
inline constexpr PropertyId wia_dps_document_handling_select = 3088;
inline constexpr PropertyId wia_dps_pages = 3096;
inline constexpr PropertyId wia_ipa_item_name = 4098;
inline constexpr PropertyId wia_ipa_first = 4098;
inline constexpr PropertyId wia_ipa_datatype = 4103;
inline constexpr PropertyId wia_ipa_format = 4106;
inline constexpr PropertyId wia_ipa_tymed = 4108;
inline constexpr PropertyId wia_ips_xres = 6147;
inline constexpr PropertyId wia_ips_yres = 6148;
inline constexpr PropertyId wia_ips_xpos = 6149;
inline constexpr PropertyId wia_ips_xextent = 6151;
inline constexpr PropertyId wia_ips_yextent = 6152;
inline constexpr PropertyId wia_ips_brightness = 6154;
inline constexpr PropertyId wia_ips_contrast = 6155;
inline constexpr PropertyId wia_ips_max_horizontal_size = 6165;
inline constexpr PropertyId wia_ips_max_vertical_size = 6166;

// Bits of WIA_DPS_DOCUMENT_HANDLING_CAPABILITIES.
inline constexpr std::int32_t handling_feed = 0x1;
inline constexpr std::int32_t handling_duplex = 0x4;

// Values of WIA_DPS_DOCUMENT_HANDLING_SELECT: WIA 1.0 on the root, WIA 2.0 on the feeder item.
inline constexpr std::int32_t select_feeder = 1;
inline constexpr std::int32_t select_feeder_duplex = 5;
inline constexpr std::int32_t select_flatbed = 2;
inline constexpr std::int32_t select_front_only = 32;
inline constexpr std::int32_t select_duplex = 4;

inline constexpr std::int32_t data_color = 3;
inline constexpr std::int32_t data_grayscale = 2;
inline constexpr std::int32_t data_threshold = 0;

}  // namespace zorvi::scan::wia

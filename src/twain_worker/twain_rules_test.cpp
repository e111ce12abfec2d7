/*
 * Checks the TWAIN rules on fixed inputs, without a manager or a scanner. Tables of cases drive
 * the container, resolution, strip size and condition code tests, and each failure message prints
 * a value from its row to help find it. Container bytes are spelled out field by field through
 * bytes16 and then read back by decode_container, so the rows also pin down the packed layouts.
 */
#include "twain_worker/twain_rules.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zorvi::twain_worker {
namespace {

using scan::Alignment;
using scan::twain::ScanSettings;

// Writes each field in little-endian order with the width at the same position: {2, 5} with widths
// {2, 4} gives 02 00 05 00 00 00. There must be a width for every field, and none above 4, as a
// longer shift of a 32-bit value is undefined.
std::vector<std::uint8_t> bytes16(std::initializer_list<std::uint32_t> fields,
                                  std::initializer_list<int> widths) {
    std::vector<std::uint8_t> out;
    auto width = widths.begin();
    for (const auto field : fields) {
        for (int i = 0; i < *width; ++i) {
            out.push_back(static_cast<std::uint8_t>(field >> (8 * i)));
        }
        ++width;
    }
    return out;
}

TEST(TwainRules, TextsFitTwainsFixedFields) {
    abi::Str32 field;
    text_to_str32("A scanner name of forty characters, long", field);
    // The text is cut after 33 characters, which leaves the 34th byte as the terminating zero.
    EXPECT_EQ(str32_to_text(field), "A scanner name of forty character");
    EXPECT_EQ(field[33], 0);
    text_to_str32("Caf\xc3\xa9 \xe2\x82\xac", field);
    EXPECT_EQ(str32_to_text(field), "Caf\xc3\xa9 ?") << "Latin-1 kept, the euro sign replaced";
    std::memset(field, 'x', sizeof field);
    EXPECT_EQ(str32_to_text(field).size(), 34u) << "a field without a zero is read whole";
}

TEST(TwainRules, FixedPointNumbersRoundHalfAwayFromZero) {
    EXPECT_EQ(to_fix32(0.5).Whole, 0);
    EXPECT_EQ(to_fix32(0.5).Frac, 32768);
    // -1.25 × 65536 is -81920, which is -2 × 65536 + 49152; the fraction counts upwards from the
    // lower whole number.
    EXPECT_EQ(to_fix32(-1.25).Whole, -2);
    EXPECT_EQ(to_fix32(-1.25).Frac, 49152);
    EXPECT_EQ(fix32_value(to_fix32(-1.25)), -1.25);
    EXPECT_EQ(to_fix32(1e9).Whole, 32767) << "saturated";
    const auto one = one_value_of(CapItem::fix32(300.5));
    EXPECT_EQ(one.ItemType, abi::TWTY_FIX32);
    EXPECT_EQ(one.Item & 0xFFFF, 300u) << "Whole comes first in the item's bytes";
    EXPECT_EQ(one.Item >> 16, 32768u);
}

TEST(TwainRules, ContainersDecodeOrFailAsBadValue) {
    // One container and what should come of it. `items` is compared for enumerations and arrays
    // only, so it stays 0 in the rows for other containers.
    struct Case {
        std::uint16_t type;
        std::vector<std::uint8_t> bytes;
        std::optional<double> current;  // none: the container is refused
        std::size_t items = 0;
    };
    // Whole takes the first two bytes, so the plain 32-bit number 300 written in little-endian
    // order is also the fixed-point 300.0.
    const std::uint32_t fix300 = 300;  // Whole 300, Frac 0
    // In the enumeration rows the fields are type, count, current index, default index and items;
    // the row that claims four items but holds three must be refused. In the range rows they are
    // type, minimum, maximum, step, default and current, so 200 is expected and not the default
    // 100. The second range is two bytes short.
    const Case cases[] = {
        {abi::TWON_ONEVALUE, bytes16({abi::TWTY_UINT16, 2}, {2, 4}), 2.0},
        {abi::TWON_ONEVALUE, bytes16({abi::TWTY_FIX32, fix300}, {2, 4}), 300.0},
        {abi::TWON_ONEVALUE, bytes16({abi::TWTY_FRAME, 0}, {2, 4}), std::nullopt},
        {abi::TWON_ONEVALUE, bytes16({9, 0}, {2, 4}), std::nullopt},
        {abi::TWON_ONEVALUE, bytes16({abi::TWTY_UINT16}, {2}), std::nullopt},
        // Three items, current index past the end: the first item is current.
        {abi::TWON_ENUMERATION, bytes16({abi::TWTY_UINT16, 3, 7, 0, 150, 300, 600}, {2, 4, 4, 4, 2, 2, 2}),
         150.0, 3},
        {abi::TWON_ENUMERATION, bytes16({abi::TWTY_UINT16, 3, 1, 0, 150, 300, 600}, {2, 4, 4, 4, 2, 2, 2}),
         300.0, 3},
        {abi::TWON_ENUMERATION, bytes16({abi::TWTY_UINT16, 0, 0, 0}, {2, 4, 4, 4}), std::nullopt},
        {abi::TWON_ENUMERATION, bytes16({abi::TWTY_UINT16, 4, 0, 0, 150, 300, 600}, {2, 4, 4, 4, 2, 2, 2}),
         std::nullopt},
        {abi::TWON_RANGE, bytes16({abi::TWTY_UINT32, 75, 1200, 25, 100, 200}, {2, 4, 4, 4, 4, 4}), 200.0},
        {abi::TWON_RANGE, bytes16({abi::TWTY_UINT32, 75, 1200, 25, 100, 200}, {2, 4, 4, 4, 4, 2}),
         std::nullopt},
        {abi::TWON_ARRAY, bytes16({abi::TWTY_INT16, 2, 0xFFFF, 5}, {2, 4, 2, 2}), -1.0, 2},
        {abi::TWON_ARRAY, bytes16({abi::TWTY_INT16, 0}, {2, 4}), std::nullopt, 0},
        {7, bytes16({abi::TWTY_UINT16, 2}, {2, 4}), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_container(c.type, c.bytes);
        // An empty array has no current value and yet decodes well, so a missing `current` alone
        // does not mean refusal.
        const bool empty_array = c.type == abi::TWON_ARRAY && c.items == 0;
        if (!c.current && !empty_array) {
            EXPECT_EQ(decoded.error(), (TwainFailure{abi::TWRC_FAILURE, abi::TWCC_BADVALUE})) << c.type;
            continue;
        }
        ASSERT_TRUE(decoded) << c.type;
        EXPECT_EQ(current_value(*decoded), c.current) << c.type;
        if (const auto* list = std::get_if<Enumeration>(&*decoded)) {
            EXPECT_EQ(list->items.size(), c.items);
        }
        if (const auto* array = std::get_if<ArrayValue>(&*decoded)) {
            EXPECT_EQ(array->items.size(), c.items);
        }
    }
}

TEST(TwainRules, TheResolutionIsTheOfferedValueNearestTheRequest) {
    struct Case {
        std::optional<CapValue> offered;
        double wanted;
        double chosen;
    };
    // The first row steps from 75 by 25: 300 and 325 enclose 310, and 300 is nearer. 350 lies
    // midway between 300 and 400 and goes down. 5000 and 10 are held to the ends of the range, and
    // the rows with step 0 or reversed ends give their minimum. An empty array or no offer leaves
    // the request as it is, while a single value overrides it.
    const Case cases[] = {
        {Range{100, 75, 1200, 25}, 310, 300},
        {Range{100, 100, 1200, 100}, 350, 300},
        {Range{100, 75, 1200, 25}, 5000, 1200},
        {Range{100, 75, 1200, 25}, 10, 75},
        {Range{100, 150, 1200, 0}, 600, 150},
        {Range{100, 1200, 150, 10}, 600, 1200},
        {Range{100, 100, 1250, 300}, 1240, 1250},
        {Enumeration{150, {150, 300, 600}}, 450, 300},
        {ArrayValue{{}}, 450, 450},
        {OneValue{200}, 600, 200},
        {std::nullopt, 600, 600},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_resolution(c.offered, c.wanted), c.chosen) << c.wanted;
    }
}

TEST(TwainRules, ACentredFrameStaysOnTheBed) {
    ScanSettings letter{"S",  300,   scan::ColorMode::Gray, scan::PaperSource::Feeder,
                        8500, 11000, Alignment::Center};
    // The page is 8.5 inches wide, so a 12-inch bed leaves 3.5 spare and the left edge falls at
    // 1.75. The frames can be compared exactly because these numbers have exact binary forms.
    EXPECT_EQ(scan_frame(letter, 12), (Frame{1.75, 0, 10.25, 11}));
    EXPECT_EQ(scan_frame(letter, 8), (Frame{0, 0, 8.5, 11}))
        << "a frame wider than the bed starts at its edge";
    EXPECT_EQ(scan_frame(letter, 0), (Frame{0, 0, 8.5, 11})) << "an unknown bed";
    // With any alignment but Center the bed's width plays no part.
    letter.alignment = Alignment::Origin;
    EXPECT_EQ(scan_frame(letter, 12), (Frame{0, 0, 8.5, 11}));
}

TEST(TwainRules, StripSizes) {
    struct Case {
        abi::TW_SETUPMEMXFER setup;
        std::uint32_t size;
    };
    // The setup fields are minimum, maximum and preferred. In turn the rows show the fallback to
    // 65536, the maximum standing in for a missing preference, the 16 MiB cap, a minimum above
    // that cap, and an unknown minimum counted as 0.
    const Case cases[] = {
        {{0, 0, 0xFFFFFFFF}, 65536},       {{0, 100000, 0}, 100000},      {{0, 0, 64u << 20}, 16u << 20},
        {{20u << 20, 0, 1024}, 20u << 20}, {{0xFFFFFFFF, 0, 1024}, 1024},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strip_buffer_size(c.setup), c.size) << c.setup.Preferred;
    }
}

TEST(TwainRules, NativeTransfersOnlyForTheDevicesThatNeedThem) {
    EXPECT_TRUE(wants_native_transfer("KYOCERA Document Solutions", "ECOSYS", "M2540"));
    // Matches through the product name in lower case, with a family that says nothing.
    EXPECT_TRUE(wants_native_transfer("Kyocera", "MFP", "ecosys m2540"));
    EXPECT_FALSE(wants_native_transfer("Kyocera", "TASKalfa", "2553ci"));
    EXPECT_FALSE(wants_native_transfer("Other", "ECOSYS", "ECOSYS"));
}

TEST(TwainRules, ConditionCodesBecomeWorkerErrors) {
    using Kind = WorkerErrorKind;
    struct Case {
        std::uint16_t code;
        bool source_open;
        Kind kind;
        const char* detail;
    };
    // The codes are written as plain numbers, so the rows also hold the named constants to their
    // values. Code 23 appears twice because its meaning depends on whether the source is open; 8
    // is a gap in the name table and 1001 lies past its end.
    const Case cases[] = {
        {5, true, Kind::Other, "The scanner has already shown what went wrong."},
        {20, true, Kind::PaperProblem, "the scanner has a paper jam"},
        {23, false, Kind::DeviceNotFound, "Desk"},
        {23, true, Kind::Other, "Communication with the scanning device was interrupted."},
        {0, true, Kind::Other, "TWAIN error: Success"},
        {8, true, Kind::Other, "TWAIN error: 8"},
        {21, true, Kind::Other, "TWAIN error: PaperDoubleFeed"},
        {29, true, Kind::Other, "TWAIN error: NoMedia"},
        {1001, true, Kind::Other, "TWAIN error: 1001"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(condition_code_error(c.code, "Desk", c.source_open), (WorkerError{c.kind, c.detail}))
            << c.code;
    }
    // Paper jam, double feed, device offline and interlock, in that order.
    for (const std::uint16_t lost : {20, 21, 23, 24}) {
        EXPECT_TRUE(end_transfer_failure_loses_page(lost)) << lost;
    }
    for (const std::uint16_t kept : {0, 1, 11, 22}) {
        EXPECT_FALSE(end_transfer_failure_loses_page(kept)) << kept;
    }
}

}  // namespace
}  // namespace zorvi::twain_worker

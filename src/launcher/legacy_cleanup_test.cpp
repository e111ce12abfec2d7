/*
 * Feeds the text-level helpers of the clean-up with fixed paths and byte buffers, so neither a
 * registry entry nor a real folder is needed. Two small builders turn literals into the raw bytes
 * that the shortcut readers take, and the folder check runs over a table of paths against one
 * shared list of protected folders. The registry cases build their UTF-16LE data in place.
 */
#include "launcher/legacy_cleanup.h"

#include <gtest/gtest.h>

namespace zorvi::launcher {
namespace {

using namespace std::string_view_literals;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// The filler bytes shift the text to the wanted alignment, and the closing zero byte leaves half a
// code unit over when decoding starts at `offset`, so a reader must cope with an odd remainder.
std::vector<std::uint8_t> utf16_at(std::u16string_view text, std::size_t offset) {
    std::vector<std::uint8_t> out(offset, 0x4C);
    for (char16_t unit : text) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    out.push_back(0x00);
    return out;
}

TEST(LegacyCleanup, NormalisesFoldersForComparison) {
    EXPECT_EQ(normalize_for_compare("C:/Users/ANNA/AppData/Local/Zorvi\\\\"),
              "c:\\users\\anna\\appdata\\local\\zorvi");
    // Lower-casing must reach beyond ASCII: U+00C4 becomes U+00E4.
    EXPECT_EQ(normalize_for_compare("D:\\\u00C4PPS"), "d:\\\u00E4pps");
    EXPECT_EQ(normalize_for_compare("C:\\Apps\\Zorvi\\"), normalize_for_compare("c:/apps/zorvi"));
}

TEST(LegacyCleanup, ShortcutsAreSearchedInThreeReadings) {
    const std::string needle = "c:\\users\\anna\\appdata\\local\\zorvi";
    const std::u16string target = u"C:\\Users\\Anna\\AppData\\Local\\Zorvi\\Zorvi.exe";
    // The `sv` suffix keeps the embedded NULs; a view built from a plain literal would end after
    // the "L".
    EXPECT_TRUE(shortcut_mentions(bytes_of("L\0\0\0C:\\USERS\\ANNA\\AppData\\Local\\Zorvi\\x"sv), needle));
    EXPECT_TRUE(shortcut_mentions(utf16_at(target, 0), needle));
    EXPECT_TRUE(shortcut_mentions(utf16_at(target, 1), needle));
    EXPECT_FALSE(shortcut_mentions(utf16_at(u"C:\\Other\\Zorvi.exe", 1), needle));
    // 41 00 gives "A", 00 D8 is the lone surrogate D800 and becomes U+FFFD, and the single 42 is
    // dropped.
    EXPECT_EQ(decode_shortcut_utf16(std::vector<std::uint8_t>{0x41, 0x00, 0x00, 0xD8, 0x42}, 0), "A\uFFFD");
}

TEST(LegacyCleanup, RefusesFoldersWhoseRemovalWouldReachTooFar) {
    const std::vector<std::string> protected_folders = {
        "C:\\Program Files\\Zorvi Launcher",
        "C:\\Users\\Anna\\AppData\\Local\\Zorvi\\Desktop",
        "C:\\Windows",
        "C:\\Users\\Anna\\Desktop",
        "C:\\Users\\Anna",
        "C:\\Users\\Anna\\AppData\\Roaming",
        "C:\\Users\\Anna\\AppData\\Local",
        "C:\\Users\\Anna\\AppData\\Local\\Temp",
        "C:\\ProgramData",
        "",
    };
    struct Case {
        const char* folder;
        bool unsafe;
    };
    // Containment counts in one direction. Local\Zorvi is refused because it holds the protected
    // Zorvi\Desktop, whereas Desktop\stage2 and Windows\System32 lie inside protected folders and
    // pass this check. With its dots resolved, the Windows\.. entry names AppData, which holds
    // Roaming and Local.
    const Case cases[] = {
        {"C:\\Users\\Anna\\AppData\\Local\\Programs\\zorvi", false},
        {"c:/users/anna/appdata/local/programs/zorvi/", false},
        {"C:\\Users\\Anna\\AppData\\Local\\Zorvi Old", false},
        {"Programs\\zorvi", true},
        {"\\Programs\\zorvi", true},
        {"C:\\", true},
        {"C:", true},
        {"\\\\server\\share", true},
        {"\\\\server\\share\\", true},
        {"\\\\?\\C:\\Users\\Anna\\AppData\\Local\\Programs\\zorvi", true},
        {"\\\\.\\C:\\Users\\Anna\\AppData\\Local\\Programs\\zorvi", true},
        {"//?/C:/Users/Anna/AppData/Local/Programs/zorvi", true},
        {"\\\\localhost\\C$\\Users\\Anna\\AppData\\Local\\Programs\\zorvi", true},
        {"C:\\Users\\Anna\\AppData\\Local\\Zorvi", true},
        {"C:\\USERS\\ANNA\\AppData\\Local\\Zorvi\\Desktop\\", true},
        {"C:\\Users\\Anna\\AppData\\Local\\Zorvi\\Desktop\\stage2", false},
        {"C:\\Users\\Anna", true},
        {"C:\\Users", true},
        {"C:\\Program Files", true},
        {"C:\\Windows\\..\\Users\\Anna\\AppData", true},
        {"C:\\Windows\\System32", false},
    };
    for (const Case& c : cases) {
        // The flavour is passed explicitly so that drive letters and backslashes mean the same on
        // any host.
        EXPECT_EQ(is_unsafe_legacy_folder(c.folder, protected_folders, os::PathFlavour::windows), c.unsafe)
            << c.folder;
    }
}

TEST(LegacyCleanup, RunValueDataAsText) {
    auto utf16 = [](std::u16string_view text) {
        std::vector<std::uint8_t> out;
        for (char16_t u : text) {
            out.push_back(static_cast<std::uint8_t>(u & 0xFF));
            out.push_back(static_cast<std::uint8_t>(u >> 8));
        }
        return out;
    };
    // The view made from this literal stops at its first NUL, so the data carries no terminator.
    // The next case passes the length 5 to keep its NULs.
    EXPECT_EQ(registry_data_text(1, utf16(u"\"C:\\Z\\Zorvi.exe\" --hidden\0")),
              "\"C:\\Z\\Zorvi.exe\" --hidden");
    EXPECT_EQ(registry_data_text(7, utf16(std::u16string_view(u"a\0b\0\0", 5))), "a\nb");
    // Numbers are read little-endian and rendered in decimal: 2A 00 00 00 is 42. Three bytes are
    // too few for type 4 and give nothing.
    EXPECT_EQ(registry_data_text(4, {0x2A, 0, 0, 0}), "42");
    EXPECT_EQ(registry_data_text(11, {1, 0, 0, 0, 0, 0, 0, 0}), "1");
    EXPECT_FALSE(registry_data_text(4, {1, 2, 3}));
    EXPECT_FALSE(registry_data_text(3, {1, 2, 3}));
}

}  // namespace
}  // namespace zorvi::launcher

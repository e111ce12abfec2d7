// What Windows reads from Zorvi.exe itself: the icon group that Explorer, the taskbar and the windows show,
// and the version block of the file's properties.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr wchar_t program_file[] = ZORVI_PROGRAM_FILE;

// The query path joins language 0000 and code page 04b0 into one table name, the same pair that
// the Translation entry must hold. The value found points into the block, so it is copied out as a
// string. A missing entry becomes "(missing)", which makes the comparison fail with readable text
// instead of reading through a null pointer.
std::wstring version_text(const std::vector<BYTE>& block, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
    if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || value == nullptr)
        return L"(missing)";
    return static_cast<const wchar_t*>(value);
}

TEST(ProgramFile, CarriesTheIconGroupInNineSizes) {
    // Both flags map the file as data, so none of its code runs while its resources can still be
    // looked up.
    HMODULE file =
        LoadLibraryExW(program_file, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(file, nullptr) << GetLastError();
    HRSRC group = FindResourceW(file, MAKEINTRESOURCEW(32512), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(file, group)));
    ASSERT_NE(bytes, nullptr);
    // A group: reserved, type and count (three words), then entries of 14 bytes: width, height (0 stands
    // for 256), colour count, reserved, planes, bits per pixel, size and the image's resource number.
    WORD count = 0;
    std::memcpy(&count, bytes + 4, sizeof count);
    std::vector<int> sides;
    for (WORD i = 0; i < count; ++i) {
        // The three header words take 6 bytes, so entry 0 starts at byte 6, entry 1 at byte 20 and
        // entry 8 at byte 118.
        const BYTE* entry = bytes + 6 + 14 * i;
        WORD bits = 0;
        std::memcpy(&bits, entry + 6, sizeof bits);
        EXPECT_EQ(bits, 32) << "entry " << i;
        EXPECT_EQ(entry[0], entry[1]) << "entry " << i << " is square";
        sides.push_back(entry[0] == 0 ? 256 : entry[0]);
    }
    // Comparing whole vectors checks the number of images and their order, largest first, as well
    // as the sizes.
    EXPECT_EQ(sides, (std::vector<int>{256, 128, 64, 48, 40, 32, 24, 20, 16}));
    FreeLibrary(file);
}

TEST(ProgramFile, CarriesItsVersionBlockInTheNeutralLanguage) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(program_file, &handle);
    ASSERT_GT(size, 0u) << GetLastError();
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(program_file, 0, size, block.data()));

    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    // MAKELONG takes the low word first: MAKELONG(0, 2) is 0x00020000, major 2 and minor 0, and
    // MAKELONG(0, 9) below gives 9 and 0, together 2.0.9.0.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 2));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 9));
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 2));
    EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, 9));

    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length));
    // The length is in bytes, and one translation is two words, language and code page.
    ASSERT_EQ(length, 4u) << "one translation";
    const auto* translation = static_cast<const WORD*>(value);
    EXPECT_EQ(translation[0], 0x0000);
    EXPECT_EQ(translation[1], 0x04b0);

    EXPECT_EQ(version_text(block, L"CompanyName"), L"zorvihealth");
    EXPECT_EQ(version_text(block, L"FileDescription"), L"Zorvi");
    EXPECT_EQ(version_text(block, L"ProductName"), L"Zorvi");
    EXPECT_EQ(version_text(block, L"FileVersion"), L"2.0.9");
    EXPECT_EQ(version_text(block, L"ProductVersion"), L"2.0.9");
}

}  // namespace

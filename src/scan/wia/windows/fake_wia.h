// Fake WIA objects for the tests of the COM layer: device managers of both versions, devices with root
// and child items, property storages, enumerators and scripted transfers, all in this process. They are
// handed to the code where it would ask the system for a device manager. Test-only; one thread.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "scan/wia/windows/wia_com_device.h"
#include "scan/wia/windows/wia_interfaces.h"

namespace zorvi::scan::wia::com::fake {

// Fake objects alive now; 0 once everything handed out has been released.
[[nodiscard]] int live_objects();

struct Value {
    VARTYPE type = VT_EMPTY;
    std::int64_t number = 0;
    std::u16string text;
    // What GetPropertyAttributes gives: the flags, and the elements of a VT_VECTOR | VT_I4 value.
    ULONG flags = 0;
    std::vector<std::int32_t> attributes;

    static Value long_value(std::int32_t v) { return {VT_I4, v, {}, 0, {}}; }
    static Value text_value(std::u16string t) { return {VT_BSTR, 0, std::move(t), 0, {}}; }
    static Value list(std::int32_t current, std::vector<std::int32_t> values) {
        std::vector<std::int32_t> attributes = {static_cast<std::int32_t>(values.size()), current};
        attributes.insert(attributes.end(), values.begin(), values.end());
        return {VT_I4, current, {}, wia_prop_list, std::move(attributes)};
    }
    static Value range(std::int32_t current, std::int32_t min, std::int32_t max, std::int32_t step) {
        return {VT_I4, current, {}, wia_prop_range, {min, current, max, step}};
    }
};

// The properties of one item, shared by the storage objects handed out for it.
struct Properties {
    std::map<PROPID, Value> values;
    std::map<PROPID, HRESULT> read_failures;
    HRESULT enum_result = S_OK;
    HRESULT write_result = S_OK;
    int enum_calls = 0;
    // Every value written, in order; a format written as BMP shows as the value 1.
    std::vector<std::pair<PROPID, std::int32_t>> writes;
};

// One page of a download: the file bytes, and whether the device fails after half of them.
struct DownloadPage {
    std::vector<std::uint8_t> bytes;
    HRESULT fail_mid_page = S_OK;
};

struct Download {
    std::vector<DownloadPage> pages;
    HRESULT result = S_OK;
    // Pages offered until the callback asks to stop, for cancelling.
    bool endless = false;
};

// One banded transfer: the bitmap of each page without its file header, and the call's result.
struct Banded {
    std::vector<std::vector<std::uint8_t>> pages;
    HRESULT result = S_OK;
};

struct Item {
    std::string name;
    LONG type = 0;
    std::shared_ptr<Properties> properties = std::make_shared<Properties>();
    std::vector<std::shared_ptr<Item>> children;
    // Scripts for the transfers of this item, used up in order. Without one a banded transfer reports an
    // empty feeder and a download delivers nothing.
    std::deque<Download> downloads;
    std::deque<Banded> banded;
    bool has_transfer = true;
    int downloads_run = 0;
    int banded_run = 0;
};

struct Device {
    std::u16string id;
    std::shared_ptr<Properties> info = std::make_shared<Properties>();
    std::shared_ptr<Item> root = std::make_shared<Item>();
    HRESULT create_wia2 = S_OK;
    HRESULT create_wia1 = S_OK;
};

struct System {
    std::vector<std::shared_ptr<Device>> devices;
    // The device enumeration fails after this many devices.
    std::optional<std::size_t> enumeration_fails_after;
    HRESULT create_manager = S_OK;
    std::vector<GUID> managers_created;
};

// Hands out the fake managers in place of the system's.
[[nodiscard]] ComCreator creator(std::shared_ptr<System> system);

// A root folder with two named children, as a WIA 2.0 flatbed-and-feeder scanner has.
[[nodiscard]] std::shared_ptr<Device> scanner(std::u16string id, std::u16string name);

}  // namespace zorvi::scan::wia::com::fake

// The two interfaces behind which all WIA work lies: WiaManager, the device managers, and WiaDevice, one
// opened device with its root and child items. The COM layer implements them on the backend's COM
// thread; the scan logic uses nothing else, so it runs as well against stand-ins. Every operation is
// called on the COM thread only, one at a time, and fails with the failing HRESULT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "scan/wia/wia_codes.h"

namespace zorvi::scan::wia {

template <class T>
using WiaResult = Result<T, HResult>;

// The root item, or a child by its position in enumeration order.
struct ItemRef {
    enum class Kind : std::uint8_t { Root, Child };
    Kind kind = Kind::Root;
    std::size_t index = 0;

    [[nodiscard]] static ItemRef root() { return {}; }
    [[nodiscard]] static ItemRef child(std::size_t i) { return {Kind::Child, i}; }
    friend bool operator==(const ItemRef& a, const ItemRef& b) {
        return a.kind == b.kind && (a.kind == Kind::Root || a.index == b.index);
    }
};

// What an item says a property may hold.
struct ValidValues {
    enum class Kind : std::uint8_t { None, Range, List };
    Kind kind = Kind::None;
    std::int32_t min = 0;
    std::int32_t max = 0;
    std::int32_t step = 0;
    std::vector<std::int32_t> values;

    [[nodiscard]] static ValidValues none() { return {}; }
    [[nodiscard]] static ValidValues range(std::int32_t min, std::int32_t max, std::int32_t step) {
        return {Kind::Range, min, max, step, {}};
    }
    [[nodiscard]] static ValidValues list(std::vector<std::int32_t> values) {
        return {Kind::List, 0, 0, 0, std::move(values)};
    }
};

// Where a transfer hands what it receives. Each answer is true to go on, false to stop the transfer.
class WiaTransferSink {
  public:
    virtual ~WiaTransferSink() = default;
    // One complete page: the file image the device produced.
    virtual bool page_bytes(std::vector<std::uint8_t> bytes) = 0;
    // The transfer is alive.
    virtual bool progress() = 0;
    // Any other callback.
    virtual bool keep_going() = 0;
    // A page arrived but could not be read back from the device's stream.
    virtual bool page_lost() = 0;
};

class WiaDevice {
  public:
    virtual ~WiaDevice() = default;
    // True when opened through the WIA 2.0 device manager.
    [[nodiscard]] virtual bool is_wia2() const = 0;
    // One name per child in enumeration order; all empty for a WIA 1.0 device.
    [[nodiscard]] virtual WiaResult<std::vector<std::string>> child_names() = 0;
    // Every operation below that names a child fails with E_INVALIDARG for an index past the children.
    [[nodiscard]] virtual WiaResult<bool> has_property(ItemRef item, PropertyId id) = 0;
    // Nothing when the value is not a 16- or 32-bit integer.
    [[nodiscard]] virtual WiaResult<std::optional<std::int32_t>> read_long(ItemRef item, PropertyId id) = 0;
    [[nodiscard]] virtual WiaResult<ValidValues> valid_values(ItemRef item, PropertyId id) = 0;
    [[nodiscard]] virtual WiaResult<void> write_long(ItemRef item, PropertyId id, std::int32_t value) = 0;
    [[nodiscard]] virtual WiaResult<void> prepare_transfer(std::size_t child) = 0;
    // Runs one transfer, handing what arrives to `sink` on this thread. A WIA 1.0 transfer that ends with a
    // success code other than S_OK and S_FALSE fails with that code.
    [[nodiscard]] virtual WiaResult<void> transfer(std::size_t child, WiaTransferSink& sink) = 0;
};

struct DeviceEntry {
    std::string id;
    std::string name;
};

class WiaManager {
  public:
    virtual ~WiaManager() = default;
    // Every local WIA device in enumeration order, through the WIA 2.0 manager.
    [[nodiscard]] virtual WiaResult<std::vector<DeviceEntry>> list_devices() = 0;
    [[nodiscard]] virtual WiaResult<std::unique_ptr<WiaDevice>> open_device(const std::string& id,
                                                                            bool use_wia2) = 0;
};

}  // namespace zorvi::scan::wia

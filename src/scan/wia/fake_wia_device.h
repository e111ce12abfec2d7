// Stand-ins for the WIA device interfaces, for the tests of the scan logic: a device described by its
// items' properties and by a script for each transfer, and a manager that opens it. Test-only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scan/wia/wia_device.h"

namespace zorvi::scan::wia::testing {

// An empty value stands for a property that exists but is not an integer: read_long then succeeds
// with nothing. A property missing from the item's map makes read_long fail instead.
struct FakeProperty {
    std::optional<std::int32_t> value;
    ValidValues valid;
};

struct FakeItem {
    std::string name;
    std::map<PropertyId, FakeProperty> properties;
};

// One transfer: what the device hands the sink, and what the transfer call then returns.
struct FakeTransfer {
    // May be left empty for a transfer that hands over nothing and just returns its result.
    std::function<void(WiaTransferSink&)> deliver;
    HResult result = s_ok;
};

// One accepted write. The defaulted comparison includes index for the root too, where ItemRef's
// own comparison ignores it; ItemRef::root() gives index 0.
struct Written {
    bool root;
    std::size_t index;
    PropertyId id;
    std::int32_t value;
    friend bool operator==(const Written&, const Written&) = default;
};

// The state of one device, shared by the test and each FakeDevice opened on it. It outlives the
// opened devices, so transfers used up and values written through one are still so for the next.
struct FakeDeviceSpec {
    FakeItem root;
    std::vector<FakeItem> children;
    std::deque<FakeTransfer> transfers;
    // Writes of these properties are refused.
    std::vector<PropertyId> refused_writes;
    // Accepted writes in call order; a refused write leaves no entry.
    std::vector<Written> written;
    // Also counts calls that found the script empty, but not calls with a bad child index.
    std::size_t transfers_run = 0;
};

class FakeDevice final : public WiaDevice {
  public:
    FakeDevice(std::shared_ptr<FakeDeviceSpec> spec, bool wia2) : spec_(std::move(spec)), wia2_(wia2) {}

    [[nodiscard]] bool is_wia2() const override { return wia2_; }
    [[nodiscard]] WiaResult<std::vector<std::string>> child_names() override {
        std::vector<std::string> names;
        for (const auto& child : spec_->children) {
            names.push_back(wia2_ ? child.name : std::string());
        }
        return names;
    }
    // A missing property is the answer false; just a missing item is a failure.
    [[nodiscard]] WiaResult<bool> has_property(ItemRef item, PropertyId id) override {
        auto* found = item_of(item);
        if (found == nullptr) {
            return fail(e_invalidarg);
        }
        return found->properties.contains(id);
    }
    [[nodiscard]] WiaResult<std::optional<std::int32_t>> read_long(ItemRef item, PropertyId id) override {
        auto* found = item_of(item);
        if (found == nullptr) {
            return fail(e_invalidarg);
        }
        const auto at = found->properties.find(id);
        if (at == found->properties.end()) {
            return fail(e_fail);
        }
        return at->second.value;
    }
    [[nodiscard]] WiaResult<ValidValues> valid_values(ItemRef item, PropertyId id) override {
        auto* found = item_of(item);
        // Here a missing property gives the same code as a missing item, while read_long tells
        // them apart with e_fail.
        if (found == nullptr || !found->properties.contains(id)) {
            return fail(e_invalidarg);
        }
        return found->properties.at(id).valid;
    }
    [[nodiscard]] WiaResult<void> write_long(ItemRef item, PropertyId id, std::int32_t value) override {
        auto* found = item_of(item);
        if (found == nullptr) {
            return fail(e_invalidarg);
        }
        // Refusal goes by property alone, so it holds for the root and the children alike. It
        // comes before the recording, so the stored value stays as it was.
        if (std::ranges::find(spec_->refused_writes, id) != spec_->refused_writes.end()) {
            return fail(e_fail);
        }
        spec_->written.push_back({item.kind == ItemRef::Kind::Root, item.index, id, value});
        // Adds the property if the item lacked it, after which has_property answers true. The
        // value is not checked against the valid values.
        found->properties[id].value = value;
        return {};
    }
    [[nodiscard]] WiaResult<void> prepare_transfer(std::size_t child) override {
        if (child >= spec_->children.size()) {
            return fail(e_invalidarg);
        }
        return {};
    }
    [[nodiscard]] WiaResult<void> transfer(std::size_t child, WiaTransferSink& sink) override {
        if (child >= spec_->children.size()) {
            return fail(e_invalidarg);
        }
        ++spec_->transfers_run;
        // A used-up script acts like an empty feeder. With two scripted transfers, the third call
        // reports wia_error_paper_empty.
        if (spec_->transfers.empty()) {
            return fail(wia_error_paper_empty);
        }
        // Taken off the queue before it runs, so each entry serves one call whatever its result.
        FakeTransfer next = std::move(spec_->transfers.front());
        spec_->transfers.pop_front();
        if (next.deliver) {
            next.deliver(sink);
        }
        // Other codes become failures, even a success code such as wia_status_end_of_media, as the
        // WiaDevice interface asks for WIA 1.0.
        if (next.result == s_ok || next.result == s_false) {
            return {};
        }
        return fail(next.result);
    }

  private:
    // The pointer goes into the spec itself, so it holds only until the children vector changes.
    FakeItem* item_of(ItemRef item) {
        if (item.kind == ItemRef::Kind::Root) {
            return &spec_->root;
        }
        return item.index < spec_->children.size() ? &spec_->children[item.index] : nullptr;
    }
    std::shared_ptr<FakeDeviceSpec> spec_;
    bool wia2_;
};

// Opens the same spec whatever id is asked for, so a test that expects a certain device must check
// the id elsewhere.
class FakeManager final : public WiaManager {
  public:
    std::vector<DeviceEntry> devices;
    HResult list_result = s_ok;
    std::shared_ptr<FakeDeviceSpec> device = std::make_shared<FakeDeviceSpec>();
    // The result of opening through WIA 2.0 and through WIA 1.0; S_OK opens `device`.
    HResult open_wia2 = s_ok;
    HResult open_wia1 = s_ok;
    // Gets an entry before the result is looked at, so failed attempts show too: a refused WIA 2.0
    // open followed by a WIA 1.0 one reads true, false.
    std::vector<bool> opened_as_wia2;

    [[nodiscard]] WiaResult<std::vector<DeviceEntry>> list_devices() override {
        if (list_result != s_ok) {
            return fail(list_result);
        }
        return devices;
    }
    [[nodiscard]] WiaResult<std::unique_ptr<WiaDevice>> open_device(const std::string&,
                                                                    bool use_wia2) override {
        opened_as_wia2.push_back(use_wia2);
        const HResult result = use_wia2 ? open_wia2 : open_wia1;
        if (result != s_ok) {
            return fail(result);
        }
        return std::make_unique<FakeDevice>(device, use_wia2);
    }
};

}  // namespace zorvi::scan::wia::testing

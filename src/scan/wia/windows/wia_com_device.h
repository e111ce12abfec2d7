// The COM side of WIA: the device manager facade and one opened device, over the WIA 2.0 and WIA 1.0
// interfaces, and the apartment the COM thread lives in. Everything here is called on the COM thread
// only. Where the system would be asked for a device manager, a creator function is called instead, so
// that tests can hand in device managers of their own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "scan/wia/wia_backend.h"
#include "scan/wia/wia_device.h"
#include "scan/wia/windows/wia_callbacks.h"

namespace zorvi::scan::wia::com {

// Makes the object of class `clsid` and gives its interface `iid` in `out`, as CoCreateInstance does.
using ComCreator = std::function<HRESULT(const GUID& clsid, const GUID& iid, void** out)>;

struct ComFactories {
    // The system's device managers, which run as a local server.
    ComCreator create = [](const GUID& clsid, const GUID& iid, void** out) {
        return CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, iid, out);
    };
    StreamFactory make_stream = new_memory_stream;
};

class ComWiaManager final : public WiaManager {
  public:
    explicit ComWiaManager(ComFactories factories) : factories_(std::move(factories)) {}

    [[nodiscard]] WiaResult<std::vector<DeviceEntry>> list_devices() override;
    [[nodiscard]] WiaResult<std::unique_ptr<WiaDevice>> open_device(const std::string& id,
                                                                    bool use_wia2) override;

  private:
    ComFactories factories_;
};

// A single-threaded apartment entered for the life of the object, on the thread that made it, with the
// manager its jobs use. A failed entry is kept: the jobs' WIA calls then report their own failures.
class ComApartment final : public WiaApartment {
  public:
    explicit ComApartment(ComFactories factories);
    ~ComApartment() override;
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    [[nodiscard]] WiaManager& manager() override { return *manager_; }

  private:
    HRESULT entered_;
    std::unique_ptr<ComWiaManager> manager_;
};

}  // namespace zorvi::scan::wia::com

/*
 * Drives WIA through COM behind the version-neutral WiaDevice interface. The manager creates a
 * system device manager for each listing or opening and drops it afterwards. Opening collects the
 * root and its direct children as plain IUnknown references, and the device object asks these for
 * a property storage or transfer interface whenever an operation needs one. A transfer wraps the
 * caller's sink in a callback object for the length of the blocking call. Failures travel up as
 * HRESULTs inside WiaResult, and ComApartment keeps COM entered on its thread around all of this.
 */
#include "scan/wia/windows/wia_com_device.h"

#include <map>
#include <string>

#include "base/unicode.h"

namespace zorvi::scan::wia::com {
namespace {

// The variant's content cleared however the call that filled it ends.
struct PropVariant {
    PROPVARIANT value;
    PropVariant() { PropVariantInit(&value); }
    ~PropVariant() { PropVariantClear(&value); }
    // A copy would share the strings or arrays the variant points to, and both destructors would
    // free them.
    PropVariant(const PropVariant&) = delete;
    PropVariant& operator=(const PropVariant&) = delete;
};

// Owns a BSTR made from UTF-8 text. Empty text leaves the value null, which SysFreeString accepts.
struct Bstr {
    BSTR value = nullptr;
    explicit Bstr(const std::string& text) {
        if (!text.empty()) {
            const std::u16string wide = unicode::utf8_to_utf16(text);
            // The length is counted in UTF-16 units, not in bytes of the UTF-8 text.
            value = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()),
                                      static_cast<UINT>(wide.size()));
        }
    }
    ~Bstr() { SysFreeString(value); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
};

// Names a property by its number rather than by a string, the form used for the reads and writes
// below.
PROPSPEC spec_of(PropertyId id) {
    PROPSPEC spec{};
    spec.ulKind = PRSPEC_PROPID;
    spec.propid = id;
    return spec;
}

template <class T>
WiaResult<ComPtr<T>> query(IUnknown* object) {
    ComPtr<T> out;
    const HRESULT hr = object->QueryInterface(T::iid, reinterpret_cast<void**>(out.put()));
    // A success code with a null pointer counts as a missing interface, so a caller that got a
    // value can use it without a null test.
    if (FAILED(hr) || !out) {
        return fail(FAILED(hr) ? hr : E_NOINTERFACE);
    }
    return out;
}

// A text property; a value of any type but a BSTR reads as empty text.
WiaResult<std::string> read_text(IWiaPropertyStorage& storage, PropertyId id) {
    const PROPSPEC spec = spec_of(id);
    PropVariant value;
    const HRESULT hr = storage.ReadMultiple(1, &spec, &value.value);
    if (FAILED(hr)) {
        return fail(hr);
    }
    // ReadMultiple answers S_FALSE, a success, for a property the item lacks and leaves the
    // variant VT_EMPTY, so a missing name also ends up here as empty text.
    if (value.value.vt != VT_BSTR || value.value.bstrVal == nullptr) {
        return std::string();
    }
    const auto* units = reinterpret_cast<const char16_t*>(value.value.bstrVal);
    // A BSTR carries its own length, so the text is measured by that and not by a terminating
    // zero.
    return unicode::utf16_to_utf8(std::u16string_view(units, SysStringLen(value.value.bstrVal)));
}

// The manager of `clsid` as its interface T, released by the caller's end of scope.
template <class T>
WiaResult<ComPtr<T>> create_manager(const ComFactories& factories, const GUID& clsid) {
    ComPtr<T> manager;
    const HRESULT hr = factories.create(clsid, T::iid, reinterpret_cast<void**>(manager.put()));
    if (FAILED(hr) || !manager) {
        return fail(FAILED(hr) ? hr : E_NOINTERFACE);
    }
    return manager;
}

// Appends every item an enumerator gives until it fails or has no more.
template <class Item, class Enumerator>
void collect(Enumerator& items, std::vector<ComPtr<IUnknown>>& into) {
    for (;;) {
        Item* item = nullptr;
        ULONG fetched = 0;
        const HRESULT hr = items.Next(1, &item, &fetched);
        // The end of an enumeration is S_FALSE, which FAILED() does not catch, so the fetched
        // count is tested as well.
        if (FAILED(hr) || fetched == 0 || item == nullptr) {
            if (item != nullptr) {
                item->Release();
            }
            return;
        }
        // Next has already counted a reference for the caller; adopting takes it over without
        // adding another.
        into.push_back(ComPtr<IUnknown>::adopt(item));
    }
}

// An opened device of either version. It holds the root and children for its whole life, so the
// raw item pointers its helpers return are borrowed and stay valid as long as the device does. A
// child's index is its position in the enumeration made on opening.
class ComWiaDevice final : public WiaDevice {
  public:
    ComWiaDevice(bool wia2, ComPtr<IUnknown> root, std::vector<ComPtr<IUnknown>> children,
                 StreamFactory make_stream)
        : wia2_(wia2),
          root_(std::move(root)),
          children_(std::move(children)),
          make_stream_(std::move(make_stream)) {}

    [[nodiscard]] bool is_wia2() const override { return wia2_; }

    [[nodiscard]] WiaResult<std::vector<std::string>> child_names() override {
        std::vector<std::string> names;
        for (const auto& child : children_) {
            // WIA 1.0 children get an empty name each, without a property read, so that the result
            // still lines up with the child indexes.
            if (!wia2_) {
                names.emplace_back();
                continue;
            }
            auto storage = query<IWiaPropertyStorage>(child.get());
            if (!storage) {
                return fail(storage.error());
            }
            auto name = read_text(*storage->get(), wia_ipa_item_name);
            if (!name) {
                return fail(name.error());
            }
            names.push_back(std::move(*name));
        }
        return names;
    }

    [[nodiscard]] WiaResult<bool> has_property(ItemRef item, PropertyId id) override {
        auto key = cache_key(item);
        if (!key) {
            return fail(key.error());
        }
        auto cached = properties_.find(*key);
        if (cached == properties_.end()) {
            // The item's property ids are enumerated on the first question and kept with the
            // device; later questions are answered from the set. A failed enumeration is not
            // stored, so the next call tries again.
            auto ids = enumerate(item);
            if (!ids) {
                return fail(ids.error());
            }
            cached = properties_.emplace(*key, std::move(*ids)).first;
        }
        return cached->second.contains(id);
    }

    [[nodiscard]] WiaResult<std::optional<std::int32_t>> read_long(ItemRef item, PropertyId id) override {
        auto storage = storage_of(item);
        if (!storage) {
            return fail(storage.error());
        }
        const PROPSPEC spec = spec_of(id);
        PropVariant value;
        const HRESULT hr = (*storage)->ReadMultiple(1, &spec, &value.value);
        if (FAILED(hr)) {
            return fail(hr);
        }
        // Integer types of 16 and 32 bits are all widened to one signed type. Anything else,
        // including the VT_EMPTY of an absent property, gives an empty optional, which is a
        // success and not an error.
        switch (value.value.vt) {
            case VT_I2:
                return std::optional<std::int32_t>(value.value.iVal);
            case VT_UI2:
                return std::optional<std::int32_t>(value.value.uiVal);
            case VT_I4:
                return std::optional<std::int32_t>(value.value.lVal);
            case VT_UI4:
                // The bits are kept, so an unsigned value above 2147483647 comes out negative:
                // 0xFFFFFFFF reads as -1.
                return std::optional<std::int32_t>(static_cast<std::int32_t>(value.value.ulVal));
            default:
                return std::optional<std::int32_t>();
        }
    }

    [[nodiscard]] WiaResult<ValidValues> valid_values(ItemRef item, PropertyId id) override {
        auto storage = storage_of(item);
        if (!storage) {
            return fail(storage.error());
        }
        PROPSPEC spec = spec_of(id);
        ULONG flags = 0;
        PropVariant value;
        const HRESULT hr = (*storage)->GetPropertyAttributes(1, &spec, &flags, &value.value);
        if (FAILED(hr)) {
            return fail(hr);
        }
        std::vector<std::int32_t> elements;
        // The element array may come as unsigned or signed; both end up in one signed vector. A
        // variant of another type leaves it empty.
        if (value.value.vt == (VT_VECTOR | VT_UI4) && value.value.caul.pElems != nullptr) {
            for (ULONG i = 0; i < value.value.caul.cElems; ++i) {
                elements.push_back(static_cast<std::int32_t>(value.value.caul.pElems[i]));
            }
        } else if (value.value.vt == (VT_VECTOR | VT_I4) && value.value.cal.pElems != nullptr) {
            elements.assign(value.value.cal.pElems, value.value.cal.pElems + value.value.cal.cElems);
        }
        if ((flags & wia_prop_list) != 0) {
            // The first two positions hold the count and the nominal value.
            return ValidValues::list(elements.size() < 3
                                         ? std::vector<std::int32_t>()
                                         : std::vector<std::int32_t>(elements.begin() + 2, elements.end()));
        }
        if ((flags & wia_prop_range) != 0) {
            // The positions are minimum, nominal, maximum and step, so {50, 300, 1200, 1} becomes
            // range(50, 1200, 1). A position the device left out reads as 0.
            const auto at = [&elements](std::size_t i) { return i < elements.size() ? elements[i] : 0; };
            return ValidValues::range(at(0), at(2), at(3));
        }
        return ValidValues::none();
    }

    [[nodiscard]] WiaResult<void> write_long(ItemRef item, PropertyId id, std::int32_t value) override {
        auto storage = storage_of(item);
        if (!storage) {
            return fail(storage.error());
        }
        const PROPSPEC spec = spec_of(id);
        PROPVARIANT variant;
        PropVariantInit(&variant);
        // The value sits inside the variant itself, so nothing has to be cleared afterwards.
        variant.vt = VT_I4;
        variant.lVal = value;
        // The last argument is the lowest id that may be assigned to properties specified by name;
        // these are specified by number.
        const HRESULT hr = (*storage)->WriteMultiple(1, &spec, &variant, wia_ipa_first);
        if (FAILED(hr)) {
            return fail(hr);
        }
        return {};
    }

    // For WIA 2.0 this just checks that the child offers a transfer interface. For WIA 1.0 it also
    // sets the item to deliver bitmaps through a callback, the form BandCallback puts together, so
    // it belongs before transfer().
    [[nodiscard]] WiaResult<void> prepare_transfer(std::size_t index) override {
        auto child = child_at(index);
        if (!child) {
            return fail(child.error());
        }
        if (wia2_) {
            auto transfer = query<IWiaTransfer>(*child);
            return transfer ? WiaResult<void>() : fail(transfer.error());
        }
        auto storage = query<IWiaPropertyStorage>(*child);
        if (!storage) {
            return fail(storage.error());
        }
        const PROPSPEC specs[2] = {spec_of(wia_ipa_format), spec_of(wia_ipa_tymed)};
        // A local copy, because `puuid` points to a GUID that is not const. The variants must not
        // be passed to PropVariantClear, which would try to free this stack variable.
        GUID format = wia_img_fmt_bmp;
        PROPVARIANT values[2];
        PropVariantInit(&values[0]);
        PropVariantInit(&values[1]);
        values[0].vt = VT_CLSID;
        values[0].puuid = &format;
        values[1].vt = VT_I4;
        values[1].lVal = tymed_callback;
        // Format and medium go in one call, so the driver receives them together.
        if (const HRESULT hr = (*storage)->WriteMultiple(2, specs, values, wia_ipa_first); FAILED(hr)) {
            return fail(hr);
        }
        auto transfer = query<IWiaDataTransfer>(*child);
        return transfer ? WiaResult<void>() : fail(transfer.error());
    }

    [[nodiscard]] WiaResult<void> transfer(std::size_t index, WiaTransferSink& sink) override {
        auto child = child_at(index);
        if (!child) {
            return fail(child.error());
        }
        // Both ways block until the transfer call returns, and pages reach the sink in the
        // meantime.
        return wia2_ ? download(*child, sink) : banded(*child, sink);
    }

  private:
    WiaResult<void> download(IUnknown* child, WiaTransferSink& sink) {
        auto transfer = query<IWiaTransfer>(child);
        if (!transfer) {
            return fail(transfer.error());
        }
        // The object starts with one reference, owned here. It is on the heap and released rather
        // than deleted, since WIA may hold references beyond the call.
        auto* callback = new DownloadCallback(make_stream_);
        callback->attach(sink);
        const HRESULT hr = (*transfer)->Download(0, callback);
        // WIA may keep its reference; whatever it calls later reaches no sink.
        callback->detach();
        callback->Release();
        // S_FALSE passes as success here, so a download the sink stopped with that code is not an
        // error at this level.
        if (FAILED(hr)) {
            return fail(hr);
        }
        return {};
    }

    WiaResult<void> banded(IUnknown* child, WiaTransferSink& sink) {
        auto transfer = query<IWiaDataTransfer>(child);
        if (!transfer) {
            return fail(transfer.error());
        }
        WiaDataTransferInfo info{sizeof(WiaDataTransferInfo), 0, transfer_piece_bytes, TRUE, 0, 0, 0};
        auto* callback = new BandCallback();
        callback->attach(sink);
        // The call returns when the transfer is over; by then the callback has passed on the pages
        // completed by new-page and termination messages.
        const HRESULT hr = (*transfer)->idtGetBandedData(&info, callback);
        callback->detach();
        callback->Release();
        // Success codes other than these, such as the end of the feeder, are for the scan to judge.
        if (hr != S_OK && hr != S_FALSE) {
            return fail(hr);
        }
        return {};
    }

    WiaResult<IUnknown*> child_at(std::size_t index) {
        // An index outside the children is reported as an invalid argument before any COM call is
        // made.
        if (index >= children_.size()) {
            return fail(e_invalidarg);
        }
        return children_[index].get();
    }

    WiaResult<IUnknown*> item_of(ItemRef item) {
        return item.kind == ItemRef::Kind::Root ? WiaResult<IUnknown*>(root_.get()) : child_at(item.index);
    }

    // Root first, then the children in order.
    WiaResult<std::size_t> cache_key(ItemRef item) {
        // The root takes key 0 and child 0 takes key 1, so the two never share a cached set.
        if (item.kind == ItemRef::Kind::Root) {
            return 0;
        }
        if (item.index >= children_.size()) {
            return fail(e_invalidarg);
        }
        return item.index + 1;
    }

    WiaResult<ComPtr<IWiaPropertyStorage>> storage_of(ItemRef item) {
        auto object = item_of(item);
        if (!object) {
            return fail(object.error());
        }
        return query<IWiaPropertyStorage>(*object);
    }

    WiaResult<std::set<PropertyId>> enumerate(ItemRef item) {
        auto storage = storage_of(item);
        if (!storage) {
            return fail(storage.error());
        }
        ComPtr<IEnumSTATPROPSTG> all;
        // Success without an enumerator is turned into E_POINTER, so the loop below can rely on
        // the pointer.
        if (const HRESULT hr = (*storage)->Enum(all.put()); FAILED(hr) || !all) {
            return fail(FAILED(hr) ? hr : E_POINTER);
        }
        std::set<PropertyId> ids;
        for (;;) {
            STATPROPSTG entry{};
            ULONG fetched = 0;
            // S_FALSE marks the end, so anything but S_OK stops the loop, and the ids gathered up
            // to then are the result.
            if (all->Next(1, &entry, &fetched) != S_OK || fetched != 1) {
                return ids;
            }
            ids.insert(entry.propid);
            // The enumerator allocates the name for the caller to free; it is null for a property
            // without one, which CoTaskMemFree accepts.
            CoTaskMemFree(entry.lpwstrName);
        }
    }

    bool wia2_;
    ComPtr<IUnknown> root_;
    std::vector<ComPtr<IUnknown>> children_;
    StreamFactory make_stream_;
    // Filled by has_property(), under the keys that cache_key() gives.
    std::map<std::size_t, std::set<PropertyId>> properties_;
};

// The root and its children of a device opened through either manager.
template <class Item, class Enumerator>
WiaResult<std::vector<ComPtr<IUnknown>>> children_of(Item& root,
                                                     const std::function<HRESULT(Enumerator**)>& enumerate) {
    LONG type = 0;
    if (const HRESULT hr = root.GetItemType(&type); FAILED(hr)) {
        return fail(hr);
    }
    std::vector<ComPtr<IUnknown>> children;
    // Either flag is enough. An item with neither has no children to ask for, so it yields an
    // empty list and its enumerator is never requested.
    if ((type & (wia_item_type_folder | wia_item_type_has_attachments)) == 0) {
        return children;
    }
    ComPtr<Enumerator> items;
    // The two versions' EnumChildItems take different arguments, so the caller passes the call in
    // as a function.
    if (const HRESULT hr = enumerate(items.put()); FAILED(hr) || !items) {
        return fail(FAILED(hr) ? hr : E_POINTER);
    }
    collect<Item>(*items.get(), children);
    return children;
}

}  // namespace

// Lists the local devices through the WIA 2.0 manager, taking id and name from each device's
// property storage. A failed read of either fails the whole listing, whereas a failing Next ends
// it with the entries gathered so far.
WiaResult<std::vector<DeviceEntry>> ComWiaManager::list_devices() {
    auto manager = create_manager<IWiaDevMgr2>(factories_, clsid_wia_dev_mgr2);
    if (!manager) {
        return fail(manager.error());
    }
    ComPtr<IEnumWIA_DEV_INFO> devices;
    if (const HRESULT hr = (*manager)->EnumDeviceInfo(wia_devinfo_enum_local, devices.put());
        FAILED(hr) || !devices) {
        return fail(FAILED(hr) ? hr : E_POINTER);
    }
    std::vector<DeviceEntry> entries;
    for (;;) {
        // Declared inside the loop, so one device's storage is released before the next is asked
        // for.
        ComPtr<IWiaPropertyStorage> info;
        ULONG fetched = 0;
        const HRESULT hr = devices->Next(1, info.put(), &fetched);
        if (FAILED(hr) || fetched == 0 || !info) {
            return entries;
        }
        auto id = read_text(*info.get(), wia_dip_dev_id);
        if (!id) {
            return fail(id.error());
        }
        auto name = read_text(*info.get(), wia_dip_dev_name);
        if (!name) {
            return fail(name.error());
        }
        entries.push_back({std::move(*id), std::move(*name)});
    }
}

WiaResult<std::unique_ptr<WiaDevice>> ComWiaManager::open_device(const std::string& id, bool use_wia2) {
    const Bstr device_id(id);
    ComPtr<IUnknown> root;
    // A placeholder that both branches overwrite; it exists because the result has to be declared
    // outside them.
    WiaResult<std::vector<ComPtr<IUnknown>>> children = fail(E_POINTER);
    if (use_wia2) {
        ComPtr<IWiaItem2> item;
        {
            auto manager = create_manager<IWiaDevMgr2>(factories_, clsid_wia_dev_mgr2);
            if (!manager) {
                return fail(manager.error());
            }
            if (const HRESULT hr = (*manager)->CreateDevice(0, device_id.value, item.put());
                FAILED(hr) || !item) {
                return fail(FAILED(hr) ? hr : E_POINTER);
            }
        }
        children = children_of<IWiaItem2, IEnumWiaItem2>(
            *item.get(), [&item](IEnumWiaItem2** out) { return item->EnumChildItems(nullptr, out); });
        // The root is stored as IUnknown so that one device class can serve both versions; typed
        // interfaces are queried again on use.
        root = ComPtr<IUnknown>::share(item.get());
    } else {
        ComPtr<IWiaItem> item;
        {
            auto manager = create_manager<IWiaDevMgr>(factories_, clsid_wia_dev_mgr);
            if (!manager) {
                return fail(manager.error());
            }
            if (const HRESULT hr = (*manager)->CreateDevice(device_id.value, item.put());
                FAILED(hr) || !item) {
                return fail(FAILED(hr) ? hr : E_POINTER);
            }
        }
        children = children_of<IWiaItem, IEnumWiaItem>(
            *item.get(), [&item](IEnumWiaItem** out) { return item->EnumChildItems(out); });
        root = ComPtr<IUnknown>::share(item.get());
    }
    // Children are checked once for both versions; on failure the root reference is released on
    // return and no device object is made.
    if (!children) {
        return fail(children.error());
    }
    return std::make_unique<ComWiaDevice>(use_wia2, std::move(root), std::move(*children),
                                          factories_.make_stream);
}

// Enters a single-threaded apartment on the calling thread. A failure is not reported here but
// kept in `entered_`, where the destructor looks at it.
ComApartment::ComApartment(ComFactories factories)
    : entered_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)),
      manager_(std::make_unique<ComWiaManager>(std::move(factories))) {}

ComApartment::~ComApartment() {
    // COM objects must be released before COM is left, so the manager goes first instead of
    // waiting for member destruction.
    manager_.reset();
    // S_FALSE, given when the thread had already entered COM, is a success too and needs its own
    // CoUninitialize. A failed entry, such as one refused for a different threading model, must
    // not be balanced.
    if (SUCCEEDED(entered_)) {
        CoUninitialize();
    }
}

}  // namespace zorvi::scan::wia::com

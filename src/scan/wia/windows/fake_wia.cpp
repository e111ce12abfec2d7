/*
 * Plays the WIA COM objects from scripted data, so code that talks to COM can run without a
 * scanner. creator gives out a device manager for either WIA version; the manager finds a device
 * by id and wraps its root in Item2 or Item1, which serve children, properties and transfers from
 * the same shared Item. Writes, counters and used-up scripts therefore live in that data and
 * outlast the wrappers. A new object starts with one reference, owned by whoever receives it, and
 * a global count of living objects shows whether references were lost.
 */
#include "fake_wia.h"

#include <algorithm>
#include <cstring>

namespace zorvi::scan::wia::com::fake {
namespace {

// Counts the fakes alive in the whole process, across every System, so a test should compare it
// with the value it expects once its own objects are gone.
std::atomic<int> live{0};

// Reference counting shared by every fake; `Primary` is the interface that stands for the object.
template <class Primary>
class Counted : public Primary {
  public:
    // refs_ starts at 1, so `new` already yields the reference that is handed to the caller, with
    // no AddRef.
    Counted() { ++live; }
    // Virtual because Release deletes through this base, and the derived class still has to let go
    // of its shared data or items.
    virtual ~Counted() { --live; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    // The count is kept in a local because the object, and refs_ with it, may be gone by the time
    // it is returned.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

  protected:
    // Hands out one more reference to an existing object. `self` must already be cast to the
    // interface asked for: a void pointer keeps the address as it is, and in a class with two
    // interfaces their addresses differ.
    HRESULT give(void* self, void** out) {
        *out = self;
        AddRef();
        return S_OK;
    }

  private:
    std::atomic<ULONG> refs_{1};
};

// For classes with a second COM interface beside the counted one. Both bases bring their own
// AddRef and Release, and these overrides send both to the one counter; otherwise the second
// interface's pair would have no body.
#define ZORVI_FAKE_COUNTING                      \
    ULONG STDMETHODCALLTYPE AddRef() override {  \
        return Counted::AddRef();                \
    }                                            \
    ULONG STDMETHODCALLTYPE Release() override { \
        return Counted::Release();               \
    }

// Lists property ids, one for each call of Next however many are asked for. It works on its own
// copy of the ids, so writes made meanwhile do not disturb it.
class StatEnum final : public Counted<IEnumSTATPROPSTG> {
  public:
    explicit StatEnum(std::vector<PROPID> ids) : ids_(std::move(ids)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG, STATPROPSTG* entry, ULONG* fetched) override {
        // The end is S_FALSE with nothing fetched, which is a success code, so a caller has to
        // look at more than FAILED.
        if (at_ >= ids_.size()) {
            *fetched = 0;
            return S_FALSE;
        }
        *entry = {};
        entry->propid = ids_[at_++];
        // Every entry is announced as VT_I4, text properties included; the real type shows when
        // the value is read.
        entry->vt = VT_I4;
        // The name passes to the caller, who frees it with CoTaskMemFree, so it has to come from
        // the matching allocator. Four characters hold the three letters and the terminator.
        entry->lpwstrName = static_cast<LPOLESTR>(CoTaskMemAlloc(4 * sizeof(OLECHAR)));
        std::memcpy(entry->lpwstrName, L"Xyz", 4 * sizeof(OLECHAR));
        *fetched = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumSTATPROPSTG**) override { return E_NOTIMPL; }

  private:
    std::vector<PROPID> ids_;
    std::size_t at_ = 0;
};

// A view on a shared set of properties: storages made for the same item see each other's writes at
// once.
class Storage final : public Counted<IWiaPropertyStorage> {
  public:
    explicit Storage(std::shared_ptr<Properties> properties) : properties_(std::move(properties)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID asked, void** out) override {
        if (IsEqualGUID(asked, IID_IUnknown) || IsEqualGUID(asked, IWiaPropertyStorage::iid)) {
            return give(static_cast<IWiaPropertyStorage*>(this), out);
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ReadMultiple(ULONG count, const PROPSPEC specs[],
                                           PROPVARIANT values[]) override {
        for (ULONG i = 0; i < count; ++i) {
            // A scripted failure ends the whole call at that property. Values before it are
            // already filled in, and those after it are left untouched.
            if (const auto failure = properties_->read_failures.find(specs[i].propid);
                failure != properties_->read_failures.end()) {
                return failure->second;
            }
            // A property that is not there stays VT_EMPTY and the call still succeeds, so the
            // caller must check the type of each value.
            PropVariantInit(&values[i]);
            const auto found = properties_->values.find(specs[i].propid);
            if (found == properties_->values.end()) {
                continue;
            }
            const Value& v = found->second;
            values[i].vt = v.type;
            switch (v.type) {
                case VT_BSTR:
                    // The BSTR belongs to the caller, who frees it with the variant. The length is
                    // passed along, so the text needs no terminator. The cast holds because
                    // OLECHAR is a 16-bit unit on Windows, like char16_t.
                    values[i].bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(v.text.data()),
                                                          static_cast<UINT>(v.text.size()));
                    break;
                case VT_I2:
                    values[i].iVal = static_cast<SHORT>(v.number);
                    break;
                case VT_UI2:
                    values[i].uiVal = static_cast<USHORT>(v.number);
                    break;
                case VT_UI4:
                    values[i].ulVal = static_cast<ULONG>(v.number);
                    break;
                // VT_I4 and any type not named above go through lVal.
                default:
                    values[i].lVal = static_cast<LONG>(v.number);
            }
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE WriteMultiple(ULONG count, const PROPSPEC specs[], const PROPVARIANT values[],
                                            PROPID first) override {
        // A scripted failure comes before anything is recorded, so a refused call leaves neither a
        // write nor a changed value.
        if (FAILED(properties_->write_result)) {
            return properties_->write_result;
        }
        // The caller has to pass exactly 4098 here, or the call fails with nothing recorded.
        if (first != 4098) {
            return E_INVALIDARG;
        }
        for (ULONG i = 0; i < count; ++i) {
            std::int32_t written = values[i].lVal;
            // A GUID does not fit the recorded number, so the BMP format is noted as 1 and another
            // GUID as -1. Types other than this and VT_I4 are refused, but the writes before them
            // in the same call stay recorded.
            if (values[i].vt == VT_CLSID) {
                written = IsEqualGUID(*values[i].puuid, wia_img_fmt_bmp) ? 1 : -1;
            } else if (values[i].vt != VT_I4) {
                return E_INVALIDARG;
            }
            properties_->writes.emplace_back(specs[i].propid, written);
            // Later reads see the new number. A property that was not there is created by the
            // write.
            properties_->values[specs[i].propid].number = written;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Enum(IEnumSTATPROPSTG** out) override {
        // Counted before the scripted failure is looked at, so failed attempts show up as well.
        ++properties_->enum_calls;
        *out = nullptr;
        if (FAILED(properties_->enum_result)) {
            return properties_->enum_result;
        }
        std::vector<PROPID> ids;
        for (const auto& [id, value] : properties_->values) {
            ids.push_back(id);
        }
        *out = new StatEnum(std::move(ids));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPropertyAttributes(ULONG count, PROPSPEC specs[], ULONG flags[],
                                                    PROPVARIANT values[]) override {
        for (ULONG i = 0; i < count; ++i) {
            const auto found = properties_->values.find(specs[i].propid);
            // Unlike a read, asking for the limits of a missing property fails the call.
            if (found == properties_->values.end()) {
                return E_INVALIDARG;
            }
            flags[i] = found->second.flags;
            PropVariantInit(&values[i]);
            const auto& elements = found->second.attributes;
            // The limits always travel as a vector of LONG, whatever the type of the value; the
            // flags tell the caller how to understand the elements.
            values[i].vt = VT_VECTOR | VT_I4;
            values[i].cal.cElems = static_cast<ULONG>(elements.size());
            // Room for at least one element, so that a property without limits still has a real
            // block for the caller to free, with a count of 0.
            values[i].cal.pElems =
                static_cast<LONG*>(CoTaskMemAlloc(std::max<std::size_t>(1, elements.size()) * sizeof(LONG)));
            std::copy(elements.begin(), elements.end(), values[i].cal.pElems);
        }
        return S_OK;
    }

  private:
    std::shared_ptr<Properties> properties_;
};

// Makes a separate object with its own count. It is born with the caller's reference, so unlike
// `give` this adds none.
HRESULT give_storage(const std::shared_ptr<Properties>& properties, void** out) {
    *out = static_cast<IWiaPropertyStorage*>(new Storage(properties));
    return S_OK;
}

// Walks the devices of the system, handing out the info properties of one device per call.
class DevInfoEnum final : public Counted<IEnumWIA_DEV_INFO> {
  public:
    explicit DevInfoEnum(std::shared_ptr<System> system) : system_(std::move(system)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG, IWiaPropertyStorage** out, ULONG* fetched) override {
        *out = nullptr;
        *fetched = 0;
        // With 1 the first device is delivered and the second call fails. This is tested before
        // the end of the list, so a number equal to the device count turns the normal end into a
        // failure.
        if (system_->enumeration_fails_after && at_ >= *system_->enumeration_fails_after) {
            return E_FAIL;
        }
        if (at_ >= system_->devices.size()) {
            return S_FALSE;
        }
        *out = new Storage(system_->devices[at_++]->info);
        *fetched = 1;
        return S_OK;
    }

  private:
    std::shared_ptr<System> system_;
    std::size_t at_ = 0;
};

// Serves both WIA versions. It owns one reference to every item it has not yet handed out; at_
// marks where that ownership ends.
template <class ItemInterface, class Enumerator>
class ItemEnum final : public Counted<Enumerator> {
  public:
    explicit ItemEnum(std::vector<ItemInterface*> items) : items_(std::move(items)) {}
    // A caller may stop early. The items before at_ belong to the caller by then, so just the rest
    // are released here.
    ~ItemEnum() override {
        for (; at_ < items_.size(); ++at_) {
            items_[at_]->Release();
        }
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The reference held by the list moves to the caller, which is why there is no AddRef.
    HRESULT STDMETHODCALLTYPE Next(ULONG, ItemInterface** out, ULONG* fetched) override {
        *out = nullptr;
        *fetched = 0;
        if (at_ >= items_.size()) {
            return S_FALSE;
        }
        *out = items_[at_++];
        *fetched = 1;
        return S_OK;
    }

  private:
    std::vector<ItemInterface*> items_;
    std::size_t at_ = 0;
};

// Plays one script against the callback: for each page it asks for a stream, writes the bytes,
// reports status and then the end of the stream. The callback can stop it at any of these answers,
// and the outcome goes into `result`.
void send_download(IWiaTransferCallback* callback, const Download& script, HRESULT& result) {
    const auto message = [callback](LONG m, HRESULT status = S_OK) {
        WiaTransferParams params{m, 50, 0, status};
        return callback->TransferCallback(0, &params);
    };
    // Stands unless one of the early exits below replaces it, so a script can send its pages in
    // full and still end with a failure.
    result = script.result;
    // An endless script starts over by the remainder: with three pages, round 4 sends page 1
    // again. It needs at least one page, as the remainder is taken by their number, and it ends
    // only when the callback stops it.
    for (std::size_t page = 0; script.endless || page < script.pages.size(); ++page) {
        const DownloadPage& p = script.pages[page % script.pages.size()];
        IStream* stream = nullptr;
        // When the callback refuses a stream, its code becomes the result, and no end of transfer
        // is sent.
        if (const HRESULT hr = callback->GetNextStream(0, nullptr, nullptr, &stream); FAILED(hr)) {
            result = hr;
            return;
        }
        // A page scripted to fail gets just the first half of its bytes, 50 of 101, before the
        // failure is reported.
        const std::size_t length = FAILED(p.fail_mid_page) ? p.bytes.size() / 2 : p.bytes.size();
        ULONG written = 0;
        stream->Write(p.bytes.data(), static_cast<ULONG>(length), &written);
        const HRESULT going = message(wia_transfer_msg_status);
        // The device error goes out as a message and again as the result. If the callback has
        // already declined the status message, its stop takes precedence over the scripted
        // failure.
        if (going == S_OK && FAILED(p.fail_mid_page)) {
            message(wia_transfer_msg_device_status, p.fail_mid_page);
            stream->Release();
            result = p.fail_mid_page;
            return;
        }
        // The end of the stream is announced while the stream is still held, and left out when the
        // callback has already stopped.
        const HRESULT ended = going == S_OK ? message(wia_transfer_msg_end_of_stream) : going;
        stream->Release();
        // Any answer but S_OK counts as a stop, success codes included, and the transfer ends with
        // S_FALSE.
        if (ended != S_OK) {
            result = S_FALSE;
            return;
        }
    }
    message(wia_transfer_msg_end_of_transfer);
}

// A WIA 2.0 item over shared data. The transfer interface is part of the same object, while the
// property storage is a new object on each request.
class Item2 final : public Counted<IWiaItem2>, public IWiaTransfer {
  public:
    explicit Item2(std::shared_ptr<Item> item) : item_(std::move(item)) {}
    ZORVI_FAKE_COUNTING
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID asked, void** out) override {
        if (IsEqualGUID(asked, IID_IUnknown) || IsEqualGUID(asked, IWiaItem2::iid)) {
            return give(static_cast<IWiaItem2*>(this), out);
        }
        if (IsEqualGUID(asked, IWiaPropertyStorage::iid)) {
            return give_storage(item_->properties, out);
        }
        // Without has_transfer the item answers E_NOINTERFACE, like one that cannot be scanned
        // from.
        if (IsEqualGUID(asked, IWiaTransfer::iid) && item_->has_transfer) {
            return give(static_cast<IWiaTransfer*>(this), out);
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE EnumChildItems(const GUID* category, IEnumWiaItem2** out) override {
        // The fake supports just the unfiltered listing, so a category is an error.
        if (category != nullptr) {
            return E_INVALIDARG;
        }
        std::vector<IWiaItem2*> children;
        // Each listing makes new wrappers around the same items, so writes and remaining scripts
        // carry over from one listing to the next.
        for (const auto& child : item_->children) {
            children.push_back(new Item2(child));
        }
        *out = new ItemEnum<IWiaItem2, IEnumWiaItem2>(std::move(children));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetItemType(LONG* type) override {
        *type = item_->type;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Download(LONG, IWiaTransferCallback* callback) override {
        // Counts the call even when no script is left; such a call succeeds without touching the
        // callback.
        ++item_->downloads_run;
        if (item_->downloads.empty()) {
            return S_OK;
        }
        // Taken off the queue before it runs, so the next call gets the next script. Inside this
        // class plain Download means the method, hence the qualified name.
        const fake::Download script = std::move(item_->downloads.front());
        item_->downloads.pop_front();
        HRESULT result = S_OK;
        send_download(callback, script, result);
        return result;
    }

  private:
    std::shared_ptr<Item> item_;
};

// The WIA 1.0 face of the same shared Item: children and properties work as in Item2, but pages
// arrive as bands through a data callback instead of streams.
class Item1 final : public Counted<IWiaItem>, public IWiaDataTransfer {
  public:
    explicit Item1(std::shared_ptr<Item> item) : item_(std::move(item)) {}
    ZORVI_FAKE_COUNTING
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID asked, void** out) override {
        if (IsEqualGUID(asked, IID_IUnknown) || IsEqualGUID(asked, IWiaItem::iid)) {
            return give(static_cast<IWiaItem*>(this), out);
        }
        if (IsEqualGUID(asked, IWiaPropertyStorage::iid)) {
            return give_storage(item_->properties, out);
        }
        if (IsEqualGUID(asked, IWiaDataTransfer::iid) && item_->has_transfer) {
            return give(static_cast<IWiaDataTransfer*>(this), out);
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE GetItemType(LONG* type) override {
        *type = item_->type;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumChildItems(IEnumWiaItem** out) override {
        std::vector<IWiaItem*> children;
        for (const auto& child : item_->children) {
            children.push_back(new Item1(child));
        }
        *out = new ItemEnum<IWiaItem, IEnumWiaItem>(std::move(children));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE idtGetBandedData(WiaDataTransferInfo* info,
                                               IWiaDataCallback* callback) override {
        ++item_->banded_run;
        // The transfer settings must be exactly these, or the call fails before a script is used
        // up.
        if (info->size != 28 || info->buffer_size != 262144 || info->double_buffer != TRUE) {
            return E_INVALIDARG;
        }
        // With no script left this gives the code for an empty feeder, where Download of the 2.0
        // item succeeds. A caller that asks for sheet after sheet gets its end from here.
        if (item_->banded.empty()) {
            return hresult(0x80210003);
        }
        Banded script = std::move(item_->banded.front());
        item_->banded.pop_front();
        for (std::size_t p = 0; p < script.pages.size(); ++p) {
            // The message separates pages, so it is not sent before the first.
            if (p > 0) {
                callback->BandedDataCallback(it_msg_new_page, 0, 0, 0, 0, 0, 0, nullptr);
            }
            auto& bytes = script.pages[p];
            // Bands of 64 bytes, as a device sends them.
            for (std::size_t at = 0; at < bytes.size(); at += 64) {
                // A page of 150 bytes goes out as 64, 64 and 22, at offsets 0, 64 and 128. Offsets
                // start again at 0 with every page.
                const auto length = static_cast<LONG>(std::min<std::size_t>(64, bytes.size() - at));
                callback->BandedDataCallback(it_msg_data, 0, 0, static_cast<LONG>(at), length, 0, 0,
                                             bytes.data() + at);
            }
        }
        // Sent even when the scripted result is a failure. The callback's answers are not looked
        // at here, so it cannot cut a script short.
        callback->BandedDataCallback(it_msg_termination, 0, 100, 0, 0, 0, 0, nullptr);
        return script.result;
    }

  private:
    std::shared_ptr<Item> item_;
};

// Compares whole ids and gives null when none matches. A null BSTR stands for an empty string, as
// is usual for BSTRs.
std::shared_ptr<Device> find(const System& system, BSTR id) {
    const std::u16string wanted =
        id == nullptr ? std::u16string()
                      : std::u16string(reinterpret_cast<const char16_t*>(id), SysStringLen(id));
    for (const auto& device : system.devices) {
        if (device->id == wanted) {
            return device;
        }
    }
    return nullptr;
}

class DevMgr2 final : public Counted<IWiaDevMgr2> {
  public:
    explicit DevMgr2(std::shared_ptr<System> system) : system_(std::move(system)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID asked, void** out) override {
        if (IsEqualGUID(asked, IID_IUnknown) || IsEqualGUID(asked, IWiaDevMgr2::iid)) {
            return give(static_cast<IWiaDevMgr2*>(this), out);
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE EnumDeviceInfo(LONG flags, IEnumWIA_DEV_INFO** out) override {
        // Only a listing of local devices is accepted.
        if (flags != wia_devinfo_enum_local) {
            return E_INVALIDARG;
        }
        *out = new DevInfoEnum(system_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateDevice(LONG, BSTR id, IWiaItem2** root) override {
        const auto device = find(*system_, id);
        if (!device) {
            return hresult(0x80210015);
        }
        // Each version has its own scripted code, so a device can reject WIA 2.0 and still open
        // through WIA 1.0.
        if (FAILED(device->create_wia2)) {
            return device->create_wia2;
        }
        *root = new Item2(device->root);
        return S_OK;
    }

  private:
    std::shared_ptr<System> system_;
};

// The WIA 1.0 manager of this fake opens devices by id, over the same root as the 2.0 one.
class DevMgr1 final : public Counted<IWiaDevMgr> {
  public:
    explicit DevMgr1(std::shared_ptr<System> system) : system_(std::move(system)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID asked, void** out) override {
        if (IsEqualGUID(asked, IID_IUnknown) || IsEqualGUID(asked, IWiaDevMgr::iid)) {
            return give(static_cast<IWiaDevMgr*>(this), out);
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE CreateDevice(BSTR id, IWiaItem** root) override {
        const auto device = find(*system_, id);
        if (!device) {
            return hresult(0x80210015);
        }
        if (FAILED(device->create_wia1)) {
            return device->create_wia1;
        }
        *root = new Item1(device->root);
        return S_OK;
    }

  private:
    std::shared_ptr<System> system_;
};

}  // namespace

int live_objects() {
    return live.load();
}

// The returned function shares the system, so the system lives as long as the function or any
// object made from it does.
ComCreator creator(std::shared_ptr<System> system) {
    return [system](const GUID& clsid, const GUID& iid, void** out) -> HRESULT {
        *out = nullptr;
        // Noted before the outcome is known, so a test sees failed attempts too, in order.
        system->managers_created.push_back(clsid);
        if (FAILED(system->create_manager)) {
            return system->create_manager;
        }
        // Class and interface have to belong to the same version; any other pair is answered as
        // not registered.
        if (IsEqualGUID(clsid, clsid_wia_dev_mgr2) && IsEqualGUID(iid, IWiaDevMgr2::iid)) {
            *out = static_cast<IWiaDevMgr2*>(new DevMgr2(system));
            return S_OK;
        }
        if (IsEqualGUID(clsid, clsid_wia_dev_mgr) && IsEqualGUID(iid, IWiaDevMgr::iid)) {
            *out = static_cast<IWiaDevMgr*>(new DevMgr1(system));
            return S_OK;
        }
        return REGDB_E_CLASSNOTREG;
    };
}

std::shared_ptr<Device> scanner(std::u16string id, std::u16string name) {
    auto device = std::make_shared<Device>();
    // Copied here because the next line moves the id away.
    device->id = id;
    device->info->values[wia_dip_dev_id] = Value::text_value(std::move(id));
    device->info->values[wia_dip_dev_name] = Value::text_value(std::move(name));
    device->root->type = wia_item_type_folder;
    // The order fixes the indexes: Flatbed is child 0 and Feeder child 1.
    for (const char16_t* child : {u"Flatbed", u"Feeder"}) {
        auto item = std::make_shared<Item>();
        // `child` is a bare pointer, so it is compared as a string; == on two pointers would
        // compare addresses.
        item->name = child == std::u16string(u"Flatbed") ? "Flatbed" : "Feeder";
        item->properties->values[wia_ipa_item_name] = Value::text_value(child);
        device->root->children.push_back(std::move(item));
    }
    return device;
}

}  // namespace zorvi::scan::wia::com::fake

// Our own declarations of the parts of the WIA 1.0 and 2.0 binary interfaces that Zorvi calls, from the
// published slots and identifiers (the system headers of this tool chain declare neither). Slots Zorvi does
// not call are padding that answers E_NOTIMPL, so that a class implementing an interface (the tests' fake
// devices) compiles without them; slots after the last one called are left out. wia_com_test.cpp pins
// every identifier, slot and size independently of these declarations.
#pragma once

// COM interfaces have no virtual destructor by design: an object releases itself.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

#include <windows.h>

#include <objidl.h>
#include <propidl.h>
#include <unknwn.h>

namespace zorvi::scan::wia::com {

// clang-format off
#define ZORVI_WIA_PAD(n)                           \
    virtual HRESULT STDMETHODCALLTYPE slot_##n() { \
        return E_NOTIMPL;                          \
    }

// These two identify the classes to create: the first gives the WIA 2.0 manager, IWiaDevMgr2, and
// the second the WIA 1.0 manager, IWiaDevMgr.
inline constexpr GUID clsid_wia_dev_mgr2 = {0xb6c292bc, 0x7c88, 0x41ee, {0x8b, 0x54, 0x8e, 0xc9, 0x26, 0x17, 0xe5, 0x99}};
inline constexpr GUID clsid_wia_dev_mgr = {0xa1f4e726, 0x8cf1, 0x11d1, {0xbf, 0x92, 0x00, 0x60, 0x08, 0x1e, 0xd8, 0x11}};
inline constexpr GUID wia_img_fmt_bmp = {0xb96b3cab, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
// IAgileObject is a marker without methods of its own: an object that answers QueryInterface for
// it declares that it may be called from any apartment without a proxy.
inline constexpr GUID iid_agile_object = {0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

// The managers and enumerators below name the item interfaces before these are defined; a pointer
// needs no more than the declaration.
struct IWiaItem2;
struct IWiaItem;
struct IWiaTransferCallback;
struct IWiaDataCallback;

// Slot numbers count from 0 and include the three of IUnknown, so the first method of an interface
// is slot 3. Here ReadMultiple is 3, WriteMultiple 4, the padding 5 to 10, Enum 11, the padding 12
// to 14 and GetPropertyAttributes 15. Removing or reordering one line would send every later call
// to the wrong function, with no error from the compiler.
struct IWiaPropertyStorage : IUnknown {
    // A static member takes no slot and no room in the object, so an interface can carry its
    // identifier without changing its binary layout.
    static constexpr GUID iid = {0x98b5e8a0, 0x29cc, 0x491a, {0xaa, 0xc0, 0xe6, 0xdb, 0x4f, 0xdc, 0xce, 0xb6}};
    // The arrays run in parallel, with `count` entries each. Values read may own memory, which the
    // caller frees with PropVariantClear.
    virtual HRESULT STDMETHODCALLTYPE ReadMultiple(ULONG count, const PROPSPEC specs[], PROPVARIANT values[]) = 0;
    // `first_name_id` matters only for properties given by name; those given by number ignore it.
    virtual HRESULT STDMETHODCALLTYPE WriteMultiple(ULONG count, const PROPSPEC specs[], const PROPVARIANT values[],
                                                    PROPID first_name_id) = 0;
    ZORVI_WIA_PAD(5) ZORVI_WIA_PAD(6) ZORVI_WIA_PAD(7) ZORVI_WIA_PAD(8) ZORVI_WIA_PAD(9) ZORVI_WIA_PAD(10)
    virtual HRESULT STDMETHODCALLTYPE Enum(IEnumSTATPROPSTG** out) = 0;
    ZORVI_WIA_PAD(12) ZORVI_WIA_PAD(13) ZORVI_WIA_PAD(14)
    virtual HRESULT STDMETHODCALLTYPE GetPropertyAttributes(ULONG count, PROPSPEC specs[], ULONG flags[],
                                                            PROPVARIANT values[]) = 0;
};

// As in other COM enumerators, Next answers S_FALSE when it hands out fewer than `count` objects,
// which SUCCEEDED also accepts, so the end shows in `fetched` or in a comparison with S_OK. The
// caller releases each object it receives.
struct IEnumWIA_DEV_INFO : IUnknown {
    static constexpr GUID iid = {0x5e38b83c, 0x8cf1, 0x11d1, {0xbf, 0x92, 0x00, 0x60, 0x08, 0x1e, 0xd8, 0x11}};
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IWiaPropertyStorage** out, ULONG* fetched) = 0;
};

struct IWiaDevMgr2 : IUnknown {
    static constexpr GUID iid = {0x79c07cf1, 0xcbdd, 0x41ee, {0x8e, 0xc3, 0xf0, 0x00, 0x80, 0xca, 0xda, 0x7a}};
    // `flags` takes wia_devinfo_enum_local, defined at the end.
    virtual HRESULT STDMETHODCALLTYPE EnumDeviceInfo(LONG flags, IEnumWIA_DEV_INFO** out) = 0;
    // A BSTR keeps its length in front of its characters, so the identifier must come from
    // SysAllocString or a relative of it. A plain wide string would compile too, but has no such
    // length.
    virtual HRESULT STDMETHODCALLTYPE CreateDevice(LONG flags, BSTR device_id, IWiaItem2** root) = 0;
};

struct IEnumWiaItem2 : IUnknown {
    static constexpr GUID iid = {0x59970af4, 0xcd0d, 0x44d9, {0xab, 0x24, 0x52, 0x29, 0x56, 0x30, 0xe5, 0x82}};
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IWiaItem2** out, ULONG* fetched) = 0;
};

// EnumChildItems is slot 5 and GetItemType slot 8. IWiaItem has GetItemType in slot 3 and an
// EnumChildItems without a category, so a pointer to one can't stand in for the other.
struct IWiaItem2 : IUnknown {
    static constexpr GUID iid = {0x6cba0075, 0x1287, 0x407d, {0x9b, 0x77, 0xcf, 0x0e, 0x03, 0x04, 0x35, 0xcc}};
    ZORVI_WIA_PAD(3) ZORVI_WIA_PAD(4)
    virtual HRESULT STDMETHODCALLTYPE EnumChildItems(const GUID* category, IEnumWiaItem2** out) = 0;
    ZORVI_WIA_PAD(6) ZORVI_WIA_PAD(7)
    virtual HRESULT STDMETHODCALLTYPE GetItemType(LONG* type) = 0;
};

// The message, its progress, the bytes so far and the device's status; 24 bytes.
struct WiaTransferParams {
    // The fields take 4 + 4 + 8 + 4 = 20 bytes; the 8-byte alignment of `bytes_transferred` adds 4
    // bytes of padding at the end, which makes 24.
    LONG message;
    LONG percent_complete;
    ULONG64 bytes_transferred;
    HRESULT error_status;
};

// The receiver of a download implements this one, so here the calls come in to the program instead
// of going out.
struct IWiaTransferCallback : IUnknown {
    static constexpr GUID iid = {0x27d4eaaf, 0x28a6, 0x4ca5, {0x9a, 0xab, 0xe6, 0x78, 0x16, 0x8b, 0x95, 0x27}};
    virtual HRESULT STDMETHODCALLTYPE TransferCallback(LONG flags, WiaTransferParams* params) = 0;
    // The stream handed out carries a reference for the caller, as COM asks of every interface
    // returned through an out parameter.
    virtual HRESULT STDMETHODCALLTYPE GetNextStream(LONG flags, BSTR item_name, BSTR full_item_name,
                                                    IStream** out) = 0;
};

struct IWiaTransfer : IUnknown {
    static constexpr GUID iid = {0xc39d6942, 0x2f4e, 0x4d04, {0x92, 0xfe, 0x4e, 0xf4, 0xd3, 0xa1, 0xde, 0x5a}};
    virtual HRESULT STDMETHODCALLTYPE Download(LONG flags, IWiaTransferCallback* callback) = 0;
};

struct IWiaDevMgr : IUnknown {
    static constexpr GUID iid = {0x5eb2502a, 0x8cf1, 0x11d1, {0xbf, 0x92, 0x00, 0x60, 0x08, 0x1e, 0xd8, 0x11}};
    ZORVI_WIA_PAD(3)
    virtual HRESULT STDMETHODCALLTYPE CreateDevice(BSTR device_id, IWiaItem** root) = 0;
};

struct IEnumWiaItem : IUnknown {
    static constexpr GUID iid = {0x5e8383fc, 0x3391, 0x11d2, {0x9a, 0x33, 0x00, 0xc0, 0x4f, 0xa3, 0x61, 0x45}};
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IWiaItem** out, ULONG* fetched) = 0;
};

struct IWiaItem : IUnknown {
    static constexpr GUID iid = {0x4db1ad10, 0x3391, 0x11d2, {0x9a, 0x33, 0x00, 0xc0, 0x4f, 0xa3, 0x61, 0x45}};
    virtual HRESULT STDMETHODCALLTYPE GetItemType(LONG* type) = 0;
    ZORVI_WIA_PAD(4)
    virtual HRESULT STDMETHODCALLTYPE EnumChildItems(IEnumWiaItem** out) = 0;
};

// 28 bytes: size, section, buffer size, double buffering and three reserved fields.
struct WiaDataTransferInfo {
    // Seven fields of 4 bytes each leave no padding, hence 28.
    ULONG size;
    ULONG section;
    ULONG buffer_size;
    BOOL double_buffer;
    ULONG reserved1;
    ULONG reserved2;
    ULONG reserved3;
};

struct IWiaDataCallback : IUnknown {
    static constexpr GUID iid = {0xa558a866, 0xa5b0, 0x11d2, {0xa0, 0x8f, 0x00, 0xc0, 0x4f, 0x72, 0xdc, 0x3c}};
    virtual HRESULT STDMETHODCALLTYPE BandedDataCallback(LONG message, LONG status, LONG percent_complete,
                                                         LONG offset, LONG length, LONG reserved,
                                                         LONG reserved_length, BYTE* buffer) = 0;
};

struct IWiaDataTransfer : IUnknown {
    static constexpr GUID iid = {0xa6cef998, 0xa5b0, 0x11d2, {0xa0, 0x8f, 0x00, 0xc0, 0x4f, 0x72, 0xdc, 0x3c}};
    ZORVI_WIA_PAD(3)
    virtual HRESULT STDMETHODCALLTYPE idtGetBandedData(WiaDataTransferInfo* info, IWiaDataCallback* callback) = 0;
};

#undef ZORVI_WIA_PAD
// clang-format on

// Values of the interfaces above.
inline constexpr LONG wia_devinfo_enum_local = 0x10;
// Item types are bits and may be combined, so test them with `&`: 0x8004 is a folder that has
// attachments, yet equals neither constant.
inline constexpr LONG wia_item_type_folder = 0x4;
inline constexpr LONG wia_item_type_has_attachments = 0x8000;
// These go in WiaTransferParams::message and are plain numbers, not bits: 3 & 1 is not zero,
// though 3 is the end of the transfer and not a status.
inline constexpr LONG wia_transfer_msg_status = 1;
inline constexpr LONG wia_transfer_msg_end_of_stream = 2;
inline constexpr LONG wia_transfer_msg_end_of_transfer = 3;
inline constexpr LONG wia_transfer_msg_device_status = 5;
inline constexpr LONG wia_transfer_msg_new_page = 6;
// The messages of BandedDataCallback have their own numbering: 5 is a new page here but a device
// status in WiaTransferParams.
inline constexpr LONG it_msg_data = 2;
inline constexpr LONG it_msg_termination = 4;
inline constexpr LONG it_msg_new_page = 5;
// Bits in the flags from GetPropertyAttributes, which say whether the matching value holds a range
// or a list. Other bits may be set beside them, as in 0x13, where `& 0x10` finds the range and
// `==` would miss it.
inline constexpr ULONG wia_prop_range = 0x10;
inline constexpr ULONG wia_prop_list = 0x20;
// Continues the system's TYMED bits, whose last is 64, so it clashes with none of them.
inline constexpr LONG tymed_callback = 128;

}  // namespace zorvi::scan::wia::com

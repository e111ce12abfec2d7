// The COM layer of the WIA backend against fake WIA objects: the declarations pinned to the published
// numbers, listing and opening devices, property access, both callback objects, and whole scans through
// the COM thread with both transfer styles.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "fake_wia.h"
#include "scan/wia/wia_backend.h"
#include "scan/wia/wia_errors.h"
#include "scan/wia/windows/wia_callbacks.h"
#include "scan/wia/windows/wia_com_device.h"

namespace zorvi::scan::wia::com {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// ---- Declarations -------------------------------------------------------------------------------------

template <std::size_t N>
HRESULT STDMETHODCALLTYPE answer_slot(void*) {
    // The slot number comes back as the result of the call, so a call through a probe tells which
    // table entry it reached.
    return static_cast<HRESULT>(N);
}
template <std::size_t... N>
std::array<void*, sizeof...(N)> slot_table(std::index_sequence<N...>) {
    // One instantiation per index is expanded in order, so entry 5 holds the function that answers
    // 5.
    return {reinterpret_cast<void*>(&answer_slot<N>)...};
}
// An object laid out as a COM object whose every slot answers its own number.
template <class Interface>
Interface* probe() {
    // Both statics live until the program ends, so a returned probe never dangles and must not be
    // released. The 32 entries leave room above slot 8, the highest one checked; an interface
    // checked beyond slot 31 needs a larger table.
    static const auto table = slot_table(std::make_index_sequence<32>());
    // A COM object starts with a pointer to its method table. This variable is that pointer, so
    // its address can stand in for the object itself.
    static void* const* object = table.data();
    return reinterpret_cast<Interface*>(&object);
}

std::string text_of(const GUID& g) {
    // The text takes 32 hex digits, 4 hyphens and a terminator, 37 characters in all, so 40 is
    // enough. The digits are lower case, and the expected strings must be too because the
    // comparison is exact.
    char out[40];
    std::snprintf(out, sizeof out, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return out;
}

// A mistyped identifier still compiles and would show up only when a real object refuses the
// interface or the class is not found, so each one is compared as text.
TEST(WiaDeclarations, IdentifiersMatchThePublishedOnes) {
    const struct {
        GUID declared;
        const char* published;
    } cases[] = {
        {IWiaDevMgr2::iid, "79c07cf1-cbdd-41ee-8ec3-f00080cada7a"},
        {IWiaItem2::iid, "6cba0075-1287-407d-9b77-cf0e030435cc"},
        {IEnumWiaItem2::iid, "59970af4-cd0d-44d9-ab24-52295630e582"},
        {IWiaTransfer::iid, "c39d6942-2f4e-4d04-92fe-4ef4d3a1de5a"},
        {IWiaTransferCallback::iid, "27d4eaaf-28a6-4ca5-9aab-e678168b9527"},
        {clsid_wia_dev_mgr2, "b6c292bc-7c88-41ee-8b54-8ec92617e599"},
        {IWiaPropertyStorage::iid, "98b5e8a0-29cc-491a-aac0-e6db4fdcceb6"},
        {IWiaDataCallback::iid, "a558a866-a5b0-11d2-a08f-00c04f72dc3c"},
        {IWiaDataTransfer::iid, "a6cef998-a5b0-11d2-a08f-00c04f72dc3c"},
        {IWiaDevMgr::iid, "5eb2502a-8cf1-11d1-bf92-0060081ed811"},
        {IEnumWIA_DEV_INFO::iid, "5e38b83c-8cf1-11d1-bf92-0060081ed811"},
        {IWiaItem::iid, "4db1ad10-3391-11d2-9a33-00c04fa36145"},
        {IEnumWiaItem::iid, "5e8383fc-3391-11d2-9a33-00c04fa36145"},
        {clsid_wia_dev_mgr, "a1f4e726-8cf1-11d1-bf92-0060081ed811"},
        {wia_img_fmt_bmp, "b96b3cab-0728-11d3-9d7b-0000f81ef32e"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(c.declared), c.published);
    }
}

// Slots 0 to 2 belong to IUnknown, which makes 3 the first slot of an interface's own methods.
// Declaration order alone decides the slot: adding, removing or swapping a virtual method in an
// interface moves every later one, and calls would then reach the wrong function of a real object.
TEST(WiaDeclarations, MethodsSitInTheirPublishedSlots) {
    const struct {
        const char* name;
        HRESULT slot;
        std::function<HRESULT()> call;
    } cases[] = {
        {"EnumDeviceInfo", 3, [] { return probe<IWiaDevMgr2>()->EnumDeviceInfo(0, nullptr); }},
        {"CreateDevice", 4, [] { return probe<IWiaDevMgr2>()->CreateDevice(0, nullptr, nullptr); }},
        {"EnumChildItems", 5, [] { return probe<IWiaItem2>()->EnumChildItems(nullptr, nullptr); }},
        {"GetItemType", 8, [] { return probe<IWiaItem2>()->GetItemType(nullptr); }},
        {"IEnumWiaItem2::Next", 3, [] { return probe<IEnumWiaItem2>()->Next(0, nullptr, nullptr); }},
        {"Download", 3, [] { return probe<IWiaTransfer>()->Download(0, nullptr); }},
        {"TransferCallback", 3, [] { return probe<IWiaTransferCallback>()->TransferCallback(0, nullptr); }},
        {"GetNextStream", 4,
         [] { return probe<IWiaTransferCallback>()->GetNextStream(0, nullptr, nullptr, nullptr); }},
        {"IEnumWIA_DEV_INFO::Next", 3, [] { return probe<IEnumWIA_DEV_INFO>()->Next(0, nullptr, nullptr); }},
        {"IWiaDevMgr::CreateDevice", 4, [] { return probe<IWiaDevMgr>()->CreateDevice(nullptr, nullptr); }},
        {"IWiaItem::GetItemType", 3, [] { return probe<IWiaItem>()->GetItemType(nullptr); }},
        {"IWiaItem::EnumChildItems", 5, [] { return probe<IWiaItem>()->EnumChildItems(nullptr); }},
        {"IEnumWiaItem::Next", 3, [] { return probe<IEnumWiaItem>()->Next(0, nullptr, nullptr); }},
        {"BandedDataCallback", 3,
         [] { return probe<IWiaDataCallback>()->BandedDataCallback(0, 0, 0, 0, 0, 0, 0, nullptr); }},
        {"idtGetBandedData", 4, [] { return probe<IWiaDataTransfer>()->idtGetBandedData(nullptr, nullptr); }},
    };
    // The null and zero arguments are harmless here, since the probe's functions look at none of
    // them.
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), c.slot) << c.name;
    }
}

// These structures are shared with the system as raw memory, so size and offsets have to agree
// exactly. In WiaTransferParams the 8-byte count starts at 8 and the status at 16; the status ends
// at 20, and alignment to 8 pads the whole to 24.
TEST(WiaDeclarations, ValuesHaveThePublishedLayout) {
    EXPECT_EQ(sizeof(WiaTransferParams), 24U);
    EXPECT_EQ(offsetof(WiaTransferParams, percent_complete), 4U);
    EXPECT_EQ(offsetof(WiaTransferParams, bytes_transferred), 8U);
    EXPECT_EQ(offsetof(WiaTransferParams, error_status), 16U);
    EXPECT_EQ(sizeof(WiaDataTransferInfo), 28U);
    EXPECT_EQ(wia_transfer_msg_end_of_stream, 2);
    EXPECT_EQ(wia_transfer_msg_new_page, 6);
    EXPECT_EQ(wia_ips_max_horizontal_size, 6165U);
    EXPECT_EQ(wia_ips_max_vertical_size, 6166U);
}

// ---- Pages --------------------------------------------------------------------------------------------

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    // The lowest byte goes first, whatever the byte order of the machine: 62 becomes 62, 0, 0, 0.
    // The buffer must already hold the four bytes from `at` onwards.
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// A 2 x 1 24-bit bitmap of one shade, without a file header.
Bytes dib(std::uint8_t shade) {
    // 40 bytes of header and one row: two pixels of 3 bytes make 6, padded to 8 because bitmap
    // rows end on a multiple of 4. That gives 48.
    Bytes d(48, 0);
    put32(d, 0, 40);
    put32(d, 4, 2);
    put32(d, 8, 1);
    d[14] = 24;
    // Just the 6 pixel bytes get the shade and the 2 padding bytes stay 0, so a decoder that let
    // padding through would fail the pixel comparisons further down.
    std::fill_n(d.begin() + 40, 6, shade);
    return d;
}

Bytes bmp_file(std::uint8_t shade) {
    Bytes file(14, 0);
    file[0] = 'B';
    file[1] = 'M';
    // The pixels start after 14 bytes of file header and 40 of bitmap header, at 54. The file size
    // field at byte 2 is left at zero.
    put32(file, 10, 54);
    const Bytes d = dib(shade);
    file.insert(file.end(), d.begin(), d.end());
    return file;
}

// Keeps what a callback hands over and steers it through `answer`: false from a sink method asks
// the transfer to stop.
class RecordingSink final : public WiaTransferSink {
  public:
    bool page_bytes(std::vector<std::uint8_t> bytes) override {
        pages.push_back(std::move(bytes));
        return answer;
    }
    bool progress() override {
        ++progress_calls;
        return answer;
    }
    bool keep_going() override {
        ++keep_going_calls;
        return answer;
    }
    bool page_lost() override {
        ++lost;
        // A lost page asks for a stop whatever `answer` says, so a test can tell this path from an
        // ordinary refusal.
        return false;
    }
    std::vector<Bytes> pages;
    int progress_calls = 0;
    int keep_going_calls = 0;
    int lost = 0;
    bool answer = true;
};

// ---- Callbacks ----------------------------------------------------------------------------------------

HRESULT band(BandCallback& callback, LONG message, Bytes data = {}) {
    // Messages without data pass a null pointer and length 0. The bytes live only until this call
    // returns, so the callback has to copy what it wants to keep.
    return callback.BandedDataCallback(message, 0, 0, 0, static_cast<LONG>(data.size()), 0, 0,
                                       data.empty() ? nullptr : data.data());
}

TEST(WiaBandCallback, GathersPagesBetweenNewPageMessages) {
    auto* callback = new BandCallback();
    RecordingSink sink;
    callback->attach(sink);
    const Bytes first = dib(10);
    // The cut at byte 20 falls inside the 40-byte header, which shows that a band boundary means
    // nothing for the page: the pieces are joined before anything is read from them.
    EXPECT_EQ(band(*callback, it_msg_data, Bytes(first.begin(), first.begin() + 20)), S_OK);
    EXPECT_EQ(band(*callback, it_msg_data, Bytes(first.begin() + 20, first.end())), S_OK);
    EXPECT_EQ(band(*callback, it_msg_new_page), S_OK);
    // A second new-page message with nothing gathered since the first must not produce an empty
    // page.
    EXPECT_EQ(band(*callback, it_msg_new_page), S_OK);
    EXPECT_EQ(band(*callback, it_msg_data, dib(20)), S_OK);
    // No new-page message follows the last page, so termination has to deliver what is still
    // gathered.
    EXPECT_EQ(band(*callback, it_msg_termination), S_OK);
    ASSERT_EQ(sink.pages.size(), 2U);
    // The bands carry no file header, so the callback puts one in front: total size 14 + 48 = 62,
    // pixel offset 14 + 40 = 54.
    Bytes expected = {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
    expected.insert(expected.end(), first.begin(), first.end());
    EXPECT_EQ(sink.pages[0], expected);
    // Six messages lead to one question, so the three data messages cannot each have asked.
    EXPECT_EQ(sink.keep_going_calls, 1);

    // After the transfer nothing reaches the sink.
    callback->detach();
    // S_FALSE tells the sender to stop. The system may hold its reference longer than the sink
    // lives, so a detached callback must answer without touching the sink.
    EXPECT_EQ(band(*callback, it_msg_data, dib(30)), S_FALSE);
    // The object starts with one reference owned by the test and destroys itself when the count
    // reaches 0; deleting it by hand would free it twice.
    EXPECT_EQ(callback->Release(), 0U);
}

TEST(WiaBandCallback, TerminationRightAfterANewPageAddsNothing) {
    auto* callback = new BandCallback();
    RecordingSink sink;
    callback->attach(sink);
    band(*callback, it_msg_data, dib(1));
    band(*callback, it_msg_new_page);
    band(*callback, it_msg_termination);
    EXPECT_EQ(sink.pages.size(), 1U);
    callback->detach();
    callback->Release();
}

// A memory stream whose Seek or Read fails on demand.
class FailingStream final : public IStream {
  public:
    // Writes go through to a real memory stream, so a page arrives normally and the trouble starts
    // only when it is read back.
    FailingStream(bool fail_seek, bool fail_read)
        : inner_(new_memory_stream()), fail_seek_(fail_seek), fail_read_(fail_read) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied first because the member is gone once the object has deleted itself.
        const ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE Read(void* out, ULONG size, ULONG* read) override {
        return fail_read_ ? STG_E_READFAULT : inner_->Read(out, size, read);
    }
    HRESULT STDMETHODCALLTYPE Write(const void* in, ULONG size, ULONG* written) override {
        return inner_->Write(in, size, written);
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override {
        return fail_seek_ ? STG_E_INVALIDFUNCTION : inner_->Seek(move, origin, at);
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

  private:
    // Being private, the destructor leaves Release as the way to end the object, and an instance
    // on the stack does not compile.
    ~FailingStream() = default;
    ComPtr<IStream> inner_;
    bool fail_seek_;
    bool fail_read_;
    // Starts at 1 for the creator. ComPtr::adopt takes over that reference, so no extra AddRef
    // belongs at the places that create the stream.
    std::atomic<ULONG> refs_{1};
};

HRESULT end_of_stream(IWiaTransferCallback& callback) {
    WiaTransferParams params{wia_transfer_msg_end_of_stream, 100, 0, S_OK};
    return callback.TransferCallback(0, &params);
}

// Plays the sender's part: asks for a stream and fills it. The position is left at the end of the
// data, so the callback has to seek back before reading. The returned pointer keeps a reference of
// its own.
ComPtr<IStream> write_stream(IWiaTransferCallback& callback, const Bytes& bytes) {
    ComPtr<IStream> stream;
    EXPECT_EQ(callback.GetNextStream(0, nullptr, nullptr, stream.put()), S_OK);
    // A failed EXPECT does not leave the function, so a missing stream has to be caught here
    // before it is used.
    if (stream) {
        ULONG written = 0;
        stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    }
    return stream;
}

TEST(WiaDownloadCallback, ReadsStreamsBackInTheOrderTheyWereHandedOut) {
    auto* callback = new DownloadCallback(new_memory_stream);
    RecordingSink sink;
    callback->attach(sink);
    // Larger than one read piece, so the stream is read in several.
    const Bytes big(transfer_piece_bytes + 10, 7);
    // Both streams are handed out before either is ended. An end message does not name its stream,
    // so the callback has to match ends to streams first in, first out.
    auto first = write_stream(*callback, big);
    auto second = write_stream(*callback, {1, 2, 3});
    EXPECT_EQ(end_of_stream(*callback), S_OK);
    EXPECT_EQ(end_of_stream(*callback), S_OK);
    // The third end finds no stream waiting: it is answered with S_OK and adds no page.
    EXPECT_EQ(end_of_stream(*callback), S_OK);
    ASSERT_EQ(sink.pages.size(), 2U);
    EXPECT_EQ(sink.pages[0], big);
    EXPECT_EQ(sink.pages[1], (Bytes{1, 2, 3}));
    EXPECT_EQ(sink.keep_going_calls, 1);
    EXPECT_EQ(callback->TransferCallback(0, nullptr), S_OK);

    sink.answer = false;
    WiaTransferParams status{wia_transfer_msg_status, 10, 0, S_OK};
    EXPECT_EQ(callback->TransferCallback(0, &status), S_FALSE);
    callback->detach();
    // The sink would agree again now, so the S_FALSE that follows can come only from the
    // detachment.
    sink.answer = true;
    EXPECT_EQ(callback->TransferCallback(0, &status), S_FALSE);
    EXPECT_EQ(callback->Release(), 0U);
}

TEST(WiaDownloadCallback, AStreamThatCannotBeReadBackLosesThePageAndStops) {
    // With true the seek fails and reading would work; with false the seek works and the read
    // fails. Both have to end in the same way.
    for (const bool seek : {true, false}) {
        auto* callback =
            new DownloadCallback([seek] { return ComPtr<IStream>::adopt(new FailingStream(seek, !seek)); });
        RecordingSink sink;
        callback->attach(sink);
        auto stream = write_stream(*callback, dib(1));
        EXPECT_EQ(end_of_stream(*callback), S_FALSE) << seek;
        EXPECT_EQ(sink.lost, 1) << seek;
        EXPECT_TRUE(sink.pages.empty()) << seek;
        callback->detach();
        callback->Release();
    }
}

TEST(WiaDownloadCallback, ComIdentity) {
    auto* callback = new DownloadCallback(new_memory_stream);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(callback->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    // COM compares objects by their IUnknown pointer, so the query must return this very base
    // pointer.
    EXPECT_EQ(unknown, static_cast<IUnknown*>(static_cast<IWiaTransferCallback*>(callback)));
    unknown->Release();
    // The agile marker and IMarshal let the system call the object from other threads without a
    // proxy to the thread that made it.
    for (const GUID& iid : {iid_agile_object, IWiaTransferCallback::iid, IID_IMarshal}) {
        void* out = nullptr;
        EXPECT_EQ(callback->QueryInterface(iid, &out), S_OK) << text_of(iid);
        ASSERT_NE(out, nullptr);
        // The cast holds for each of the three because every COM interface begins with IUnknown.
        // Each successful query added a reference; keeping one would spoil the final count of 0.
        static_cast<IUnknown*>(out)->Release();
    }
    // Starts as a non-null value so that the check below proves a refused query clears the
    // pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(callback->QueryInterface(IWiaDataCallback::iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(callback->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(callback->Release(), 0U);
}

// ---- Devices ------------------------------------------------------------------------------------------

struct Apartment {
    Apartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~Apartment() { CoUninitialize(); }
};

// The apartment is declared first and so destroyed last, after the fake system. The leak check
// runs in the destructor body, when the locals of the test and the members of a derived fixture
// are already gone, so whatever is still counted was leaked.
struct ComTest : ::testing::Test {
    Apartment apartment;
    std::shared_ptr<fake::System> system = std::make_shared<fake::System>();
    ~ComTest() override { EXPECT_EQ(fake::live_objects(), 0) << "a WIA object was not released"; }
    // Each call makes a new manager over the same shared system, so changes to `system` between
    // two calls take effect in the next one.
    ComWiaManager manager() { return ComWiaManager(ComFactories{fake::creator(system), new_memory_stream}); }
};

TEST_F(ComTest, ListsEveryDeviceInOrder) {
    // The lone surrogate D800 is not valid UTF-16 and must turn into U+FFFD, in UTF-8 the bytes EF
    // BF BD, instead of failing the listing. The escape ends at the S only because S is no hex
    // digit; a name going on with A to F would be swallowed.
    system->devices = {fake::scanner(u"{A}\\0001", u"Desk \xD800Scanner"),
                       fake::scanner(u"{B}\\0002", u"Other")};
    // A name of the wrong type gives an empty name and keeps the device in the list.
    system->devices[1]->info->values[wia_dip_dev_name] = fake::Value::long_value(5);
    auto listed = manager().list_devices();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2U);
    EXPECT_EQ((*listed)[0].id, "{A}\\0001");
    EXPECT_EQ((*listed)[0].name, "Desk \xEF\xBF\xBDScanner");
    EXPECT_EQ((*listed)[1].name, "");

    system->devices.push_back(fake::scanner(u"C", u"Third"));
    // When the enumeration breaks off, the two devices found so far are still returned as a
    // success.
    system->enumeration_fails_after = 2;
    listed = manager().list_devices();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 2U);

    // A failing property read is treated differently from a broken enumeration: it fails the whole
    // listing.
    system->devices[1]->info->read_failures[wia_dip_dev_name] = E_ACCESSDENIED;
    EXPECT_EQ(manager().list_devices(), fail(E_ACCESSDENIED));

    system->create_manager = REGDB_E_CLASSNOTREG;
    EXPECT_EQ(manager().list_devices(), fail(REGDB_E_CLASSNOTREG));
}

TEST_F(ComTest, OpensDevicesAndReadsTheirProperties) {
    auto device = fake::scanner(u"A", u"Desk");
    system->devices = {device};
    auto& feeder = *device->root->children[1]->properties;
    feeder.values[wia_ips_xres] = fake::Value::list(300, {150, 300, 600});
    // An unsigned 4294967295 has all 32 bits set and is read as the signed value -1.
    feeder.values[wia_ips_yres] = {VT_UI4, 4294967295, {}, wia_prop_list, {2, 300}};
    feeder.values[wia_ips_contrast] = {VT_I4, 0, {}, wia_prop_range, {0, 5, 10}};
    feeder.values[wia_ips_brightness] = {VT_I4, 0, {}, 0x40, {1, 2}};
    feeder.values[wia_ipa_item_name] = fake::Value::text_value(u"Feeder");
    feeder.values[wia_ips_xpos] = {VT_I2, -3, {}, 0, {}};

    auto opened = manager().open_device("A", true);
    ASSERT_TRUE(opened);
    WiaDevice& d = **opened;
    EXPECT_TRUE(d.is_wia2());
    EXPECT_EQ(d.child_names(), (std::vector<std::string>{"Flatbed", "Feeder"}));

    EXPECT_EQ(d.has_property(ItemRef::child(1), wia_ips_xres), true);
    EXPECT_EQ(d.has_property(ItemRef::child(1), wia_ips_max_vertical_size), false);
    // Two questions about the same item cost one enumeration, because the item's property set is
    // remembered after the first.
    EXPECT_EQ(feeder.enum_calls, 1);
    // The device has children 0 and 1, so 2 is the first index out of range and is refused.
    EXPECT_EQ(d.has_property(ItemRef::child(2), wia_ips_xres), fail(e_invalidarg));

    EXPECT_EQ(d.read_long(ItemRef::child(1), wia_ips_yres).value(), std::optional<std::int32_t>(-1));
    EXPECT_EQ(d.read_long(ItemRef::child(1), wia_ips_xpos).value(), std::optional<std::int32_t>(-3));
    // A property that exists but holds text is a successful read without a number, not an error.
    // Callers have to check both the result and the optional inside it.
    EXPECT_EQ(d.read_long(ItemRef::child(1), wia_ipa_item_name).value(), std::optional<std::int32_t>());

    const auto resolutions = d.valid_values(ItemRef::child(1), wia_ips_xres);
    ASSERT_TRUE(resolutions);
    EXPECT_EQ(resolutions->kind, ValidValues::Kind::List);
    EXPECT_EQ(resolutions->values, (std::vector<std::int32_t>{150, 300, 600}));
    EXPECT_TRUE(d.valid_values(ItemRef::child(1), wia_ips_yres)->values.empty());
    const auto contrast = d.valid_values(ItemRef::child(1), wia_ips_contrast);
    EXPECT_EQ(contrast->kind, ValidValues::Kind::Range);
    // Of the raw numbers 0, 5, 10 the third is the maximum. There is no fourth, so the step comes
    // out as 0, and code that divides by the step must allow for that.
    EXPECT_EQ(contrast->max, 10);
    EXPECT_EQ(contrast->step, 0);
    EXPECT_EQ(d.valid_values(ItemRef::child(1), wia_ips_brightness)->kind, ValidValues::Kind::None);

    ASSERT_TRUE(d.write_long(ItemRef::child(1), wia_ips_xres, 600));
    EXPECT_EQ(feeder.writes.back(), std::make_pair(PROPID{wia_ips_xres}, 600));
    EXPECT_EQ(d.write_long(ItemRef::child(5), wia_ips_xres, 600), fail(e_invalidarg));
    EXPECT_EQ(d.prepare_transfer(2), fail(e_invalidarg));
}

TEST_F(ComTest, AFailedPropertyEnumerationIsNotRemembered) {
    auto device = fake::scanner(u"A", u"Desk");
    system->devices = {device};
    auto opened = manager().open_device("A", true);
    ASSERT_TRUE(opened);
    // The failure is set after opening, so it hits the first enumeration of the root's properties,
    // the one made by has_property.
    device->root->properties->enum_result = E_FAIL;
    EXPECT_EQ((*opened)->has_property(ItemRef::root(), wia_dps_pages), fail(E_FAIL));
    device->root->properties->enum_result = S_OK;
    device->root->properties->values[wia_dps_pages] = fake::Value::long_value(1);
    EXPECT_EQ((*opened)->has_property(ItemRef::root(), wia_dps_pages), true);
    // Both the failed and the repeated enumeration count. Had the failure been cached as an empty
    // set, the property would have stayed absent for as long as the device is open.
    EXPECT_EQ(device->root->properties->enum_calls, 2);
}

TEST_F(ComTest, Wia1DevicesHaveUnnamedChildrenAndBandedTransfers) {
    auto device = fake::scanner(u"A", u"Desk");
    system->devices = {device};
    auto opened = manager().open_device("A", false);
    ASSERT_TRUE(opened);
    EXPECT_FALSE((*opened)->is_wia2());
    // The children are still there, only without names, so a caller on WIA 1.0 has to choose them
    // by index.
    EXPECT_EQ((*opened)->child_names(), (std::vector<std::string>{"", ""}));

    ASSERT_TRUE((*opened)->prepare_transfer(0));
    const auto& writes = device->root->children[0]->properties->writes;
    // The whole write log is compared, so the order counts and an extra write would fail the test
    // too.
    EXPECT_EQ(writes,
              (std::vector<std::pair<PROPID, std::int32_t>>{{wia_ipa_format, 1}, {wia_ipa_tymed, 128}}));

    device->root->children[0]->banded = {{{dib(5)}, wia_status_end_of_media}};
    RecordingSink sink;
    // The end-of-media status comes back as a failure although the page before it was delivered.
    // The caller has to tell this normal end from a real error.
    EXPECT_EQ((*opened)->transfer(0, sink), fail(wia_status_end_of_media));
    ASSERT_EQ(sink.pages.size(), 1U);
    EXPECT_EQ(sink.pages[0].size(), 14 + dib(5).size());
}

// ---- Whole scans --------------------------------------------------------------------------------------

class RecordingProgress final : public ScanProgress {
  public:
    Result<void, ScanError> page(ScannedPage page) override {
        pages.push_back(std::move(page));
        return {};
    }
    void alive() override { ++alive_calls; }
    // Zero means never cancel. Once the limit is reached the answer stays true, even if more pages
    // arrive.
    bool is_cancelled() override { return cancel_after != 0 && pages.size() >= cancel_after; }
    std::vector<ScannedPage> pages;
    std::size_t cancel_after = 0;
    int alive_calls = 0;
};

struct ScanTest : ComTest {
    std::shared_ptr<fake::Device> device = fake::scanner(u"A", u"Desk");
    ScanRequest request;
    RecordingProgress progress;

    ScanTest() {
        system->devices = {device};
        device->root->properties->values[wia_dps_document_handling_capabilities] =
            fake::Value::long_value(handling_feed | handling_duplex);
        request.device = {"A", "Desk", BackendKind::Wia};
        request.page_size = {8500, 11000};
        request.dpi = 300;
        request.paper = PaperSource::Feeder;
    }
    // Child 0 is the flatbed and child 1 the feeder, in the order child_names returns them.
    fake::Item& feeder() { return *device->root->children[1]; }
    Result<void, ScanError> scan() {
        // The factories are captured by value and the apartment is made inside the lambda, because
        // an apartment belongs to the thread that enters it: the backend must run this on its COM
        // thread.
        WiaBackend backend([factories = ComFactories{fake::creator(system), new_memory_stream}] {
            return std::make_unique<ComApartment>(factories);
        });
        return backend.scan(request, progress);
    }
};

TEST_F(ScanTest, Wia2FeederDeliversEveryPageOfOneDownload) {
    // The requested 300 lies exactly between 200 and 400, 100 away from each; the scan is expected
    // to settle the tie with the lower one.
    feeder().properties->values[wia_ips_xres] = fake::Value::list(300, {200, 400});
    feeder().downloads = {{{{bmp_file(1)}, {bmp_file(2)}, {bmp_file(3)}}, S_OK}};
    ASSERT_TRUE(scan());
    ASSERT_EQ(progress.pages.size(), 3U);
    // The third page has 6 bytes of shade 3: the 2 padding bytes of the row are gone.
    EXPECT_EQ(progress.pages[2].pixels.bytes, Bytes(6, 3));
    EXPECT_EQ(progress.pages[0].dpi, 200U);
    EXPECT_EQ(feeder().downloads_run, 1);
    EXPECT_EQ(progress.alive_calls, 3);
}

TEST_F(ScanTest, FlatbedUsesTheFlatbedItem) {
    request.paper = PaperSource::Flatbed;
    device->root->children[0]->downloads = {{{{bmp_file(9)}}, S_OK}};
    ASSERT_TRUE(scan());
    ASSERT_EQ(progress.pages.size(), 1U);
    // Guards against a scan that also runs the feeder on its way to the flatbed.
    EXPECT_EQ(feeder().downloads_run, 0);
}

TEST_F(ScanTest, ADeviceThatWia2RejectsScansThroughWia1) {
    device->create_wia2 = E_INVALIDARG;
    // The request still names the feeder, yet the pages are scripted on child 0: over WIA 1.0 the
    // scan transfers from the first child.
    auto& first = *device->root->children[0];
    first.banded = {{{dib(1)}, S_OK}, {{dib(2)}, S_OK}, {{dib(3)}, S_OK}};
    ASSERT_TRUE(scan());
    ASSERT_EQ(progress.pages.size(), 3U);
    EXPECT_EQ(progress.pages[1].pixels.bytes, Bytes(6, 2));
    // Each banded run brings one page, so the scan repeats the transfer; the fourth run finds
    // nothing more and ends it.
    EXPECT_EQ(first.banded_run, 4);
    // The second manager belongs to the WIA 1.0 attempt that follows the rejection.
    EXPECT_EQ(system->managers_created.size(), 2U);
}

TEST_F(ScanTest, AnUnreadablePageStopsTheScan) {
    // The second page has the right first two bytes but stops after 3, so decoding fails. Page
    // three is never delivered, while page one stays with the caller.
    feeder().downloads = {{{{bmp_file(1)}, {Bytes{'B', 'M', 1}}, {bmp_file(3)}}, S_OK}};
    EXPECT_EQ(scan(), fail(ScanError::other(std::string(interrupted_text))));
    EXPECT_EQ(progress.pages.size(), 1U);
}

TEST_F(ScanTest, AStreamThatFailsToReadBackStopsTheScan) {
    feeder().downloads = {{{{bmp_file(1)}, {bmp_file(2)}}, S_OK}};
    // The backend is built here because scan() uses the ordinary memory stream. Seeking works and
    // reading fails, so even the first page is lost.
    WiaBackend backend([factories = ComFactories{fake::creator(system), [] {
                                                     return ComPtr<IStream>::adopt(
                                                         new FailingStream(false, true));
                                                 }}] { return std::make_unique<ComApartment>(factories); });
    EXPECT_EQ(backend.scan(request, progress), fail(ScanError::other(std::string(interrupted_text))));
    EXPECT_TRUE(progress.pages.empty());
}

TEST_F(ScanTest, ADeviceErrorMidPageEndsTheScanAfterTheCompletePages) {
    // The jam comes after the bytes of page two were written but before its stream was ended, so
    // that page must be dropped even though its data looks whole.
    feeder().downloads = {{{{bmp_file(1)}, {bmp_file(2), wia_error_paper_jam}}, S_OK}};
    EXPECT_EQ(scan(), fail(ScanError::device("paper jam")));
    EXPECT_EQ(progress.pages.size(), 1U);
}

TEST_F(ScanTest, CancellingStopsAnEndlessFeeder) {
    fake::Download endless{{{bmp_file(4)}}, S_OK, true};
    feeder().downloads = {endless};
    progress.cancel_after = 2;
    EXPECT_EQ(scan(), fail(ScanError::cancelled()));
    // Not an exact count: cancellation turns true only with the second page, and further pages may
    // arrive before it is noticed.
    EXPECT_GE(progress.pages.size(), 2U);
}

TEST_F(ScanTest, AnEmptyFeederAndAMissingDevice) {
    // No download is scripted for the feeder, and a scan without a single page is reported as an
    // error, not as an empty success.
    EXPECT_EQ(scan(), fail(ScanError::no_pages()));
    request.device.id = "gone";
    // The device is looked up by id, but the message carries the display name, the one the user
    // knows.
    EXPECT_EQ(scan(), fail(ScanError::not_found("Desk")));
}

}  // namespace
}  // namespace zorvi::scan::wia::com

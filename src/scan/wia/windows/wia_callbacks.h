// The COM objects that WIA calls back during a transfer: DownloadCallback for a WIA 2.0 download, which
// gives each page a memory stream of its own and reads it back when the page ends, and BandCallback for
// a WIA 1.0 banded transfer, which gathers bands into a bitmap file. Both hand what they assemble to the
// transfer's sink, attached only while the transfer call runs. WIA may call them, and release them, from
// any thread, so the sink and the queued data are guarded by locks and the reference count is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "scan/wia/wia_device.h"
#include "scan/wia/windows/wia_interfaces.h"
#include "window_shell/windows/com_ptr.h"

namespace zorvi::scan::wia::com {

using window_shell::ComPtr;

// Makes the stream a page is written to; null when none could be made.
using StreamFactory = std::function<ComPtr<IStream>()>;
// Memory streams from the shell's allocator.
[[nodiscard]] ComPtr<IStream> new_memory_stream();

// Streams are read back in pieces of this size, and bands are asked for in buffers of it.
inline constexpr ULONG transfer_piece_bytes = 262144;

// What both callback objects share: their COM identity, their count and the attached sink.
class CallbackIdentity {
  public:
    // The sink of the running transfer; nothing reaches it once detached.
    void attach(WiaTransferSink& sink);
    void detach();

  protected:
    CallbackIdentity() = default;
    ~CallbackIdentity() = default;
    // IUnknown, IAgileObject and `own` give `self`; IMarshal comes from the free-threaded marshaler.
    HRESULT query(IUnknown* self, const GUID& own, REFIID asked, void** out);
    // Runs `use` with the sink under the sink lock: S_OK when it answers true, S_FALSE when it answers
    // false or no sink is attached.
    HRESULT with_sink(const std::function<bool(WiaTransferSink&)>& use);

    std::atomic<ULONG> refs_{1};

  private:
    std::mutex sink_mutex_;
    WiaTransferSink* sink_ = nullptr;
    std::mutex marshaler_mutex_;
    ComPtr<IUnknown> marshaler_;
};

class DownloadCallback final : public IWiaTransferCallback, public CallbackIdentity {
  public:
    explicit DownloadCallback(StreamFactory make_stream) : make_stream_(std::move(make_stream)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID asked, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE TransferCallback(LONG flags, WiaTransferParams* params) override;
    HRESULT STDMETHODCALLTYPE GetNextStream(LONG flags, BSTR item_name, BSTR full_item_name,
                                            IStream** out) override;

  private:
    ~DownloadCallback() = default;
    // The whole content of the oldest stream handed out, or nothing when no stream is queued; an empty
    // optional inside when it could not be read back.
    std::optional<std::optional<std::vector<std::uint8_t>>> read_oldest_stream();

    StreamFactory make_stream_;
    std::mutex streams_mutex_;
    std::deque<ComPtr<IStream>> streams_;
};

class BandCallback final : public IWiaDataCallback, public CallbackIdentity {
  public:
    BandCallback() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID asked, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE BandedDataCallback(LONG message, LONG status, LONG percent_complete,
                                                 LONG offset, LONG length, LONG reserved,
                                                 LONG reserved_length, BYTE* buffer) override;

  private:
    ~BandCallback() = default;

    std::mutex page_mutex_;
    std::optional<std::vector<std::uint8_t>> page_;
};

// The bitmap file header of a page gathered from bands: its total length, and a pixel offset just past
// the information header, which the page decoder corrects for any colour table.
void complete_band_header(std::vector<std::uint8_t>& page);

}  // namespace zorvi::scan::wia::com

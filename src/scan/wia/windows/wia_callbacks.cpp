/*
 * Receives WIA's calls during a transfer and turns them into whole pages for the attached sink. In
 * a download, each stream handed out joins a queue, and an end-of-stream message reads the oldest
 * one back. In a banded transfer, data messages grow one buffer, which a new-page or termination
 * message completes with a bitmap file header and passes on. The sink's yes or no travels back to
 * WIA as S_OK or S_FALSE. Sink, marshaler, stream queue and page buffer have a lock apiece.
 */
#include "scan/wia/windows/wia_callbacks.h"

#include <shlwapi.h>

#include <utility>

namespace zorvi::scan::wia::com {
namespace {

// WIA takes S_FALSE from a callback as a request to stop; it is a success code, so FAILED() does
// not catch it.
HRESULT answer(bool go_on) {
    return go_on ? S_OK : S_FALSE;
}

// Overwrites four existing bytes, lowest first, so 54 becomes 36 00 00 00 in hex. The vector is
// not grown: `at + 4` must lie within it.
void put_le32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace

ComPtr<IStream> new_memory_stream() {
    // SHCreateMemStream gives null on failure, which GetNextStream turns into E_OUTOFMEMORY.
    return ComPtr<IStream>::adopt(SHCreateMemStream(nullptr, 0));
}

void CallbackIdentity::attach(WiaTransferSink& sink) {
    const std::lock_guard lock(sink_mutex_);
    sink_ = &sink;
}

void CallbackIdentity::detach() {
    const std::lock_guard lock(sink_mutex_);
    sink_ = nullptr;
}

HRESULT CallbackIdentity::query(IUnknown* self, const GUID& own, REFIID asked, void** out) {
    // A caller in C may pass a null identifier; the volatile copy keeps the test from being folded away.
    const GUID* volatile asked_at = &asked;
    if (out == nullptr || asked_at == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    // COM requires the same pointer for each request for IUnknown, so callers pass the base
    // pointer that serves as the object's identity.
    if (IsEqualGUID(asked, IID_IUnknown) || IsEqualGUID(asked, iid_agile_object) || IsEqualGUID(asked, own)) {
        *out = self;
        self->AddRef();
        return S_OK;
    }
    if (IsEqualGUID(asked, IID_IMarshal)) {
        // The marshaler is made on the first request and kept; the lock stops two threads from
        // making one each. It is aggregated with `self` as its outer object, so the IMarshal it
        // gives counts its references on the callback.
        const std::lock_guard lock(marshaler_mutex_);
        if (!marshaler_) {
            const HRESULT made = CoCreateFreeThreadedMarshaler(self, marshaler_.put());
            if (FAILED(made)) {
                return made;
            }
        }
        return marshaler_->QueryInterface(asked, out);
    }
    return E_NOINTERFACE;
}

HRESULT CallbackIdentity::with_sink(const std::function<bool(WiaTransferSink&)>& use) {
    // The lock is held while the sink runs, so detach() waits for a call in progress and the sink
    // can be destroyed once it returns. The mutex is not recursive: a sink must not attach or
    // detach from inside its own call.
    const std::lock_guard lock(sink_mutex_);
    if (sink_ == nullptr) {
        return S_FALSE;
    }
    return answer(use(*sink_));
}

HRESULT DownloadCallback::QueryInterface(REFIID asked, void** out) {
    return query(static_cast<IWiaTransferCallback*>(this), IWiaTransferCallback::iid, asked, out);
}

ULONG DownloadCallback::AddRef() {
    return ++refs_;
}

ULONG DownloadCallback::Release() {
    // The count is copied because no member may be read after `delete this`.
    const ULONG left = --refs_;
    if (left == 0) {
        delete this;
    }
    return left;
}

std::optional<std::optional<std::vector<std::uint8_t>>> DownloadCallback::read_oldest_stream() {
    ComPtr<IStream> stream;
    {
        // The lock covers just the queue, so GetNextStream can add the next page while this one is
        // being read.
        const std::lock_guard lock(streams_mutex_);
        if (streams_.empty()) {
            return std::nullopt;
        }
        stream = std::move(streams_.front());
        streams_.pop_front();
    }
    std::vector<std::uint8_t> bytes;
    const LARGE_INTEGER start{};
    // The stream's position is where writing left off, so it is rewound before reading.
    if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) {
        return std::optional<std::vector<std::uint8_t>>();
    }
    for (;;) {
        const std::size_t at = bytes.size();
        // Grows by a full piece, then shrinks to what arrived. A page of 300000 bytes takes reads
        // of 262144, 37856 and 0, and the empty read ends the loop.
        bytes.resize(at + transfer_piece_bytes);
        ULONG read = 0;
        const HRESULT hr = stream->Read(bytes.data() + at, transfer_piece_bytes, &read);
        bytes.resize(at + (FAILED(hr) ? 0 : read));
        if (FAILED(hr)) {
            return std::optional<std::vector<std::uint8_t>>();
        }
        if (read == 0) {
            return std::optional(std::move(bytes));
        }
    }
}

HRESULT DownloadCallback::TransferCallback(LONG, WiaTransferParams* params) {
    if (params == nullptr) {
        return S_OK;
    }
    if (params->message == wia_transfer_msg_status) {
        return with_sink([](WiaTransferSink& sink) { return sink.progress(); });
    }
    if (params->message == wia_transfer_msg_end_of_stream) {
        // With no stream queued, the message falls through to the plain keep_going() question
        // below.
        if (auto page = read_oldest_stream()) {
            // A page that cannot be read back is lost: the transfer stops and the scan says so.
            return with_sink([&page](WiaTransferSink& sink) {
                return *page ? sink.page_bytes(std::move(**page)) : sink.page_lost();
            });
        }
    }
    return with_sink([](WiaTransferSink& sink) { return sink.keep_going(); });
}

HRESULT DownloadCallback::GetNextStream(LONG, BSTR, BSTR, IStream** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    ComPtr<IStream> stream = make_stream_();
    if (!stream) {
        return E_OUTOFMEMORY;
    }
    // Two references exist from here: this one belongs to the caller, the other moves into the
    // queue so the content outlives the caller's release.
    stream->AddRef();
    *out = stream.get();
    const std::lock_guard lock(streams_mutex_);
    streams_.push_back(std::move(stream));
    return S_OK;
}

HRESULT BandCallback::QueryInterface(REFIID asked, void** out) {
    return query(static_cast<IWiaDataCallback*>(this), IWiaDataCallback::iid, asked, out);
}

ULONG BandCallback::AddRef() {
    return ++refs_;
}

ULONG BandCallback::Release() {
    const ULONG left = --refs_;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT BandCallback::BandedDataCallback(LONG message, LONG, LONG, LONG, LONG length, LONG, LONG,
                                         BYTE* buffer) {
    std::optional<std::vector<std::uint8_t>> finished;
    {
        const std::lock_guard lock(page_mutex_);
        if (message == it_msg_data) {
            if (!page_) {
                // Fourteen bytes are reserved for the bitmap file header; sizes are filled in when
                // the page ends.
                page_.emplace(std::vector<std::uint8_t>{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
            }
            if (buffer != nullptr && length > 0) {
                page_->insert(page_->end(), buffer, buffer + length);
            }
        } else if (message == it_msg_new_page) {
            // Emptying `page_` makes the next data message start a new page. Without gathered
            // data, nothing is finished.
            finished = std::exchange(page_, std::nullopt);
        } else if (message == it_msg_termination && page_) {
            finished = page_;
        }
    }
    // The page lock is already released here, so the sink never runs under it.
    if (finished) {
        complete_band_header(*finished);
        // The banded transfer runs to its end whatever the sink answers for a page.
        (void)with_sink([&finished](WiaTransferSink& sink) { return sink.page_bytes(std::move(*finished)); });
    }
    if (message == it_msg_termination) {
        return with_sink([](WiaTransferSink& sink) { return sink.keep_going(); });
    }
    return with_sink([](WiaTransferSink& sink) { return sink.progress(); });
}

void complete_band_header(std::vector<std::uint8_t>& page) {
    put_le32(page, 2, static_cast<std::uint32_t>(page.size()));
    std::uint32_t header_size = 0;
    // Reads the information header's own size, its first field, just behind the 14-byte file
    // header. A size of 40 gives a pixel offset of 54; bytes missing from a short page count as
    // zero.
    for (std::size_t i = 0; i < 4 && 14 + i < page.size(); ++i) {
        header_size |= std::uint32_t{page[14 + i]} << (8 * i);
    }
    put_le32(page, 10, 14 + header_size);
}

}  // namespace zorvi::scan::wia::com

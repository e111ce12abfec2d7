/*
 * Lists the TWAIN sources of the system and scans pages from one of them, passing the picture data
 * on as events. Both entry points open a manager (library, hidden window, then MSG_OPENDSM) and
 * enumerate its sources; a scan then opens the source with the wanted name, negotiates the
 * settings, enables it, waits until an image is ready and transfers pages until none is pending.
 * The flags opened_, enabled_ and transfer_pending_ record how far the source has got, and the
 * destructors undo those steps in reverse, so an early return leaves nothing open.
 */
#include "twain_worker/dsm_session.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "twain_worker/twain_rules.h"

namespace zorvi::twain_worker {
namespace {

using namespace abi;
using scan::twain::ImageInfo;
using scan::twain::MemoryBuffer;
using scan::twain::PageEnd;
using scan::twain::PageStart;
using scan::twain::ScanSettings;
using scan::twain::TransferCanceled;

// Used both when the cancel flag is set and when a heartbeat can no longer be delivered.
WorkerError cancelled() {
    return {WorkerErrorKind::Cancelled, {}};
}

// The texts serve for listing and for matching by name; the identity is kept as the manager gave
// it, because MSG_OPENDS needs it to find the source.
struct Entry {
    ListedSource texts;
    TW_IDENTITY identity{};
};

// One open manager, with the hidden window as its parent. Closing (on destruction) sends MSG_CLOSEDSM,
// destroys the window and frees the library, whatever state the open reached.
class Manager {
  public:
    explicit Manager(TwainPlatform& platform) : platform_(platform) {}
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;
    ~Manager() {
        if (!window_made_) {
            return;
        }
        (void)call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent_);
        platform_.destroy_window();
        platform_.free_manager();
    }

    static Result<std::unique_ptr<Manager>, WorkerError> open(TwainPlatform& platform) {
        if (!platform.load_manager()) {
            return fail(WorkerError{WorkerErrorKind::DriverUnavailable, "TWAIN"});
        }
        if (!platform.create_window()) {
            platform.free_manager();
            return fail(WorkerError{WorkerErrorKind::Other, "The TWAIN worker could not create its window."});
        }
        auto manager = std::make_unique<Manager>(platform);
        // From here on the destructor cleans up, also when MSG_OPENDSM is refused below. The two
        // failures above come before the object exists and therefore undo their steps by hand.
        manager->window_made_ = true;
        fill_app_identity(*manager->app_);
        manager->parent_ = platform.window();
        const auto rc = manager->call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &manager->parent_);
        if (rc != TWRC_SUCCESS) {
            return fail(WorkerError{WorkerErrorKind::Other, fmt::format("TWAIN session open error: {}", rc)});
        }
        // Read only after MSG_OPENDSM, because a version 2 manager announces itself by setting
        // this flag in the application's identity during that call.
        manager->dsm2_ = (manager->app_->SupportedGroups & DF_DSM2) != 0;
        return manager;
    }

    std::uint16_t call(TW_IDENTITY* destination, std::uint32_t dg, std::uint16_t dat, std::uint16_t msg,
                       void* data) {
        return platform_.entry(app_.get(), destination, dg, dat, msg, data);
    }

    // A null destination asks the manager for its status, an identity asks that source. The code
    // belongs to the latest failed call, so it has to be fetched before any other call is made.
    std::uint16_t condition_code(TW_IDENTITY* destination) {
        TW_STATUS status{};
        (void)call(destination, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        return status.ConditionCode;
    }

    // Only TWRC_FAILURE has a condition code to fetch. Other return codes, such as TWRC_CANCEL,
    // get 0 without a further call.
    TwainFailure failure(std::uint16_t rc, TW_IDENTITY* destination) {
        return {rc, rc == TWRC_FAILURE ? condition_code(destination) : std::uint16_t{0}};
    }

    Result<std::vector<Entry>, WorkerError> enumerate() {
        std::vector<Entry> entries;
        // The first round asks with MSG_GETFIRST and each later one with MSG_GETNEXT, until the
        // manager reports the end of the list.
        for (std::uint16_t msg = MSG_GETFIRST;; msg = MSG_GETNEXT) {
            TW_IDENTITY identity = *app_;
            // The identity starts as a copy of the application's own, so its name is cleared lest
            // it be taken for that of a source.
            std::memset(identity.ProductName, 0, sizeof identity.ProductName);
            const auto rc = call(nullptr, DG_CONTROL, DAT_IDENTITY, msg, &identity);
            if (rc == TWRC_SUCCESS) {
                entries.push_back({{str32_to_text(identity.ProductName), str32_to_text(identity.Manufacturer),
                                    str32_to_text(identity.ProductFamily)},
                                   identity});
                continue;
            }
            if (rc == TWRC_ENDOFLIST) {
                return entries;
            }
            const auto code = condition_code(nullptr);
            // A system without sources is an empty list and not an error. The same code after a
            // source has been found is reported as a failure.
            if (entries.empty() && code == TWCC_NODS) {
                return entries;
            }
            return fail(condition_code_error(code, "TWAIN", false));
        }
    }

    TwainPlatform& platform() { return platform_; }
    bool dsm2() const { return dsm2_; }

  private:
    TwainPlatform& platform_;
    // Every call passes this one identity, since the manager writes into it when it opens and
    // recognises the application by it afterwards.
    std::unique_ptr<TW_IDENTITY> app_ = std::make_unique<TW_IDENTITY>();
    Handle parent_ = nullptr;
    bool window_made_ = false;
    bool dsm2_ = false;
};

// The bytes of a global memory block, which is freed.
std::vector<std::uint8_t> take_block(TwainPlatform& platform, Handle block) {
    std::vector<std::uint8_t> bytes;
    if (block == nullptr) {
        return bytes;
    }
    const auto size = platform.size(block);
    // An empty block is not locked, and a lock that fails gives null. Either way the result is
    // empty and the block is still released below.
    if (const auto* data = static_cast<const std::uint8_t*>(size != 0 ? platform.lock(block) : nullptr)) {
        bytes.assign(data, data + size);
        platform.unlock(block);
    }
    platform.release(block);
    return bytes;
}

ImageInfo image_info_of(const TW_IMAGEINFO& info) {
    ImageInfo image;
    image.width = info.ImageWidth;
    image.height = info.ImageLength;
    image.x_resolution = fix32_value(info.XResolution);
    image.y_resolution = fix32_value(info.YResolution);
    image.pixel_type = info.PixelType;
    image.bits_per_pixel = info.BitsPerPixel;
    image.samples_per_pixel = info.SamplesPerPixel;
    // The copy is bounded by the TWAIN array alone, so bits_per_sample must have room for at least
    // as many elements.
    std::copy(std::begin(info.BitsPerSample), std::end(info.BitsPerSample), image.bits_per_sample.begin());
    return image;
}

// One open source of a scan. Closing (on destruction) ends or resets pending transfers, disables and
// closes the source, and stops the timer and the callback, in that order.
class OpenSource {
  public:
    OpenSource(Manager& manager, const Entry& entry, const ScanSettings& settings,
               const std::atomic<bool>& cancel, const EventSink& sink)
        : manager_(manager),
          platform_(manager.platform()),
          texts_(entry.texts),
          identity_(std::make_unique<TW_IDENTITY>(entry.identity)),
          settings_(settings),
          cancel_(cancel),
          sink_(sink) {}
    OpenSource(const OpenSource&) = delete;
    OpenSource& operator=(const OpenSource&) = delete;
    ~OpenSource() {
        if (!opened_) {
            return;
        }
        // Pending transfers go first, because TWAIN lets a source be disabled only once no
        // transfer is left, and closed only once it is disabled.
        if (transfer_pending_) {
            reset_transfers();
        }
        disable();
        (void)manager_.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, identity_.get());
        platform_.stop_timer();
        platform_.arm_callback(false);
    }

    Result<void, WorkerError> open() {
        // Opening is addressed to the manager, with the source's identity as data; a failure's
        // condition code is therefore asked of the manager too.
        const auto rc = manager_.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, identity_.get());
        if (rc != TWRC_SUCCESS) {
            return fail(condition_code_error(manager_.failure(rc, nullptr).condition_code,
                                             settings_.source_name, false));
        }
        opened_ = true;
        // Armed before the callback is registered, as the source may call from that moment on.
        platform_.arm_callback(true);
        // Callbacks need version 2 on both sides. Without them, or if the registration is refused,
        // the source's messages still come through MSG_PROCESSEVENT in wait_for_image.
        if (manager_.dsm2() && (identity_->SupportedGroups & DF_DS2) != 0) {
            TW_CALLBACK callback{platform_.callback_procedure(), 0, 0};
            (void)call(DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &callback);
        }
        // The timer wakes the message loop while the source is silent, and each of its ticks
        // becomes a heartbeat.
        platform_.start_timer();
        return {};
    }

    Result<void, WorkerError> scan() {
        // Decided before negotiate, which then leaves the transfer mechanism alone; transfer_pages
        // also skips the image information for such a source.
        native_requested_ = wants_native_transfer(texts_.manufacturer, texts_.family, texts_.name);
        negotiate();
        // The two zeros ask the source not to show its own dialog and not to run modally; the
        // hidden window serves as parent.
        TW_USERINTERFACE ui{0, 0, platform_.window()};
        const auto rc = call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
        if (rc != TWRC_SUCCESS) {
            return fail(condition_code_error(failure(rc).condition_code, settings_.source_name, true));
        }
        enabled_ = true;
        switch (wait_for_image()) {
            case Wait::HeartbeatFailed:
                return fail(cancelled());
            case Wait::Stopped:
                return fail(WorkerError{WorkerErrorKind::Other, "The TWAIN message loop stopped."});
            // A source that asks to be closed before any image is ready ends the scan as a success
            // without pages.
            case Wait::CloseRequested:
                return {};
            case Wait::Ready:
                break;
        }
        return transfer_pages();
    }

  private:
    enum class Wait : std::uint8_t { Ready, CloseRequested, Stopped, HeartbeatFailed };
    enum class PageOutcome : std::uint8_t { Done, Canceled };

    // Sends to the open source, while manager_.call with a null destination speaks to the manager.
    std::uint16_t call(std::uint32_t dg, std::uint16_t dat, std::uint16_t msg, void* data) {
        return manager_.call(identity_.get(), dg, dat, msg, data);
    }
    TwainFailure failure(std::uint16_t rc) { return manager_.failure(rc, identity_.get()); }

    Result<CapValue, TwainFailure> get_capability(std::uint16_t cap) {
        TW_CAPABILITY capability{cap, TWON_DONTCARE16, nullptr};
        const auto rc = call(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &capability);
        // The container is the caller's to free, so it is taken before the return code is looked
        // at. The handle starts as null, and a source that supplied none gives empty bytes.
        const auto bytes = take_block(platform_, capability.hContainer);
        if (rc != TWRC_SUCCESS) {
            return fail(failure(rc));
        }
        return decode_container(capability.ConType, bytes);
    }

    Result<void, TwainFailure> set_capability(std::uint16_t cap, const CapItem& item) {
        const Handle block = platform_.allocate(sizeof(TW_ONEVALUE));
        if (block == nullptr) {
            return fail(TwainFailure{TWRC_FAILURE, TWCC_LOWMEMORY});
        }
        if (void* data = platform_.lock(block)) {
            const TW_ONEVALUE one = one_value_of(item);
            std::memcpy(data, &one, sizeof one);
            platform_.unlock(block);
        }
        TW_CAPABILITY capability{cap, TWON_ONEVALUE, block};
        const auto rc = call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
        // The block stays ours after MSG_SET, so it is released whether or not the source accepted
        // the value.
        platform_.release(block);
        if (rc != TWRC_SUCCESS) {
            return fail(failure(rc));
        }
        return {};
    }

    Result<void, TwainFailure> set_resolution(std::uint16_t cap, double wanted) {
        auto offered = get_capability(cap);
        // If the source cannot say what it offers, the choice is made from the wanted value alone
        // and still sent.
        return set_capability(
            cap, CapItem::fix32(choose_resolution(offered ? std::optional(*offered) : std::nullopt, wanted)));
    }

    Result<void, TwainFailure> set_image_layout(const Frame& frame) {
        TW_IMAGELAYOUT layout{};
        // The current layout is read first so that its document, page and frame numbers are sent
        // back unchanged and only the frame differs. If it cannot be read, the numbers are marked
        // as not mattering.
        if (call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout) != TWRC_SUCCESS) {
            layout.DocumentNumber = layout.PageNumber = layout.FrameNumber = TWON_DONTCARE32;
        }
        layout.Frame = {to_fix32(frame.left), to_fix32(frame.top), to_fix32(frame.right),
                        to_fix32(frame.bottom)};
        const auto rc = call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout);
        if (rc != TWRC_SUCCESS) {
            return fail(failure(rc));
        }
        return {};
    }

    // Every setting is a wish: a source that refuses one still scans.
    void negotiate() {
        using scan::ColorMode;
        using scan::PaperSource;
        const auto& s = settings_;
        if (!native_requested_) {
            (void)set_capability(ICAP_XFERMECH, CapItem::uint16(TWSX_MEMORY));
        }
        (void)set_capability(CAP_INDICATORS, CapItem::boolean(false));
        (void)set_capability(CAP_FEEDERENABLED, CapItem::boolean(s.paper != PaperSource::Flatbed));
        (void)set_capability(CAP_DUPLEXENABLED, CapItem::boolean(s.paper == PaperSource::Duplex));
        const std::uint16_t pixel_type = s.color == ColorMode::Color  ? TWPT_RGB
                                         : s.color == ColorMode::Gray ? TWPT_GRAY
                                                                      : TWPT_BW;
        // Matches the pixel type: colour gives TWPT_RGB with 24 bits, gray TWPT_GRAY with 8,
        // anything else TWPT_BW with 1. The type is set before the depth because the depths a
        // source allows depend on its current pixel type.
        const std::uint16_t depth = s.color == ColorMode::Color ? 24 : s.color == ColorMode::Gray ? 8 : 1;
        (void)set_capability(ICAP_PIXELTYPE, CapItem::uint16(pixel_type));
        (void)set_capability(ICAP_BITDEPTH, CapItem::uint16(depth));
        // The bed's width is read in the unit that the frame is set in.
        (void)set_capability(ICAP_UNITS, CapItem::uint16(TWUN_INCHES));
        const auto bed = get_capability(ICAP_PHYSICALWIDTH);
        // An unreadable width counts as 0, and scan_frame has to cope with that.
        const double bed_width = bed ? current_value(*bed).value_or(0) : 0;
        (void)set_image_layout(scan_frame(s, bed_width));
        (void)set_capability(ICAP_BRIGHTNESS, CapItem::fix32(0));
        (void)set_capability(ICAP_CONTRAST, CapItem::fix32(0));
        (void)set_resolution(ICAP_XRESOLUTION, s.dpi);
        (void)set_resolution(ICAP_YRESOLUTION, s.dpi);
    }

    void disable() {
        if (!enabled_) {
            return;
        }
        TW_USERINTERFACE ui{0, 0, platform_.window()};
        (void)call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
        enabled_ = false;
    }

    // Heartbeats go out while the source has no image yet; one that cannot be written means nobody reads
    // the pages any more, so the wait ends there rather than holding the scanner.
    Wait wait_for_image() {
        for (;;) {
            // Looked at before waiting for the next message, so that a report already left by the
            // callback is not held up behind an idle message loop.
            const auto pending = platform_.take_callback_message();
            if (pending == MSG_XFERREADY) {
                return Wait::Ready;
            }
            if (pending == MSG_CLOSEDSREQ || pending == MSG_CLOSEDSOK) {
                return Wait::CloseRequested;
            }
            const auto message = platform_.next_message();
            using Kind = TwainPlatform::Message::Kind;
            if (message.kind == Kind::Stopped) {
                return Wait::Stopped;
            }
            if (message.kind == Kind::Timer) {
                if (!sink_(scan::twain::Heartbeat{})) {
                    return Wait::HeartbeatFailed;
                }
                continue;
            }
            if (message.kind == Kind::Wakeup) {
                // The wakeup carries nothing itself; going round again picks up what the callback
                // left.
                continue;
            }
            if (enabled_) {
                // While a source is enabled, each window message has to be offered to it first,
                // since a source without callbacks reports through TWMessage in this call.
                TW_EVENT event{message.native, MSG_NULL};
                const auto rc = call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
                // TWMessage is checked before the return code, because a ready or close report
                // arrives together with TWRC_DSEVENT, which alone would just continue the loop.
                if (event.TWMessage == MSG_XFERREADY) {
                    return Wait::Ready;
                }
                if (event.TWMessage == MSG_CLOSEDSREQ || event.TWMessage == MSG_CLOSEDSOK) {
                    return Wait::CloseRequested;
                }
                // The source has used this message up, so it must not be dispatched a second time.
                if (rc == TWRC_DSEVENT) {
                    continue;
                }
            }
            platform_.dispatch(message.native);
        }
    }

    // MSG_ENDXFER finishes the image in progress and MSG_RESET then discards those still queued.
    // Clearing the flag keeps the destructor from doing it again.
    void reset_transfers() {
        TW_PENDINGXFERS pending{};
        if (transfer_pending_) {
            (void)call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
        }
        pending = {};
        (void)call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
        transfer_pending_ = false;
    }

    std::unexpected<WorkerError> page_failure(std::uint16_t rc) {
        // Fetched before the reset, whose own calls would replace the source's status.
        const auto code = failure(rc).condition_code;
        reset_transfers();
        return fail(condition_code_error(code, settings_.source_name, true));
    }

    // A failed delivery means that no later page can be delivered either, so the source's
    // transfers are dropped at once and the error goes back to the caller.
    Result<void, WorkerError> send(ScanEvent event) {
        auto sent = sink_(std::move(event));
        if (!sent) {
            reset_transfers();
        }
        return sent;
    }

    // Each round sends a PageStart, then the page's data, then PageEnd or TransferCanceled, and
    // MSG_ENDXFER tells whether more follows. For two sheets the count is 1 after the first, which
    // starts another round, and 0 after the second, which ends the scan. A source that cannot know
    // the number reports -1, which also goes on.
    Result<void, WorkerError> transfer_pages() {
        for (;;) {
            PageStart start;
            if (!native_requested_) {
                // Set before the first request, so that a failed delivery or an early return ends
                // this transfer properly.
                transfer_pending_ = true;
                TW_IMAGEINFO info{};
                if (call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) == TWRC_SUCCESS) {
                    start.image = image_info_of(info);
                }
            }
            if (auto sent = send(start); !sent) {
                return sent;
            }
            if (cancel_) {
                TW_PENDINGXFERS pending{};
                (void)call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
                transfer_pending_ = false;
                return fail(cancelled());
            }
            // Asked again for each page, because the source may have refused the memory mechanism
            // in negotiate. Any other answer, or none, leads to the native transfer.
            const auto mechanism = get_capability(ICAP_XFERMECH);
            const bool memory = mechanism && current_value(*mechanism) == double(TWSX_MEMORY);
            auto outcome = memory ? memory_transfer() : native_transfer();
            if (!outcome) {
                // Each error path of the two transfer functions has already reset the transfers,
                // so only the error is passed on.
                return fail(outcome.error());
            }
            if (auto sent = *outcome == PageOutcome::Done ? send(PageEnd{}) : send(TransferCanceled{});
                !sent) {
                return sent;
            }
            // A cancelled page also needs its MSG_ENDXFER; the scan then goes on with the next
            // page if one is pending.
            TW_PENDINGXFERS pending{};
            const auto rc = call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
            if (rc != TWRC_SUCCESS) {
                const auto code = failure(rc).condition_code;
                if (end_transfer_failure_loses_page(code)) {
                    reset_transfers();
                    return fail(condition_code_error(code, settings_.source_name, true));
                }
                // The page has been delivered in full, so the scan counts as a success.
                // transfer_pending_ is still set, and the destructor resets whatever is left.
                return {};
            }
            transfer_pending_ = pending.Count != 0;
            if (pending.Count == 0) {
                return {};
            }
        }
    }

    Result<PageOutcome, WorkerError> memory_transfer() {
        TW_SETUPMEMXFER setup{};
        if (const auto rc = call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup); rc != TWRC_SUCCESS) {
            return page_failure(rc);
        }
        // The buffer size comes from the limits that the source has just given for this image.
        const auto size = strip_buffer_size(setup);
        for (;;) {
            // Checked before each strip, so a cancelled scan stops within a page and not only at
            // its end.
            if (cancel_) {
                reset_transfers();
                return fail(cancelled());
            }
            // The buffer is kept from strip to strip and from page to page, and is filled anew
            // only when the size changes.
            if (strip_.size() != size) {
                strip_.assign(size, 0);
            }
            constexpr std::uint32_t unset = 0xFFFFFFFF;
            // The source overwrites the unset fields with the strip's geometry. The memory flags
            // say that the application owns the buffer and passes it as a plain pointer, so it
            // must keep its place until the call returns.
            TW_IMAGEMEMXFER transfer{
                0xFFFF, unset, unset, unset,
                unset,  unset, unset, TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, size, strip_.data()}};
            transfer_pending_ = true;
            const auto rc = call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &transfer);
            // No reset here: transfer_pages reports the cancelled page and then ends its transfer
            // in the usual way.
            if (rc == TWRC_CANCEL) {
                return PageOutcome::Canceled;
            }
            if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) {
                return page_failure(rc);
            }
            StripEvent strip;
            // Limits the count to the buffer. With 65536 bytes of room, 20000 written are sent as
            // 20000, while a field left unset (0xFFFFFFFF) gives 65536 and not a read past the
            // end.
            const auto written = std::min<std::size_t>(strip_.size(), transfer.BytesWritten);
            strip.bytes.assign(strip_.begin(), strip_.begin() + static_cast<std::ptrdiff_t>(written));
            strip.strip = MemoryBuffer{transfer.Columns, transfer.Rows,    transfer.BytesPerRow,
                                       transfer.XOffset, transfer.YOffset, 0};
            if (auto sent = send(std::move(strip)); !sent) {
                return fail(sent.error());
            }
            // TWRC_XFERDONE comes with the last strip, which still holds data, so it is tested
            // only after the strip has been sent.
            if (rc == TWRC_XFERDONE) {
                return PageOutcome::Done;
            }
        }
    }

    Result<PageOutcome, WorkerError> native_transfer() {
        transfer_pending_ = true;
        Handle image = nullptr;
        const auto rc = call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image);
        // A native transfer hands over the whole image in one call and reports success as
        // TWRC_XFERDONE. Apart from TWRC_CANCEL, any other code, even TWRC_SUCCESS, is handled as
        // a failed page.
        if (rc == TWRC_XFERDONE) {
            // The block is copied and freed before the event goes out, so a failed delivery does
            // not leak it.
            if (auto sent = send(NativeEvent{take_block(platform_, image)}); !sent) {
                return fail(sent.error());
            }
            return PageOutcome::Done;
        }
        if (rc == TWRC_CANCEL) {
            (void)take_block(platform_, image);
            return PageOutcome::Canceled;
        }
        return page_failure(rc);
    }

    Manager& manager_;
    TwainPlatform& platform_;
    ListedSource texts_;
    // A copy of its own, because MSG_OPENDS may write into it and later calls must pass the same
    // identity.
    std::unique_ptr<TW_IDENTITY> identity_;
    // The settings, the cancel flag and the sink are held by reference and must outlive this
    // object.
    const ScanSettings& settings_;
    const std::atomic<bool>& cancel_;
    const EventSink& sink_;
    std::vector<std::uint8_t> strip_;
    bool opened_ = false;
    bool enabled_ = false;
    bool transfer_pending_ = false;
    bool native_requested_ = false;
};

}  // namespace

Result<std::vector<ListedSource>, WorkerError> DsmSession::list_sources() {
    auto manager = Manager::open(platform_);
    if (!manager) {
        return fail(manager.error());
    }
    auto entries = (*manager)->enumerate();
    if (!entries) {
        return fail(entries.error());
    }
    // Only the texts leave this function; the identities end with the manager session, which
    // closes on return.
    std::vector<ListedSource> sources;
    for (auto& entry : *entries) {
        sources.push_back(std::move(entry.texts));
    }
    return sources;
}

Result<void, WorkerError> DsmSession::run_scan(const ScanSettings& settings, const std::atomic<bool>& cancel,
                                               const EventSink& sink) {
    auto manager = Manager::open(platform_);
    if (!manager) {
        return fail(manager.error());
    }
    // The sources are enumerated afresh for each scan, so one that has gone since it was listed is
    // reported as not found.
    auto entries = (*manager)->enumerate();
    if (!entries) {
        return fail(entries.error());
    }
    const auto chosen =
        std::ranges::find_if(*entries, [&](const Entry& e) { return e.texts.name == settings.source_name; });
    if (chosen == entries->end()) {
        return fail(WorkerError{WorkerErrorKind::DeviceNotFound, settings.source_name});
    }
    // Declared after the manager, so that the source closes first.
    OpenSource source(**manager, *chosen, settings, cancel, sink);
    if (auto opened = source.open(); !opened) {
        return opened;
    }
    return source.scan();
}

}  // namespace zorvi::twain_worker

#include "twain_manager.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace zorvi::peers {
namespace {

using namespace abi;

std::vector<std::string_view> split(std::string_view text, char by) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0; at <= text.size();) {
        const auto end = std::min(text.find(by, at), text.size());
        parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

template <class T>
T number(std::string_view text) {
    T value{};
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

void put_text(Str32& out, const std::string& text) {
    std::memset(out, 0, sizeof(Str32));
    std::memcpy(out, text.data(), std::min(text.size(), sizeof(Str32) - 1));
}

std::string text_of(const Str32& in) {
    return std::string(in, strnlen(in, sizeof(Str32)));
}

TW_FIX32 fix32(double value) {
    const auto bits = static_cast<std::int32_t>(std::lround(value * 65536.0));
    return {static_cast<std::int16_t>(bits >> 16), static_cast<std::uint16_t>(bits & 0xFFFF)};
}

double value_of(TW_FIX32 fix) {
    return fix.Whole + fix.Frac / 65536.0;
}

void put16(std::vector<std::uint8_t>& bytes, std::uint16_t v) {
    bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& bytes, std::uint32_t v) {
    put16(bytes, static_cast<std::uint16_t>(v));
    put16(bytes, static_cast<std::uint16_t>(v >> 16));
}

std::uint32_t fix_bits(double v) {
    const auto f = fix32(v);
    return static_cast<std::uint16_t>(f.Whole) | std::uint32_t{f.Frac} << 16;
}

}  // namespace

std::vector<SimulatedSource> parse_simulated_sources(std::string_view spec) {
    std::vector<SimulatedSource> sources;
    for (const auto text : split(spec, '|')) {
        if (text.empty()) {
            continue;
        }
        SimulatedSource source;
        for (const auto field : split(text, ';')) {
            const auto equals = field.find('=');
            if (equals == std::string_view::npos) {
                continue;
            }
            const auto key = field.substr(0, equals);
            const auto value = field.substr(equals + 1);
            if (key == "name") {
                source.name = value;
            } else if (key == "maker") {
                source.manufacturer = value;
            } else if (key == "family") {
                source.family = value;
            } else if (key == "pages") {
                source.pages = number<std::uint32_t>(value);
            } else if (key == "size") {
                const auto x = value.find('x');
                source.width = number<std::int32_t>(value.substr(0, x));
                source.height = number<std::int32_t>(value.substr(x + 1));
            } else if (key == "transfer") {
                source.native_only = value == "native";
            } else if (key == "signal") {
                source.signal = value == "event"   ? SimulatedSource::Signal::Event
                                : value == "never" ? SimulatedSource::Signal::Never
                                                   : SimulatedSource::Signal::Callback;
            } else if (key == "units") {
                source.units = value == "cm" ? TWUN_CENTIMETERS : TWUN_INCHES;
            } else if (key == "bed") {
                source.bed_width_inches = number<double>(value);
            } else if (key == "buffer") {
                source.preferred_buffer = number<std::uint32_t>(value);
            } else if (key == "endxfer") {
                const auto colon = value.find(':');
                source.end_fault_page = number<std::uint32_t>(value.substr(0, colon));
                source.end_fault_code = number<std::uint16_t>(value.substr(colon + 1));
            } else if (key == "crash") {
                source.crash_page = number<std::uint32_t>(value);
            } else if (key == "hang") {
                source.hang_page = number<std::uint32_t>(value);
            } else if (key == "cancel") {
                source.cancel_page = number<std::uint32_t>(value);
            } else if (key == "count") {
                source.count_unknown = value == "unknown";
            } else if (key == "offline") {
                source.offline = value == "1";
            } else if (key == "print") {
                source.prints = value == "1";
            }
        }
        sources.push_back(std::move(source));
    }
    return sources;
}

std::uint8_t expected_pixel(std::uint32_t page, std::int32_t x, std::int32_t y, int channel) {
    const int gray = (x * 7 + y * 5 + static_cast<int>(page) * 60) & 0xFF;
    switch (channel) {
        case 1:
            return static_cast<std::uint8_t>(255 - gray);
        case 2:
            return static_cast<std::uint8_t>((page * 40) & 0xFF);
        default:
            return static_cast<std::uint8_t>(gray);
    }
}

bool shows_simulated_page(std::span<const std::uint8_t> pixels, int channels, std::uint32_t page,
                          std::int32_t width, std::int32_t height) {
    if (pixels.size() != static_cast<std::size_t>(width) * height * channels) {
        return false;
    }
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                if (pixels[(static_cast<std::size_t>(y) * width + x) * channels + c] !=
                    expected_pixel(page, x, y, c)) {
                    return false;
                }
            }
        }
    }
    return true;
}

SimulatedManager::SimulatedManager(TwainSystem& system, std::vector<SimulatedSource> sources)
    : system_(system), sources_(std::move(sources)) {}

std::uint16_t SimulatedManager::refuse(std::uint16_t code, const std::string& why) {
    system_.log("refused: " + why);
    manager_condition_ = code;
    return TWRC_FAILURE;
}

std::uint16_t SimulatedManager::refuse_source(std::uint16_t code, const std::string& why) {
    system_.log("refused: " + why);
    condition_ = code;
    return TWRC_FAILURE;
}

std::uint16_t SimulatedManager::entry(TW_IDENTITY* origin, TW_IDENTITY* destination, std::uint32_t dg,
                                      std::uint16_t dat, std::uint16_t msg, void* data) {
    if (origin == nullptr) {
        return refuse(TWCC_BADPROTOCOL, "no origin");
    }
    if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET && data != nullptr) {
        auto& status = *static_cast<TW_STATUS*>(data);
        auto& code = destination != nullptr ? condition_ : manager_condition_;
        status = {code, 0};
        code = 0;
        return TWRC_SUCCESS;
    }
    if (destination == nullptr) {
        return dg == DG_CONTROL ? manager_triplet(origin, dat, msg, data)
                                : refuse(TWCC_BADPROTOCOL, "image triplet without a source");
    }
    if (!open_ || destination->Id != *open_ + 100) {
        return refuse(TWCC_BADDEST, "no such open source");
    }
    return source_triplet(origin, dg, dat, msg, data);
}

void SimulatedManager::describe(TW_IDENTITY& identity, std::size_t index) const {
    const auto& source = sources_[index];
    std::memset(&identity, 0, sizeof identity);
    identity.Id = static_cast<std::uint32_t>(index + 100);
    identity.Version.MajorNum = 1;
    identity.ProtocolMajor = 2;
    identity.ProtocolMinor = 4;
    identity.SupportedGroups =
        DG_CONTROL | DG_IMAGE | (source.signal == SimulatedSource::Signal::Callback ? DF_DS2 : 0);
    put_text(identity.Manufacturer, source.manufacturer);
    put_text(identity.ProductFamily, source.family);
    put_text(identity.ProductName, source.name);
}

std::uint16_t SimulatedManager::manager_triplet(TW_IDENTITY* origin, std::uint16_t dat, std::uint16_t msg,
                                                void* data) {
    if (dat == DAT_PARENT && msg == MSG_OPENDSM) {
        if (manager_state_ != 2) {
            return refuse(TWCC_SEQERROR, "MSG_OPENDSM when already open");
        }
        if (data == nullptr || *static_cast<Handle*>(data) == nullptr) {
            return refuse(TWCC_BADVALUE, "MSG_OPENDSM without a window");
        }
        origin->Id = 1;
        manager_state_ = 3;
        system_.log("open manager");
        return TWRC_SUCCESS;
    }
    if (dat == DAT_PARENT && msg == MSG_CLOSEDSM) {
        if (manager_state_ != 3 || open_) {
            return refuse(TWCC_SEQERROR, "MSG_CLOSEDSM with a source open or the manager closed");
        }
        manager_state_ = 2;
        system_.log("close manager");
        return TWRC_SUCCESS;
    }
    if (manager_state_ != 3) {
        return refuse(TWCC_SEQERROR, "identity triplet before MSG_OPENDSM");
    }
    if (dat != DAT_IDENTITY || data == nullptr) {
        return refuse(TWCC_BADPROTOCOL, "unknown manager triplet");
    }
    auto& identity = *static_cast<TW_IDENTITY*>(data);
    switch (msg) {
        case MSG_GETFIRST:
            next_listed_ = 0;
            [[fallthrough]];
        case MSG_GETNEXT:
            if (sources_.empty()) {
                return refuse(TWCC_NODS, "no sources");
            }
            if (next_listed_ >= sources_.size()) {
                return TWRC_ENDOFLIST;
            }
            describe(identity, next_listed_++);
            return TWRC_SUCCESS;
        case MSG_OPENDS: {
            if (open_) {
                return refuse(TWCC_SEQERROR, "MSG_OPENDS with a source open");
            }
            const auto found = std::ranges::find_if(
                sources_, [&](const SimulatedSource& s) { return s.name == text_of(identity.ProductName); });
            if (found == sources_.end()) {
                return refuse(TWCC_NODS, "MSG_OPENDS of an unknown source");
            }
            if (found->offline) {
                return refuse(TWCC_CHECKDEVICEONLINE, "the source is offline");
            }
            open_ = static_cast<std::size_t>(found - sources_.begin());
            describe(identity, *open_);
            state_ = 4;
            condition_ = 0;
            callback_ = nullptr;
            event_message_ = 0;
            mechanism_ = TWSX_NATIVE;
            units_ = found->units;
            pixel_type_ = TWPT_RGB;
            resolution_ = 100;
            page_ = 0;
            end_fault_spent_ = false;
            system_.log("open source " + found->name);
            if (found->prints) {
                system_.print("{\"msg\":\"done\"}\n");
            }
            return TWRC_SUCCESS;
        }
        case MSG_CLOSEDS:
            if (!open_ || state_ != 4) {
                return refuse(TWCC_SEQERROR, fmt::format("MSG_CLOSEDS in state {}", state_));
            }
            open_.reset();
            state_ = 0;
            system_.log("close source");
            return TWRC_SUCCESS;
        default:
            return refuse(TWCC_BADPROTOCOL, "unknown identity message");
    }
}

void SimulatedManager::signal(TW_IDENTITY* origin, std::uint16_t msg) {
    const auto& source = sources_[*open_];
    if (source.signal == SimulatedSource::Signal::Never) {
        return;
    }
    if (msg == MSG_XFERREADY) {
        enter_transfer(1);
    }
    if (callback_ != nullptr) {
        TW_IDENTITY self{};
        describe(self, *open_);
        system_.call_back(callback_, origin, &self, msg);
    } else {
        event_message_ = msg;
        system_.post_event(parent_);
    }
}

void SimulatedManager::enter_transfer(std::uint32_t page) {
    state_ = 6;
    page_ = page;
    next_row_ = 0;
}

std::uint16_t SimulatedManager::source_triplet(TW_IDENTITY* origin, std::uint32_t dg, std::uint16_t dat,
                                               std::uint16_t msg, void* data) {
    const auto& source = sources_[*open_];
    const auto in = [&](int low, int high) { return state_ >= low && state_ <= high; };
    const auto out_of_order = [&](const char* what) {
        return refuse_source(TWCC_SEQERROR, fmt::format("{} in state {}", what, state_));
    };
    if (data == nullptr) {
        return refuse_source(TWCC_BADVALUE, "no data");
    }
    if (dg == DG_CONTROL && dat == DAT_CALLBACK && msg == MSG_REGISTER_CALLBACK) {
        if (state_ != 4) {
            return out_of_order("MSG_REGISTER_CALLBACK");
        }
        callback_ = static_cast<TW_CALLBACK*>(data)->CallBackProc;
        system_.log("register callback");
        return TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_CAPABILITY) {
        if (msg == MSG_SET ? state_ != 4 : !in(4, 7)) {
            return out_of_order("DAT_CAPABILITY");
        }
        return capability(msg, *static_cast<TW_CAPABILITY*>(data));
    }
    if (dg == DG_IMAGE && dat == DAT_IMAGELAYOUT) {
        auto& layout = *static_cast<TW_IMAGELAYOUT*>(data);
        if (msg == MSG_GET && in(4, 7)) {
            layout = {{fix32(0), fix32(0), fix32(source.bed_width_inches), fix32(11)}, 1, 1, 1};
            return TWRC_SUCCESS;
        }
        if (msg == MSG_SET && state_ == 4) {
            system_.log(fmt::format("layout {:g} {:g} {:g} {:g}", value_of(layout.Frame.Left),
                                    value_of(layout.Frame.Top), value_of(layout.Frame.Right),
                                    value_of(layout.Frame.Bottom)));
            if (value_of(layout.Frame.Left) < 0) {
                return refuse_source(TWCC_BADVALUE, "a frame left of the bed");
            }
            return TWRC_SUCCESS;
        }
        return out_of_order("DAT_IMAGELAYOUT");
    }
    if (dg == DG_CONTROL && dat == DAT_USERINTERFACE) {
        auto& ui = *static_cast<TW_USERINTERFACE*>(data);
        if (msg == MSG_ENABLEDS) {
            if (state_ != 4) {
                return out_of_order("MSG_ENABLEDS");
            }
            state_ = 5;
            parent_ = ui.hParent;
            system_.log("enable");
            signal(origin, source.pages > 0 ? MSG_XFERREADY : MSG_CLOSEDSREQ);
            return TWRC_SUCCESS;
        }
        if (msg == MSG_DISABLEDS) {
            if (state_ != 5) {
                return out_of_order("MSG_DISABLEDS");
            }
            state_ = 4;
            system_.log("disable");
            return TWRC_SUCCESS;
        }
        return refuse_source(TWCC_BADPROTOCOL, "unknown user interface message");
    }
    if (dg == DG_CONTROL && dat == DAT_EVENT && msg == MSG_PROCESSEVENT) {
        if (!in(5, 7)) {
            return out_of_order("MSG_PROCESSEVENT");
        }
        auto& event = *static_cast<TW_EVENT*>(data);
        if (system_.is_source_event(event.pEvent)) {
            event.TWMessage = event_message_;
            event_message_ = 0;
            return TWRC_DSEVENT;
        }
        event.TWMessage = MSG_NULL;
        return TWRC_NOTDSEVENT;
    }
    if (dg == DG_IMAGE && dat == DAT_IMAGEINFO && msg == MSG_GET) {
        if (!in(6, 7)) {
            return out_of_order("DAT_IMAGEINFO");
        }
        auto& info = *static_cast<TW_IMAGEINFO*>(data);
        info = {};
        info.XResolution = info.YResolution = fix32(resolution_);
        info.ImageWidth = source.width;
        info.ImageLength = source.height;
        info.SamplesPerPixel = pixel_type_ == TWPT_RGB ? 3 : 1;
        for (int i = 0; i < info.SamplesPerPixel; ++i) {
            info.BitsPerSample[i] = pixel_type_ == TWPT_BW ? 1 : 8;
        }
        info.BitsPerPixel = static_cast<std::int16_t>(bits_per_pixel());
        info.PixelType = static_cast<std::int16_t>(pixel_type_);
        system_.log("image info");
        return TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_SETUPMEMXFER && msg == MSG_GET) {
        if (!in(4, 6)) {
            return out_of_order("DAT_SETUPMEMXFER");
        }
        *static_cast<TW_SETUPMEMXFER*>(data) = {64, 1u << 20, source.preferred_buffer};
        return TWRC_SUCCESS;
    }
    if (dg == DG_IMAGE && dat == DAT_IMAGEMEMXFER && msg == MSG_GET) {
        if (!in(6, 7) || mechanism_ != TWSX_MEMORY) {
            return out_of_order("DAT_IMAGEMEMXFER");
        }
        return memory_strip(*static_cast<TW_IMAGEMEMXFER*>(data));
    }
    if (dg == DG_IMAGE && dat == DAT_IMAGENATIVEXFER && msg == MSG_GET) {
        if (state_ != 6 || mechanism_ != TWSX_NATIVE) {
            return out_of_order("DAT_IMAGENATIVEXFER");
        }
        return native_image(*static_cast<Handle*>(data));
    }
    if (dg == DG_CONTROL && dat == DAT_PENDINGXFERS) {
        auto& pending = *static_cast<TW_PENDINGXFERS*>(data);
        if (msg == MSG_ENDXFER) {
            if (!in(6, 7)) {
                return out_of_order("MSG_ENDXFER");
            }
            return end_transfer(pending);
        }
        if (msg == MSG_RESET) {
            if (state_ != 6) {
                return out_of_order("MSG_RESET");
            }
            pending = {0, 0};
            state_ = 5;
            system_.log("reset");
            return TWRC_SUCCESS;
        }
    }
    return refuse_source(TWCC_BADPROTOCOL, fmt::format("unknown triplet {}/{:#x}/{:#x}", dg, dat, msg));
}

std::uint16_t SimulatedManager::capability(std::uint16_t msg, TW_CAPABILITY& cap) {
    const auto& source = sources_[*open_];
    if (msg == MSG_GET) {
        system_.log(fmt::format("get {:#06x}", cap.Cap));
        std::vector<std::uint8_t> bytes;
        std::uint16_t container = TWON_ONEVALUE;
        switch (cap.Cap) {
            case ICAP_XFERMECH:
            case ICAP_UNITS:
                put16(bytes, TWTY_UINT16);
                put32(bytes, cap.Cap == ICAP_XFERMECH ? mechanism_ : units_);
                break;
            case ICAP_PHYSICALWIDTH:
                put16(bytes, TWTY_FIX32);
                put32(bytes, fix_bits(source.bed_width_inches * (units_ == TWUN_CENTIMETERS ? 2.54 : 1)));
                break;
            case ICAP_XRESOLUTION:
            case ICAP_YRESOLUTION:
                container = TWON_RANGE;
                put16(bytes, TWTY_FIX32);
                for (const double v : {75.0, 1200.0, 25.0, 100.0, resolution_}) {
                    put32(bytes, fix_bits(v));
                }
                break;
            default:
                return refuse_source(TWCC_CAPUNSUPPORTED, fmt::format("capability {:#06x}", cap.Cap));
        }
        const Handle block = system_.allocate(bytes.size());
        std::memcpy(system_.lock(block), bytes.data(), bytes.size());
        system_.unlock(block);
        cap.ConType = container;
        cap.hContainer = block;
        return TWRC_SUCCESS;
    }
    if (msg != MSG_SET || cap.ConType != TWON_ONEVALUE || cap.hContainer == nullptr) {
        return refuse_source(TWCC_BADVALUE, "a capability set other than one value");
    }
    TW_ONEVALUE one{};
    std::memcpy(&one, system_.lock(cap.hContainer), sizeof one);
    system_.unlock(cap.hContainer);
    // Copied out of the packed structure, whose fields may lie off their alignment.
    const std::uint32_t item = one.Item;
    TW_FIX32 fix{};
    std::memcpy(&fix, &item, sizeof fix);
    const double value = one.ItemType == TWTY_FIX32 ? value_of(fix) : double(one.Item);
    system_.log(fmt::format("set {:#06x} {:g}", cap.Cap, value));
    switch (cap.Cap) {
        case ICAP_XFERMECH:
            if (one.Item == TWSX_MEMORY && source.native_only) {
                system_.log("declined memory transfers");
                condition_ = TWCC_BADVALUE;
                return TWRC_FAILURE;
            }
            mechanism_ = static_cast<std::uint16_t>(one.Item);
            break;
        case ICAP_UNITS:
            units_ = static_cast<std::uint16_t>(one.Item);
            break;
        case ICAP_PIXELTYPE:
            pixel_type_ = static_cast<std::uint16_t>(std::min<std::uint32_t>(item, TWPT_RGB));
            break;
        case ICAP_XRESOLUTION:
            resolution_ = value;
            break;
        default:
            break;
    }
    return TWRC_SUCCESS;
}

std::uint16_t SimulatedManager::bits_per_pixel() const {
    return pixel_type_ == TWPT_RGB ? 24 : pixel_type_ == TWPT_GRAY ? 8 : 1;
}

// One row of the current page as memory transfers carry it: black and white with white as 1.
std::vector<std::uint8_t> SimulatedManager::page_row(std::int32_t y) const {
    const auto& source = sources_[*open_];
    const auto bits = bits_per_pixel();
    std::vector<std::uint8_t> row((static_cast<std::size_t>(source.width) * bits + 7) / 8, 0);
    for (std::int32_t x = 0; x < source.width; ++x) {
        const auto gray = expected_pixel(page_, x, y, 0);
        if (bits == 1) {
            if (gray >= 128) {
                row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        } else if (bits == 8) {
            row[x] = gray;
        } else {
            for (int c = 0; c < 3; ++c) {
                row[x * 3 + c] = expected_pixel(page_, x, y, c);
            }
        }
    }
    return row;
}

std::uint16_t SimulatedManager::memory_strip(TW_IMAGEMEMXFER& transfer) {
    const auto& source = sources_[*open_];
    if (state_ == 6) {
        if (page_ == source.crash_page) {
            system_.crash();
        }
        if (page_ == source.hang_page) {
            system_.hang();
        }
        if (page_ == source.cancel_page) {
            state_ = 7;
            system_.log("cancel page");
            return TWRC_CANCEL;
        }
    }
    const std::uint32_t row_bytes = static_cast<std::uint32_t>(page_row(0).size());
    if ((transfer.Memory.Flags & (TWMF_APPOWNS | TWMF_POINTER)) != (TWMF_APPOWNS | TWMF_POINTER) ||
        transfer.Memory.TheMem == nullptr || transfer.Memory.Length < row_bytes) {
        return refuse_source(TWCC_BADVALUE, "a strip buffer the source cannot fill");
    }
    state_ = 7;
    const auto rows = std::min<std::int32_t>(static_cast<std::int32_t>(transfer.Memory.Length / row_bytes),
                                             source.height - next_row_);
    auto* into = static_cast<std::uint8_t*>(transfer.Memory.TheMem);
    for (std::int32_t i = 0; i < rows; ++i) {
        const auto row = page_row(next_row_ + i);
        std::memcpy(into + static_cast<std::size_t>(i) * row_bytes, row.data(), row_bytes);
    }
    transfer.Compression = 0;
    transfer.BytesPerRow = row_bytes;
    transfer.Columns = static_cast<std::uint32_t>(source.width);
    transfer.Rows = static_cast<std::uint32_t>(rows);
    transfer.XOffset = 0;
    transfer.YOffset = static_cast<std::uint32_t>(next_row_);
    transfer.BytesWritten = static_cast<std::uint32_t>(rows) * row_bytes;
    next_row_ += rows;
    system_.log(fmt::format("strip {}+{}", next_row_ - rows, rows));
    return next_row_ >= source.height ? TWRC_XFERDONE : TWRC_SUCCESS;
}

std::uint16_t SimulatedManager::native_image(Handle& image) {
    const auto& source = sources_[*open_];
    if (page_ == source.crash_page) {
        system_.crash();
    }
    if (page_ == source.hang_page) {
        system_.hang();
    }
    const auto bits = bits_per_pixel();
    const std::uint32_t palette = bits == 24 ? 0 : 1u << bits;
    const std::uint32_t stored_row = (static_cast<std::uint32_t>(source.width) * bits + 31) / 32 * 4;
    std::vector<std::uint8_t> dib;
    put32(dib, 40);
    put32(dib, static_cast<std::uint32_t>(source.width));
    put32(dib, static_cast<std::uint32_t>(source.height));
    put16(dib, 1);
    put16(dib, bits);
    put32(dib, 0);
    put32(dib, stored_row * static_cast<std::uint32_t>(source.height));
    const auto per_metre = static_cast<std::uint32_t>(std::lround(resolution_ / 0.0254));
    put32(dib, per_metre);
    put32(dib, per_metre);
    put32(dib, palette);
    put32(dib, 0);
    for (std::uint32_t i = 0; i < palette; ++i) {
        const auto level = static_cast<std::uint8_t>(bits == 1 ? i * 255 : i);
        dib.insert(dib.end(), {level, level, level, 0});
    }
    for (std::int32_t y = source.height - 1; y >= 0; --y) {
        auto row = page_row(y);
        if (bits == 24) {
            for (std::size_t x = 0; x + 2 < row.size(); x += 3) {
                std::swap(row[x], row[x + 2]);
            }
        }
        row.resize(stored_row, 0);
        dib.insert(dib.end(), row.begin(), row.end());
    }
    if (page_ == source.cancel_page) {
        state_ = 7;
        system_.log("cancel page");
        return TWRC_CANCEL;
    }
    image = system_.allocate(dib.size());
    std::memcpy(system_.lock(image), dib.data(), dib.size());
    system_.unlock(image);
    state_ = 7;
    system_.log("native");
    return TWRC_XFERDONE;
}

std::uint16_t SimulatedManager::end_transfer(TW_PENDINGXFERS& pending) {
    const auto& source = sources_[*open_];
    if (page_ == source.end_fault_page && !end_fault_spent_) {
        end_fault_spent_ = true;
        state_ = 6;
        system_.log(fmt::format("end transfer failed {}", source.end_fault_code));
        condition_ = source.end_fault_code;
        return TWRC_FAILURE;
    }
    const std::uint32_t remaining = source.pages - std::min(page_, source.pages);
    pending.Count = static_cast<std::uint16_t>(remaining == 0         ? 0
                                               : source.count_unknown ? 0xFFFF
                                                                      : remaining);
    pending.EOJ = 0;
    system_.log(fmt::format("end transfer {}", remaining));
    if (remaining == 0) {
        state_ = 5;
    } else {
        enter_transfer(page_ + 1);
    }
    return TWRC_SUCCESS;
}

}  // namespace zorvi::peers

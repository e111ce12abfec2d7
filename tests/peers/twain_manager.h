// A TWAIN data source manager with simulated sources, for tests only. It keeps TWAIN's state order (a
// triplet out of order fails with TWCC_SEQERROR), offers sources with memory and native transfers and
// multi-page feeders, and plays the faults a test asks for: a failing end of transfer, a source that
// cancels a page, a driver that crashes or hangs. It draws each page from a formula that tests share
// (`expected_pixel`), and logs what the application asked of it, with "refused: " before each triplet that
// broke the protocol. Used on one thread, except that signals
// may come back through the application's callback.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "twain_worker/twain_abi.h"

namespace zorvi::peers {

namespace abi = twain_worker::abi;

// What the simulated manager needs of the system it runs on.
class TwainSystem {
  public:
    virtual ~TwainSystem() = default;
    [[nodiscard]] virtual abi::Handle allocate(std::size_t size) = 0;
    [[nodiscard]] virtual void* lock(abi::Handle memory) = 0;
    virtual void unlock(abi::Handle memory) = 0;
    // Posts a message to the application's window that the source recognises in MSG_PROCESSEVENT.
    virtual void post_event(abi::Handle window) = 0;
    [[nodiscard]] virtual bool is_source_event(void* native) const = 0;
    // Calls the application's registered callback with `msg`.
    virtual void call_back(void* procedure, abi::TW_IDENTITY* origin, abi::TW_IDENTITY* source,
                           std::uint16_t msg) = 0;
    [[noreturn]] virtual void crash() = 0;
    [[noreturn]] virtual void hang() = 0;
    // Writes to the process's standard output and error, as chatty drivers do.
    virtual void print(const std::string& text) = 0;
    virtual void log(const std::string& line) = 0;
};

struct SimulatedSource {
    std::string name;
    std::string manufacturer = "Zorvi Test";
    std::string family = "Simulated";
    std::uint32_t pages = 1;
    std::int32_t width = 40;
    std::int32_t height = 30;
    // A source that refuses memory transfers and keeps its native mechanism.
    bool native_only = false;
    enum class Signal : std::uint8_t { Callback, Event, Never } signal = Signal::Callback;
    // The unit the source starts in.
    std::uint16_t units = abi::TWUN_INCHES;
    double bed_width_inches = 8.5;
    std::uint32_t preferred_buffer = 1024;
    // MSG_ENDXFER after this page (1 = the first) fails once with this condition code.
    std::uint32_t end_fault_page = 0;
    std::uint16_t end_fault_code = 0;
    std::uint32_t crash_page = 0;
    std::uint32_t hang_page = 0;
    std::uint32_t cancel_page = 0;
    // The pending count reads -1 while pages remain.
    bool count_unknown = false;
    bool offline = false;
    // Prints to the standard streams when opened.
    bool prints = false;
};

// Sources separated by "|", each as "key=value" fields separated by ";": name, maker, family, pages,
// size (WxH), transfer (memory or native), signal (callback, event or never), units (inches or cm), bed,
// buffer, endxfer (PAGE:CODE), crash, hang, cancel (a page number each), count (unknown), offline (1),
// print (1).
[[nodiscard]] std::vector<SimulatedSource> parse_simulated_sources(std::string_view spec);

// The gray level, or RGB channel (0 to 2), of a pixel of `page` (1 = the first); black and white pages are
// black where the gray level is below 128.
[[nodiscard]] std::uint8_t expected_pixel(std::uint32_t page, std::int32_t x, std::int32_t y, int channel);
// Whether gray (1 channel) or RGB (3) pixels, rows top to bottom, show `page` at `width` × `height`.
[[nodiscard]] bool shows_simulated_page(std::span<const std::uint8_t> pixels, int channels,
                                        std::uint32_t page, std::int32_t width, std::int32_t height);

class SimulatedManager {
  public:
    SimulatedManager(TwainSystem& system, std::vector<SimulatedSource> sources);

    std::uint16_t entry(abi::TW_IDENTITY* origin, abi::TW_IDENTITY* destination, std::uint32_t dg,
                        std::uint16_t dat, std::uint16_t msg, void* data);

  private:
    std::uint16_t manager_triplet(abi::TW_IDENTITY* origin, std::uint16_t dat, std::uint16_t msg, void* data);
    std::uint16_t source_triplet(abi::TW_IDENTITY* origin, std::uint32_t dg, std::uint16_t dat,
                                 std::uint16_t msg, void* data);
    std::uint16_t capability(std::uint16_t msg, abi::TW_CAPABILITY& cap);
    std::uint16_t memory_strip(abi::TW_IMAGEMEMXFER& transfer);
    std::uint16_t native_image(abi::Handle& image);
    std::uint16_t end_transfer(abi::TW_PENDINGXFERS& pending);
    void signal(abi::TW_IDENTITY* origin, std::uint16_t msg);
    void enter_transfer(std::uint32_t page);
    std::uint16_t refuse(std::uint16_t code, const std::string& why);
    std::uint16_t refuse_source(std::uint16_t code, const std::string& why);
    void describe(abi::TW_IDENTITY& identity, std::size_t index) const;
    [[nodiscard]] std::uint16_t bits_per_pixel() const;
    [[nodiscard]] std::vector<std::uint8_t> page_row(std::int32_t y) const;

    TwainSystem& system_;
    std::vector<SimulatedSource> sources_;
    int manager_state_ = 2;
    std::uint16_t manager_condition_ = 0;
    std::size_t next_listed_ = 0;

    // The open source, if any.
    std::optional<std::size_t> open_;
    int state_ = 0;
    std::uint16_t condition_ = 0;
    abi::Handle parent_ = nullptr;
    void* callback_ = nullptr;
    std::uint16_t event_message_ = 0;
    std::uint16_t mechanism_ = abi::TWSX_NATIVE;
    std::uint16_t units_ = abi::TWUN_INCHES;
    std::uint16_t pixel_type_ = abi::TWPT_RGB;
    double resolution_ = 100;
    std::uint32_t page_ = 0;
    std::int32_t next_row_ = 0;
    bool end_fault_spent_ = false;
};

}  // namespace zorvi::peers

// A simulated network scanner: the HTTP side of a flatbed-and-feeder scanner that serves letter pages
// printed slightly askew, with switches for the trouble real scanners make (a busy spell, a jam, a page
// that breaks off, a job that fails), and a multicast DNS responder that announces it. Used by the tests
// and the demo; any thread may read its record of requests.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peers/scripted_http_peer.h"

namespace zorvi::peers {

struct EsclScannerScript {
    // Pages in the feeder, or one page from the glass.
    int feeder_pages = 3;
    // NextDocument answers 503 this many times before each page.
    int busy_answers = 0;
    // "ScannerAdfJam", "ScannerAdfEmpty"...; empty for a loaded feeder.
    std::string adf_state = "ScannerAdfLoaded";
    std::string state = "Idle";
    // The page with this index (from 0) breaks off half-way, once.
    std::optional<int> break_page;
    // What the scanner does after the broken page: send it again, end the job (NextDocument 404), or
    // count it as sent and send the next page.
    enum class AfterBreak { Resend, End, NextPage };
    AfterBreak after_break = AfterBreak::Resend;
    // After this many pages the feeder jams: the job shows as aborted, the feeder as jammed, and
    // NextDocument answers 404.
    std::optional<int> jam_after;
    // The feeder shows as empty once a feeder job has taken its last page, as a real feeder does.
    bool empties = false;
    // NextDocument answers this status for the page with index `fail_page`, and the job shows as aborted.
    std::optional<int> fail_page;
    int fail_status = 500;
    // Only grey and colour profiles, so black and white falls back to grey.
    bool no_black_and_white = false;
    std::uint32_t page_dpi = 100;
    // Where the scanner serves, as announced in "rs" (without the slashes).
    std::string resource_path = "eSCL";
};

class EsclScanner {
  public:
    explicit EsclScanner(EsclScannerScript script, std::optional<TlsIdentity> tls = std::nullopt,
                         std::string address = "127.0.0.1");
    ~EsclScanner();

    // "http://ADDRESS:PORT/" and the resource path, escaped (https with TLS).
    [[nodiscard]] std::string base_url() const;
    [[nodiscard]] std::uint16_t port() const;
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] int jobs_created() const;
    [[nodiscard]] int jobs_deleted() const;
    [[nodiscard]] int pages_sent() const;
    // The size of each page sent whole, in the order sent.
    [[nodiscard]] std::vector<std::size_t> page_sizes() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
    std::string address_;
    std::unique_ptr<ScriptedHttpPeer> peer_;
};

struct Announcement {
    std::string instance = "Surgery MFP";
    std::string service_type = "_uscan._tcp.local.";
    std::string host = "surgery-mfp.local.";
    std::uint16_t port = 0;
    std::vector<std::string> txt;
    std::vector<std::vector<std::uint8_t>> addresses = {{127, 0, 0, 1}};
    // Answers a question for the service type with the pointer alone, so the browser must follow up.
    bool terse = false;
};

// Answers multicast DNS questions on port 5353 for its announcements and announces them at start and
// every half second. Meant for a private network whose loopback carries multicast. It sends from
// `source`, which may be an address of another link to play a responder that is not on this one.
class MdnsResponder {
  public:
    explicit MdnsResponder(std::vector<Announcement> announcements, const std::string& source = "127.0.0.1");
    ~MdnsResponder();
    // Sends a goodbye for one announcement and stops answering for it.
    void withdraw(const std::string& instance);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// Page `index` (from 0) of a letter printed one and a half degrees askew, as a JPEG at `dpi`, made once
// per page and dpi.
[[nodiscard]] const std::vector<std::uint8_t>& letter_page_jpeg(std::uint32_t dpi, int index);

}  // namespace zorvi::peers

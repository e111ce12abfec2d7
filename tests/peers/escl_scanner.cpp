#include "peers/escl_scanner.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <random>
#include <span>
#include <thread>

#include <asio.hpp>

#include "imaging/jpeg.h"
#include "imaging/raster.h"
#include "scan/escl/mdns_message.h"

namespace zorvi::peers {
namespace {

using namespace std::chrono_literals;

// The text with every byte that may not stand in a URL path percent-escaped.
std::string escaped_path(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '%' || c == '?' || c == '#') {
            constexpr std::string_view digits = "0123456789ABCDEF";
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// A request target's path as a server reads it: the query cut off and the escapes undone.
std::string decoded_path(std::string_view target) {
    target = target.substr(0, target.find_first_of("?#"));
    std::string out;
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] == '%' && i + 2 < target.size() &&
            std::isxdigit(static_cast<unsigned char>(target[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(target[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(target.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += target[i];
        }
    }
    return out;
}

std::string capabilities_xml(const EsclScannerScript& script) {
    const std::string modes =
        script.no_black_and_white
            ? "<scan:ColorMode>RGB24</scan:ColorMode><scan:ColorMode>Grayscale8</scan:ColorMode>"
            : "<scan:ColorMode>RGB24</scan:ColorMode><scan:ColorMode>Grayscale8</scan:ColorMode>"
              "<scan:ColorMode>BlackAndWhite1</scan:ColorMode>";
    const std::string profile =
        "<scan:SettingProfiles><scan:SettingProfile><scan:ColorModes>" + modes +
        "</scan:ColorModes><scan:DocumentFormats><pwg:DocumentFormat>image/jpeg</pwg:DocumentFormat>"
        "<scan:DocumentFormatExt>image/jpeg</scan:DocumentFormatExt></scan:DocumentFormats>"
        "<scan:SupportedResolutions><scan:DiscreteResolutions>"
        "<scan:DiscreteResolution><scan:XResolution>100</scan:XResolution><scan:YResolution>100</"
        "scan:YResolution></scan:DiscreteResolution>"
        "<scan:DiscreteResolution><scan:XResolution>300</scan:XResolution><scan:YResolution>300</"
        "scan:YResolution></scan:DiscreteResolution>"
        "</scan:DiscreteResolutions></scan:SupportedResolutions></scan:SettingProfile></"
        "scan:SettingProfiles>";
    const std::string caps =
        "<scan:MinWidth>16</scan:MinWidth><scan:MaxWidth>2550</scan:MaxWidth>"
        "<scan:MinHeight>16</scan:MinHeight><scan:MaxHeight>3508</scan:MaxHeight>" +
        profile;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<scan:ScannerCapabilities xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\" "
           "xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\">"
           "<pwg:Version>2.63</pwg:Version><pwg:MakeAndModel>Surgery MFP</pwg:MakeAndModel>"
           "<scan:Platen><scan:PlatenInputCaps>" +
           caps + "</scan:PlatenInputCaps></scan:Platen><scan:Adf><scan:AdfSimplexInputCaps>" + caps +
           "</scan:AdfSimplexInputCaps><scan:AdfDuplexInputCaps>" + caps +
           "</scan:AdfDuplexInputCaps></scan:Adf>"
           "<scan:CompressionFactorSupport><scan:Min>0</scan:Min><scan:Max>100</scan:Max><scan:Normal>25</"
           "scan:Normal>"
           "<scan:Step>1</scan:Step></scan:CompressionFactorSupport></scan:ScannerCapabilities>";
}

// Ink on a page printed `slope` askew about its centre; positions in the page's own upright inches.
class TiltedPrint {
  public:
    TiltedPrint(imaging::Raster& page, double tilt_degrees)
        : page_(page), slope_(std::tan(tilt_degrees * 3.14159265358979323846 / 180.0)) {}

    void rect(double x_inches, double y_inches, double width_inches, double height_inches) {
        const double dpi = page_.dpi;
        const auto x0 = static_cast<long long>(x_inches * dpi);
        const auto x1 = static_cast<long long>((x_inches + width_inches) * dpi);
        const auto y0 = static_cast<long long>(y_inches * dpi);
        const auto y1 = std::max(y0 + 1, static_cast<long long>((y_inches + height_inches) * dpi));
        for (long long x = std::max(0LL, x0); x < std::min<long long>(x1, page_.width); ++x) {
            const auto shift = std::llround(slope_ * (static_cast<double>(x) - page_.width / 2.0));
            for (long long y = y0 + shift; y < y1 + shift; ++y) {
                if (y >= 0 && y < static_cast<long long>(page_.height)) {
                    page_.data[static_cast<std::size_t>(y) * page_.width + static_cast<std::size_t>(x)] = 0;
                }
            }
        }
    }

    // A line of words: glyph-like strokes `size` inches high from `x` to at most `x + width`, the last
    // word ending where the text does when `fill` is below 1.
    void words(double x, double baseline, double width, double size, std::mt19937& rng, double fill = 1) {
        const double end = x + width * fill;
        while (x < end) {
            const double word = std::min(end - x, size * (1.2 + static_cast<double>(rng() % 40) / 10));
            for (double stroke = 0; stroke + size * 0.18 < word; stroke += size * 0.32) {
                const bool tall = rng() % 5 == 0;
                rect(x + stroke, baseline - size * (tall ? 1.0 : 0.7), size * 0.16,
                     size * (tall ? 1.0 : 0.7));
            }
            x += word + size * 0.6;
        }
    }

  private:
    imaging::Raster& page_;
    double slope_;
};

// A page of a hospital's letter to the practice as it comes off the scanner: letterhead, the practice's
// address, a heading naming the patient, paragraphs, a signature and a footer, printed one and a half
// degrees askew. Each page of a letter has words of its own, a paragraph fewer than the page before (down
// to one), and in its footer one mark per page number.
imaging::Raster letter_page(std::uint32_t dpi, int index) {
    imaging::Raster page{std::vector<std::uint8_t>(std::size_t{dpi} * 85 / 10 * dpi * 11, 255),
                         static_cast<double>(dpi),
                         dpi * 85 / 10,
                         dpi * 11,
                         imaging::RasterKind::Gray,
                         imaging::RasterSource::Raw};
    TiltedPrint print(page, 1.5);
    std::mt19937 rng(11 + static_cast<unsigned>(index));
    const double left = 0.9;
    const double text = 8.5 - 2 * left;
    print.rect(left, 0.6, 0.55, 0.55);
    print.words(left + 0.75, 0.85, 3.2, 0.2, rng, 0.8);
    print.words(left + 0.75, 1.1, 3.2, 0.11, rng, 0.6);
    print.rect(left, 1.35, text, 0.015);
    for (int line = 0; line < 4; ++line) {
        print.words(left, 1.8 + line * 0.2, 2.4, 0.1, rng, line == 0 ? 0.9 : 0.55);
    }
    print.words(8.5 - left - 1.3, 2.6, 1.3, 0.1, rng);
    print.words(left, 3.1, text, 0.14, rng, 0.6);
    print.rect(left, 3.14, text * 0.6, 0.012);
    double y = 3.55;
    const std::array paragraphs{4, 6, 3, 5};
    const auto kept = static_cast<std::ptrdiff_t>(paragraphs.size()) - std::min<std::ptrdiff_t>(index, 3);
    for (const int lines : std::span(paragraphs.begin(), paragraphs.begin() + kept)) {
        for (int line = 0; line < lines; ++line) {
            print.words(left, y, text, 0.1, rng,
                        line + 1 == lines ? 0.35 + static_cast<double>(rng() % 50) / 100 : 1);
            y += 0.2;
        }
        y += 0.2;
    }
    print.words(left, y + 0.1, 1.4, 0.1, rng);
    for (double x = 0; x < 1.6; x += 0.01) {
        print.rect(left + x, y + 0.45 + 0.12 * std::sin(x * 9) - 0.02 * x, 0.012, 0.025);
    }
    print.words(left, y + 0.9, 1.8, 0.1, rng);
    print.rect(left, 10.2, text, 0.01);
    print.words(left + text * 0.15, 10.4, text * 0.7, 0.08, rng);
    for (int mark = 0; mark <= index; ++mark) {
        print.rect(left + text - 0.12 * (mark + 1), 10.6, 0.07, 0.07);
    }
    return page;
}

}  // namespace

const std::vector<std::uint8_t>& letter_page_jpeg(std::uint32_t dpi, int index) {
    static std::mutex mutex;
    static std::map<std::pair<std::uint32_t, int>, std::vector<std::uint8_t>> pages;
    const std::lock_guard lock(mutex);
    auto& page = pages[{dpi, index}];
    if (page.empty()) {
        const auto raster = letter_page(dpi, index);
        page = imaging::encode_jpeg(imaging::convert_raster(raster, imaging::RasterKind::Rgb), 80).value();
    }
    return page;
}

struct EsclScanner::State {
    EsclScannerScript script;
    mutable std::mutex mutex;
    std::vector<RecordedRequest> requests;
    int jobs_created = 0;
    int jobs_deleted = 0;
    int pages_sent = 0;
    std::vector<std::size_t> page_sizes;
    // Per job: pages left, 503s still to give before the next page, whether it was aborted.
    struct Job {
        int pages_left = 0;
        int next_page = 0;
        int busy_left = 0;
        bool broken_once = false;
        bool aborted = false;
        bool ended = false;
        // Pages the scanner counts as done.
        int completed = 0;
    };
    std::map<int, Job> jobs;
    bool is_tls = false;

    std::string status_xml() const {
        std::string jobs_xml;
        for (const auto& [id, job] : jobs) {
            const char* state = job.aborted ? "Aborted" : (job.ended ? "Completed" : "Processing");
            jobs_xml += "<scan:JobInfo><pwg:JobUri>/" + escaped_path(script.resource_path) + "/ScanJobs/" +
                        std::to_string(id) + "</pwg:JobUri><pwg:JobState>" + state +
                        "</pwg:JobState><pwg:ImagesCompleted>" + std::to_string(job.completed) +
                        "</pwg:ImagesCompleted></scan:JobInfo>";
        }
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><scan:ScannerStatus "
               "xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\" "
               "xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\"><pwg:Version>2.63</"
               "pwg:Version><pwg:State>" +
               script.state + "</pwg:State>" +
               (script.adf_state.empty() ? "" : "<scan:AdfState>" + script.adf_state + "</scan:AdfState>") +
               "<scan:Jobs>" + jobs_xml + "</scan:Jobs></scan:ScannerStatus>";
    }

    // Answers one request; `cut` asks the connection to send only half and close.
    std::string answer(const RecordedRequest& request, bool& cut) {
        const std::lock_guard lock(mutex);
        requests.push_back(request);
        const std::string served = "/" + script.resource_path;
        const std::string path = decoded_path(request.target);
        if (!path.starts_with(served + "/")) {
            return http_answer(404);
        }
        const std::string target = path.substr(served.size());
        if (request.method == "GET" && target == "/ScannerCapabilities") {
            return http_answer(200, capabilities_xml(script), {{"Content-Type", "text/xml"}});
        }
        if (request.method == "GET" && target == "/ScannerStatus") {
            return http_answer(200, status_xml(), {{"Content-Type", "text/xml"}});
        }
        if (request.method == "POST" && target == "/ScanJobs") {
            const int id = ++jobs_created;
            const bool feeder = request.body.find("<pwg:InputSource>Feeder<") != std::string::npos;
            jobs[id] = {feeder ? script.feeder_pages : 1, 0, script.busy_answers, false, false, false, 0};
            // An absolute Location naming another host, as some scanners send.
            return http_answer(
                201, "",
                {{"Location", "http://scanner.elsewhere:9/" + escaped_path(script.resource_path) +
                                  "/ScanJobs/" + std::to_string(id)}});
        }
        const std::string prefix = "/ScanJobs/";
        if (!target.starts_with(prefix)) {
            return http_answer(404);
        }
        const int id = std::atoi(target.c_str() + prefix.size());
        const auto found = jobs.find(id);
        if (found == jobs.end()) {
            return http_answer(404);
        }
        auto& job = found->second;
        if (request.method == "DELETE") {
            ++jobs_deleted;
            job.ended = true;
            return http_answer(200);
        }
        if (!target.ends_with("/NextDocument")) {
            return http_answer(404);
        }
        if (script.jam_after == job.next_page && job.pages_left > 0) {
            job.aborted = true;
            script.adf_state = "ScannerAdfJam";
        }
        if (job.aborted || job.ended || job.pages_left == 0) {
            if (script.empties && !job.aborted) {
                script.adf_state = "ScannerAdfEmpty";
            }
            job.ended = true;
            return http_answer(404);
        }
        if (job.busy_left > 0) {
            --job.busy_left;
            return http_answer(503);
        }
        if (script.fail_page == job.next_page) {
            job.aborted = true;
            return http_answer(script.fail_status);
        }
        const auto& page = letter_page_jpeg(script.page_dpi, job.next_page);
        const std::string body(page.begin(), page.end());
        if (script.break_page == job.next_page && !job.broken_once) {
            job.broken_once = true;
            cut = true;
            if (script.after_break == EsclScannerScript::AfterBreak::End) {
                job.ended = true;
            } else if (script.after_break == EsclScannerScript::AfterBreak::NextPage) {
                --job.pages_left;
                ++job.next_page;
                ++job.completed;
            }
            return http_answer(200, body, {{"Content-Type", "image/jpeg"}});
        }
        --job.pages_left;
        ++job.next_page;
        ++job.completed;
        ++pages_sent;
        page_sizes.push_back(page.size());
        job.busy_left = script.busy_answers;
        return http_answer(200, body, {{"Content-Type", "image/jpeg"}});
    }
};

EsclScanner::EsclScanner(EsclScannerScript script, std::optional<TlsIdentity> tls, std::string address)
    : state_(std::make_shared<State>()) {
    state_->script = std::move(script);
    state_->is_tls = tls.has_value();
    auto state = state_;
    peer_ = std::make_unique<ScriptedHttpPeer>(
        [state](PeerConnection& connection) {
            while (auto request = connection.read_request()) {
                bool cut = false;
                const std::string reply = state->answer(*request, cut);
                if (cut) {
                    connection.write(std::string_view(reply).substr(0, reply.size() / 2));
                    connection.close();
                    return;
                }
                if (!connection.write(reply)) {
                    return;
                }
            }
        },
        std::move(tls), address);
    address_ = std::move(address);
}

EsclScanner::~EsclScanner() {
    peer_.reset();
}

std::string EsclScanner::base_url() const {
    return std::string(state_->is_tls ? "https" : "http") + "://" + address_ + ":" + std::to_string(port()) +
           "/" + escaped_path(state_->script.resource_path);
}
std::uint16_t EsclScanner::port() const {
    return peer_->port();
}
std::vector<RecordedRequest> EsclScanner::requests() const {
    const std::lock_guard lock(state_->mutex);
    return state_->requests;
}
int EsclScanner::jobs_created() const {
    const std::lock_guard lock(state_->mutex);
    return state_->jobs_created;
}
int EsclScanner::jobs_deleted() const {
    const std::lock_guard lock(state_->mutex);
    return state_->jobs_deleted;
}
int EsclScanner::pages_sent() const {
    const std::lock_guard lock(state_->mutex);
    return state_->pages_sent;
}
std::vector<std::size_t> EsclScanner::page_sizes() const {
    const std::lock_guard lock(state_->mutex);
    return state_->page_sizes;
}

// The responder answers from the records of its announcements.
struct MdnsResponder::State {
    asio::io_context io;
    asio::ip::udp::socket socket{io};
    // Where answers go out from, when not from the listening socket.
    asio::ip::udp::socket sender{io};
    std::mutex mutex;
    std::vector<Announcement> announcements;
    std::atomic<bool> stopping{false};
    std::thread thread;

    std::vector<scan::mdns::Record> records_of(const Announcement& a, std::uint32_t ttl, bool pointer_only) {
        using scan::mdns::Record;
        using scan::mdns::RecordType;
        std::string escaped;
        for (const char c : a.instance) {
            if (c == '.' || c == '\\') {
                escaped += '\\';
            }
            escaped += c;
        }
        const std::string full = escaped + "." + a.service_type;
        std::vector<Record> records;
        Record ptr;
        ptr.name = a.service_type;
        ptr.type = static_cast<std::uint16_t>(RecordType::Ptr);
        ptr.ttl = ttl;
        ptr.target = full;
        records.push_back(ptr);
        if (pointer_only) {
            return records;
        }
        Record srv;
        srv.name = full;
        srv.type = static_cast<std::uint16_t>(RecordType::Srv);
        srv.ttl = ttl;
        srv.target = a.host;
        srv.port = a.port;
        records.push_back(srv);
        Record txt;
        txt.name = full;
        txt.type = static_cast<std::uint16_t>(RecordType::Txt);
        txt.ttl = ttl;
        txt.strings = a.txt;
        records.push_back(txt);
        for (const auto& bytes : a.addresses) {
            Record address;
            address.name = a.host;
            address.type = static_cast<std::uint16_t>(bytes.size() == 4 ? RecordType::A : RecordType::Aaaa);
            address.ttl = ttl;
            std::ranges::copy(bytes, address.address.begin());
            records.push_back(address);
        }
        return records;
    }

    void send(const std::vector<scan::mdns::Record>& records) {
        if (records.empty()) {
            return;
        }
        scan::mdns::Message message;
        message.response = true;
        message.records = records;
        std::error_code ignored;
        (sender.is_open() ? sender : socket)
            .send_to(asio::buffer(scan::mdns::write_message(message)),
                     {asio::ip::make_address("224.0.0.251"), 5353}, 0, ignored);
    }

    void answer(const scan::mdns::Message& query) {
        std::vector<scan::mdns::Record> out;
        const std::lock_guard lock(mutex);
        for (const auto& question : query.questions) {
            for (const auto& a : announcements) {
                const auto all = records_of(a, 120, false);
                const bool for_type = scan::mdns::same_name(question.name, a.service_type);
                for (const auto& record : for_type ? records_of(a, 120, a.terse) : all) {
                    if (for_type || scan::mdns::same_name(record.name, question.name)) {
                        out.push_back(record);
                    }
                }
            }
        }
        send(out);
    }

    void announce_all() {
        std::vector<scan::mdns::Record> out;
        const std::lock_guard lock(mutex);
        for (const auto& a : announcements) {
            if (!a.terse) {
                const auto records = records_of(a, 120, false);
                out.insert(out.end(), records.begin(), records.end());
            }
        }
        send(out);
    }
};

MdnsResponder::MdnsResponder(std::vector<Announcement> announcements, const std::string& source)
    : state_(std::make_shared<State>()) {
    state_->announcements = std::move(announcements);
    auto& socket = state_->socket;
    socket.open(asio::ip::udp::v4());
    socket.set_option(asio::socket_base::reuse_address(true));
    socket.bind({asio::ip::address_v4::any(), 5353});
    socket.set_option(asio::ip::multicast::join_group(asio::ip::make_address_v4("224.0.0.251"),
                                                      asio::ip::make_address_v4("127.0.0.1")));
    socket.set_option(asio::ip::multicast::outbound_interface(asio::ip::make_address_v4("127.0.0.1")));
    socket.set_option(asio::ip::multicast::enable_loopback(true));
    socket.non_blocking(true);
    if (source != "127.0.0.1") {
        auto& sender = state_->sender;
        sender.open(asio::ip::udp::v4());
        sender.set_option(asio::socket_base::reuse_address(true));
        sender.bind({asio::ip::make_address_v4(source), 5353});
        sender.set_option(asio::ip::multicast::outbound_interface(asio::ip::make_address_v4("127.0.0.1")));
        sender.set_option(asio::ip::multicast::enable_loopback(true));
    }
    auto state = state_;
    state_->thread = std::thread([state] {
        std::array<std::uint8_t, 9000> buffer{};
        auto next_announcement = std::chrono::steady_clock::now();
        while (!state->stopping) {
            if (std::chrono::steady_clock::now() >= next_announcement) {
                state->announce_all();
                next_announcement += 500ms;
            }
            asio::ip::udp::endpoint sender;
            std::error_code error;
            const auto size = state->socket.receive_from(asio::buffer(buffer), sender, 0, error);
            if (error) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            if (auto message = scan::mdns::read_message(std::span(buffer).first(size));
                message && !message->response) {
                state->answer(*message);
            }
        }
    });
}

MdnsResponder::~MdnsResponder() {
    state_->stopping = true;
    state_->thread.join();
}

void MdnsResponder::withdraw(const std::string& instance) {
    const std::lock_guard lock(state_->mutex);
    const auto found = std::ranges::find(state_->announcements, instance, &Announcement::instance);
    if (found != state_->announcements.end()) {
        state_->send(state_->records_of(*found, 0, true));
        state_->announcements.erase(found);
    }
}

}  // namespace zorvi::peers

// EMIS Web's pipe and ITK paths beside the least that does the same work: a bare echo over a local
// socket, `xmllint --noout` on the same record. Prints rows of the benchmark table.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <asio.hpp>

#include "bench/bench_table.h"
#include "integrations/emis_itk/itk_channel.h"
#include "integrations/emis_pipes/service.h"
#include "peers/emis_pipe_peer.h"
#include "peers/scripted_http_peer.h"

namespace {

using namespace zorvi;
using namespace std::chrono_literals;
using bench::figure;

// A client that reads no proxy settings: every exchange here stays on loopback.
net::PeerConfig direct() {
    net::PeerConfig config;
    // Every variable looks unset, whatever the shell that started the benchmark exports, so a
    // proxy named there cannot take requests off this machine.
    config.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    return config;
}

// The page side of the module: counts the events it is given and the lines of the shell log.
class CountingHost final : public integrations::DesktopHost {
  public:
    void emit_to_main(std::string_view, const integrations::Args&) override {}
    // The count changes under the mutex that wait_for_events holds while it tests it, so a wake-up
    // cannot fall between that test and the sleep. Only broadcasts count as events; what goes to
    // emit_to_main is dropped.
    void broadcast(std::string_view, const integrations::Args&) override {
        std::lock_guard lock(mutex_);
        ++events_;
        changed_.notify_all();
    }
    // Answers as if the dialog had been cancelled, so a run never stops to wait for a person.
    std::size_t show_dialog(const integrations::DialogSpec& spec) override { return spec.cancel_result; }
    std::vector<std::string> window_titles() override { return {}; }
    void log(std::string_view) override {
        std::lock_guard lock(mutex_);
        ++log_lines_;
    }

    [[nodiscard]] std::uint64_t events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    [[nodiscard]] std::uint64_t log_lines() {
        std::lock_guard lock(mutex_);
        return log_lines_;
    }
    // `count` is a total since the host was made, not a number of further events: a caller reads
    // events() first and passes that plus one. If the total is already reached it returns at once.
    // After 30 seconds without it the whole process exits with status 1, so a lost event cannot
    // end up in a mean.
    void wait_for_events(std::uint64_t count) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 30s, [&] { return events_ >= count; })) {
            std::fprintf(stderr, "bench: an event never came\n");
            std::exit(1);
        }
    }

  private:
    // Guards both counters and is the mutex changed_ waits on.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t events_ = 0;
    std::uint64_t log_lines_ = 0;
};

// Counts the opens of the pipe and notes when each happened.
class CountingTransport final : public emis_pipes::PipeTransport {
  public:
    Result<std::shared_ptr<emis_pipes::PipeStream>, emis_pipes::PipeError> connect(
        std::string_view name, std::stop_token stop) override {
        {
            // The time is noted before the attempt, so opens that fail are counted too. The lock
            // ends with this block and is not held during connect, so a slow connection does not
            // block opens().
            std::lock_guard lock(mutex_);
            opens_.push_back(bench::Clock::now());
        }
        return inner_->connect(name, std::move(stop));
    }
    // Returns a copy made under the lock, so the caller can walk the times while retries go on
    // adding to the list.
    [[nodiscard]] std::vector<bench::Clock::time_point> opens() {
        std::lock_guard lock(mutex_);
        return opens_;
    }

  private:
    std::shared_ptr<emis_pipes::PipeTransport> inner_ = emis_pipes::system_pipe_transport();
    std::mutex mutex_;
    std::vector<bench::Clock::time_point> opens_;
};

emis_pipes::PipeModuleConfig module_config(std::shared_ptr<integrations::DesktopHost> host,
                                           std::shared_ptr<emis_pipes::PipeTransport> transport,
                                           std::string pipe_name) {
    // Settings not named here keep their defaults; absent_rows shortens the two retry delays on
    // the returned value before it creates the module.
    emis_pipes::PipeModuleConfig config;
    config.host = std::move(host);
    config.transport = std::move(transport);
    config.settings.pipe_name = std::move(pipe_name);
    // Discards the text it is given, which keeps it out of the benchmark's own output.
    config.error_stream = [](std::string_view) {};
    return config;
}

// The mean time of a round trip of `bytes` bytes over a local socket pair to an echoing thread.
double bare_echo(std::size_t bytes, int count) {
    // Never run: all reads and writes below are blocking calls, and the context is there only
    // because the sockets need one.
    asio::io_context io;
    asio::local::stream_protocol::socket near(io), far(io);
    asio::local::connect_pair(near, far);
    std::thread echo([&] {
        std::vector<char> buffer(bytes);
        asio::error_code error;
        // A read returns when the buffer is full or an error occurs, so each pass echoes exactly
        // one message. When the near end shuts down, the read comes back short with end of file
        // and the thread finishes.
        while (asio::read(far, asio::buffer(buffer), error) == bytes && !error) {
            asio::write(far, asio::buffer(buffer), error);
        }
    });
    const std::string message(bytes, 'x');
    std::string back(bytes, '\0');
    // The sockets are connected and the thread is created before the clock starts, so the mean
    // holds round trips and not the set-up.
    const double mean = bench::mean_of(count, [&] {
        asio::write(near, asio::buffer(message));
        asio::read(near, asio::buffer(back));
    });
    // Must come before the join: the echo thread is blocked in its read, and without the end of
    // file this sends, join would wait forever.
    near.shutdown(asio::socket_base::shutdown_both);
    echo.join();
    return mean;
}

void pipe_rows() {
    // The peer comes first because the module's configuration needs its pipe name. Being declared
    // first, it is also destroyed last.
    peers::EmisPipePeer peer(peers::test_pipe_name("bench"));
    auto host = std::make_shared<CountingHost>();
    auto module = emis_pipes::EmisPipesModule::create(
        module_config(host, emis_pipes::system_pipe_transport(), peer.pipe_name()));
    // Both sides must see the subscription before anything is timed. A push sent earlier might
    // bring no event, and wait_for_events would then end the program.
    if (!peer.wait_for([&] { return peer.subscribed() && module->client()->is_subscribed(); }, 10s)) {
        std::fprintf(stderr, "bench: the client never subscribed\n");
        std::exit(1);
    }
    // One push, from the peer's write to the page's event.
    const auto push_time = [&](int count) {
        return bench::mean_of(count, [&] {
            // Read before the push: read afterwards, the total could already include the new
            // event, and the wait would be for one that never comes. Its parity also picks the
            // patient, so totals 0, 1, 2 give 9434765919, 9434765870, 9434765919, and consecutive
            // pushes differ.
            const std::uint64_t seen = host->events();
            (void)peer.push_patient(seen % 2 == 0 ? "9434765919" : "9434765870");
            host->wait_for_events(seen + 1);
        });
    };
    (void)push_time(50);
    // The fifty pushes just made are not recorded, so first-use costs stay out of the figures.
    // Both bests start at a value any real time will beat.
    double ours = 1e9, bare = 1e9;
    // The echo and the pushes take turns within each round, so a slow spell of the machine touches
    // both. Each side keeps the lowest of its five means.
    for (int round = 0; round < 5; ++round) {
        bare = std::min(bare, bare_echo(600, 1000));
        ours = std::min(ours, push_time(1000));
    }
    // The fourth column holds a difference here, not a ratio: 0.300 ms against an echo of 0.010 ms
    // prints +0.290 ms.
    bench::row("emis push to page listener", figure("%.3f ms", ours * 1e3),
               figure("%.3f ms bare pipe echo", bare * 1e3), figure("+%.3f ms", (ours - bare) * 1e3),
               "at most +0.5 ms (then one delivery)");

    // A large message written in 1 KiB pieces, then a push: the push's event comes once the large
    // message has been handled.
    peer.set_write_splitter(
        [](std::size_t length) { return std::vector<std::size_t>(length / 1024 + 1, 1024); });
    // The splitter set above returns enough pieces for any length: 3000 bytes gives 3000 / 1024 +
    // 1 = 3 sizes of 1024, which add up to 3072.
    const auto large_time = [&](std::size_t bytes) {
        // Built outside the timed lambda, so making a string of several megabytes is not part of
        // the result.
        const std::string message =
            "<TransactionIMBaseResponse><InteractionId>0f</InteractionId><MessageType>"
            "Notice</MessageType><EventCode>0</EventCode><Detail>" +
            std::string(bytes, 'd') + "</Detail></TransactionIMBaseResponse>";
        // Waits for one event more than before, which works only while the large message itself
        // raises none. If it did, the wait would end on that event and not on the push behind it.
        return bench::best_of(3, [&] {
            const std::uint64_t seen = host->events();
            (void)peer.write_raw(message);
            (void)peer.push_patient("9434765919");
            host->wait_for_events(seen + 1);
        });
    };
    // The padding is 1048576 and 8388608 bytes. Work proportional to the length gives a ratio near
    // 8, while searching the whole buffer again after each piece would push it towards 64.
    const double one = large_time(1 << 20), eight = large_time(8 << 20);
    bench::row("emis 8 MB message in 1 KiB pieces", figure("%.3f s", eight), figure("%.3f s for 1 MB", one),
               figure("%.2fx", eight / one), "linear (about 8x)");
    module->shutdown({});
}

// Builds the reply as one string: a fixed head, 500 issues, consultations until `bytes` is
// reached, then a fixed tail. The result is a little longer than asked, by up to one consultation
// and the closing tags.
std::string medical_record_reply(std::size_t bytes) {
    std::string xml =
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
        "<q1:DistributionEnvelope xmlns:q1=\"urn:nhs-itk:ns:201005\"><q1:payloads count=\"1\">"
        "<q1:payload id=\"p1\"><MedicalRecord>\n<Registration><NhsNumber>9434765919</NhsNumber>"
        "<FirstNames>Ann</FirstNames><FamilyName>Lee</FamilyName><DateOfBirth>05/03/1990</DateOfBirth>"
        "<Sex>F</Sex><Address><PostCode>AB1 2CD</PostCode></Address></Registration>\n<IssueList>\n";
    // Forty drug names repeat through the 500 issues. Days stay within 1 to 28, valid in every
    // month, and months within 1 to 9, so the fixed "0" before them always gives two digits: i =
    // 27 yields 28/01/2020.
    for (int i = 0; i < 500; ++i) {
        xml += "<Issue><Drug><PreparationID><Term>Drug " + std::to_string(i % 40) +
               "</Term></PreparationID></Drug><AssignedDate>" + std::to_string(1 + i % 28) + "/0" +
               std::to_string(1 + i % 9) + "/2020</AssignedDate><Status>C</Status></Issue>\n";
    }
    xml +=
        "</IssueList>\n<EventList><Event><EventType>11</EventType><AssignedDate>02/02/2002</AssignedDate>"
        "<Code><Term>Penicillin</Term><Scheme>SNOMED</Scheme><Value>91936005</Value><MapCode/></Code></Event>"
        "</EventList>\n<ConsultationList>\n";
    // The size is tested before each entry, so a `bytes` smaller than the part already written
    // adds no consultation at all.
    for (int i = 0; xml.size() < bytes; ++i) {
        // Each entry has its own term, code value and GUID, while dates cycle without zero
        // padding: i = 39 gives 12/4/2019. The ampersand is written as an entity to keep the XML
        // well formed.
        xml += "<Consultation><ElementList><ConsultationElement><Event><AssignedDate>" +
               std::to_string(1 + i % 28) + "/" + std::to_string(1 + i % 12) + "/" +
               std::to_string(1980 + i % 40) + "</AssignedDate><Code><Term>Finding " + std::to_string(i) +
               " &amp; review</Term><Scheme>SNOMED</Scheme><Value>" + std::to_string(195967001 + i) +
               "</Value><MapCode/></Code><GUID>g" + std::to_string(i) + "</GUID><Problem><Significance>" +
               std::to_string(1 + i % 2) +
               "</Significance></Problem></Event></ConsultationElement></ElementList></Consultation>\n";
    }
    xml +=
        "</ConsultationList>\n</MedicalRecord></q1:payload></q1:payloads></q1:DistributionEnvelope>"
        "</soap:Body></soap:Envelope>\n";
    return xml;
}

// The ITK endpoint answering every request with a medical record of about `bytes` bytes.
struct RecordEndpoint {
    // The peer's handler captures `this` and reads `answer` from it, so an endpoint must stay
    // where it was built; both users keep it as a local variable.
    explicit RecordEndpoint(std::size_t bytes)
        : body(medical_record_reply(bytes)),
          answer("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body),
          peer([this](peers::PeerConnection& connection) {
              // Whatever the request says, the same prepared bytes go back, so the endpoint's
              // share of a timed call is little more than reading and writing. One connection may
              // carry several requests.
              while (connection.read_request()) {
                  if (!connection.write(answer)) {
                      return;
                  }
              }
          }),
          transport(net::transport_over(net::build_peer_client(direct()))),
          config{transport,
                 transport,
                 peer.url("/ITK"),
                 peer.url("/ITK"),
                 peer.url("/ITK"),
                 "support@zorvi.example",
                 [](std::string_view) {}} {}

    void get_details() const {
        // A call counts only if it returns a value whose code is 200. Anything else ends the
        // program, so a quick failure is never reported as a fast time.
        const auto result = emis_itk::handle_emis_itk(config, {Json::array({"getDetails", "<q/>"})}, {});
        if (!result.is_value() || result.json()["code"] != 200) {
            std::fprintf(
                stderr, "bench: getDetails failed: %s\n",
                result.is_value() ? result.json()["message"].dump().c_str() : result.error_text().c_str());
            std::exit(1);
        }
    }

    // The order of these fields matters, as members are initialised in the order they are
    // declared: answer needs the body and its size, peer serves answer, and config takes both the
    // transport and the peer's address.
    std::string body;
    std::string answer;
    peers::ScriptedHttpPeer peer;
    net::PeerTransport transport;
    emis_itk::ItkConfig config;
};

// Prints how far memory rose during one "getDetails" call on a record of `bytes` bytes.
int measure_details_memory(std::size_t bytes) {
    // Built before the measurement begins, so the record and the full HTTP answer that repeats it
    // belong to the starting level and not to the rise.
    const RecordEndpoint endpoint(bytes);
    // Prints the number alone, because in_fresh_process in the parent reads exactly one from this
    // output.
    std::printf("%.0f\n", bench::peak_rise([&] { endpoint.get_details(); }));
    return 0;
}

void details_rows(const char* self) {
    const std::size_t bytes = 10 << 20;
    const RecordEndpoint endpoint(bytes);
    const std::string path = std::filesystem::temp_directory_path() / "zorvi-bench-record.xml";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before xmllint opens it. Only the XML is written, without the HTTP header.
    std::ofstream(path, std::ios::binary) << endpoint.body;
    const double xmllint = bench::tool_time(5, "xmllint --noout " + path);
    std::filesystem::remove(path);
    // This time includes the exchange over loopback, whereas xmllint's includes starting a process
    // and reading the file.
    const double ours = bench::best_of(5, [&] { endpoint.get_details(); });
    bench::row("emis getDetails on a 10 MB record", figure("%.3f s", ours),
               figure("%.3f s xmllint --noout", xmllint), figure("%.2fx", ours / xmllint), "at most 1.5x");
    // The child gets the arguments "memory 10485760", which main recognises, and builds a record
    // of the same size. Dividing its answer by the body's length gives the multiple: 63 MB for a
    // 10.5 MB record is 6.0x.
    const double peak = bench::in_fresh_process(self, "memory " + std::to_string(bytes));
    const double size = static_cast<double>(endpoint.body.size());
    bench::row("emis peak memory of that call", figure("%.0f MB", peak / 1e6),
               figure("%.1f MB record", size / 1e6), figure("%.1fx", peak / size), "at most 10x");
}

// With no EMIS, the connection task retries with growing pauses; each retry should open the pipe once,
// leave nothing behind and write nothing to the shell log.
void absent_rows() {
    auto host = std::make_shared<CountingHost>();
    auto transport = std::make_shared<CountingTransport>();
    auto config = module_config(host, transport, peers::test_pipe_name("absent"));
    config.settings.reconnect_delay = 10ms;
    config.settings.max_retry_delay = 20ms;
    auto module = emis_pipes::EmisPipesModule::create(std::move(config));
    // Gives the module time to start and its pauses time to grow to the 20 ms limit before the
    // starting levels are read, so start-up costs do not count as growth.
    std::this_thread::sleep_for(1s);
    const double threads = bench::thread_count(), descriptors = bench::descriptor_count();
    const double resident = bench::resident_bytes();
    const std::size_t opens_at_first = transport->opens().size();
    const std::uint64_t lines_at_first = host->log_lines();
    std::this_thread::sleep_for(5s);
    // Holds the opens since the module was created. The row subtracts those of the first second,
    // but the search for close pairs covers them all.
    const auto opens = transport->opens();
    // Two opens closer together than the shortest pause would be two opens in one retry.
    std::size_t doubled = 0;
    // Starts at the second open, so with none or one there is nothing to compare. Opens at 0, 20
    // and 23 ms count one pair. The 10 ms here must follow reconnect_delay above.
    for (std::size_t i = 1; i < opens.size(); ++i) {
        doubled += opens[i] - opens[i - 1] < 10ms ? 1 : 0;
    }
    // The reference of 250 is five seconds divided into pauses of 20 ms; the time each attempt
    // takes itself brings the real count below it.
    bench::row("emis absent: pipe opens",
               figure("%.0f opens, ", static_cast<double>(opens.size() - opens_at_first)) +
                   figure("%.0f within one pause", static_cast<double>(doubled)),
               figure("%.0f retries of 20 ms in 5 s", 5.0 / 0.020), "-", "one open per retry");
    // The format always prints a sign, so a level that fell shows as negative.
    bench::row("emis absent: growth over those retries",
               figure("%+.0f threads, ", bench::thread_count() - threads) +
                   figure("%+.0f descriptors, ", bench::descriptor_count() - descriptors) +
                   figure("%+.2f MB", (bench::resident_bytes() - resident) / 1e6),
               "-", "-", "no growth");
    bench::row("emis absent: shell log lines during them",
               figure("%.0f", static_cast<double>(host->log_lines() - lines_at_first)),
               figure("%.0f at start", static_cast<double>(lines_at_first)), "-", "none");
    module->shutdown({});
}

}  // namespace

int main(int argc, char** argv) {
    // The mode in which details_rows starts this program again. It has to return before any row is
    // printed, since the parent expects a number first.
    if (argc == 3 && std::string(argv[1]) == "memory") {
        return measure_details_memory(std::stoul(argv[2]));
    }
    pipe_rows();
    details_rows(argv[0]);
    absent_rows();
    return 0;
}

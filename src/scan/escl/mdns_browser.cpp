#include "scan/escl/mdns_browser.h"

#include <algorithm>
#include <array>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "base/text_case.h"
#include "scan/escl/mdns_interfaces.h"

namespace zorvi::scan::mdns {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto tick = 100ms;
constexpr auto follow_up_interval = 1000ms;
constexpr std::size_t max_datagram = 9000;

const asio::ip::address_v4 group_v4 = asio::ip::make_address_v4("224.0.0.251");
const asio::ip::address_v6 group_v6 = asio::ip::make_address_v6("ff02::fb");

bool same_subnet(const Ipv4Net& net, const asio::ip::address_v4& address) {
    const std::uint32_t mask = net.prefix_length == 0 ? 0 : ~std::uint32_t{0} << (32 - net.prefix_length);
    const auto ours = asio::ip::address_v4(net.address).to_uint();
    return (ours & mask) == (address.to_uint() & mask);
}

}  // namespace

std::optional<BrowseEvent> BrowseStream::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return closed_ || !events_.empty(); });
    if (events_.empty()) {
        return std::nullopt;
    }
    auto event = std::move(events_.front());
    events_.pop_front();
    return event;
}

void BrowseStream::push(BrowseEvent event) {
    {
        const std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        events_.push_back(std::move(event));
    }
    ready_.notify_all();
}

void BrowseStream::close() {
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        events_.clear();
    }
    ready_.notify_all();
}

struct MdnsBrowser::Engine {
    struct Browse {
        std::shared_ptr<BrowseStream> stream;
        Clock::time_point next_query;
        std::chrono::milliseconds interval{1000};
    };
    struct Socket {
        asio::ip::udp::socket socket;
        asio::ip::udp::endpoint sender;
        std::array<std::uint8_t, max_datagram> buffer{};
        bool v6 = false;
    };

    asio::io_context io;
    asio::steady_timer timer{io};
    std::vector<std::unique_ptr<Socket>> sockets;
    std::vector<Interface> interfaces;
    BrowserOptions options;
    BrowseCache cache;
    std::map<std::string, Browse> browses;  // key: lower-cased type
    std::jthread thread;
    std::mutex stopped_mutex;
    bool stopped = false;

    Result<void, std::string> open() {
        interfaces = list_interfaces();
        std::string errors;
        for (const bool v6 : {false, true}) {
            auto socket = std::make_unique<Socket>(Socket{asio::ip::udp::socket(io), {}, {}, v6});
            std::error_code error;
            if (open_socket(socket->socket, v6, error)) {
                sockets.push_back(std::move(socket));
            } else {
                errors +=
                    (errors.empty() ? "" : "; ") + std::string(v6 ? "IPv6: " : "IPv4: ") + error.message();
            }
        }
        if (sockets.empty()) {
            return fail(errors);
        }
        return {};
    }

    bool open_socket(asio::ip::udp::socket& socket, bool v6, std::error_code& error) {
        const auto protocol = v6 ? asio::ip::udp::v6() : asio::ip::udp::v4();
        socket.open(protocol, error);
        if (error) {
            return false;
        }
        // Other responders of the machine hold the same port; every socket on it hears every datagram.
        socket.set_option(asio::socket_base::reuse_address(true), error);
        if (v6) {
            socket.set_option(asio::ip::v6_only(true), error);
        }
        socket.bind({v6 ? asio::ip::address(asio::ip::address_v6::any())
                        : asio::ip::address(asio::ip::address_v4::any()),
                     options.port},
                    error);
        if (error) {
            return false;
        }
        socket.set_option(asio::ip::multicast::hops(255), error);
        socket.set_option(asio::ip::multicast::enable_loopback(true), error);
        std::size_t joined = 0;
        for (const auto& interface : interfaces) {
            std::error_code ignored;
            if (v6 && interface.ipv6) {
                socket.set_option(asio::ip::multicast::join_group(group_v6, interface.index), ignored);
                joined += ignored ? 0 : 1;
            }
            for (const auto& net : v6 ? std::vector<Ipv4Net>{} : interface.ipv4) {
                socket.set_option(
                    asio::ip::multicast::join_group(group_v4, asio::ip::address_v4(net.address)), ignored);
                joined += ignored ? 0 : 1;
            }
        }
        if (joined == 0) {
            error = std::make_error_code(std::errc::network_unreachable);
            socket.close();
            return false;
        }
        error.clear();
        return true;
    }

    void run() {
        for (auto& socket : sockets) {
            receive(*socket);
        }
        schedule_tick();
        io.run();
    }

    void receive(Socket& socket) {
        socket.socket.async_receive_from(asio::buffer(socket.buffer), socket.sender,
                                         [this, &socket](std::error_code error, std::size_t size) {
                                             if (error == asio::error::operation_aborted || stopped_now()) {
                                                 return;
                                             }
                                             if (!error) {
                                                 heard(socket, size);
                                             }
                                             receive(socket);
                                         });
    }

    void heard(const Socket& socket, std::size_t size) {
        if (!on_link(socket)) {
            return;
        }
        auto message = read_message(std::span(socket.buffer).first(size));
        if (!message) {
            return;
        }
        for (auto& event : cache.take(*message, interface_of(socket))) {
            const auto found = browses.find(text_case::ascii_lower(event.service.service_type));
            if (found != browses.end()) {
                found->second.stream->push(std::move(event));
            }
        }
    }

    // Multicast DNS speaks only within a link: a datagram from an address on none of the links the browser
    // listens on came through a router or from afar, and could announce a scanner that is not there.
    // Over IPv6 only link-local senders on a listening interface are known to be on the link.
    bool on_link(const Socket& socket) const {
        const auto address = socket.sender.address();
        if (address.is_v6()) {
            const auto v6 = address.to_v6();
            return v6.is_link_local() && std::ranges::any_of(interfaces, [&](const Interface& interface) {
                       return interface.ipv6 && interface.index == v6.scope_id();
                   });
        }
        return std::ranges::any_of(interfaces, [&](const Interface& interface) {
            return std::ranges::any_of(interface.ipv4,
                                       [&](const Ipv4Net& net) { return same_subnet(net, address.to_v4()); });
        });
    }

    std::uint32_t interface_of(const Socket& socket) const {
        const auto address = socket.sender.address();
        if (address.is_v6()) {
            return address.to_v6().scope_id();
        }
        for (const auto& interface : interfaces) {
            for (const auto& net : interface.ipv4) {
                if (same_subnet(net, address.to_v4())) {
                    return interface.index;
                }
            }
        }
        return 0;
    }

    void schedule_tick() {
        timer.expires_after(tick);
        timer.async_wait([this](std::error_code error) {
            if (error || stopped_now()) {
                return;
            }
            ask();
            schedule_tick();
        });
    }

    void ask() {
        const auto now = Clock::now();
        Message query;
        for (auto& [type, browse] : browses) {
            if (now >= browse.next_query) {
                query.questions.push_back({type, RecordType::Ptr, false});
                browse.next_query = now + browse.interval;
                browse.interval = std::min(browse.interval * 2, options.longest_query_interval);
            }
        }
        for (auto& question : cache.follow_ups(now, follow_up_interval)) {
            query.questions.push_back(std::move(question));
        }
        if (!query.questions.empty()) {
            send(write_message(query));
        }
    }

    void send(const std::vector<std::uint8_t>& datagram) {
        for (const auto& socket : sockets) {
            for (const auto& interface : interfaces) {
                std::error_code error;
                if (socket->v6 && interface.ipv6) {
                    socket->socket.set_option(asio::ip::multicast::outbound_interface(interface.index),
                                              error);
                    asio::ip::address_v6 group = group_v6;
                    group.scope_id(interface.index);
                    socket->socket.send_to(asio::buffer(datagram), {group, options.port}, 0, error);
                }
                for (const auto& net : socket->v6 ? std::vector<Ipv4Net>{} : interface.ipv4) {
                    socket->socket.set_option(
                        asio::ip::multicast::outbound_interface(asio::ip::address_v4(net.address)), error);
                    socket->socket.send_to(asio::buffer(datagram), {group_v4, options.port}, 0, error);
                }
            }
        }
    }

    bool stopped_now() {
        const std::lock_guard lock(stopped_mutex);
        return stopped;
    }
};

MdnsBrowser::MdnsBrowser(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

Result<std::unique_ptr<MdnsBrowser>, std::string> MdnsBrowser::start(BrowserOptions options) {
    auto engine = std::make_shared<Engine>();
    engine->options = options;
    if (auto opened = engine->open(); !opened) {
        return fail(opened.error());
    }
    engine->thread = std::jthread([raw = engine.get()] { raw->run(); });
    return std::unique_ptr<MdnsBrowser>(new MdnsBrowser(std::move(engine)));
}

MdnsBrowser::~MdnsBrowser() {
    shutdown();
    if (engine_->thread.joinable()) {
        engine_->thread.join();
    }
}

Result<std::shared_ptr<BrowseStream>, std::string> MdnsBrowser::browse(const std::string& service_type) {
    if (engine_->stopped_now()) {
        return fail(std::string("the browser has shut down"));
    }
    auto stream = std::make_shared<BrowseStream>();
    asio::post(engine_->io, [engine = engine_.get(), service_type, stream] {
        const auto key = text_case::ascii_lower(service_type);
        engine->cache.browse(key);
        engine->browses[key] = {stream, Clock::now(), std::chrono::milliseconds(1000)};
        engine->ask();
    });
    return stream;
}

void MdnsBrowser::stop_browse(const std::string& service_type) {
    asio::post(engine_->io, [engine = engine_.get(), service_type] {
        const auto key = text_case::ascii_lower(service_type);
        engine->cache.stop_browsing(key);
        if (const auto found = engine->browses.find(key); found != engine->browses.end()) {
            found->second.stream->close();
            engine->browses.erase(found);
        }
    });
}

void MdnsBrowser::shutdown() {
    {
        const std::lock_guard lock(engine_->stopped_mutex);
        if (engine_->stopped) {
            return;
        }
        engine_->stopped = true;
    }
    asio::post(engine_->io, [engine = engine_.get()] {
        for (auto& [type, browse] : engine->browses) {
            browse.stream->close();
        }
        engine->browses.clear();
        engine->timer.cancel();
        for (auto& socket : engine->sockets) {
            std::error_code ignored;
            socket->socket.close(ignored);
        }
    });
}

}  // namespace zorvi::scan::mdns

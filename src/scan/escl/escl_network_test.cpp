// Runs only inside a private network whose loopback carries multicast (tests/peers/private_network.sh),
// so that nothing reaches a real network.
#include <gtest/gtest.h>

#include <cstdlib>

#include "peers/escl_scanner.h"
#include "scan/escl/escl_backend.h"
#include "scan/escl/escl_client.h"

namespace zorvi::scan::escl {
namespace {

using namespace std::chrono_literals;

// The scanner peer listens here and announcement() publishes the same address; the two must be
// changed together.
constexpr const char* scanner_address = "10.77.0.1";

// Only the presence of the variable counts, not its value. Each test asks this first and skips
// itself, before any socket is opened.
bool in_private_network() {
    return std::getenv("ZORVI_PRIVATE_NETWORK") != nullptr;
}

// Needs ZORVI_TEST_DATA in the environment, so call it only after the in_private_network check.
std::string tls_file(const char* name) {
    return std::string(std::getenv("ZORVI_TEST_DATA")) + "/net/tls/" + name;
}

// Accepts each page and never cancels, so a scan that uses it ends only by its own result.
class Collect final : public ScanProgress {
  public:
    std::vector<ScannedPage> pages;
    Result<void, ScanError> page(ScannedPage page) override {
        pages.push_back(std::move(page));
        return {};
    }
    void alive() override {}
    bool is_cancelled() override { return false; }
};

// Shortens the waits so that the tests finish soon. The browse time still has to leave the
// responders room to answer, or list() would miss a scanner.
EsclTimings quick() {
    EsclTimings timings;
    timings.browse = 1500ms;
    timings.resolve_at_least = 1500ms;
    timings.busy_interval = 20ms;
    timings.retry_interval = 20ms;
    return timings;
}

// Describes one scanner as it would announce itself over multicast DNS. The uuid goes into the TXT
// record exactly as given, so a test can write the same identity in different forms.
peers::Announcement announcement(std::string instance, std::string type, std::uint16_t port,
                                 const std::string& uuid) {
    peers::Announcement a;
    a.instance = std::move(instance);
    a.service_type = std::move(type);
    a.port = port;
    a.addresses = {{10, 77, 0, 1}};
    a.txt = {"txtvers=1", "ty=Surgery MFP", "rs=/eSCL", "uuid=" + uuid};
    return a;
}

// Both announcements describe one device, its uuid written once with prefix, braces and capitals
// and once plainly. They must merge into a single entry with the normalised id, and the scan must
// still know both ways in.
TEST(EsclNetwork, AnnouncedScannerIsListedAndScannedOverItsAnnouncedAddress) {
    if (!in_private_network()) {
        GTEST_SKIP() << "needs a private network";
    }
    peers::EsclScannerScript script;
    script.feeder_pages = 2;
    // The first busy answer forces one retry, so the two pages also show that the scan goes on
    // after it.
    script.busy_answers = 1;
    peers::EsclScanner scanner(script, std::nullopt, scanner_address);
    // The HTTPS way in refuses connections, so the scan falls back to plain HTTP.
    auto plain = announcement("Surgery MFP", "_uscan._tcp.local.", scanner.port(), "urn:uuid:{5A1E-77}");
    plain.terse = true;
    auto secure = announcement("Surgery MFP secure", "_uscans._tcp.local.", 1, "5a1e-77");
    peers::MdnsResponder responder({plain, secure});

    EsclBackend backend(quick());
    const auto devices = backend.list();
    ASSERT_TRUE(devices) << devices.error().text;
    ASSERT_EQ(devices->size(), 1u);
    EXPECT_EQ((*devices)[0].name, "Surgery MFP (10.77.0.1)");
    EXPECT_EQ((*devices)[0].id, "5a1e-77");

    ScanRequest request;
    request.device = (*devices)[0];
    request.page_size = {8268, 11693};
    request.paper = PaperSource::Feeder;
    request.alignment = Alignment::Center;
    Collect progress;
    const auto result = backend.scan(request, progress);
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(progress.pages.size(), 2u);
    const auto requests = scanner.requests();
    ASSERT_FALSE(requests.empty());
    // The connection goes to an address, but the Host header must carry the announced name with
    // the port, not that address.
    EXPECT_EQ(requests[0].header("Host"), "surgery-mfp.local:" + std::to_string(scanner.port()));
}

TEST(EsclNetwork, SelfSignedScannerOverHttpsAndAWithdrawnOne) {
    if (!in_private_network()) {
        GTEST_SKIP() << "needs a private network";
    }
    peers::EsclScanner scanner({}, peers::TlsIdentity{tls_file("self_signed.pem"), tls_file("server.key")},
                               scanner_address);
    auto secure = announcement("Front desk", "_uscans._tcp.local.", scanner.port(), "fd-1");
    // The underscore makes this an unusual host name; the request is expected to carry the
    // placeholder scanner.invalid in its Host header instead.
    secure.host = "front_desk.local.";
    // No scanner runs behind this announcement. Being listed takes only the announcement, not a
    // connection.
    auto leaving = announcement("Leaving", "_uscan._tcp.local.", 9, "gone-1");
    peers::MdnsResponder responder({secure, leaving});

    EsclBackend backend(quick());
    auto devices = backend.list();
    ASSERT_TRUE(devices) << devices.error().text;
    ASSERT_EQ(devices->size(), 2u);

    ScanRequest request;
    // Written out by hand instead of taken from the list, so the id and name given here must be
    // enough for the backend to find the scanner.
    request.device = {"fd-1", "Front desk", BackendKind::Escl};
    request.page_size = {8268, 11693};
    Collect progress;
    const auto result = backend.scan(request, progress);
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(progress.pages.size(), 1u);
    EXPECT_EQ(scanner.requests()[0].header("Host"), "scanner.invalid:" + std::to_string(scanner.port()));

    // The same backend is asked again, so this also shows that nothing remembered from the first
    // listing brings the withdrawn scanner back.
    responder.withdraw("Leaving");
    devices = backend.list();
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 1u);
    EXPECT_EQ((*devices)[0].id, "fd-1");
}

TEST(EsclNetwork, AnnouncementsFromOffTheLinkAreIgnored) {
    if (!in_private_network()) {
        GTEST_SKIP() << "needs a private network";
    }
    peers::MdnsResponder near({announcement("Near", "_uscan._tcp.local.", 9, "near-1")});
    // The two announcements carry the same scanner address and differ in name and uuid; what sets
    // this responder apart is the off-link address it sends from.
    peers::MdnsResponder far({announcement("Far", "_uscan._tcp.local.", 9, "far-1")}, "192.0.2.1");
    EsclBackend backend(quick());
    const auto devices = backend.list();
    ASSERT_TRUE(devices) << devices.error().text;
    ASSERT_EQ(devices->size(), 1u);
    EXPECT_EQ((*devices)[0].id, "near-1");
}

// A scanner announced with two link-local addresses on different interfaces is reached through the one
// whose interface holds it, not through the first address's interface.
TEST(EsclNetwork, EachLinkLocalAddressIsReachedOnItsOwnInterface) {
    if (!in_private_network()) {
        GTEST_SKIP() << "needs a private network";
    }
    // The interface numbers differ between machines, so they come from the environment and are
    // read only after the skip above.
    const auto index = [](const char* name) {
        return static_cast<std::uint32_t>(std::stoul(std::getenv(name)));
    };
    peers::EsclScanner scanner({}, std::nullopt, "fe80::1%lo");
    // Builds an IPv6 link-local address: the fe80 prefix, zeros, and the given last byte. Such an
    // address means nothing without its scope, the index of the interface it belongs to.
    const auto link_local = [](std::uint8_t last, std::uint32_t scope) {
        mdns::IpAddress ip{true, {0xfe, 0x80}, scope};
        ip.bytes[15] = last;
        return ip;
    };
    // The unreachable address comes first on purpose. A client that kept its interface for the
    // second address too would look for the scanner on the wrong link and fail.
    const AnnouncedHost announced{"surgery-mfp.local",
                                  {{link_local(9, index("ZORVI_FAR_INDEX")), scanner.port()},
                                   {link_local(1, index("ZORVI_LOOPBACK_INDEX")), scanner.port()}}};
    const std::string base = "http://surgery-mfp.local:" + std::to_string(scanner.port()) + "/eSCL";
    EsclClient client(base, quick().client, announced);
    const auto outcome = client.send({"GET", base + "/ScannerCapabilities", 5000ms, std::nullopt}, "scanner");
    // Any HTTP response held here proves the connection was made; the message tells a failed
    // connection from an error status.
    ASSERT_TRUE(std::holds_alternative<Response>(outcome))
        << (std::holds_alternative<Failed>(outcome) ? std::get<Failed>(outcome).error.text
                                                    : "an error status");
}

}  // namespace
}  // namespace zorvi::scan::escl

/*
 * Checks the pure discovery functions on hand-built announcements, without touching the network.
 * The helpers v4, v6 and service build addresses and AdvertisedService values, which then pass
 * through make_endpoint, group_devices and base_url, so later tests rely on the address order and
 * name rules that earlier ones pin down. The tests share no changing state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "scan/escl/escl_discovery.h"

namespace zorvi::scan::escl {
namespace {

mdns::IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    mdns::IpAddress ip;
    ip.bytes = {a, b, c, d};
    return ip;
}

// The copy has no bound of its own, so the list must not be longer than ip.bytes.
mdns::IpAddress v6(std::initializer_list<std::uint8_t> bytes, std::uint32_t scope = 0) {
    mdns::IpAddress ip;
    ip.v6 = true;
    std::ranges::copy(bytes, ip.bytes.begin());
    ip.scope = scope;
    return ip;
}

// The address fe80::1; a scope of 0 stands for "no scope", which makes it unusable.
const auto link_local_1 = [](std::uint32_t scope) {
    return v6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, scope);
};

// Bypasses advertised_from, so keys in txt must already be lower-case. The host keeps its final
// dot as announced, while the expected URLs show it removed.
AdvertisedService service(std::string instance, bool secure, std::vector<mdns::IpAddress> addresses,
                          std::vector<std::pair<std::string, std::string>> txt) {
    AdvertisedService s;
    s.instance = std::move(instance);
    s.host = "mfp.local.";
    s.port = secure ? 443 : 80;
    s.secure = secure;
    s.addresses = std::move(addresses);
    s.txt = std::move(txt);
    return s;
}

TEST(EsclDiscovery, InstanceNamesAndUuidsAreReadAsAnnounced) {
    // Without the C++ escaping, "\." becomes "." and "\\" becomes "\", while the backslash in "\y"
    // stays because it escapes neither. The first unescaped dot ends the label.
    EXPECT_EQ(instance_of("Office\\.2\\\\x\\y._uscan._tcp.local."), "Office.2\\x\\y");
    EXPECT_EQ(instance_of("end\\"), "end\\");
    struct Case {
        const char* value;
        std::optional<std::string> uuid;
    };
    // Repeated prefixes and braces all come off, but "urn:uuid:" is matched in lower case only.
    // The URL test ignores case and sees the value after its braces are gone.
    const Case cases[] = {
        {" urn:uuid:urn:uuid:{ABC-1} ", "abc-1"}, {"{{Abc}}", "abc"},
        {"URN:UUID:abc", "urn:uuid:abc"},         {"   ", std::nullopt},
        {"http://evil.example/", std::nullopt},   {"{HTTPS://evil.example}", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalised_uuid(service("x", false, {}, {{"uuid", c.value}})), c.uuid) << c.value;
    }
}

TEST(EsclDiscovery, EndpointsKeepUsableAddressesInPreferenceOrder) {
    const auto endpoint = make_endpoint(
        service("x", false,
                {v4(169, 254, 1, 1), link_local_1(3), link_local_1(0),
                 v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}), v4(127, 0, 0, 1),
                 v4(0, 0, 0, 0), v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), v4(10, 0, 0, 7),
                 v4(10, 0, 0, 7), v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}),
                 v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 1, 4})},
                {}));
    std::vector<std::string> texts;
    texts.reserve(endpoint.addresses.size());
    for (const auto& a : endpoint.addresses) {
        texts.push_back(address_text(a.ip));
    }
    EXPECT_EQ(texts,
              (std::vector<std::string>{"10.0.0.7", "192.168.1.4", "2001:db8::9", "fe80::1", "169.254.1.1"}));
    EXPECT_EQ(endpoint.host, "mfp.local");
}

TEST(EsclDiscovery, AnnouncementsOfOneScannerBecomeOneDevice) {
    const std::vector<AdvertisedService> services = {
        service("Office", false, {v4(192, 168, 1, 20), link_local_1(3)},
                {{"uuid", "urn:uuid:{ABC}"}, {"ty", "Office MFP"}}),
        service("Office TLS", true, {link_local_1(3)}, {{"uuid", "abc"}, {"rs", "/"}}),
        service("Ward", false, {link_local_1(2)}, {{"uuid", "w1"}, {"ty", "Ward"}, {"rs", "/eSCL/"}}),
        service("Ward again", false, {v4(10, 0, 0, 2)}, {{"uuid", "w1"}}),
        service("No uuid", false, {v4(10, 0, 0, 3)}, {}),
        service("Loopback only", false,
                {v4(127, 0, 0, 1), v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})}, {{"uuid", "lo"}}),
        service("No scope", false, {link_local_1(0)}, {{"uuid", "ns"}}),
    };
    const auto devices = group_devices(services);
    ASSERT_EQ(devices.size(), 3u);
    // This announcement has no "ty", so its first address alone is the name, and digits sort
    // before letters.
    EXPECT_EQ(devices[0].name, "10.0.0.2");
    EXPECT_EQ(devices[0].id, "w1");
    EXPECT_EQ(devices[1].name, "Office MFP (192.168.1.20)");
    EXPECT_TRUE(devices[1].plain && devices[1].tls);
    EXPECT_EQ(devices[1].resource_path, "")
        << "the HTTPS announcement's rs counts when the plain one has none";
    EXPECT_EQ(devices[2].name, "Ward (fe80::1)");
    EXPECT_EQ(devices[2].resource_path, "eSCL");
    EXPECT_EQ(devices[2].id, "w1") << "two plain announcements with one UUID stay two devices";

    const auto tls_only = group_devices(std::vector{services[1]});
    ASSERT_EQ(tls_only.size(), 1u);
    // An "rs" of "/" is an empty path, so the URL below ends after the port with no slash.
    EXPECT_EQ(tls_only[0].resource_path, "");
    const auto url = base_url(tls_only[0].tls, "https", tls_only[0].resource_path);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->url, "https://mfp.local:443");
}

TEST(EsclDiscovery, BaseUrlUsesThePlaceholderForHostsThatAreNotPlainNames) {
    struct Case {
        const char* host;
        const char* url;
    };
    const Case cases[] = {{"MFP-2.Local.", "http://mfp-2.local:80/eSCL"},
                          {"my_mfp.local.", "http://scanner.invalid:80/eSCL"},
                          {"caf\xc3\xa9.local.", "http://scanner.invalid:80/eSCL"},
                          {"", "http://scanner.invalid:80/eSCL"},
                          {"a..local", "http://scanner.invalid:80/eSCL"}};
    for (const auto& c : cases) {
        auto s = service("x", false, {v4(10, 0, 0, 1)}, {});
        s.host = c.host;
        EXPECT_EQ(base_url(make_endpoint(s), "http", "eSCL")->url, c.url) << c.host;
    }
    EXPECT_FALSE(base_url(std::nullopt, "http", "eSCL"));
    EXPECT_FALSE(base_url(EsclEndpoint{}, "http", "eSCL"));
}

TEST(EsclDiscovery, TheAnnouncedResourcePathStaysOneEscapedPath) {
    const auto s = service("x", false, {v4(10, 0, 0, 1)}, {});
    // Slashes still separate segments, but "?" and "#" are escaped so that they cannot begin a
    // query or fragment.
    EXPECT_EQ(base_url(make_endpoint(s), "http", "scan here/v2?x#y")->url,
              "http://mfp.local:80/scan%20here/v2%3Fx%23y");
}

}  // namespace
}  // namespace zorvi::scan::escl

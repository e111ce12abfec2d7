/*
 * Checks the message reader and writer, then the browse cache that is fed with their messages. The
 * message tests go through real bytes, either a write followed by a read or packets built by hand
 * on a 12-byte header. The cache tests skip the bytes and hand Message values straight to the
 * cache. In the long cache test the steps build on each other, so their order matters.
 */
#include <gtest/gtest.h>

#include "scan/escl/mdns_browse_cache.h"
#include "scan/escl/mdns_message.h"

namespace zorvi::scan::mdns {
namespace {

Record ptr(std::string type, std::string instance, std::uint32_t ttl = 120) {
    Record r;
    r.name = std::move(type);
    r.type = static_cast<std::uint16_t>(RecordType::Ptr);
    r.ttl = ttl;
    r.target = std::move(instance);
    return r;
}

Record srv(std::string instance, std::string host, std::uint16_t port) {
    Record r;
    r.name = std::move(instance);
    r.type = static_cast<std::uint16_t>(RecordType::Srv);
    r.ttl = 120;
    r.target = std::move(host);
    r.port = port;
    return r;
}

Record txt(std::string instance, std::vector<std::string> strings) {
    Record r;
    r.name = std::move(instance);
    r.type = static_cast<std::uint16_t>(RecordType::Txt);
    r.ttl = 120;
    r.strings = std::move(strings);
    return r;
}

// Picks the type by size: 4 bytes make an A record, anything else an AAAA. More than 16 bytes
// would overrun the address array.
Record address(std::string host, std::vector<std::uint8_t> bytes) {
    Record r;
    r.name = std::move(host);
    r.type = static_cast<std::uint16_t>(bytes.size() == 4 ? RecordType::A : RecordType::Aaaa);
    r.ttl = 120;
    std::ranges::copy(bytes, r.address.begin());
    return r;
}

TEST(MdnsMessage, RecordsSurviveARoundTripWithEscapedInstanceNames) {
    Message message;
    // Without this flag write_message would leave out every record.
    message.response = true;
    message.records = {ptr("_uscan._tcp.local.", "Office\\.2 MFP._uscan._tcp.local."),
                       srv("Office\\.2 MFP._uscan._tcp.local.", "mfp.local.", 8080),
                       txt("Office\\.2 MFP._uscan._tcp.local.", {"uuid=abc", "rs=eSCL", "flag"}),
                       address("mfp.local.", {192, 168, 1, 20}),
                       address("mfp.local.", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})};
    const auto bytes = write_message(message);
    const auto read = read_message(bytes);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->records.size(), 5u);
    // The escaped dot must come back inside the label; if it were lost, "Office" and "2 MFP" would
    // be two labels.
    EXPECT_EQ(read->records[0].target, "Office\\.2 MFP._uscan._tcp.local.");
    EXPECT_EQ(read->records[1].port, 8080);
    EXPECT_EQ(read->records[1].target, "mfp.local.");
    EXPECT_EQ(read->records[2].strings, (std::vector<std::string>{"uuid=abc", "rs=eSCL", "flag"}));
    EXPECT_EQ(read->records[3].address[3], 20);
    EXPECT_EQ(read->records[4].address[0], 0xfe);
}

// Twelve bytes with the response flags and an answer count, the other counts zero. Whatever is
// appended starts at offset 12, which the pointer values in the tests rely on.
std::vector<std::uint8_t> header(std::uint16_t answers) {
    return {0, 0, 0x84, 0, 0, 0, static_cast<std::uint8_t>(answers >> 8), static_cast<std::uint8_t>(answers),
            0, 0, 0,    0};
}

TEST(MdnsMessage, CompressedNamesAreFollowedOnlyBackwards) {
    // A PTR record whose owner name is "a.local." and whose target points back at it.
    auto good = header(1);
    // The owner name takes bytes 12 to 20, followed by type 12, class 1, a lifetime of 10 and a
    // data length of 4. The data is the label "b" and a pointer to 12, which expands to
    // "b.a.local.".
    const std::vector<std::uint8_t> body = {1, 'a', 5, 'l', 'o', 'c', 'a', 'l', 0,  // name at 12
                                            0, 12,  0, 1,   0,   0,   0,   10,  0, 4, 1, 'b', 0xC0, 12};
    good.insert(good.end(), body.begin(), body.end());
    const auto read = read_message(good);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->records[0].target, "b.a.local.");

    struct Case {
        const char* what;
        std::vector<std::uint8_t> body;
    };
    // Each body starts at offset 12, so a pointer of 12 there names itself and 14 names the byte
    // just behind it. The record case announces 40 data bytes and supplies one.
    const Case bad[] = {
        {"pointer to itself", {0xC0, 12, 0, 12, 0, 1, 0, 0, 0, 10, 0, 0}},
        {"pointer forwards", {0xC0, 14, 1, 'a', 0, 0, 12, 0, 1, 0, 0, 0, 10, 0, 0}},
        {"label past the end", {9, 'a', 'b'}},
        {"record data past the end", {0, 0, 12, 0, 1, 0, 0, 0, 10, 0, 40, 1}},
        {"reserved label type", {0x80, 1, 0}},
    };
    for (const auto& c : bad) {
        auto bytes = header(1);
        bytes.insert(bytes.end(), c.body.begin(), c.body.end());
        // Only the refusal is checked, not its wording, so the messages may change freely.
        EXPECT_FALSE(read_message(bytes)) << c.what;
    }
}

TEST(MdnsMessage, ALongChainOfPointersIsRefused) {
    auto bytes = header(1);
    bytes.push_back(0);  // the root name at 12
    for (int i = 0; i < 100; ++i) {
        // Each link points at the start of the one before: first at the single root byte at 12,
        // then at the two-byte pointers at 13, 15, 17 and so on. Hence 1 is subtracted the first
        // time and 2 afterwards.
        const auto at = static_cast<std::uint16_t>(bytes.size() - (i == 0 ? 1 : 2));
        bytes.push_back(static_cast<std::uint8_t>(0xC0 | at >> 8));
        bytes.push_back(static_cast<std::uint8_t>(at));
    }
    // The record's owner name is the last pointer of the chain.
    const auto last = static_cast<std::uint16_t>(bytes.size() - 2);
    bytes.push_back(static_cast<std::uint8_t>(0xC0 | last >> 8));
    bytes.push_back(static_cast<std::uint8_t>(last));
    // Type 1, class 1, a lifetime of 10 and four bytes of address data.
    for (const std::uint8_t b : {0, 1, 0, 1, 0, 0, 0, 10, 0, 4, 1, 2, 3, 4}) {
        bytes.push_back(b);
    }
    // The chain members sit where the reader expects the record, so refusal can come from either; the point
    // is that it ends.
    EXPECT_FALSE(read_message(bytes));
}

Message response(std::vector<Record> records) {
    Message m;
    m.response = true;
    m.records = std::move(records);
    return m;
}

TEST(BrowseCache, AServiceIsReportedOnceWhenPointerServiceTextAndAddressAreKnown) {
    BrowseCache cache;
    cache.browse("_uscan._tcp.local.");
    const std::string name = "Scanner._uscan._tcp.local.";
    // The owner name is in another case than the browsed type and must still match. A pointer
    // alone names an instance but gives no port or address, so no event is due yet.
    auto events = cache.take(response({ptr("_USCAN._tcp.local.", name)}), 3);
    EXPECT_TRUE(events.empty());

    // One fixed instant serves all follow_ups calls, which keeps the test independent of how fast
    // it runs.
    const auto now = BrowseCache::Clock::now();
    auto questions = cache.follow_ups(now, std::chrono::seconds(1));
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[0].type, RecordType::Srv);
    EXPECT_EQ(questions[1].type, RecordType::Txt);
    // No time has passed since the first call, less than the one-second gap, so the same questions
    // are held back.
    EXPECT_TRUE(cache.follow_ups(now, std::chrono::seconds(1)).empty()) << "asked again too soon";

    events = cache.take(response({srv(name, "host.local.", 80), txt(name, {"uuid=1", "note"})}), 3);
    EXPECT_TRUE(events.empty());
    // Still the same instant, yet questions come: the gap applies to questions already asked, and
    // those for the host are new.
    questions = cache.follow_ups(now, std::chrono::seconds(1));
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[0].name, "host.local.");

    // The IPv6 address comes first in the message, but the checks below expect IPv4 first, so the
    // order in the event is not the order of arrival.
    events =
        cache.take(response({address("HOST.local.", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
                             address("host.local.", {10, 0, 0, 5})}),
                   3);
    ASSERT_EQ(events.size(), 1u);
    const auto& service = events[0].service;
    EXPECT_EQ(service.full_name, name);
    EXPECT_EQ(service.port, 80);
    ASSERT_EQ(service.addresses.size(), 2u);
    EXPECT_FALSE(service.addresses[0].v6);
    EXPECT_EQ(service.addresses[1].scope, 3u) << "a link-local address keeps the interface it came on";
    // "note" has no "=", so it has a key with no value, as distinct from an empty value.
    EXPECT_EQ(service.txt[1].second, std::nullopt);

    EXPECT_TRUE(cache.take(response({address("host.local.", {10, 0, 0, 5})}), 3).empty())
        << "an unchanged service is not reported again";

    // A lifetime of 0 is how a multicast DNS responder says that a record is going away, so the
    // service is removed at once.
    events = cache.take(response({ptr("_uscan._tcp.local.", name, 0)}), 3);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, BrowseEvent::Kind::Removed);
}

TEST(BrowseCache, RecordsOfTypesNotBrowsedAreIgnored) {
    BrowseCache cache;
    cache.browse("_uscan._tcp.local.");
    const std::string name = "Printer._ipp._tcp.local.";
    // The records would complete a service, so the browsed type is the one thing that keeps the
    // event from appearing.
    const auto events = cache.take(response({ptr("_ipp._tcp.local.", name), srv(name, "p.local.", 631),
                                             txt(name, {}), address("p.local.", {10, 0, 0, 9})}),
                                   1);
    EXPECT_TRUE(events.empty());
    // Ignored services must not cause network questions either.
    EXPECT_TRUE(cache.follow_ups(BrowseCache::Clock::now(), std::chrono::seconds(1)).empty());
}

}  // namespace
}  // namespace zorvi::scan::mdns

#include "scan/escl/mdns_browse_cache.h"

#include <algorithm>

#include "base/text_case.h"

namespace zorvi::scan::mdns {
namespace {

using text_case::ascii_lower;

// A busy network announces many services; these keep a hostile one from growing the cache without end.
constexpr std::size_t max_instances = 1024;
constexpr std::size_t max_hosts = 1024;
constexpr std::size_t max_addresses_per_host = 32;

// The part of a full service name after its first label: the service type.
std::string type_part(const std::string& name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\') {
            ++i;
        } else if (name[i] == '.') {
            return name.substr(i + 1);
        }
    }
    return {};
}

bool link_local_v6(const std::array<std::uint8_t, 16>& bytes) {
    return bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80;
}

std::pair<std::string, std::optional<std::string>> split_property(const std::string& text) {
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
        return {text, std::nullopt};
    }
    return {text.substr(0, equals), text.substr(equals + 1)};
}

}  // namespace

void BrowseCache::browse(const std::string& service_type) {
    types_.insert(ascii_lower(service_type));
}

void BrowseCache::stop_browsing(const std::string& service_type) {
    const auto type = ascii_lower(service_type);
    types_.erase(type);
    std::erase_if(instances_, [&](const auto& entry) { return entry.second.type == type; });
}

bool BrowseCache::browsing(const std::string& service_type) const {
    return types_.contains(ascii_lower(service_type));
}

BrowseCache::Instance* BrowseCache::instance_for(const std::string& name) {
    const auto key = ascii_lower(name);
    if (const auto found = instances_.find(key); found != instances_.end()) {
        return &found->second;
    }
    auto type = ascii_lower(type_part(name));
    if (!types_.contains(type) || instances_.size() >= max_instances) {
        return nullptr;
    }
    return &instances_.emplace(key, Instance{name, std::move(type), {}, {}, {}}).first->second;
}

std::vector<BrowseEvent> BrowseCache::take(const Message& message, std::uint32_t interface_index) {
    std::vector<BrowseEvent> events;
    if (!message.response) {
        return events;
    }
    for (const auto& record : message.records) {
        switch (static_cast<RecordType>(record.type)) {
            case RecordType::Ptr: {
                if (!types_.contains(ascii_lower(record.name)) ||
                    !same_name(type_part(record.target), record.name)) {
                    break;
                }
                if (record.ttl == 0) {
                    const auto found = instances_.find(ascii_lower(record.target));
                    if (found != instances_.end()) {
                        if (found->second.reported) {
                            events.push_back({BrowseEvent::Kind::Removed,
                                              {found->second.name, found->second.type, {}, 0, {}, {}}});
                        }
                        instances_.erase(found);
                    }
                } else {
                    instance_for(record.target);
                }
                break;
            }
            case RecordType::Srv:
                if (auto* instance = instance_for(record.name)) {
                    instance->target.emplace(record.target, record.port);
                }
                break;
            case RecordType::Txt:
                if (auto* instance = instance_for(record.name)) {
                    instance->txt = record.strings;
                }
                break;
            case RecordType::A:
            case RecordType::Aaaa: {
                IpAddress address;
                address.v6 = record.type == static_cast<std::uint16_t>(RecordType::Aaaa);
                address.bytes = record.address;
                if (address.v6 && link_local_v6(address.bytes)) {
                    address.scope = interface_index;
                }
                const auto host = ascii_lower(record.name);
                if (!hosts_.contains(host) && hosts_.size() >= max_hosts) {
                    break;
                }
                auto& known = hosts_[host];
                if (record.ttl == 0) {
                    known.erase(address);
                } else if (known.size() < max_addresses_per_host) {
                    known.insert(address);
                }
                break;
            }
            default:
                break;
        }
    }
    for (auto& [key, instance] : instances_) {
        auto resolved = resolve(instance);
        if (resolved && resolved != instance.reported) {
            instance.reported = resolved;
            events.push_back({BrowseEvent::Kind::Resolved, std::move(*resolved)});
        }
    }
    return events;
}

std::optional<ResolvedService> BrowseCache::resolve(const Instance& instance) const {
    if (!instance.target || !instance.txt) {
        return std::nullopt;
    }
    const auto host = hosts_.find(ascii_lower(instance.target->first));
    if (host == hosts_.end() || host->second.empty()) {
        return std::nullopt;
    }
    ResolvedService service;
    service.full_name = instance.name;
    service.service_type = type_part(instance.name);
    service.host = instance.target->first;
    service.port = instance.target->second;
    service.addresses.assign(host->second.begin(), host->second.end());
    for (const auto& text : *instance.txt) {
        if (!text.empty()) {
            service.txt.push_back(split_property(text));
        }
    }
    return service;
}

std::vector<Question> BrowseCache::follow_ups(Clock::time_point now, std::chrono::milliseconds again_after) {
    std::vector<Question> questions;
    const auto ask = [&](const std::string& name, RecordType type) {
        const auto key = ascii_lower(name) + "/" + std::to_string(static_cast<int>(type));
        const auto last = asked_.find(key);
        if (last != asked_.end() && now - last->second < again_after) {
            return;
        }
        asked_[key] = now;
        questions.push_back({name, type, false});
    };
    for (const auto& [key, instance] : instances_) {
        if (!instance.target) {
            ask(instance.name, RecordType::Srv);
        }
        if (!instance.txt) {
            ask(instance.name, RecordType::Txt);
        }
        if (instance.target) {
            const auto host = hosts_.find(ascii_lower(instance.target->first));
            if (host == hosts_.end() || host->second.empty()) {
                ask(instance.target->first, RecordType::A);
                ask(instance.target->first, RecordType::Aaaa);
            }
        }
    }
    return questions;
}

}  // namespace zorvi::scan::mdns

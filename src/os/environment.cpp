#include "os/environment.h"

namespace zorvi::os {

EnvSnapshot parse_environment_entries(std::span<const std::string> entries) {
    EnvSnapshot snapshot;
    for (const auto& entry : entries) {
        // A leading equals sign belongs to the name: Windows keeps per-drive folders as "=C:=C:\...".
        const auto equals = entry.empty() ? std::string::npos : entry.find('=', 1);
        if (equals == std::string::npos) {
            snapshot.insert_or_assign(entry, std::string());
        } else {
            snapshot.insert_or_assign(entry.substr(0, equals), entry.substr(equals + 1));
        }
    }
    return snapshot;
}

EnvSnapshot capture_environment() {
    return parse_environment_entries(environment_block_entries());
}

}  // namespace zorvi::os

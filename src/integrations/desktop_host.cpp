#include "integrations/desktop_host.h"

#include <array>
#include <utility>

namespace zorvi::integrations {

std::optional<DialogKind> dialog_kind_from_text(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, DialogKind>, 5> kinds{{
        {"none", DialogKind::none},
        {"info", DialogKind::info},
        {"error", DialogKind::error},
        {"question", DialogKind::question},
        {"warning", DialogKind::warning},
    }};
    for (const auto& [name, kind] : kinds) {
        if (name == text)
            return kind;
    }
    return std::nullopt;
}

}  // namespace zorvi::integrations

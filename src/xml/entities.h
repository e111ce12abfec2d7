// Entity references in XML text: the five built-in names, the internal entities that a DOCTYPE declares,
// and numeric character references. One `EntityReplacer` serves one read, on the reader's thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace zorvi::xml {

// One internal entity: its name as written and its replacement text, which never holds "&".
struct DoctypeEntity {
    std::string name;
    std::string value;
};

// Replacement texts of one read may add up to this many UTF-16 code units, so that a small document of
// references to large entities cannot expand to gigabytes.
inline constexpr std::size_t max_entity_expansion = 10'000'000;

class EntityReplacer {
  public:
    // Numeric references that denote an XML character are decoded when `decode_character_references` is
    // on; otherwise they stay as written.
    explicit EntityReplacer(bool decode_character_references = false)
        : decode_character_references_(decode_character_references) {}

    // The entities of the latest DOCTYPE, replacing those of an earlier one.
    void set_entities(std::vector<DoctypeEntity> entities);
    // Whether the latest XML declaration said version 1.1, which allows control characters as references.
    void set_xml11(bool on) noexcept { xml11_ = on; }

    // The text with its references replaced, scanning once from the left so that a replacement is never
    // scanned again ("&amp;lt;" gives "&lt;"). DOCTYPE entities come before the built-in names. A numeric
    // reference to NUL, a surrogate or (outside XML 1.1) a control character other than tab, line feed and
    // carriage return is removed; any other reference that is not replaced stays as written. Fails with
    // "Entity expansion exceeds maximum allowed size (10000000)" once this read's DOCTYPE replacements pass
    // `max_entity_expansion` units.
    [[nodiscard]] Result<std::string> replace(std::string_view text);

  private:
    struct Entity {
        std::string value;
        std::size_t units = 0;  // length of the value in UTF-16 code units
    };
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept {
            return std::hash<std::string_view>{}(name);
        }
    };

    // Appends what the reference `name` (between "&" and ";") stands for, or returns false when it stays
    // as written.
    [[nodiscard]] Result<bool> append_replacement(std::string& out, std::string_view name);
    [[nodiscard]] bool append_character(std::string& out, std::string_view name) const;

    std::unordered_map<std::string, Entity, NameHash, std::equal_to<>> entities_;
    bool decode_character_references_;
    bool xml11_ = false;
    std::size_t expanded_units_ = 0;
};

}  // namespace zorvi::xml

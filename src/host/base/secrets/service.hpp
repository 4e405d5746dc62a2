#pragma once
// One-attribute items in the Secret Service's default collection. Every item
// is addressed by a schema name and one string attribute; lookups match the
// schema name too, so items of different schemas never see each other even
// when their attribute names and values coincide.
#include <optional>
#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace tv::host::secrets {

struct ItemRef {
    std::string_view schema;     // e.g. "cloud.tessivane.desktop"
    std::string_view attribute;  // attribute name
    std::string_view value;      // attribute value; must be UTF-8 without NUL
};

// The item's secret, or nullopt when there is no such item.
Result<std::optional<Bytes>> lookup(const ItemRef& item);
// Creates or replaces the item.
Status store(const ItemRef& item, std::string_view label, ByteView secret, std::string_view content_type);
// Deletes the item; an absent item is success.
Status clear(const ItemRef& item);

}  // namespace tv::host::secrets

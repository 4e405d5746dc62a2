/*
 * Merges the feature tables into one sorted list and dispatches page calls through it. The list is
 * built on first use and kept from then on. call_bound searches it by halves, so it depends on the
 * merge sorting by the same name comparison.
 */
#include "host/app/bound_surface.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host/app/bound/features.hpp"

namespace tv::host {

Result<std::vector<BoundMethod>> merge_bound_tables(std::span<const FeatureTable> features) {
    struct Entry {
        BoundMethod method;
        std::string_view feature;
    };
    std::vector<Entry> all;
    for (const auto& f : features) {
        for (auto& m : f.methods()) all.push_back({std::move(m), f.feature});
    }
    // Equal names end up side by side, and the stable sort keeps them in feature order, so the
    // error names the earlier feature first.
    std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.method.name < b.method.name; });
    std::vector<BoundMethod> out;
    out.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The previous entry's method was already moved out. Its name still compares correctly
        // because moving a string_view copies it; an owning string would break this check.
        if (i > 0 && all[i].method.name == all[i - 1].method.name) {
            return fail("bound method " + std::string(all[i].method.name) + " is bound by both " +
                        std::string(all[i - 1].feature) + " and " + std::string(all[i].feature));
        }
        out.push_back(std::move(all[i].method));
    }
    return out;
}

const std::vector<BoundMethod>& bound_methods() {
    static const std::vector<BoundMethod> table = [] {
        auto merged = merge_bound_tables(features::kFeatures);
        if (!merged) {
            std::fprintf(stderr, "Error: %s\n", merged.error().text().c_str());
            std::abort();
        }
        return std::move(*merged);
    }();
    return table;
}

Result<nlohmann::json> call_bound(App& app, std::string_view name, const nlohmann::json& args) {
    const auto& table = bound_methods();
    auto it = std::lower_bound(table.begin(), table.end(), name,
                               [](const BoundMethod& m, std::string_view n) { return m.name < n; });
    // lower_bound gives the first name not below the one asked for: "Pong" lands on "SecretDelete"
    // and is refused here.
    if (it == table.end() || it->name != name) return fail("unknown method " + std::string(name));
    if (!args.is_array()) return fail(std::string(name) + ": arguments must be a list");
    if (args.size() != it->arity) {
        return fail(std::string(name) + ": expects " + std::to_string(it->arity) + " argument(s), got " +
                    std::to_string(args.size()));
    }
    return it->invoke(app, args);
}

}  // namespace tv::host

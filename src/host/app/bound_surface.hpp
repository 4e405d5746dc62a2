#pragma once
// The bound surface: every method the page may call, as one table of
// name -> argument decoding -> service method -> JSON result or error text.
// Each feature contributes its own table (bound/<feature>.cpp); they are
// merged here into one sorted table. The shell dispatches page calls through
// it, and the page's binding script is made from the same list of names, so
// the two cannot drift apart.
#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "host/app/app.hpp"

namespace tv::host {

struct BoundMethod {
    std::string_view name;
    std::size_t arity;
    // Decodes `args` (a JSON array of exactly `arity` values), runs the method
    // and encodes its result; a method without a result gives null.
    std::function<Result<nlohmann::json>(App&, const nlohmann::json& args)> invoke;
};

// One feature's contribution.
struct FeatureTable {
    std::string_view feature;
    std::vector<BoundMethod> (*methods)();
};

// The feature tables as one table sorted by name; fails naming the method
// and both features when a name is bound twice.
Result<std::vector<BoundMethod>> merge_bound_tables(std::span<const FeatureTable> features);

// The program's table, sorted by name (made once; a name bound twice stops
// the program with a message, as no page could be served reliably).
const std::vector<BoundMethod>& bound_methods();

// One page call. Fails before the method runs when the method is unknown,
// `args` is not an array of the right length, or an argument does not decode;
// otherwise gives the method's result or its error, unchanged.
Result<nlohmann::json> call_bound(App& app, std::string_view name, const nlohmann::json& args);

}  // namespace tv::host

#pragma once
// The bound surface: every App method the page may call, as one table of
// name -> argument decoding -> method -> JSON result or error text. The shell
// dispatches page calls through it, and the page's binding script is made
// from the same list of names, so the two cannot drift apart.
#include <cstddef>
#include <functional>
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

// Sorted by name.
const std::vector<BoundMethod>& bound_methods();

// One page call. Fails before the method runs when the method is unknown,
// `args` is not an array of the right length, or an argument does not decode;
// otherwise gives the method's result or its error, unchanged.
Result<nlohmann::json> call_bound(App& app, std::string_view name, const nlohmann::json& args);

}  // namespace tv::host

// Prints the host's bound methods as a JSON list of {"name", "arity"}, for
// the check that the page's own list of methods matches the host's table.
#include <iostream>

#include <nlohmann/json.hpp>

#include "host/app/bound_surface.hpp"

int main() {
    auto out = nlohmann::json::array();
    for (const auto& m : tv::host::bound_methods()) out.push_back({{"name", std::string(m.name)}, {"arity", m.arity}});
    std::cout << out.dump(2) << "\n";
    return 0;
}

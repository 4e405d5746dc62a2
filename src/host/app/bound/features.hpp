#pragma once
// The features whose bound methods the page can call, one table each.
//
// To add a feature: write bound/<feature>.cpp with a function that returns
// its table (each entry a bound(...) of a service method or of a function of
// App&; see bind.hpp), declare the function below, add it to kFeatures and
// the file to app/CMakeLists.txt. Order does not matter; the tables are
// merged and sorted, and a name bound twice stops the program at start.
#include <vector>

#include "host/app/bound_surface.hpp"

namespace tv::host::features {

std::vector<BoundMethod> core_methods();     // deep links, version, ping, agent status
std::vector<BoundMethod> storage_methods();  // key-value store and secrets
std::vector<BoundMethod> mls_methods();      // instance scope and MLS
std::vector<BoundMethod> notify_methods();   // desktop notifications
std::vector<BoundMethod> youtube_methods();  // YouTube sign-in
std::vector<BoundMethod> reader_methods();   // the page reader
std::vector<BoundMethod> models_methods();   // local model server probe
std::vector<BoundMethod> update_methods();   // self-update

inline constexpr FeatureTable kFeatures[] = {
    {"core", core_methods},
    {"storage", storage_methods},
    {"mls", mls_methods},
    {"notify", notify_methods},
    {"youtube", youtube_methods},
    {"reader", reader_methods},
    {"models", models_methods},
    {"update", update_methods},
};

}  // namespace tv::host::features

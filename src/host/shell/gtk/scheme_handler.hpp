#pragma once
// The app's own URI scheme in the web view: every request goes to the asset
// router, whose answer is turned into a WebKit response here.
#include <webkit2/webkit2.h>

#include "host/shell/assets/asset_router.hpp"

namespace tv::host::shell {

inline constexpr const char* kAppScheme = "tessivane-app";
inline constexpr const char* kAppOrigin = "tessivane-app://app";

// Registers the scheme with `context` as secure and CORS-enabled (so that
// storage, fetch and media work as on an https origin). `router` must outlive
// the context.
void register_app_scheme(WebKitWebContext* context, const AssetRouter& router);

// True when `uri` belongs to the app's own origin.
bool is_app_uri(const char* uri);

}  // namespace tv::host::shell

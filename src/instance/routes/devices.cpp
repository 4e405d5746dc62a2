// Devices and their key packages.
#include "common/base64.hpp"
#include "instance/routes/helpers.hpp"
#include "instance/wire/mls_header.hpp"
#include "mls/messages/key_package.hpp"

namespace tv::instance {
namespace {

using nlohmann::json;

constexpr std::int64_t kMaxNormalPackages = 200;
constexpr std::size_t kMaxClaimIds = 100;
constexpr std::size_t kMaxDeviceName = 100;

bool has_last_resort(const mls::KeyPackage& kp) {
    for (const auto& ext : kp.extensions) {
        if (ext.extension_type == mls::extension_types::last_resort) return true;
    }
    return false;
}

// A key package this device may publish: exactly one KeyPackage of suite 1
// whose basic credential names this device.
Done check_key_package(const Bytes& bytes, const std::string& device_id, bool last_resort, const std::string& name) {
    auto kp = mls::decode_from_bytes<mls::KeyPackage>(bytes);
    if (!kp) return refuse(Refusal::bad_input, name + " is not a key package");
    if (kp->cipher_suite != 1) return refuse(Refusal::bad_input, name + " is not for cipher suite 1");
    const auto& cred = kp->leaf_node.credential;
    if (cred.credential_type != mls::credential_types::basic || to_string(cred.identity) != device_id) {
        return refuse(Refusal::bad_input, name + " does not carry this device's credential");
    }
    if (has_last_resort(*kp) != last_resort) {
        return refuse(Refusal::bad_input, last_resort ? name + " lacks the last-resort extension"
                                                      : name + " is a last-resort key package");
    }
    return {};
}

}  // namespace

void add_device_routes(Router& router, Instance& inst) {
    router.add("POST", "/api/devices", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(body, fields::object(req.body.empty() ? "{}" : req.body));
        TV_REPLY_TRY(name, fields::opt_text(*body, "name"));
        TV_REPLY_TRY(reattach, fields::opt_text(*body, "device_id"));
        if (*name && (*name)->size() > kMaxDeviceName) {
            return fault_reply(Fault{Refusal::bad_input, "name is longer than 100 bytes"});
        }
        if (!caller->device_id && !*reattach) {
            TV_REPLY_TRY(count, inst.store().usage(Store::Usage::devices, caller->user_id));
            if (*count >= inst.options().max_devices) {
                return fault_reply(Fault{Refusal::too_many, "this account has " + std::to_string(*count) +
                                                                " devices; remove one first"});
            }
        }
        auto id = random_hex(8);
        if (!id) return fault_reply(Fault{Refusal::internal, id.error().text()});
        TV_REPLY_TRY(out, inst.store().register_device(*caller, *id, name->value_or(""), *reattach, now_ms()));
        return HttpReply::json(out->second ? 201 : 200, device_json(out->first));
    });

    router.add("GET", "/api/devices", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(list, inst.store().list_devices(*caller));
        json out = json::array();
        for (const auto& d : *list) out.push_back(device_json(d));
        return HttpReply::json(200, {{"devices", out}});
    });

    router.add("DELETE", "/api/devices/{}", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        Effects effects;
        TV_REPLY_TRY(done, inst.store().delete_device(*caller, req.params[0], now_ms(), effects));
        inst.apply(effects);
        return HttpReply::empty(204);
    });

    router.add("POST", "/api/devices/current/key-packages", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(device, caller_device(*caller));
        TV_REPLY_TRY(body, fields::object(req.body));
        NewKeyPackages kps;
        TV_REPLY_TRY(normal, fields::byte_list(*body, "key_packages"));
        TV_REPLY_TRY(last, fields::opt_bytes(*body, "last_resort"));
        for (std::size_t i = 0; i < normal->size(); ++i) {
            TV_REPLY_TRY(ok, check_key_package((*normal)[i], *device, false, "key_packages[" + std::to_string(i) + "]"));
        }
        if (*last) {
            TV_REPLY_TRY(ok, check_key_package(**last, *device, true, "last_resort"));
        }
        kps.normal = std::move(*normal);
        kps.last_resort = std::move(*last);
        TV_REPLY_TRY(count, inst.store().publish_key_packages(*device, kps, kMaxNormalPackages));
        return HttpReply::json(201, count_json(*count));
    });

    router.add("GET", "/api/devices/current/key-packages", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(device, caller_device(*caller));
        TV_REPLY_TRY(count, inst.store().count_key_packages(*device));
        return HttpReply::json(200, count_json(*count));
    });

    router.add("POST", "/api/key-packages/claim", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(body, fields::object(req.body));
        TV_REPLY_TRY(users, fields::integers(*body, "user_ids"));
        TV_REPLY_TRY(devices, fields::texts(*body, "device_ids"));
        if (users->empty() && devices->empty()) {
            return fault_reply(Fault{Refusal::bad_input, "give user_ids or device_ids"});
        }
        if (users->size() + devices->size() > kMaxClaimIds) {
            return fault_reply(Fault{Refusal::bad_input, "at most 100 ids per claim"});
        }
        TV_REPLY_TRY(claim, inst.store().claim_key_packages(*caller, *users, *devices));
        json packages = json::array();
        for (const auto& p : claim->packages) {
            packages.push_back({{"user_id", p.user_id},
                                {"device_id", p.device_id},
                                {"key_package", base64::encode(p.key_package)},
                                {"last_resort", p.last_resort},
                                {"remaining", p.remaining}});
        }
        return HttpReply::json(200, {{"key_packages", packages}, {"missing", claim->missing}});
    });
}

}  // namespace tv::instance

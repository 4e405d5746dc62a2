// Devices and their key packages.
#include <algorithm>

#include "common/base64.hpp"
#include "instance/routes/helpers.hpp"
#include "instance/wire/key_package_facts.hpp"
#include "instance/wire/mls_header.hpp"
#include "mls/messages/key_package.hpp"

namespace tv::instance {
namespace {

using nlohmann::json;

// Registers the routes for a user's devices and for the key packages others need to add those
// devices to a group. A publish goes through read_publish, which has check_key_package decode and
// check each package and then compares their signature keys, so the store sees either a whole
// valid batch or nothing. A claim goes the other way: the store picks packages for the given users
// and devices, asking the instance through a callback about normal ones. The current-device routes
// take the device from the caller's session, not from the path.
constexpr std::int64_t kMaxNormalPackages = 200;
constexpr std::size_t kMaxClaimIds = 100;
constexpr std::size_t kMaxDeviceName = 100;

// Looks at the key package's own extensions, not those of its leaf node, and only for presence;
// the extension's content is not read.
bool has_last_resort(const mls::KeyPackage& kp) {
    for (const auto& ext : kp.extensions) {
        if (ext.extension_type == mls::extension_types::last_resort) return true;
    }
    return false;
}

// A key package this device may publish: exactly one KeyPackage of suite 1
// whose basic credential names this device.
Outcome<PublishedKeyPackage> check_key_package(Bytes bytes, const std::string& device_id, bool last_resort,
                                               const std::string& name) {
    auto kp = mls::decode_from_bytes<mls::KeyPackage>(bytes);
    if (!kp) return refuse(Refusal::bad_input, name + " is not a key package");
    if (kp->cipher_suite != 1) return refuse(Refusal::bad_input, name + " is not for cipher suite 1");
    const auto& cred = kp->leaf_node.credential;
    // The type is tested first, so the identity is compared only for a basic credential.
    if (cred.credential_type != mls::credential_types::basic || to_string(cred.identity) != device_id) {
        return refuse(Refusal::bad_input, name + " does not carry this device's credential");
    }
    // One comparison covers both mistakes: a last-resort package without the extension, and a
    // normal one that carries it. The flag then picks the matching text.
    if (has_last_resort(*kp) != last_resort) {
        return refuse(Refusal::bad_input, last_resort ? name + " lacks the last-resort extension"
                                                      : name + " is a last-resort key package");
    }
    auto facts = key_package_facts(*kp);
    // The original bytes are kept as they came. The signature key and expiry are stored beside
    // them, so later steps need not decode the package again.
    return PublishedKeyPackage{std::move(bytes), std::move(facts.signature_key), facts.expires_at};
}

// The packages of one publish, all made by one identity of the device.
Outcome<NewKeyPackages> read_publish(const nlohmann::json& body, const std::string& device) {
    TV_TRY(normal, fields::byte_list(body, "key_packages"));
    TV_TRY(last, fields::opt_bytes(body, "last_resort"));
    NewKeyPackages kps;
    // A missing or null replace leaves the default. Other types are refused first, because
    // get<bool> throws on a value that is not a boolean.
    if (const auto it = body.find("replace"); it != body.end() && !it->is_null()) {
        if (!it->is_boolean()) return refuse(Refusal::bad_input, "replace must be true or false");
        kps.replace = it->get<bool>();
    }
    for (std::size_t i = 0; i < normal->size(); ++i) {
        // The index goes into the error text, so a bad third package is reported as
        // key_packages[2]. One bad package refuses the whole publish.
        TV_TRY(kp, check_key_package(std::move((*normal)[i]), device, false, "key_packages[" + std::to_string(i) + "]"));
        kps.normal.push_back(std::move(*kp));
    }
    if (*last) {
        TV_TRY(kp, check_key_package(std::move(**last), device, true, "last_resort"));
        kps.last_resort = std::move(*kp);
    }
    // Points at the first key seen, inside kps. It is set only after both fields are filled, since
    // a growing vector would move its elements and leave the pointer dangling.
    const Bytes* key = nullptr;
    auto same_key = [&](const PublishedKeyPackage& kp) {
        if (key == nullptr) key = &kp.signature_key;
        return *key == kp.signature_key;
    };
    bool one_key = std::all_of(kps.normal.begin(), kps.normal.end(), same_key);
    // The last-resort package is compared with the same first key. Normal packages with keys A, A
    // and a last-resort one with B set key to A and fail here. With no normal packages, all_of is
    // true and the last-resort key becomes the reference.
    if (kps.last_resort) one_key = one_key && same_key(*kps.last_resort);
    if (!one_key) return refuse(Refusal::bad_input, "the key packages of one publish must share one signature key");
    return kps;
}

}  // namespace

void add_device_routes(Router& router, Instance& inst) {
    router.add("POST", "/api/devices", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        // Both fields are optional, so an empty body is read as an empty object instead of failing
        // to parse.
        TV_REPLY_TRY(body, fields::object(req.body.empty() ? "{}" : req.body));
        TV_REPLY_TRY(name, fields::opt_text(*body, "name"));
        TV_REPLY_TRY(reattach, fields::opt_text(*body, "device_id"));
        if (*name && (*name)->size() > kMaxDeviceName) {
            return fault_reply(Fault{Refusal::bad_input, "name is longer than 100 bytes"});
        }
        // The quota matters only when a new device may be made. A session that already has a
        // device, or a request naming one to reattach, skips it.
        if (!caller->device_id && !*reattach) {
            TV_REPLY_TRY(count, inst.store().usage(Store::Usage::devices, caller->user_id));
            if (*count >= inst.options().max_devices) {
                return fault_reply(Fault{Refusal::too_many, "this account has " + std::to_string(*count) +
                                                                " devices; remove one first"});
            }
        }
        // Made up front in case the store needs a new id. The second half of its answer tells
        // whether a device was created, which decides between 201 and 200 below.
        auto id = random_hex(8);
        if (!id) return fault_reply(Fault{Refusal::internal, id.error().text()});
        TV_REPLY_TRY(out, inst.store().register_device(*caller, *id, name->value_or(""), *reattach, now_ms()));
        return HttpReply::json(out->second ? 201 : 200, device_json(out->first));
    });

    router.add("GET", "/api/devices", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(list, inst.store().list_devices(*caller, now_ms()));
        json out = json::array();
        for (const auto& d : *list) out.push_back(device_json(d));
        return HttpReply::json(200, {{"devices", out}});
    });

    router.add("DELETE", "/api/devices/{}", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        Effects effects;
        // Device ids are text, so the parameter goes to the store as it is, without path_id.
        TV_REPLY_TRY(done, inst.store().delete_device(*caller, req.params[0], now_ms(), effects));
        inst.apply(effects);
        return HttpReply::empty(204);
    });

    router.add("POST", "/api/devices/current/key-packages", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(device, caller_device(*caller));
        TV_REPLY_TRY(body, fields::object(req.body));
        TV_REPLY_TRY(kps, read_publish(*body, *device));
        // The cap on normal packages is passed along for the store to apply, as only it knows how
        // many the device already has.
        TV_REPLY_TRY(count, inst.store().publish_key_packages(*device, *kps, kMaxNormalPackages, now_ms()));
        return HttpReply::json(201, count_json(*count));
    });

    router.add("GET", "/api/devices/current/key-packages", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(device, caller_device(*caller));
        TV_REPLY_TRY(count, inst.store().count_key_packages(*device, now_ms()));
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
        // The limit is on both lists together: 60 users and 40 devices pass, 61 and 40 do not.
        // Repeated ids count each time.
        if (users->size() + devices->size() > kMaxClaimIds) {
            return fault_reply(Fault{Refusal::bad_input, "at most 100 ids per claim"});
        }
        // Placed after the shape checks, so a malformed request does not use up the account's
        // claim rate.
        TV_REPLY_TRY(admitted, inst.admit_claim(caller->user_id));
        // The callback lets the store ask, device by device, whether another normal package may be
        // handed out, which keeps the rate state in the instance.
        TV_REPLY_TRY(claim, inst.store().claim_key_packages(
                                *caller, *users, *devices, now_ms(),
                                [&inst](const std::string& device) { return inst.take_normal_key_package(device); }));
        json packages = json::array();
        for (const auto& p : claim->packages) {
            packages.push_back({{"user_id", p.user_id},
                                {"device_id", p.device_id},
                                {"key_package", base64::encode(p.key_package)},
                                {"last_resort", p.last_resort},
                                {"remaining", p.remaining}});
        }
        // Missing is passed on from the store, so a claim that is only partly met still succeeds
        // and the client must look at both lists.
        return HttpReply::json(200, {{"key_packages", packages}, {"missing", claim->missing}});
    });
}

}  // namespace tv::instance

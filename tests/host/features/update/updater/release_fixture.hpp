#pragma once
// A release as the update server publishes it, for tests: an Ed25519 key
// pair made on the spot, an installer's bytes, and a manifest that names
// them, served over real HTTP on 127.0.0.1.
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/bytes.hpp"
#include "common/hex.hpp"
#include "host/features/update/updater/verify.hpp"
#include "support/loopback_server.hpp"

namespace tv::host::updater::testing {

class SigningKey {
public:
    SigningKey() {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                        EVP_PKEY_CTX_free);
        EVP_PKEY* key = nullptr;
        if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1) EVP_PKEY_keygen(ctx.get(), &key);
        key_.reset(key);
    }
    // 64 hex digits, as the build setting holds it.
    std::string public_hex() const {
        std::uint8_t raw[32];
        std::size_t n = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_.get(), raw, &n);
        return hex::encode(ByteView(raw, n));
    }
    // 128 hex digits: Ed25519 over the exact bytes.
    std::string sign_hex(std::string_view message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        std::uint8_t sig[64];
        std::size_t n = sizeof sig;
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
        return hex::encode(ByteView(sig, n));
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

// Serves "/update.json" and "/installer" from what the test sets; counts
// every request it sees.
class ReleaseServer {
public:
    ReleaseServer() {
        server_.routes().Get("/update.json", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard l(mu_);
            ++requests_;
            manifest_times_.push_back(std::chrono::steady_clock::now());
            res.status = manifest_status_;
            res.set_content(manifest_, "application/json");
        });
        server_.routes().Get("/installer", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard l(mu_);
            ++requests_;
            res.status = installer_status_;
            res.set_content(installer_, "application/octet-stream");
        });
        server_.routes().Get(R"(/moved/(\d+)/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard l(mu_);
                ++requests_;
            }
            res.status = std::stoi(req.matches[1]);
            res.set_header("Location", "/" + std::string(req.matches[2]));
        });
        server_.start();
        // cpp-httplib ignores a stop() that comes before its loop runs, and
        // the destructor would then wait for ever; so wait for the loop.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!server_.routes().is_running() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // A manifest naming `installer` at "/installer", signed by `key`.
    void publish(const std::string& version, const std::string& installer, const SigningKey& key,
                 const std::string& notes_url = "") {
        nlohmann::json m = {{"version", version},
                            {"notes_url", notes_url},
                            {"platforms",
                             {{"linux-x64",
                               {{"url", url("/installer")},
                                {"sha256", sha256_hex(as_bytes(installer))},
                                {"sig", key.sign_hex(installer)}}}}}};
        std::lock_guard l(mu_);
        manifest_ = m.dump();
        manifest_status_ = 200;
        installer_ = installer;
        installer_status_ = 200;
    }
    void set_manifest(std::string text, int status = 200) {
        std::lock_guard l(mu_);
        manifest_ = std::move(text);
        manifest_status_ = status;
    }
    void set_installer(std::string bytes, int status = 200) {
        std::lock_guard l(mu_);
        installer_ = std::move(bytes);
        installer_status_ = status;
    }
    std::string manifest() const {
        std::lock_guard l(mu_);
        return manifest_;
    }
    int requests() const {
        std::lock_guard l(mu_);
        return requests_;
    }
    // When each manifest request arrived.
    std::vector<std::chrono::steady_clock::time_point> manifest_times() const {
        std::lock_guard l(mu_);
        return manifest_times_;
    }
    std::string url(const std::string& path) const { return server_.url(path); }
    std::string manifest_url() const { return url("/update.json"); }

private:
    tv::test::HttpServer server_;
    mutable std::mutex mu_;
    std::string manifest_ = "{}";
    std::string installer_;
    int manifest_status_ = 200;
    int installer_status_ = 200;
    int requests_ = 0;
    std::vector<std::chrono::steady_clock::time_point> manifest_times_;
};

}  // namespace tv::host::updater::testing

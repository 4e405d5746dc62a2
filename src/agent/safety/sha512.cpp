#include "agent/safety/sha512.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace tv::agent::safety {

namespace {
// The safety number has no error path, and a number that is silently wrong
// would be worse than none: it could make two users accept a mismatch or
// doubt a match. OpenSSL only fails here without memory or without its
// default provider, so stopping the agent is the honest outcome.
void require(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

Sha512::Sha512() : md_(EVP_MD_fetch(nullptr, "SHA512", nullptr)), ctx_(EVP_MD_CTX_new()) {
    require(md_ != nullptr && ctx_ != nullptr);
}

Sha512::~Sha512() {
    EVP_MD_CTX_free(ctx_);
    EVP_MD_free(md_);
}

Sha512Digest Sha512::hash(ByteView a, ByteView b) {
    Sha512Digest out{};
    unsigned int len = 0;
    require(EVP_DigestInit_ex(ctx_, md_, nullptr) == 1);
    require(EVP_DigestUpdate(ctx_, a.data(), a.size()) == 1);
    require(EVP_DigestUpdate(ctx_, b.data(), b.size()) == 1);
    require(EVP_DigestFinal_ex(ctx_, out.data(), &len) == 1 && len == out.size());
    return out;
}

}  // namespace tv::agent::safety

#pragma once
// Password hashes: scrypt (RFC 7914) through OpenSSL, with a random salt.
// The stored text carries its parameters, so the cost can be raised later
// without invalidating existing hashes:
//     scrypt$<log2 N>$<r>$<p>$<salt, base64>$<hash, base64>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tv::instance {

struct PasswordCost {
    unsigned log2_n = 15;  // N = 32768: 32 MiB and roughly 0.1 s per hash
    unsigned r = 8;
    unsigned p = 1;
};

Result<std::string> hash_password(std::string_view password, PasswordCost cost);
// False for a wrong password; an error only for a stored text that is not
// one of ours.
Result<bool> verify_password(std::string_view password, std::string_view stored);

}  // namespace tv::instance

#pragma once
// Key pairs and HPKE ciphertexts as the crypto provider hands them out.
#include "common/bytes.hpp"

namespace tv::mls::crypto {

struct KeyPair {
    Bytes private_key;  // HPKE: SerializePrivateKey; Ed25519: the 32-byte seed
    Bytes public_key;   // raw encoding (HPKE: SerializePublicKey)
    void wipe() { secure_wipe(private_key); }
};

// Result of an HPKE single-shot seal: the encapsulated key and the ciphertext.
struct HpkeCiphertext {
    Bytes kem_output;
    Bytes ciphertext;
};

}  // namespace tv::mls::crypto

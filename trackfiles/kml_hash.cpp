// SPDX-License-Identifier: GPL-3.0-or-later
#include "trackfiles/kml_hash.h"

#include <openssl/evp.h>

namespace kestrum {

namespace {
// Each character is the salt's character minus its position (0..16).
constexpr char kScrambledSalt[kKmlSaltLength + 1] = "Kdqqnpg?k@d[cFS]d";
}  // namespace

std::string kml_default_salt() {
    std::string s(kScrambledSalt, kKmlSaltLength);
    // Adding each position back to its stored character rebuilds the salt: position 0 is
    // unchanged, position 16 gains 16. The stored array holds kKmlSaltLength characters and its
    // terminator.
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(s[i] + static_cast<char>(i));
    return s;
}

std::string kml_salt_or_default(std::string_view text) {
    // Any other length, empty included, gives the default; the characters are not checked.
    return text.size() == kKmlSaltLength ? std::string(text) : kml_default_salt();
}

struct KmlHasher::Ctx {
    EVP_MD_CTX* md = nullptr;
    bool ok = false;
};

KmlHasher::KmlHasher(std::string_view salt) : ctx_(std::make_unique<Ctx>()) {
    ctx_->md = EVP_MD_CTX_new();
    // If the context cannot be made or set up, ok stays false; update then does nothing and finish
    // returns empty.
    ctx_->ok = ctx_->md && EVP_DigestInit_ex(ctx_->md, EVP_sha1(), nullptr) == 1;
    // The salt is fed first, so every later update is hashed after it.
    update(salt);
}

KmlHasher::~KmlHasher() { EVP_MD_CTX_free(ctx_->md); }

void KmlHasher::update(std::string_view bytes) {
    // A failed update latches ok to false for the rest of the hash.
    if (ctx_->ok && !bytes.empty()) ctx_->ok = EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()) == 1;
}

std::string KmlHasher::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ctx_->ok || EVP_DigestFinal_ex(ctx_->md, digest, &len) != 1 || len != 20) return {};
    // finish works once: with ok cleared, a second call returns empty.
    ctx_->ok = false;
    // The five 32-bit words big-endian, as the digest bytes stand.
    static const char hex[] = "0123456789ABCDEF";
    std::string out(40, '0');
    for (unsigned i = 0; i < 20; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    return out;
}

}  // namespace kestrum

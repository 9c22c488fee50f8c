// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hash of a KML track file: SHA-1 (OpenSSL's libcrypto) over a
// 17-character salt and the track's texts exactly as written, printed as
// 40 upper-case hexadecimal digits. Scoring programs that check the hash
// use the same salt, so the default must never change; a station may set
// its own in the settings (kKmlHashSaltKey).
#include <memory>
#include <string>
#include <string_view>

namespace kestrum {

constexpr size_t kKmlSaltLength = 17;
// Settings value (outside the table) that replaces the default salt.
inline constexpr const char* kKmlHashSaltKey = "KmlHashSalt";

// The default salt, built at run time from its stored scrambled form.
std::string kml_default_salt();
// A salt from a settings text: exactly 17 characters, else the default.
std::string kml_salt_or_default(std::string_view text);

class KmlHasher {
public:
    explicit KmlHasher(std::string_view salt);
    ~KmlHasher();
    KmlHasher(const KmlHasher&) = delete;
    KmlHasher& operator=(const KmlHasher&) = delete;
    void update(std::string_view bytes);
    // "%08X%08X%08X%08X%08X" of the five digest words; empty if libcrypto failed.
    std::string finish();

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

}  // namespace kestrum

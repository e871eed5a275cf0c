#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

// The endpoints the device offers.
enum class SecurityModes : std::uint8_t {
    None, // one None endpoint: the device as it always was
    Sign,
    SignAndEncrypt,
    Both, // a None endpoint and the SignAndEncrypt ones
};

// The policies a secure endpoint may use; the deprecated Basic128Rsa15 and Basic256 never.
enum class SecurityPolicy : std::uint8_t {
    Basic256Sha256,
    Aes128Sha256RsaOaep,
    Aes256Sha256RsaPss,
};

struct SecurityPolicyName {
    SecurityPolicy policy;
    std::string_view name; // as device-sim --policy takes it
    std::string_view uri;
};

inline constexpr std::array<SecurityPolicyName, 3> securityPolicyNames = {{
    {SecurityPolicy::Basic256Sha256, "Basic256Sha256",
     "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256"},
    {SecurityPolicy::Aes128Sha256RsaOaep, "Aes128_Sha256_RsaOaep",
     "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep"},
    {SecurityPolicy::Aes256Sha256RsaPss, "Aes256_Sha256_RsaPss",
     "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss"},
}};

// A user-name token the device accepts.
struct UserLogin {
    std::string name;
    std::string password;
};

} // namespace sim

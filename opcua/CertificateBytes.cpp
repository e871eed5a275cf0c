/*
 * Turns certificate bytes from a file or a device into DER and takes facts out of them without a
 * full X.509 parser. Two small readers carry the rest: one decodes a DER length and moves a
 * position past it, the other uses it to measure the outermost SEQUENCE. PEM input is unwrapped
 * first and then held to the same measure as DER. A length that does not fit the bytes ends a
 * parse with nothing, while cutting a chain then gives back its input whole.
 */
#include "opcua/CertificateBytes.h"

#include "ua/OpcUaUtil.h"
#include "util/crypto/Base64Util.h"
#include "util/crypto/Sha1.h"

#include <cstdint>
#include <span>

namespace opcua {
namespace {

constexpr std::string_view PemBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view PemEnd = "-----END CERTIFICATE-----";
// subjectAltName's object identifier, 2.5.29.17, as DER.
constexpr std::string_view SubjectAltNameOid = "\x06\x03\x55\x1d\x11";
// A GeneralName's uniformResourceIdentifier: [6] IMPLICIT IA5String.
constexpr unsigned char UriTag = 0x86;

// One DER length at `at`, moved past; nothing when it runs past the end.
std::optional<std::size_t> derLength(std::string_view der, std::size_t& at) {
    if (at >= der.size()) {
        return std::nullopt;
    }
    const auto first = static_cast<unsigned char>(der[at++]);
    if (first < 0x80) {
        return first;
    }
    // The low seven bits count the length bytes that follow: 82 01 0A has two of them and gives
    // 0x010A, 266. A count of zero is BER's indefinite form, which DER forbids; at most four bytes
    // keep the value within 32 bits.
    const std::size_t count = first & 0x7f;
    if (count == 0 || count > 4 || at + count > der.size()) {
        return std::nullopt;
    }
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) {
        length = length << 8 | static_cast<unsigned char>(der[at++]);
    }
    return length;
}

// The size of the SEQUENCE at the start, header included; nothing when it runs past the end.
std::optional<std::size_t> sequenceSize(std::string_view bytes) {
    std::size_t at = 1;
    if (bytes.empty() || static_cast<unsigned char>(bytes[0]) != 0x30) {
        return std::nullopt;
    }
    const std::optional<std::size_t> length = derLength(bytes, at);
    // Compared with what is left after the header, which cannot wrap because derLength leaves at
    // within bytes. 30 03 and three more bytes give at 2, length 3 and a size of 5.
    if (!length || *length > bytes.size() - at) {
        return std::nullopt;
    }
    return at + *length;
}

// One whole certificate, nothing before or after it.
bool isDerCertificate(std::string_view bytes) {
    // An empty optional equals no size, so malformed bytes are refused along with trailing ones.
    return sequenceSize(bytes) == bytes.size();
}

} // namespace

std::string_view CertificateBytes::leaf(std::string_view chain) {
    return chain.substr(0, sequenceSize(chain).value_or(chain.size()));
}

std::optional<std::string> CertificateBytes::der(std::string_view bytes) {
    if (!ua::OpcUaUtil::isPem(bytes)) {
        return isDerCertificate(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
    }
    const std::size_t begin = bytes.find(PemBegin);
    const std::size_t end = bytes.find(PemEnd);
    // Both marks are searched from the start, so the first of each counts, and the substr below
    // needs them in this order.
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) {
        return std::nullopt;
    }
    std::string base64;
    for (const char c : bytes.substr(begin + PemBegin.size(), end - begin - PemBegin.size())) {
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') {
            base64 += c;
        }
    }
    if (!util::crypto::Base64Util::isPossibleBase64(base64)) {
        return std::nullopt;
    }
    std::string decoded = util::crypto::Base64Util::decode(base64);
    return isDerCertificate(decoded) ? std::optional<std::string>(std::move(decoded))
                                     : std::nullopt;
}

std::optional<std::string> CertificateBytes::applicationUri(std::string_view der) {
    std::size_t at = der.find(SubjectAltNameOid);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    at += SubjectAltNameOid.size();
    // The extension's value: an OCTET STRING around the SEQUENCE of GeneralNames, perhaps after
    // a critical flag; the URI is found within that value's bounds.
    for (; at < der.size() && static_cast<unsigned char>(der[at]) != 0x04;) {
        // Steps over one whole element: a critical flag, 01 01 FF, moves at by three bytes to the
        // OCTET STRING's tag.
        ++at;
        const std::optional<std::size_t> skipped = derLength(der, at);
        if (!skipped) {
            return std::nullopt;
        }
        at += *skipped;
    }
    // If the loop ran off the end instead of finding the tag, at now lies past it and derLength
    // gives nothing.
    ++at;
    const std::optional<std::size_t> valueLength = derLength(der, at);
    if (!valueLength || at + *valueLength > der.size()) {
        return std::nullopt;
    }
    const std::string_view value = der.substr(at, *valueLength);
    std::size_t inside = 0;
    // The SEQUENCE's own length is only moved past; the loop below is bounded by value.
    if (value.empty() || static_cast<unsigned char>(value[inside++]) != 0x30 ||
        !derLength(value, inside)) {
        return std::nullopt;
    }
    while (inside < value.size()) {
        const auto tag = static_cast<unsigned char>(value[inside++]);
        const std::optional<std::size_t> length = derLength(value, inside);
        if (!length || inside + *length > value.size()) {
            return std::nullopt;
        }
        // Names of other kinds, such as DNS names, are passed over by their length; the first URI
        // wins.
        if (tag == UriTag) {
            return std::string(value.substr(inside, *length));
        }
        inside += *length;
    }
    return std::nullopt;
}

std::string CertificateBytes::thumbprint(std::string_view der) {
    // Hashes the bytes exactly as given, so PEM text must go through der() first.
    return util::crypto::Sha1::hexOf(
        std::span(reinterpret_cast<const std::uint8_t*>(der.data()), der.size()));
}

} // namespace opcua

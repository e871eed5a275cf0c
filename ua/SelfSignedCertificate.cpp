/*
 * Makes a key and a certificate in one library call and copies both into strings. The inputs are
 * lent, not copied: subject, names and parameters point into the request or into locals of make,
 * which must outlive the call. The outputs are held by owners that clear them on return, after
 * success and failure alike.
 */
#include "ua/SelfSignedCertificate.h"

#include "ua/OpcUaUtil.h"
#include "ua/Owned.h"

#include <open62541/plugin/create_certificate.h>

#include <cstdarg>

namespace ua {
namespace {

// The generator's only messages repeat its status.
void discard(void*, UA_LogLevel, UA_LogCategory, const char*, va_list) {}

// The library reads each string up to its NUL, which std::string keeps.
std::vector<UA_String> viewsOf(const std::vector<std::string>& texts) {
    std::vector<UA_String> views;
    views.reserve(texts.size());
    // By reference: a copy would die with each pass and leave its view dangling.
    for (const std::string& text : texts) {
        views.push_back(UA_STRING(const_cast<char*>(text.c_str())));
    }
    return views;
}

} // namespace

std::optional<SelfSignedCertificate> SelfSignedCertificate::make(const Request& request,
                                                                 UA_StatusCode& status) {
    const UA_Logger quiet{discard, nullptr, nullptr};
    std::vector<UA_String> subject = viewsOf(request.subject);
    std::vector<UA_String> names = viewsOf(request.alternativeNames);
    UA_UInt16 bits = request.keyBits;
    UA_UInt16 days = request.validDays;
    UA_KeyValuePair parameters[2];
    parameters[0].key = UA_QUALIFIEDNAME(0, const_cast<char*>("key-size-bits"));
    UA_Variant_setScalar(&parameters[0].value, &bits, &UA_TYPES[UA_TYPES_UINT16]);
    parameters[1].key = UA_QUALIFIEDNAME(0, const_cast<char*>("expires-in-days"));
    UA_Variant_setScalar(&parameters[1].value, &days, &UA_TYPES[UA_TYPES_UINT16]);
    // With days at 0 the map counts one entry, so the library does not see the second, although it
    // is filled in.
    UA_KeyValueMap map{days == 0 ? 1u : 2u, parameters};
    Owned<UA_ByteString> key;
    Owned<UA_ByteString> certificate;
    status =
        UA_CreateCertificate(&quiet, subject.data(), subject.size(), names.data(), names.size(),
                             UA_CERTIFICATEFORMAT_DER, &map, key.get(), certificate.get());
    if (status != UA_STATUSCODE_GOOD) {
        return std::nullopt;
    }
    // Copied out before the two owners clear their buffers.
    return SelfSignedCertificate{OpcUaUtil::toString(*certificate), OpcUaUtil::toString(*key)};
}

} // namespace ua

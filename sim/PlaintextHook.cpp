/*
 * Swaps the verify and sign functions of known security policies for wrappers that call the
 * originals and show the chunk to the current thread's watcher. install finds the slot of a policy
 * by its URI, and each slot is a template instantiation with its own saved originals. A
 * PlaintextHook object sets the watcher for its lifetime; while none is set, the wrappers only
 * pass the call on.
 */
#include "sim/PlaintextHook.h"

#include "sim/SecurityOptions.h"
#include "ua/OpcUaUtil.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <utility>

namespace sim {

namespace {

thread_local PlaintextHook::Watcher* watching = nullptr;

using Verify = UA_StatusCode (*)(void*, const UA_ByteString*, const UA_ByteString*);
using Sign = UA_StatusCode (*)(void*, const UA_ByteString*, UA_ByteString*);

// One policy's own functions, the same for every server of the process, and their wrappers. A
// slot per policy, as the library hands its functions nothing that would tell policies apart.
template <std::size_t Slot> struct Wrapped {
    static inline std::atomic<Verify> verify{nullptr};
    static inline std::atomic<Sign> sign{nullptr};

    static UA_StatusCode onVerify(void* channel, const UA_ByteString* chunk,
                                  const UA_ByteString* signature) {
        // The original runs first, so that the watcher hears only of chunks whose signature is
        // good.
        const UA_StatusCode status = verify.load()(channel, chunk, signature);
        if (status == UA_STATUSCODE_GOOD && watching != nullptr) {
            watching->verified(*chunk);
        }
        return status;
    }
    static UA_StatusCode onSign(void* channel, const UA_ByteString* chunk,
                                UA_ByteString* signature) {
        if (watching != nullptr) {
            watching->signing(*chunk);
        }
        return sign.load()(channel, chunk, signature);
    }
    static void wrap(UA_SecurityPolicySignatureAlgorithm& algorithm) {
        // On a second install the pointer is already the wrapper; saving that as the original
        // would make onVerify call itself without end.
        if (algorithm.verify != &onVerify) {
            verify = algorithm.verify;
            algorithm.verify = &onVerify;
        }
        if (algorithm.sign != &onSign) {
            sign = algorithm.sign;
            algorithm.sign = &onSign;
        }
    }
};

template <std::size_t... Slot> constexpr auto wrappers(std::index_sequence<Slot...>) {
    return std::array{&Wrapped<Slot>::wrap...};
}

// Turns a slot known only at run time into its instantiation; the index is that of
// securityPolicyNames.
constexpr auto wrap = wrappers(std::make_index_sequence<securityPolicyNames.size()>());

} // namespace

void PlaintextHook::install(UA_ServerConfig& config) {
    for (std::size_t i = 0; i < config.securityPoliciesSize; ++i) {
        UA_SecurityPolicy& policy = config.securityPolicies[i];
        for (std::size_t slot = 0; slot < securityPolicyNames.size(); ++slot) {
            const UA_String known = ua::OpcUaUtil::borrow(securityPolicyNames[slot].uri);
            if (UA_String_equal(&policy.policyUri, &known)) {
                wrap[slot](policy.symmetricModule.cryptoModule.signatureAlgorithm);
            }
        }
    }
}

// Each hook remembers the watcher it replaced, so nested hooks must end in reverse order of their
// creation.
PlaintextHook::PlaintextHook(Watcher& watcher) : previous(std::exchange(watching, &watcher)) {}

PlaintextHook::~PlaintextHook() {
    watching = previous;
}

} // namespace sim

/*
 * Turns the arguments of device-sim into SimulatorOptions and writes the usage and help texts.
 * parse() walks the arguments once from left to right: an option that needs a value takes the next
 * argument, and an option parse() does not know goes to parseSecurity(). Values are checked as
 * they are met, by number() and the small parsers beside it, and a bad one throws
 * std::invalid_argument with the option's name in the message. Rules that span several options
 * wait for ServerSecurity::check() after the last argument.
 */
#include "sim/SimulatorCommandLine.h"

#include "sim/CounterChange.h"
#include "sim/FaultSet.h"
#include "sim/ListenAddress.h"
#include "sim/ServerSecurity.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <utility>

namespace sim {

namespace {

// The whole of text must be a decimal number from min to max. std::from_chars skips no blanks and
// takes no plus sign, nor a minus for an unsigned type, so " 5", "+5" and "-1" are all refused;
// leading zeros are fine.
unsigned long long number(const std::string& option, const std::string& text,
                          unsigned long long max, unsigned long long min = 0) {
    unsigned long long value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, error] = std::from_chars(text.data(), end, value);
    // ptr short of end means trailing characters, as in "12x"; error also covers a number too big
    // for unsigned long long. "65536" for --port parses well but exceeds max, giving "--port needs
    // a number up to 65535, not '65536'".
    if (text.empty() || error != std::errc() || ptr != end || value > max || value < min) {
        const std::string range =
            min == 0 ? "up to " + std::to_string(max)
                     : "from " + std::to_string(min) + " to " + std::to_string(max);
        throw std::invalid_argument(option + " needs a number " + range + ", not '" + text + "'");
    }
    return value;
}

// The library's default limit of secure channels; more sessions than channels earn a warning.
constexpr unsigned long long sessionLimitMax = 100;
// The help text states this limit as well, so the two change together. It must stay small enough
// for the cast to unsigned in addDelay().
constexpr unsigned long long delayMaxMs = 600000;

// SERVICE=MS, e.g. read=12000.
void addDelay(const std::string& value, SimulatorOptions& options) {
    // Without a '=' this is npos and service becomes the whole value, so both branches below test
    // for npos before they use the number.
    const std::size_t equals = value.find('=');
    const std::string service = value.substr(0, equals);
    // Put off until the service is known and a '=' was found: with npos, equals + 1 would wrap to
    // 0 and the whole value would be read as the number. For "read=x" the message begins "--delay
    // read= needs a number".
    const auto ms = [&] {
        return static_cast<unsigned>(
            number("--delay " + service + "=", value.substr(equals + 1), delayMaxMs));
    };
    if (equals != std::string::npos && service == "read") {
        // Read and call keep separate delays, so both may be given; a second --delay for the same
        // service replaces the first.
        options.readDelayMs = ms();
    } else if (equals != std::string::npos && service == "call") {
        options.callDelayMs = ms();
    } else {
        throw std::invalid_argument("--delay needs read=MS or call=MS, not '" + value + "'");
    }
}

SecurityModes securityModes(const std::string& value) {
    // The count must match the entries: with a larger one the spare entries would hold a null
    // name, which the comparison with value below cannot take.
    const std::array<std::pair<const char*, SecurityModes>, 4> names = {{
        {"none", SecurityModes::None},
        {"sign", SecurityModes::Sign},
        {"sign-encrypt", SecurityModes::SignAndEncrypt},
        {"both", SecurityModes::Both},
    }};
    for (const auto& [name, modes] : names) {
        if (value == name) {
            return modes;
        }
    }
    throw std::invalid_argument("--security needs none, sign, sign-encrypt or both, not '" + value +
                                "'");
}

// Matches the exact spelling, case included. The names come from the table, but the message below
// and the help text list them by hand, so a new policy has to be added there too.
SecurityPolicy securityPolicy(const std::string& value) {
    for (const SecurityPolicyName& known : securityPolicyNames) {
        if (value == known.name) {
            return known.policy;
        }
    }
    throw std::invalid_argument(
        "--policy needs Basic256Sha256, Aes128_Sha256_RsaOaep or Aes256_Sha256_RsaPss, not '" +
        value + "'");
}

// NAME:PASSWORD; the password is everything after the first colon.
UserLogin userLogin(const std::string& value) {
    const std::size_t colon = value.find(':');
    // A colon at 0 would mean an empty name. "ann:a:b" gives the name "ann" and the password
    // "a:b".
    if (colon == 0 || colon == std::string::npos) {
        throw std::invalid_argument("--user needs NAME:PASSWORD, not '" + value + "'");
    }
    return {value.substr(0, colon), value.substr(colon + 1)};
}

// Refuses only an empty value; whether the file or folder exists is not looked at here. The result
// refers to the caller's string, so it has to be copied to outlive the arguments.
const std::string& path(const std::string& option, const std::string& value) {
    if (value.empty()) {
        throw std::invalid_argument(option + " needs a " +
                                    (option == "--trust-folder" ? "folder" : "file"));
    }
    return value;
}

// The security options; false for any other.
bool parseSecurity(const std::string& option, const std::string& value, bool& policyGiven,
                   SimulatorOptions& options) {
    if (option == "--security") {
        options.security = securityModes(value);
    } else if (option == "--policy") {
        // The first --policy throws out the default set, the later ones add to it. Without this
        // the named policies would merely join the defaults, and no choice could narrow them. The
        // flag lives in parse(), so it starts afresh with each command line.
        if (!std::exchange(policyGiven, true)) {
            options.policies.clear();
        }
        options.policies.insert(securityPolicy(value));
    } else if (option == "--certificate") {
        options.certificateFile = path(option, value);
    } else if (option == "--private-key") {
        options.privateKeyFile = path(option, value);
    } else if (option == "--user") {
        options.users.push_back(userLogin(value));
    } else if (option == "--trust-folder") {
        options.trustFolder = path(option, value);
    } else {
        // Leaves it to parse() to report the option as unknown.
        return false;
    }
    return true;
}

} // namespace

// The same synopsis stands above the class in the header. A new option has to be added to both, to
// help() and to parse() or parseSecurity().
const char* SimulatorCommandLine::usage() {
    return "usage: device-sim [--port N] [--listen ADDRESS] [--modules M] [--seed S]\n"
           "                  [--fault NAME]... [--dump FILE] [--max-sessions N]\n"
           "                  [--freeze-sessions N] [--max-nodes-per-read N]\n"
           "                  [--delay SERVICE=MS]... [--values FILE] [--change CHANGE]...\n"
           "                  [--security MODE] [--policy NAME]... [--user NAME:PASSWORD]...\n"
           "                  [--certificate FILE --private-key FILE] [--no-anonymous]\n"
           "                  [--trust-folder DIR]";
}

std::string SimulatorCommandLine::help() {
    // The raw string begins with a line break, which ends the last line of usage().
    std::string text = std::string(usage()) + R"(
A simulated power-measurement device: an OPC UA server on localhost.
  --port N             listen on port N (default 4840, 0: any free port)
  --listen ADDRESS     listen on that numeric IPv4 or IPv6 address alone, e.g. 127.0.0.1 or ::1
                       (default: every address)
  --modules M          measurement modules besides the device's own counters (default 2)
  --seed S             seed of the counter values, node ids and Lookup order (default 1)
  --fault NAME         misbehave as NAME says; may be given more than once
  --dump FILE          write the counters served (node, browse path, value) to FILE
  --values FILE        the device after an update: each line of FILE, as --dump writes it,
                       sets the value of the counter at its browse path; the others keep theirs
  --change CHANGE      then change the counters as CHANGE says; may be given more than once,
                       applied in order (PATH: a browse path as --dump writes it):
                         advance:DELTA    every counter grows by DELTA
                         drop-module:N    module N's counters vanish from the device and Lookup
                         drop:PATH        that counter vanishes likewise
                         set:PATH=VALUE   that counter's value becomes VALUE
                         add:PATH=DELTA   that counter's value grows by DELTA (may be negative)
                         bad-status:PATH  a Read of that counter answers BadSensorFailure
  --max-sessions N     hold at most N sessions (1 to 100, default 100), refusing more with
                       BadTooManySessions; a vanished client's session counts until it times out
  --freeze-sessions N  the first N sessions are activated, then none of their requests gets an
                       answer; later sessions are served
  --max-nodes-per-read N
                       state N as Server/ServerCapabilities/OperationLimits/MaxNodesPerRead and
                       refuse a Read of more nodes with BadTooManyOperations (default: no limit)
  --delay SERVICE=MS   send every answer of SERVICE (read or call) MS ms late, up to 600000;
                       what the connection sends after it waits behind it
  --security MODE      the endpoints offered: none (default: one None endpoint, the device as it
                       always was, none of the options below), sign (Sign endpoints),
                       sign-encrypt (SignAndEncrypt endpoints) or both (a None endpoint and the
                       SignAndEncrypt ones); a secure endpoint for each --policy
  --policy NAME        a policy of the secure endpoints: Basic256Sha256, Aes128_Sha256_RsaOaep or
                       Aes256_Sha256_RsaPss; may be given more than once (default: all three)
  --certificate FILE   the device's certificate (DER or PEM), naming urn:power-meter:device:sim;
  --private-key FILE   its private key; when neither file exists, a pair (RSA 2048, that URI and
                       DNS:localhost) is made and written there in DER. Without them a pair is
                       made afresh at each start
  --user NAME:PASSWORD accept a user-name token with that password; may be given more than once
  --no-anonymous       refuse anonymous sessions (needs a --user; default: anonymous accepted)
  --trust-folder DIR   accept only the client certificates in DIR (DER or PEM files, read at the
                       start; default: any client certificate)
  --help               show this text
Faults:
)";
    // The longest fault name sets the column in which the effects start, hence a first pass over
    // the entries before any is written.
    std::size_t width = 0;
    for (const FaultSet::Entry& entry : FaultSet::entries()) {
        width = std::max(width, entry.name.size());
    }
    for (const FaultSet::Entry& entry : FaultSet::entries()) {
        text += "  ";
        text += entry.name;
        // Cannot wrap below zero, as width is at least the length of each name. With a longest
        // name of 10, a name of 7 gets 10 + 2 - 7 = 5 blanks.
        text.append(width + 2 - entry.name.size(), ' ');
        text += entry.effect;
        text += '\n';
    }
    return text;
}

// args comes without the program's name, since its first element is already taken as an option.
// When an option is repeated, --fault, --change, --policy and --user collect their values; for the
// others with a single value the last one counts.
SimulatorCommandLine SimulatorCommandLine::parse(const std::vector<std::string>& args) {
    SimulatorCommandLine line;
    bool policyGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--help") {
            // Does not end the parsing: a mistake elsewhere on the command line still throws, with
            // or without --help.
            line.helpWanted = true;
            continue;
        }
        // Like --help, handled before the test for a following argument, because it takes no value
        // and may come last.
        if (option == "--no-anonymous") {
            line.options.allowAnonymous = false;
            continue;
        }
        // Here the option is the last argument, and whether it is known has not been looked at
        // yet, hence the wording that covers both.
        if (i + 1 == args.size()) {
            throw std::invalid_argument("unknown or incomplete option '" + option + "'");
        }
        // Taken whatever it looks like: "--dump --help" names a file "--help" and does not ask for
        // help. The increment keeps the loop from reading the value as an option.
        const std::string& value = args[++i];
        if (option == "--port") {
            // The limit is the largest value of the target type, so the cast loses nothing.
            line.options.port = static_cast<std::uint16_t>(
                number(option, value, std::numeric_limits<std::uint16_t>::max()));
        } else if (option == "--modules") {
            line.options.modules = static_cast<unsigned>(number(option, value, 100000));
        } else if (option == "--seed") {
            line.options.seed = static_cast<std::uint32_t>(
                number(option, value, std::numeric_limits<std::uint32_t>::max()));
        } else if (option == "--fault") {
            // The result is not used; the options keep the name as it was given.
            FaultSet::parse(value);
            line.options.faults.insert(value);
        } else if (option == "--max-sessions") {
            line.options.maxSessions =
                static_cast<unsigned>(number(option, value, sessionLimitMax, 1));
        } else if (option == "--freeze-sessions") {
            line.options.frozenSessions = static_cast<unsigned>(number(option, value, 100000));
        } else if (option == "--max-nodes-per-read") {
            // 0 is refused; to have no limit, the option is left out.
            line.options.maxNodesPerRead = static_cast<std::uint32_t>(
                number(option, value, std::numeric_limits<std::uint32_t>::max(), 1));
        } else if (option == "--delay") {
            addDelay(value, line.options);
        } else if (option == "--dump") {
            line.dumpFile = value;
        } else if (option == "--values") {
            if (value.empty()) {
                throw std::invalid_argument("--values needs a file");
            }
            line.options.valuesFile = value;
        } else if (option == "--change") {
            // As with --fault, the options keep the text. The order of the command line is kept
            // too, since each change applies to what the earlier ones left.
            CounterChange::parse(value);
            line.options.changes.push_back(value);
        } else if (option == "--listen") {
            // Listening on every address is what leaving the option out gives, so a value that
            // amounts to it is refused.
            if (ListenAddress(value).everyAddress()) {
                throw std::invalid_argument("--listen needs a numeric IPv4 or IPv6 address");
            }
            line.options.listenAddress = value;
        } else if (!parseSecurity(option, value, policyGiven, line.options)) {
            throw std::invalid_argument("unknown option '" + option + "'");
        }
    }
    // Only now are all options known. They may come in any order, so "--no-anonymous --user ann:x"
    // must not fail at its first word for want of a user.
    ServerSecurity::check(line.options);
    return line;
}

} // namespace sim

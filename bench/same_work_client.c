/* bench-same-work-client: the same-work floor, the tool's required work and nothing more, in
 * plain C over open62541 and SQLite; the yardstick the tool's whole-run figures are held to.
 * It does what a run of the tool does, in the same order:
 * - two `logger` children in place of standard output and error (popen, non-blocking pipes,
 *   SIGPIPE ignored after they start), the same lines written to them one write each, with the
 *   tool's two-second budget for a logger that stops reading;
 * - the same round trips with the same parameters: connect with the tool's client settings
 *   (library messages of a connect that succeeds held back and dropped), one TranslateBrowsePaths
 *   for Objects/Device, one Browse of Device for its Lookup method, the Lookup call, one Read of
 *   every listed node in node order with source timestamps; CloseSession and the channel's close
 *   at the end of the run, after the store, driven in short steps as the tool drives them;
 * - the same per-counter checks and error lines, the rows inserted in key order (stable);
 * - the same durable store: parent directories created and synced, the directory resolved,
 *   opened and locked, the target and leftovers checked, a staging file created exclusively
 *   under a name of its own and opened as the tool opens it (no SQLite connection mutex), the
 *   schema and version row, one transaction of rows, the file synced, renamed without replacing
 *   anything, the directory synced.
 * It keeps flat C arrays and leaves its memory to the process exit.
 *
 *   bench-same-work-client [ENDPOINT [DATABASE]]
 *
 * Exits with 0 as the tool does; a failure the tool would only log ends it with 1. */
#define _GNU_SOURCE

#include "FloorCommon.h"

#include <open62541/client_highlevel.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#define SESSION_TIMEOUT_MS 30000
/* A total for the whole run, kept per descriptor: writeLine subtracts its waits from budgetNs, so
   a stalled logger costs about two seconds per stream and not two seconds per line. */
#define STALLED_READER_BUDGET_MS 2000
#define LOCK_TIMEOUT_S 10
#define REPEATED_LINES 10
/* Counted in characters after escaping, so a control byte uses four of them. Buffers that take
   escaped text add 64 bytes for the closing "...(N bytes)", which needs at most 31 with a 20-digit
   length. */
#define TEXT_LIMIT 200

/* One counter ready to insert. path is borrowed from the Lookup entries, so those must outlive the
   rows. order is the row's position when it was filed, in node order, and settles ties between
   rows with the same address. */
struct Row {
    int64_t ep;
    uint32_t idx;
    uint16_t root;
    size_t order;
    double value;
    const UA_String* path;
};

static int64_t monotonicNs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

/* ---- log lines, as util::log and util::LineWriter write them ---- */

static int64_t budgetNs[3] = {0, (int64_t)STALLED_READER_BUDGET_MS * 1000000,
                              (int64_t)STALLED_READER_BUDGET_MS * 1000000};

/* Repeats until the whole line is out, since a pipe may accept part of it. What cannot be written
   is dropped without a report to the caller. fd also indexes budgetNs, so it has to be 0, 1 or 2. */
static void writeLine(int fd, const char* line, size_t length) {
    size_t written = 0;
    while (written < length) {
        const ssize_t n = write(fd, line + written, length - written);
        if (n > 0) {
            written += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        /* Waiting makes sense just for a full pipe (EAGAIN) with budget left. Any other failure,
           such as EPIPE from a logger that has ended, or a spent budget drops the rest of the
           line. */
        if (!(n < 0 && errno == EAGAIN) || budgetNs[fd] <= 0) {
            return;
        }
        const int64_t start = monotonicNs();
        struct pollfd target = {fd, POLLOUT, 0};
        /* poll takes milliseconds, so the budget is rounded up: a remainder of 400000 ns becomes 1
           ms instead of a zero timeout, and the full 2000000000 ns stays 2000 ms. */
        const int ready = poll(&target, 1, (int)((budgetNs[fd] + 999999) / 1000000));
        /* Charged after successful waits too, so many short stalls use up the budget as one long
           stall does. The result may fall below zero, which the test above treats as spent. */
        budgetNs[fd] -= monotonicNs() - start;
        if (!(ready > 0 || (ready < 0 && errno == EINTR))) {
            return;
        }
    }
}

/* Formats into one static buffer that grows to the longest line so far and is reused, so it must
   not be called from two threads. The line goes out newline included in a single writeLine call,
   which keeps it to one write unless the pipe takes less. */
__attribute__((format(printf, 2, 3))) static void logLine(const char* prefix, const char* format,
                                                          ...) {
    static char* line = NULL;
    static size_t capacity = 0;
    va_list args, sizing;
    va_start(args, format);
    /* vsnprintf consumes the list it is given, and the arguments are walked twice: once to measure
       the line and once to format it. */
    va_copy(sizing, args);
    const size_t prefixLength = strlen(prefix);
    /* Prefix, text and newline, without the terminator: "INFO: " and "Found 3 Energy nodes" give 6
       + 20 + 1 = 27, so the buffer needs 28 bytes. */
    const size_t length = prefixLength + (size_t)vsnprintf(NULL, 0, format, sizing) + 1;
    va_end(sizing);
    if (length + 1 > capacity) {
        capacity = length + 1;
        line = realloc(line, capacity);
        if (line == NULL) {
            floorFail("no memory for a log line");
        }
    }
    memcpy(line, prefix, prefixLength);
    vsnprintf(line + prefixLength, capacity - prefixLength, format, args);
    va_end(args);
    /* Overwrites the terminator vsnprintf has just put there. The line is written by length, so it
       needs no terminator. */
    line[length - 1] = '\n';
    writeLine(STDOUT_FILENO, line, length);
}

/* Both macros end up on standard output and differ in the prefix alone; standard error carries the
   library's messages from libraryLog. */
#define INFO(...) logLine("INFO: ", __VA_ARGS__)
#define ERROR(...) logLine("ERROR: ", __VA_ARGS__)

/* A device text escaped as util::DeviceText escapes it (control bytes, backslash, bytes that are
 * not UTF-8), cut after TEXT_LIMIT characters. */
static const char* escaped(const UA_String* text) {
    /* One buffer for all calls: the result is valid until the next call, and a caller that needs
       two texts at once has to copy the first. */
    static char out[TEXT_LIMIT + 64];
    size_t used = 0;
    for (size_t i = 0; i < text->length; ++i) {
        const unsigned char byte = text->data[i];
        char piece[8];
        int size;
        if (byte == '\\') {
            size = snprintf(piece, sizeof piece, "\\\\");
        } else if (byte < 0x20 || byte >= 0x7F) {
            /* Works byte by byte, so a two-byte character such as 0xC3 0xA9 comes out as \xc3\xa9
               and takes eight characters of the limit. */
            size = snprintf(piece, sizeof piece, "\\x%02x", byte);
        } else {
            piece[0] = (char)byte, size = 1;
        }
        /* Tested before the piece is copied, so an escape is not cut in half: with 198 characters
           used, a four-character escape would reach 202, and the tail is put at 198 instead. The
           tail gives the length of the unescaped text. */
        if (used + (size_t)size > TEXT_LIMIT) {
            snprintf(out + used, sizeof out - used, "...(%zu bytes)", text->length);
            return out;
        }
        memcpy(out + used, piece, (size_t)size);
        used += (size_t)size;
    }
    out[used] = '\0';
    return out;
}

/* Keeps a fault that repeats for many counters from flooding the log. firstFew counts each
   occurrence and allows the first REPEATED_LINES; summarize reports the others in one line. With
   13 occurrences, ten lines are followed by "3 more values are not scalar". */
struct RepeatedLine {
    const char* rest;
    size_t count;
};

/* Counts as a side effect, so it must be called exactly once per occurrence. Where it stands in a
   condition it comes last, behind the tests that decide whether there is an occurrence. */
static int firstFew(struct RepeatedLine* line) {
    return ++line->count <= REPEATED_LINES;
}

static void summarize(const struct RepeatedLine* line) {
    if (line->count > REPEATED_LINES) {
        ERROR("%zu %s", line->count - REPEATED_LINES, line->rest);
    }
}

/* popen, the pipe in place of the descriptor, unbuffered and non-blocking. */
static int redirect(const char* command, int descriptor, FILE* stream) {
    FILE* pipe = popen(command, "w");
    if (pipe == NULL) {
        return 0;
    }
    const int pipeDescriptor = fileno(pipe);
    const int redirected = pipeDescriptor != -1 && dup2(pipeDescriptor, descriptor) != -1;
    setbuf(stream, NULL);
    if (redirected) {
        /* The flag belongs to the open pipe and not to the descriptor number. With it, a full pipe
           makes write fail with EAGAIN, which is what lets writeLine apply its budget instead of
           blocking. */
        fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    }
    return redirected;
}

static void routeLogs(void) {
    openlog("pre-update", LOG_CONS, LOG_DAEMON);
    const int routed = redirect("logger -t pre-update -p daemon.info", STDOUT_FILENO, stdout) &&
                       redirect("logger -t pre-update -p daemon.err", STDERR_FILENO, stderr);
    /* An ignored signal stays ignored across exec, so doing this earlier would pass the setting on
       to the loggers. From here on, writing to a logger that has ended returns EPIPE instead of
       killing the run. */
    signal(SIGPIPE, SIG_IGN);
    if (!routed) {
        ERROR("Failed to open syslog!");
    }
}

/* ---- the library's messages: warnings and worse, to standard error, held during the connect */

static int holding = 0;

static const char* categoryName(UA_LogCategory category) {
    static const char* const names[] = {"network", "channel",  "session",        "server",
                                        "client",  "userland", "securitypolicy", "eventloop",
                                        "pubsub",  "discovery"};
    const unsigned index = (unsigned)category;
    /* The names follow the numbering of UA_LogCategory. Because the index is unsigned, one
       comparison catches both a category beyond the table and a negative one. */
    return index < sizeof names / sizeof names[0] ? names[index] : "other";
}

/* Held back during the connect: the messages of a connect that succeeds are dropped. */
static void libraryLog(void* context, UA_LogLevel level, UA_LogCategory category,
                       const char* message, va_list args) {
    (void)context;
    if (level < UA_LOGLEVEL_WARNING || holding) {
        return;
    }
    char text[1024];
    const int length = snprintf(text, sizeof text, "open62541 %s/%s: ",
                                level >= UA_LOGLEVEL_FATAL   ? "fatal"
                                : level >= UA_LOGLEVEL_ERROR ? "error"
                                                             : "warn",
                                categoryName(category));
    const int rest = vsnprintf(text + length, sizeof text - (size_t)length - 1, message, args);
    size_t end = (size_t)length + (rest > 0 ? (size_t)rest : 0);
    /* vsnprintf returns the length the whole message would have had, so a long one is clamped. In
       the 1024-byte buffer the text then ends at index 1021, the newline replaces the terminator
       at 1022, and 1023 bytes are written. */
    end = end < sizeof text - 2 ? end : sizeof text - 2;
    text[end++] = '\n';
    writeLine(STDERR_FILENO, text, end);
}

/* Has static storage because the client is given its address and may log through it until
   releaseClient deletes the client. */
static UA_Logger deviceLogger = {libraryLog, NULL, NULL};

/* ---- the round trips ---- */

static UA_Client* connectClient(const char* endpoint) {
    UA_Client* client = floorNewClient(&deviceLogger, SESSION_TIMEOUT_MS);
    /* Set around the connect alone. libraryLog stores nothing while this is set, so a failed
       connect is reported through the status code below. */
    holding = 1;
    const UA_StatusCode status = UA_Client_connect(client, endpoint);
    holding = 0;
    if (status != UA_STATUSCODE_GOOD) {
        ERROR("Connect to %s failed with %s", endpoint, UA_StatusCode_name(status));
        floorFail("connect: %s", UA_StatusCode_name(status));
    }
    return client;
}

static UA_NodeId findDevice(UA_Client* client) {
    UA_RelativePathElement element;
    UA_RelativePathElement_init(&element);
    /* The initialised element asks for forward references of exactly this type; subtypes of
       Organizes are not followed. */
    element.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES);
    element.targetName = UA_QUALIFIEDNAME(FLOOR_DEVICE_NAMESPACE, "Device");
    UA_BrowsePath path;
    UA_BrowsePath_init(&path);
    path.startingNode = UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER);
    path.relativePath.elements = &element;
    path.relativePath.elementsSize = 1;
    UA_TranslateBrowsePathsToNodeIdsRequest request;
    UA_TranslateBrowsePathsToNodeIdsRequest_init(&request);
    /* The request borrows the path and element on the stack. Calling the library's clear function
       on it would try to free them. */
    request.browsePaths = &path;
    request.browsePathsSize = 1;
    UA_TranslateBrowsePathsToNodeIdsResponse response =
        UA_Client_Service_translateBrowsePathsToNodeIds(client, request);
    if (response.responseHeader.serviceResult != UA_STATUSCODE_GOOD || response.resultsSize != 1 ||
        response.results[0].targetsSize != 1) {
        ERROR("Node Objects/Device could not be found!");
        floorFail("Objects/Device not found");
    }
    /* A shallow copy: a string identifier still points into the response, so clearing the response
       here would leave the returned node id dangling. */
    return response.results[0].targets[0].targetId.nodeId;
}

static UA_NodeId findLookup(UA_Client* client, const UA_NodeId* device) {
    UA_BrowseDescription description;
    UA_BrowseDescription_init(&description);
    description.nodeId = *device;
    /* The initialised description otherwise means forward references of every type to nodes of
       every class. The mask has to include node class and browse name, because the loop below
       selects by them. */
    description.resultMask = UA_BROWSERESULTMASK_ALL;
    UA_BrowseRequest request;
    UA_BrowseRequest_init(&request);
    request.nodesToBrowse = &description;
    request.nodesToBrowseSize = 1;
    UA_BrowseResponse response = UA_Client_Service_browse(client, request);
    const UA_String wanted = UA_STRING("Lookup");
    for (size_t r = 0; r < response.resultsSize; ++r) {
        const UA_BrowseResult* result = &response.results[r];
        for (size_t i = 0; i < result->referencesSize; ++i) {
            const UA_ReferenceDescription* reference = &result->references[i];
            /* The first method with this name wins. The namespace of the browse name is not
               compared. */
            if (reference->nodeClass == UA_NODECLASS_METHOD &&
                UA_String_equal(&reference->browseName.name, &wanted)) {
                return reference->nodeId.nodeId;
            }
        }
    }
    ERROR("Method-Node Objects/Device/Lookup could not be found!");
    /* No return follows, so floorFail must not come back. Other checks rely on this as well;
       connectClient, for example, would otherwise hand out a client that is not connected. */
    floorFail("Objects/Device/Lookup not found");
}

static const UA_LookupEntry* callLookup(UA_Client* client, size_t* count) {
    const UA_NodeId device = findDevice(client);
    const UA_NodeId method = findLookup(client, &device);
    UA_Tag tag = {FLOOR_LOOKUP_TAG};
    UA_Variant input;
    /* The variant points at tag without copying it, so tag has to live until the call returns and
       the variant must not be cleared. */
    UA_Variant_setScalar(&input, &tag, &floorDeviceTypes[UA_TYPES_DEVICE_TAG]);
    size_t outputCount = 0;
    UA_Variant* outputs = NULL;
    const UA_StatusCode status =
        UA_Client_call(client, device, method, 1, &input, &outputCount, &outputs);
    if (status != UA_STATUSCODE_GOOD) {
        ERROR("Method call to Lookup was unsuccessful: %s", UA_StatusCode_name(status));
        floorFail("Lookup: %s", UA_StatusCode_name(status));
    }
    /* The count is tested first so that outputs[0] is not touched when there are no outputs. The
       type is compared by address, so the response must have been decoded with this same
       floorDeviceTypes table. */
    if (outputCount < 1 || UA_Variant_isScalar(&outputs[0]) ||
        outputs[0].type != &floorDeviceTypes[UA_TYPES_DEVICE_LOOKUPENTRY]) {
        ERROR("Method call to Lookup returned no array of LookupEntry");
        floorFail("Lookup returned no array of LookupEntry");
    }
    *count = outputs[0].arrayLength;
    /* Points into the outputs, which are left allocated: the node ids of the Read, the rows and
       the error lines refer to these entries until the end of the run. */
    return outputs[0].data;
}

/* The tool's node order: namespace, kind of identifier (numeric, GUID, string, bytes), then the
 * identifier; equal nodes keep the order sent. */
static int identifierRank(int type) {
    /* open62541 numbers string identifiers before GUIDs, the reverse of the order wanted here, so
       the type values cannot be compared directly. */
    switch (type) {
    case UA_NODEIDTYPE_NUMERIC:
        return 1;
    case UA_NODEIDTYPE_GUID:
        return 2;
    case UA_NODEIDTYPE_STRING:
        return 3;
    default:
        return 4;
    }
}

static int compareBytes(const UA_String* a, const UA_String* b) {
    const size_t common = a->length < b->length ? a->length : b->length;
    /* An empty string may have a null data pointer, which memcmp must not be given even for zero
       bytes. If the common part is equal the shorter string comes first: "ab" before "abc". */
    const int order = common ? memcmp(a->data, b->data, common) : 0;
    return order ? order : (a->length > b->length) - (a->length < b->length);
}

/* Field by field, as types::Guid orders them. */
static int compareGuids(const UA_Guid* a, const UA_Guid* b) {
    /* A memcmp over the whole struct would depend on byte order: on a little-endian machine it
       would put data1 = 0x100 (bytes 00 01) before data1 = 1 (bytes 01 00). Only data4 is a plain
       byte array. */
    if (a->data1 != b->data1) {
        return a->data1 < b->data1 ? -1 : 1;
    }
    if (a->data2 != b->data2) {
        return a->data2 < b->data2 ? -1 : 1;
    }
    if (a->data3 != b->data3) {
        return a->data3 < b->data3 ? -1 : 1;
    }
    return memcmp(a->data4, b->data4, sizeof a->data4);
}

/* qsort passes no context to its comparison, so listedNodes leaves the entries here for nodeOrder.
   It must be set before the sort, and two sorts cannot run at once. */
static const UA_LookupEntry* sortedEntries;

static int nodeOrder(const void* left, const void* right) {
    const size_t ia = *(const size_t*)left, ib = *(const size_t*)right;
    const UA_NodeId* a = &sortedEntries[ia].nodeId;
    const UA_NodeId* b = &sortedEntries[ib].nodeId;
    if (a->namespaceIndex != b->namespaceIndex) {
        return a->namespaceIndex < b->namespaceIndex ? -1 : 1;
    }
    const int ra = identifierRank(a->identifierType), rb = identifierRank(b->identifierType);
    int order = (ra > rb) - (ra < rb);
    if (order == 0) {
        switch (a->identifierType) {
        case UA_NODEIDTYPE_NUMERIC:
            order = (a->identifier.numeric > b->identifier.numeric) -
                    (a->identifier.numeric < b->identifier.numeric);
            break;
        case UA_NODEIDTYPE_GUID:
            order = compareGuids(&a->identifier.guid, &b->identifier.guid);
            break;
        default:
            /* Serves strings and byte strings alike: UA_ByteString is the same type as UA_String
               and shares the union's storage. Equal ranks have already shown that both identifiers
               are of the same kind. */
            order = compareBytes(&a->identifier.string, &b->identifier.string);
            break;
        }
    }
    /* qsort is not stable, so equal nodes are ordered by their index in the Lookup result.
       listedNodes relies on this to keep the first entry of a node. */
    return order ? order : (ia > ib) - (ia < ib);
}

/* The listed nodes in node order, the first entry of each node. */
static size_t* listedNodes(const UA_LookupEntry* entries, size_t count, size_t* nodeCount) {
    /* Sorts indices and leaves the entries where they are. At least one element is requested,
       since malloc(0) may return NULL and would look like a lack of memory. */
    size_t* order = malloc((count ? count : 1) * sizeof *order);
    if (order == NULL) {
        floorFail("no memory for %zu nodes", count);
    }
    for (size_t i = 0; i < count; ++i) {
        order[i] = i;
    }
    sortedEntries = entries;
    qsort(order, count, sizeof *order, nodeOrder);
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        /* Equal nodes are neighbours after the sort, so comparing with the last one kept is
           enough. For entries A, B, A the sorted order is 0, 2, 1 and the result 0, 1. kept never
           passes i, so compacting in place overwrites nothing still to be read. */
        if (kept == 0 ||
            !UA_NodeId_equal(&entries[order[kept - 1]].nodeId, &entries[order[i]].nodeId)) {
            order[kept++] = order[i];
        }
    }
    *nodeCount = kept;
    return order;
}

static UA_ReadResponse readValues(UA_Client* client, const UA_LookupEntry* entries,
                                  const size_t* nodes, size_t count) {
    UA_ReadValueId* items = calloc(count ? count : 1, sizeof *items);
    if (items == NULL) {
        floorFail("no memory for %zu read items", count);
    }
    for (size_t i = 0; i < count; ++i) {
        /* Copies the struct but not the identifier it may point to, so the entries remain the
           owner and the items must not be cleared one by one. */
        items[i].nodeId = entries[nodes[i]].nodeId;
        items[i].attributeId = UA_ATTRIBUTEID_VALUE;
    }
    UA_ReadRequest request;
    UA_ReadRequest_init(&request);
    /* Zero asks the server for a fresh value instead of one it has cached. */
    request.maxAge = 0;
    request.timestampsToReturn = UA_TIMESTAMPSTORETURN_SOURCE;
    request.nodesToRead = items;
    request.nodesToReadSize = count;
    UA_ReadResponse response = UA_Client_Service_read(client, request);
    if (response.responseHeader.serviceResult != UA_STATUSCODE_GOOD) {
        ERROR("Read multiple failed");
        floorFail("Read: %s", UA_StatusCode_name(response.responseHeader.serviceResult));
    }
    /* Results carry no node id and are matched to nodes by position. With a different count,
       checkValues and fileRows would pair values with the wrong counters. */
    if (response.resultsSize != count) {
        ERROR("Returned number of results does not match requested size");
        floorFail("Read: %zu results for %zu nodes", response.resultsSize, count);
    }
    return response;
}

/* The Read's per-value lines; what they turn away counts as not read. */
static void checkValues(const UA_LookupEntry* entries, const size_t* nodes,
                        UA_ReadResponse* response) {
    /* This pass writes log lines and changes nothing in the response; fileRows decides again,
       through floorDoubleValue, which values are stored. */
    struct RepeatedLine notScalar = {"more values are not scalar", 0};
    struct RepeatedLine wrongType = {"more values are not a Double", 0};
    for (size_t i = 0; i < response->resultsSize; ++i) {
        UA_DataValue* result = &response->results[i];
        if (result->hasStatus && !UA_StatusCode_isGood(result->status)) {
            /* A bad status gets no line here, whatever value comes with it; the counter is left to
               fileRows. */
            continue;
        }
        if (!result->hasValue || !UA_Variant_isScalar(&result->value)) {
            if (firstFew(&notScalar)) {
                ERROR("Requested value is not scalar");
            }
        } else if (result->value.type != &UA_TYPES[UA_TYPES_DOUBLE] && firstFew(&wrongType)) {
            /* UA_NodeId_print allocates the text when given an empty string. It is not freed, but
               firstFew limits this to REPEATED_LINES texts. */
            UA_String text = UA_STRING_NULL;
            UA_NodeId_print(&entries[nodes[i]].nodeId, &text);
            ERROR("Requested value of %s is not a Double", escaped(&text));
        }
    }
    summarize(&notScalar);
    summarize(&wrongType);
}

/* ---- filing ---- */

static int byKey(const void* left, const void* right) {
    /* Root, ep and idx form the address. order differs for each row, so no two rows compare equal
       and qsort gives the same result as a stable sort. */
    const struct Row* a = left;
    const struct Row* b = right;
    if (a->root != b->root) {
        return a->root < b->root ? -1 : 1;
    }
    if (a->ep != b->ep) {
        return a->ep < b->ep ? -1 : 1;
    }
    if (a->idx != b->idx) {
        return a->idx < b->idx ? -1 : 1;
    }
    return (a->order > b->order) - (a->order < b->order);
}

/* The rows of the counters in node order, then stably in key order. */
static struct Row* fileRows(const UA_LookupEntry* entries, const size_t* nodes,
                            const UA_DataValue* results, size_t count, size_t* rowCount) {
    struct RepeatedLine missingKey = {"more counters not found in energiesMap", 0};
    struct RepeatedLine noValue = {"more counters without a value read, not saved", 0};
    struct RepeatedLine notANumber = {"more counters whose value is not a number, not saved", 0};
    struct Row* rows = malloc((count ? count : 1) * sizeof *rows);
    if (rows == NULL) {
        floorFail("no memory for %zu rows", count);
    }
    size_t filed = 0;
    for (size_t i = 0; i < count; ++i) {
        const UA_String* path = &entries[nodes[i]].browsePath;
        uint16_t root;
        const char* key;
        size_t keyLength;
        const int fileable = floorFileUnder(path, &root, &key, &keyLength);
        if (fileable < 0) {
            ERROR("std::out_of_range::what(): stoi");
        }
        /* Anything but 1 means the path is not to be filed. Just the negative results have been
           logged above; the others are passed over silently. */
        if (fileable != 1) {
            continue;
        }
        const struct FloorEnergy* address = floorCatalogued(key, keyLength);
        if (address == NULL) {
            if (firstFew(&missingKey)) {
                /* A view of the key inside the browse path, which is not terminated and therefore
                   needs its length. The cast drops const, but escaped only reads. */
                const UA_String keyText = {keyLength, (UA_Byte*)key};
                ERROR("Path '%s' not found in energiesMap! Message: map::at", escaped(&keyText));
            }
            continue;
        }
        /* Has no initial value, so floorDoubleValue must set it whenever it returns NULL; it then
           picks which of the two lines below is counted and logged. */
        int nan;
        const double* value = floorDoubleValue(&results[i], &nan);
        if (value == NULL) {
            struct RepeatedLine* line = nan ? &notANumber : &noValue;
            if (firstFew(line)) {
                ERROR(nan ? "Value of '%s' is not a number, counter not saved"
                          : "No value read for '%s', counter not saved",
                      escaped(path));
            }
            continue;
        }
        /* filed serves as both index and order, so order has no gaps for counters that were passed
           over and still follows node order. */
        rows[filed] = (struct Row){address->ep, address->idx, root, filed, *value, path};
        ++filed;
    }
    summarize(&missingKey);
    summarize(&noValue);
    summarize(&notANumber);
    qsort(rows, filed, sizeof *rows, byKey);
    struct RepeatedLine shared = {"more counters share an address with another one", 0};
    for (size_t i = 1; i < filed; ++i) {
        /* Rows with one address are neighbours after the sort, so three of them give two lines.
           The later row is named as the stored one, which relies on insertRows going through the
           rows in this order. */
        if (byKey(&rows[i - 1], &rows[i]) != 0 && rows[i - 1].root == rows[i].root &&
            rows[i - 1].ep == rows[i].ep && rows[i - 1].idx == rows[i].idx && firstFew(&shared)) {
            char previous[TEXT_LIMIT + 64];
            /* The next call to escaped overwrites its buffer, so the first path is copied out
               before the second is escaped. */
            snprintf(previous, sizeof previous, "%s", escaped(rows[i - 1].path));
            const char* stored = escaped(rows[i].path);
            ERROR("Counters '%s' and '%s' have the same address, '%s' is stored", previous, stored,
                  stored);
        }
    }
    summarize(&shared);
    *rowCount = filed;
    return rows;
}

/* ---- the durable store, as util::StagedFile and db::EnergyDb make it ---- */

static int storeDirectory = -1;

/* staging is the full path SQLite opens, and stagingName points into it, so a plain copy of the
   struct would refer to the old one. The other steps use names relative to directoryFd, which also
   holds the lock, and so stay in the same directory even if its path is renamed. */
struct Store {
    char directory[PATH_MAX];
    char name[NAME_MAX + 1];
    char staging[PATH_MAX + NAME_MAX + 64];
    const char* stagingName;
    int directoryFd;
    int stagedFd;
};

/* The missing directories, created, each synced into its parent, outermost first. */
static void createDirectories(const char* directory) {
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s", directory);
    struct stat status;
    size_t depth = 0;
    char* missing[64];
    /* Climbs from the full path until something exists. For /a/b/c with just / present it collects
       /a/b/c, /a/b and /a, and the creating loop takes them from the end, parents first. */
    for (char* slash = NULL; lstat(path, &status) != 0 && depth < 64;) {
        missing[depth++] = strdup(path);
        slash = strrchr(path, '/');
        if (slash == NULL || slash == path) {
            break;
        }
        *slash = '\0';
    }
    /* Looked up once more, following links, as std::filesystem::create_directories does. */
    for (size_t i = 0; i < depth; ++i) {
        stat(missing[i], &status);
    }
    if (depth > 0 && strrchr(missing[depth - 1], '/') != missing[depth - 1]) {
        snprintf(path, sizeof path, "%s", missing[depth - 1]);
        *strrchr(path, '/') = '\0';
        stat(path, &status);
    }
    while (depth > 0) {
        char* created = missing[--depth];
        /* EEXIST is accepted because another run may have created the directory since the lookup.
           It is synced into its parent all the same, as that run may not have got so far. */
        if (mkdir(created, 0777) != 0 && errno != EEXIST) {
            floorFail("mkdir %s: %s", created, strerror(errno));
        }
        floorSyncParentOf(created);
    }
}

static int isRunTag(const char* tag) {
    /* Accepts what claim appends to a staging name: decimal digits, a dot, then lower-case hex
       digits, neither part empty. "4711.00ff" passes; "4711." and "4711.00FF" do not. */
    const char* dot = strchr(tag, '.');
    return dot != NULL && dot != tag && dot[1] != '\0' &&
           strspn(tag, "0123456789") == (size_t)(dot - tag) &&
           strspn(dot + 1, "0123456789abcdef") == strlen(dot + 1);
}

/* Leftover staging files of killed runs removed, side files without their database moved aside. */
static void inspectDirectory(struct Store* store) {
    static const char* const companions[] = {"-journal", "-wal", "-shm"};
    /* Opened anew because fdopendir takes the descriptor over and closedir closes it. Using
       directoryFd itself would release the lock at the end of this function. */
    const int fd = openat(store->directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* stream = fd < 0 ? NULL : fdopendir(fd);
    if (stream == NULL) {
        floorFail("%s: %s", store->directory, strerror(errno));
    }
    char prefix[NAME_MAX + 8];
    snprintf(prefix, sizeof prefix, ".%s.new.", store->name);
    for (const struct dirent* entry; (entry = readdir(stream)) != NULL;) {
        char base[NAME_MAX + 1];
        snprintf(base, sizeof base, "%s", entry->d_name);
        size_t length = strlen(base);
        for (size_t i = 0; i < 3; ++i) {
            const size_t suffix = strlen(companions[i]);
            if (length > suffix && strcmp(base + length - suffix, companions[i]) == 0) {
                /* Cutting the suffix turns "energy.db-wal" into "energy.db", so a staging file's
                   side files are recognised along with it. That length is now shorter than the
                   entry's name is how the second branch below knows a suffix was cut. */
                base[length -= suffix] = '\0';
                break;
            }
        }
        struct stat status;
        /* Removing these depends on the caller holding the directory lock: without it, the file
           could be the staging file of a run still at work. */
        if (strncmp(base, prefix, strlen(prefix)) == 0 && isRunTag(base + strlen(prefix))) {
            if (fstatat(store->directoryFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(status.st_mode)) {
                unlinkat(store->directoryFd, entry->d_name, 0);
            }
        } else if (strcmp(base, store->name) == 0 && length < strlen(entry->d_name)) {
            char aside[NAME_MAX + 64];
            /* SQLite would take a journal or WAL of this name as belonging to the new database.
               The new name no longer ends in one of the suffixes, so the loop ignores it if
               readdir returns it again. */
            snprintf(aside, sizeof aside, "%s.orphan-%lld", entry->d_name, (long long)time(NULL));
            if (renameat2(store->directoryFd, entry->d_name, store->directoryFd, aside,
                          RENAME_NOREPLACE) != 0) {
                floorFail("%s: %s", entry->d_name, strerror(errno));
            }
            ERROR("Found '%s/%s' without its database; moved it aside to '%s/%s'", store->directory,
                  entry->d_name, store->directory, aside);
        }
    }
    closedir(stream);
}

static void claim(struct Store* store) {
    char resolved[PATH_MAX];
    /* The staging path is built from the resolved directory, since SQLite, opened with
       SQLITE_OPEN_NOFOLLOW, refuses a path that contains a symbolic link. */
    if (realpath(store->directory, resolved) == NULL) {
        floorFail("%s: %s", store->directory, strerror(errno));
    }
    store->directoryFd = open(resolved, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (store->directoryFd < 0) {
        floorFail("%s: %s", resolved, strerror(errno));
    }
    const int64_t deadline = monotonicNs() + (int64_t)LOCK_TIMEOUT_S * 1000000000;
    /* flock has no timeout of its own, so the lock is tried without blocking and again after 10
       ms, about 1000 times before LOCK_TIMEOUT_S runs out. */
    while (flock(store->directoryFd, LOCK_EX | LOCK_NB) != 0 &&
           (errno == EWOULDBLOCK || errno == EINTR)) {
        if (monotonicNs() >= deadline) {
            floorFail("%s is in use by another run", store->directory);
        }
        const struct timespec pause = {0, 10000000};
        nanosleep(&pause, NULL);
    }
    struct stat status;
    /* Checked under the lock, so a database published by a run that held it before is seen. Links
       are not followed, so even a dangling link counts as existing. */
    if (fstatat(store->directoryFd, store->name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        ERROR("Database '\"%s/%s\"' already exists", store->directory, store->name);
        floorFail("%s/%s exists", store->directory, store->name);
    }
    inspectDirectory(store);
    uint64_t random = 0;
    /* Does not wait for the kernel's random pool at early boot; the clock is mixed in instead. The
       name need not be unpredictable, because O_EXCL below fails on a name already taken. */
    if (getrandom(&random, sizeof random, GRND_NONBLOCK) != (ssize_t)sizeof random) {
        random ^= (uint64_t)monotonicNs();
    }
    /* For energy.db and process 4711 this gives ".energy.db.new.4711." and 16 hex digits.
       inspectDirectory looks for this prefix and isRunTag for this ending, so the three must
       change together. */
    snprintf(store->staging, sizeof store->staging, "%s/.%s.new.%d.%016llx", resolved, store->name,
             (int)getpid(), (unsigned long long)random);
    store->stagingName = strrchr(store->staging, '/') + 1;
    store->stagedFd = openat(store->directoryFd, store->stagingName,
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (store->stagedFd < 0) {
        floorFail("%s: %s", store->staging, strerror(errno));
    }
}

static void insertRows(sqlite3* db, const struct Row* rows, size_t count) {
    sqlite3_stmt* insert = floorPrepare(db, floorInsertDataSql);
    floorExec(db, "BEGIN DEFERRED");
    for (size_t i = 0; i < count; ++i) {
        sqlite3_reset(insert);
        sqlite3_bind_int64(insert, 1, rows[i].root);
        sqlite3_bind_int64(insert, 2, rows[i].ep);
        sqlite3_bind_int64(insert, 3, rows[i].idx);
        sqlite3_bind_double(insert, 4, rows[i].value);
        /* A step can finish without storing a row, for instance when a conflict is ignored, so the
           number of changed rows is checked too. */
        if (sqlite3_step(insert) != SQLITE_DONE || sqlite3_changes(db) == 0) {
            ERROR("Insert data to DB-transaction failed.");
            floorFail("insert: %s", sqlite3_errmsg(db));
        }
    }
    floorExec(db, "COMMIT");
    sqlite3_finalize(insert);
}

/* The staging file needs no journal on disk and no syncs of its own: it is synced once, whole,
 * before it is published. The schema and the version row commit on their own, as the tool's
 * do; the rows in one transaction. */
static void buildDatabase(const struct Store* store, const char* database, const struct Row* rows,
                          size_t count) {
    sqlite3* db = NULL;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
    /* The file already exists, created empty by claim; SQLite treats a file of zero length as a
       new database. */
    if (sqlite3_open_v2(store->staging, &db, flags, NULL) != SQLITE_OK) {
        floorFail("%s: %s", store->staging, sqlite3_errmsg(db));
    }
    floorExec(db, "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF");
    floorExec(db, floorCreateVersionTableSql);
    sqlite3_stmt* version = floorPrepare(db, floorInsertVersionSql);
    sqlite3_bind_text(version, 1, FLOOR_VERSION, -1, SQLITE_STATIC);
    floorStep(db, version);
    sqlite3_finalize(version);
    INFO("DB Energy('%s') with version %s created.", database, FLOOR_VERSION);
    floorExec(db, floorCreateDataTableSql);
    INFO("Created table LatestHistorizingData");
    if (count > 0) {
        insertRows(db, rows, count);
    }
    /* sqlite3_close refuses while a statement is still open, so both statements have to be
       finalized before this point. */
    if (sqlite3_close(db) != SQLITE_OK) {
        floorFail("%s: %s", store->staging, sqlite3_errmsg(db));
    }
}

static void publish(struct Store* store) {
    struct stat held, named;
    /* SQLite wrote through the path while this process holds a descriptor. Equal device and inode
       show that the file about to be synced and renamed is the one claim created. */
    if (fstat(store->stagedFd, &held) != 0 ||
        fstatat(store->directoryFd, store->stagingName, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        floorFail("%s was replaced", store->staging);
    }
    /* Has to come before the rename: otherwise a crash could leave the final name on a file whose
       contents never reached the disk. Syncing through this descriptor covers what SQLite wrote
       through its own. */
    if (fsync(store->stagedFd) != 0) {
        floorFail("sync of %s: %s", store->staging, strerror(errno));
    }
    /* Fails if the target has appeared since claim looked, for example from a program that does
       not take the lock. */
    if (renameat2(store->directoryFd, store->stagingName, store->directoryFd, store->name,
                  RENAME_NOREPLACE) != 0) {
        floorFail("rename onto %s/%s: %s", store->directory, store->name, strerror(errno));
    }
    close(store->stagedFd);
    /* The rename is a change to the directory, so it survives a crash only once the directory
       itself is synced. */
    if (fsync(store->directoryFd) != 0) {
        floorFail("sync of %s: %s", store->directory, strerror(errno));
    }
}

static void store(const char* database, const struct Row* rows, size_t count) {
    struct Store target;
    const char* slash = strrchr(database, '/');
    /* Splits "/var/meas/energy.db" into "/var/meas" and "energy.db". "/energy.db" and "/var/meas/"
       are refused, and so are parts too long for their buffers, which snprintf reveals by its
       return value. */
    if (slash == NULL || slash == database || slash[1] == '\0' ||
        snprintf(target.directory, sizeof target.directory, "%.*s", (int)(slash - database),
                 database) >= (int)sizeof target.directory ||
        snprintf(target.name, sizeof target.name, "%s", slash + 1) >= (int)sizeof target.name) {
        floorFail("%s: needs a directory and a file name", database);
    }
    createDirectories(target.directory);
    claim(&target);
    buildDatabase(&target, database, rows, count);
    publish(&target);
    INFO("Saved %zu energy counters to DB", count);
    /* The lock is held until the run releases the store, at its very end. */
    storeDirectory = target.directoryFd;
}

/* ---- the end of the run ---- */

static UA_Boolean channelClosed(UA_Client* client) {
    UA_SecureChannelState channel = UA_SECURECHANNELSTATE_CLOSED;
    UA_Client_getState(client, &channel, NULL, NULL);
    return channel == UA_SECURECHANNELSTATE_CLOSED;
}

static UA_Boolean loopStopped(UA_Client* client) {
    return UA_Client_getConfig(client)->eventLoop->state == UA_EVENTLOOPSTATE_STOPPED;
}

/* The event loop in short steps, a first one that does not wait, until done or the timeout. */
static void runUntil(UA_Client* client, UA_Boolean (*done)(UA_Client*)) {
    UA_ClientConfig* config = UA_Client_getConfig(client);
    UA_EventLoop* loop = config->eventLoop;
    /* config->timeout is in milliseconds. Each call starts a deadline of its own, so releaseClient
       can take up to about twice the timeout. */
    const int64_t deadline = monotonicNs() + (int64_t)config->timeout * 1000000;
    for (unsigned step = 0; !done(client) && monotonicNs() < deadline; ++step) {
        if (loop->run(loop, step == 0 ? 0 : 1) != UA_STATUSCODE_GOOD) {
            return;
        }
    }
}

/* CloseSession and the channel's close, the event loop stopped, the client freed. */
static void releaseClient(UA_Client* client) {
    UA_EventLoop* loop = UA_Client_getConfig(client)->eventLoop;
    if (loop != NULL && loop->state == UA_EVENTLOOPSTATE_STARTED) {
        /* This just starts the closing; the messages go out and the channel closes while runUntil
           drives the event loop. */
        if (UA_Client_disconnectAsync(client) == UA_STATUSCODE_GOOD) {
            runUntil(client, channelClosed);
        }
        /* Stopping is asynchronous as well: the loop needs further runs to close what it still has
           open before it reports itself stopped, and only then is the client deleted. */
        loop->stop(loop);
        runUntil(client, loopStopped);
    }
    UA_Client_delete(client);
}

int main(int argc, char** argv) {
    floorSetName("bench-same-work-client");
    const char* endpoint = argc > 1 ? argv[1] : "opc.tcp://localhost:4840";
    const char* database = argc > 2 ? argv[2] : "/var/meas/energy.db";
    routeLogs();
    /* Taken after the loggers have been started, so their start is not part of the reported time.
       The closing of the session, which follows the report, is not either. */
    const int64_t start = monotonicNs();

    UA_Client* client = connectClient(endpoint);
    size_t count = 0;
    const UA_LookupEntry* entries = callLookup(client, &count);
    size_t nodeCount = 0;
    const size_t* nodes = listedNodes(entries, count, &nodeCount);
    INFO("Found %zu Energy nodes", nodeCount);
    UA_ReadResponse values = readValues(client, entries, nodes, nodeCount);
    checkValues(entries, nodes, &values);
    size_t rowCount = 0;
    const struct Row* rows = fileRows(entries, nodes, values.results, nodeCount, &rowCount);
    /* Ends the run before store, so a run without counters creates neither directories nor a
       database. */
    if (nodeCount == 0 || rowCount == 0) {
        ERROR("The device did not answer; no counters saved");
        floorFail("no counters");
    }
    store(database, rows, rowCount);

    /* As the tool's run timer gives the seconds: whole microseconds, through a float. */
    const float micros = (float)((monotonicNs() - start) / 1000);
    /* %g keeps six significant digits, so 1234567 microseconds are logged as 1.23457s. */
    INFO("Finished in %gs", (double)micros / 1000000.0);
    closelog();
    /* Releases the directory lock, as this is the last descriptor for that open directory: the
       loggers were started before it was opened. Another run may therefore begin while this one is
       still closing its session. */
    close(storeDirectory);
    releaseClient(client);
    return 0;
}

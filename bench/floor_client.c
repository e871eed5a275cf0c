/* bench-floor-client: the least work a run of the tool needs, the yardstick of its whole-run
 * figures. It connects as the tool does (the device's types registered, the message limits
 * raised alike), finds Device and its Lookup in one path translation, calls Lookup with the tag
 * 1, reads every listed counter in one Read (values only, no timestamps), files each under its
 * catalogue address and builds the database in one transaction with the tool's schema and
 * statements, as durable as the tool makes it: under a staging name in the same directory,
 * synced, renamed without replacing anything, the directory synced.
 *
 *   bench-floor-client [ENDPOINT [DATABASE]]
 *
 * Silent unless it fails: then one line on standard error and exit status 1. What it holds is
 * left to the process exit, which returns it at no cost. */
#define _GNU_SOURCE

#include "FloorCatalogue.h"

#include <open62541/client.h>
#include <open62541/client_config_default.h>
#include <open62541/client_highlevel.h>
#include <open62541/types_device_generated.h>

#include <sqlite3.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define DEVICE_NAMESPACE 2
#define LOOKUP_TAG 1
/* Floors for one Read of every counter of a fully equipped device, as the tool sets them. */
#define MIN_MESSAGE_SIZE (64u << 20)
#define MIN_CHUNK_COUNT 2048u
#define VERSION "0.1"

static const char CreateVersionTableSql[] =
    " \t\tCREATE TABLE Version (ID INTEGER PRIMARY KEY, Version TEXT)";
static const char InsertVersionSql[] = " \t\tINSERT INTO Version VALUES (NULL, ?1)";
static const char CreateDataTableSql[] =
    "CREATE TABLE LatestHistorizingData(root  INTEGER,ep  INTEGER,idx  INTEGER,data REAL,"
    "PRIMARY KEY (root, ep, idx));";
static const char InsertDataSql[] =
    "INSERT OR REPLACE INTO LatestHistorizingData(root,ep,idx,data) VALUES(?1,?2,?3,?4);";
static const char ModulePrefix[] = "Device/Modules/Module";

static UA_DataType deviceTypes[UA_TYPES_DEVICE_COUNT];
static UA_DataTypeArray customTypes = {NULL, UA_TYPES_DEVICE_COUNT, deviceTypes, false};

__attribute__((noreturn, format(printf, 1, 2))) static void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("bench-floor-client: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    exit(1);
}

static void failOnStatus(const char* what, UA_StatusCode status) {
    if (status != UA_STATUSCODE_GOOD) {
        fail("%s: %s", what, UA_StatusCode_name(status));
    }
}

static void quiet(void* context, UA_LogLevel level, UA_LogCategory category, const char* message,
                  va_list args) {
    (void)context, (void)level, (void)category, (void)message, (void)args;
}

static UA_Logger silentLogger = {quiet, NULL, NULL};

static void raiseToAtLeast(UA_UInt32* limit, UA_UInt32 floor) {
    if (*limit != 0 && *limit < floor) {
        *limit = floor;
    }
}

/* The generator leaves namespace 0 in the ids; on the wire they live in the device's. */
static UA_Client* newClient(void) {
    for (size_t i = 0; i < UA_TYPES_DEVICE_COUNT; ++i) {
        deviceTypes[i] = UA_TYPES_DEVICE[i];
        deviceTypes[i].typeId.namespaceIndex = DEVICE_NAMESPACE;
        deviceTypes[i].binaryEncodingId.namespaceIndex = DEVICE_NAMESPACE;
    }
    UA_ClientConfig config;
    memset(&config, 0, sizeof config);
    config.logging = &silentLogger;
    failOnStatus("client configuration", UA_ClientConfig_setDefault(&config));
    config.customDataTypes = &customTypes;
    raiseToAtLeast(&config.localConnectionConfig.localMaxMessageSize, MIN_MESSAGE_SIZE);
    raiseToAtLeast(&config.localConnectionConfig.localMaxChunkCount, MIN_CHUNK_COUNT);
    UA_Client* client = UA_Client_newWithConfig(&config);
    if (client == NULL) {
        fail("no client");
    }
    return client;
}

static UA_RelativePathElement pathElement(UA_UInt32 reference, const char* name) {
    UA_RelativePathElement element;
    UA_RelativePathElement_init(&element);
    element.referenceTypeId = UA_NODEID_NUMERIC(0, reference);
    element.targetName = UA_QUALIFIEDNAME(DEVICE_NAMESPACE, (char*)name);
    return element;
}

static UA_NodeId target(const UA_TranslateBrowsePathsToNodeIdsResponse* response, size_t i) {
    if (response->results[i].targetsSize != 1) {
        fail("Objects/Device%s not found", i == 0 ? "" : "/Lookup");
    }
    return response->results[i].targets[0].targetId.nodeId;
}

/* Device and Device/Lookup in one request. */
static void findLookup(UA_Client* client, UA_NodeId* device, UA_NodeId* method) {
    UA_RelativePathElement elements[2] = {pathElement(UA_NS0ID_ORGANIZES, "Device"),
                                          pathElement(UA_NS0ID_HASCOMPONENT, "Lookup")};
    UA_BrowsePath paths[2];
    for (size_t i = 0; i < 2; ++i) {
        UA_BrowsePath_init(&paths[i]);
        paths[i].startingNode = UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER);
        paths[i].relativePath.elements = elements;
        paths[i].relativePath.elementsSize = i + 1;
    }
    UA_TranslateBrowsePathsToNodeIdsRequest request;
    UA_TranslateBrowsePathsToNodeIdsRequest_init(&request);
    request.browsePaths = paths;
    request.browsePathsSize = 2;
    UA_TranslateBrowsePathsToNodeIdsResponse response =
        UA_Client_Service_translateBrowsePathsToNodeIds(client, request);
    failOnStatus("path translation", response.responseHeader.serviceResult);
    if (response.resultsSize != 2) {
        fail("path translation: %zu results", response.resultsSize);
    }
    *device = target(&response, 0);
    *method = target(&response, 1);
}

static const UA_LookupEntry* lookup(UA_Client* client, size_t* count) {
    UA_NodeId device, method;
    findLookup(client, &device, &method);
    UA_Tag tag = {LOOKUP_TAG};
    UA_Variant input;
    UA_Variant_setScalar(&input, &tag, &deviceTypes[UA_TYPES_DEVICE_TAG]);
    UA_CallMethodRequest call;
    UA_CallMethodRequest_init(&call);
    call.objectId = device;
    call.methodId = method;
    call.inputArguments = &input;
    call.inputArgumentsSize = 1;
    UA_CallRequest request;
    UA_CallRequest_init(&request);
    request.methodsToCall = &call;
    request.methodsToCallSize = 1;
    UA_CallResponse response = UA_Client_Service_call(client, request);
    failOnStatus("Lookup", response.responseHeader.serviceResult);
    if (response.resultsSize != 1) {
        fail("Lookup: %zu results", response.resultsSize);
    }
    const UA_CallMethodResult* result = &response.results[0];
    failOnStatus("Lookup", result->statusCode);
    if (result->outputArgumentsSize < 1 ||
        result->outputArguments[0].type != &deviceTypes[UA_TYPES_DEVICE_LOOKUPENTRY]) {
        fail("Lookup returned no array of LookupEntry");
    }
    *count = result->outputArguments[0].arrayLength;
    return result->outputArguments[0].data;
}

/* The request borrows the node ids of the Lookup answer. */
static UA_ReadResponse readValues(UA_Client* client, const UA_LookupEntry* entries, size_t count) {
    UA_ReadValueId* items = calloc(count ? count : 1, sizeof *items);
    if (items == NULL) {
        fail("no memory for %zu read items", count);
    }
    for (size_t i = 0; i < count; ++i) {
        items[i].nodeId = entries[i].nodeId;
        items[i].attributeId = UA_ATTRIBUTEID_VALUE;
    }
    UA_ReadRequest request;
    UA_ReadRequest_init(&request);
    request.timestampsToReturn = UA_TIMESTAMPSTORETURN_NEITHER;
    request.nodesToRead = items;
    request.nodesToReadSize = count;
    UA_ReadResponse response = UA_Client_Service_read(client, request);
    failOnStatus("Read", response.responseHeader.serviceResult);
    if (response.resultsSize != count) {
        fail("Read: %zu results for %zu nodes", response.resultsSize, count);
    }
    return response;
}

static UA_Boolean channelClosed(UA_Client* client) {
    UA_SecureChannelState channel = UA_SECURECHANNELSTATE_CLOSED;
    UA_Client_getState(client, &channel, NULL, NULL);
    return channel == UA_SECURECHANNELSTATE_CLOSED;
}

/* CloseSession and CloseSecureChannel, driven in short steps: the library's own disconnect
 * waits out a whole 100 ms step of its event loop after the channel has closed. */
static void disconnect(UA_Client* client) {
    UA_ClientConfig* config = UA_Client_getConfig(client);
    UA_EventLoop* loop = config->eventLoop;
    failOnStatus("disconnect", UA_Client_disconnectAsync(client));
    const time_t deadline = time(NULL) + config->timeout / 1000 + 1;
    while (!channelClosed(client) && time(NULL) < deadline) {
        failOnStatus("disconnect", loop->run(loop, 1));
    }
}

/* A module's counters are filed under its number, the device's own under 0, both
 * by the path from "Measurements" on; false for a path that cannot be filed. */
static int fileUnder(const UA_String* path, uint16_t* root, const char** key, size_t* keyLength) {
    static const char Modules[] = "Device/Modules";
    static const char Measurements[] = "/Measurements";
    const char* text = (const char*)path->data;
    const size_t length = path->length;
    const size_t prefix = sizeof ModulePrefix - 1;
    if (length < prefix || memcmp(text, ModulePrefix, prefix) != 0) {
        *root = 0, *key = text, *keyLength = length;
        return memmem(text, length, Modules, sizeof Modules - 1) == NULL;
    }
    size_t at = prefix;
    long long module = 0;
    for (; at < length && text[at] >= '0' && text[at] <= '9'; ++at) {
        module = module * 10 + (text[at] - '0');
        if (module > INT_MAX) {
            return 0;
        }
    }
    if (at == prefix || length - at < sizeof Measurements - 1 ||
        memcmp(text + at, Measurements, sizeof Measurements - 1) != 0) {
        return 0;
    }
    *root = (uint16_t)module, *key = text + at + 1, *keyLength = length - at - 1;
    return 1;
}

static const struct FloorEnergy* catalogued(const char* key, size_t length) {
    size_t low = 0, high = floorEnergyCount;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        const struct FloorEnergy* entry = &floorEnergies[middle];
        const size_t common = length < entry->length ? length : entry->length;
        int order = memcmp(key, entry->path, common);
        if (order == 0) {
            order = (length > entry->length) - (length < entry->length);
        }
        if (order == 0) {
            return entry;
        }
        if (order < 0) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return NULL;
}

static const double* doubleValue(const UA_DataValue* result) {
    if ((result->hasStatus && !UA_StatusCode_isGood(result->status)) || !result->hasValue ||
        !UA_Variant_isScalar(&result->value) || result->value.type != &UA_TYPES[UA_TYPES_DOUBLE]) {
        return NULL;
    }
    const double* value = result->value.data;
    return isnan(*value) ? NULL : value;
}

static void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, NULL, NULL, NULL) != SQLITE_OK) {
        fail("%s: %s", sql, sqlite3_errmsg(db));
    }
}

static sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = NULL;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, NULL) != SQLITE_OK) {
        fail("%s: %s", sql, sqlite3_errmsg(db));
    }
    return statement;
}

static void step(sqlite3* db, sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_DONE) {
        fail("%s: %s", sqlite3_sql(statement), sqlite3_errmsg(db));
    }
    sqlite3_reset(statement);
}

static void writeCounters(sqlite3* db, const UA_LookupEntry* entries, const UA_DataValue* results,
                          size_t count) {
    sqlite3_stmt* insert = prepare(db, InsertDataSql);
    for (size_t i = 0; i < count; ++i) {
        uint16_t root;
        const char* key;
        size_t keyLength;
        const struct FloorEnergy* address = NULL;
        const double* value = doubleValue(&results[i]);
        if (value == NULL || !fileUnder(&entries[i].browsePath, &root, &key, &keyLength) ||
            (address = catalogued(key, keyLength)) == NULL) {
            continue;
        }
        sqlite3_bind_int64(insert, 1, root);
        sqlite3_bind_int64(insert, 2, address->ep);
        sqlite3_bind_int64(insert, 3, address->idx);
        sqlite3_bind_double(insert, 4, *value);
        step(db, insert);
    }
    sqlite3_finalize(insert);
}

/* The staging file needs no journal on disk and no syncs of its own: it is synced once, whole,
 * before it is published. One thread uses the connection, so it needs no locks either. */
static void buildDatabase(const char* staging, const UA_LookupEntry* entries,
                          const UA_DataValue* results, size_t count) {
    unlink(staging);
    sqlite3* db = NULL;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(staging, &db, flags, NULL) != SQLITE_OK) {
        fail("%s: %s", staging, sqlite3_errmsg(db));
    }
    exec(db, "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF");
    exec(db, "BEGIN");
    exec(db, CreateVersionTableSql);
    sqlite3_stmt* version = prepare(db, InsertVersionSql);
    sqlite3_bind_text(version, 1, VERSION, -1, SQLITE_STATIC);
    step(db, version);
    sqlite3_finalize(version);
    exec(db, CreateDataTableSql);
    writeCounters(db, entries, results, count);
    exec(db, "COMMIT");
    if (sqlite3_close(db) != SQLITE_OK) {
        fail("%s: %s", staging, sqlite3_errmsg(db));
    }
}

static void syncPath(const char* path, int flags) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0 || fsync(fd) != 0) {
        fail("sync of %s: %s", path, strerror(errno));
    }
    close(fd);
}

/* The database's directory, created (and synced into its parent) when missing. */
static void makeDirectory(const char* directory) {
    if (mkdir(directory, 0777) != 0) {
        return;
    }
    char parent[PATH_MAX];
    snprintf(parent, sizeof parent, "%s", directory);
    char* slash = strrchr(parent, '/');
    if (slash == parent) {
        slash[1] = '\0';
    } else if (slash != NULL) {
        *slash = '\0';
    } else {
        strcpy(parent, ".");
    }
    syncPath(parent, O_DIRECTORY);
}

static void publish(const char* directory, const char* staging, const char* name) {
    syncPath(staging, O_NOFOLLOW);
    const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fail("%s: %s", directory, strerror(errno));
    }
    if (renameat2(fd, strrchr(staging, '/') + 1, fd, name, RENAME_NOREPLACE) != 0) {
        fail("rename onto %s/%s: %s", directory, name, strerror(errno));
    }
    if (fsync(fd) != 0) {
        fail("sync of %s: %s", directory, strerror(errno));
    }
    close(fd);
}

int main(int argc, char** argv) {
    const char* endpoint = argc > 1 ? argv[1] : "opc.tcp://localhost:4840";
    const char* database = argc > 2 ? argv[2] : "/var/meas/energy.db";
    const char* slash = strrchr(database, '/');
    char directory[PATH_MAX], staging[PATH_MAX];
    if (slash == NULL || slash == database || slash[1] == '\0' ||
        snprintf(directory, sizeof directory, "%.*s", (int)(slash - database), database) < 0 ||
        snprintf(staging, sizeof staging, "%s/.%s.new", directory, slash + 1) >=
            (int)sizeof staging) {
        fail("%s: needs a directory and a file name within %d bytes", database, PATH_MAX);
    }

    UA_Client* client = newClient();
    failOnStatus(endpoint, UA_Client_connect(client, endpoint));
    size_t count = 0;
    const UA_LookupEntry* entries = lookup(client, &count);
    const UA_ReadResponse values = readValues(client, entries, count);
    disconnect(client);

    makeDirectory(directory);
    buildDatabase(staging, entries, values.results, count);
    publish(directory, staging, slash + 1);
    return 0;
}

/* bench-floor-client: the bare floor, the least work a C client needs to store the rows the tool
 * stores; the second yardstick of the whole-run figures, beside the same-work floor
 * (bench-same-work-client). It connects with the tool's client settings (the device's types
 * registered, the message limits set alike), finds Device and its Lookup in one path
 * translation, calls Lookup with the tag 1, reads every listed counter in one Read (values only,
 * no timestamps), files each under its catalogue address, sorts the rows by key with a radix
 * sort (measured cheaper than inserting them in the device's order, which a comparison sort is
 * not) and builds the database in one transaction with the tool's schema and statements, as durable
 * as the tool makes it: under a staging name in the same directory, synced, renamed without
 * replacing anything, the directory synced. It closes its session before it stores; it does not
 * log, lock the directory or free its client, and leaves what it holds to the process exit, which
 * returns it at no cost.
 *
 *   bench-floor-client [ENDPOINT [DATABASE]]
 *
 * Silent unless it fails: then one line on standard error and exit status 1. */
#define _GNU_SOURCE

#include "FloorCommon.h"

#include <open62541/client_highlevel.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* key: the module number in the high half, the catalogue entry's place in (ep, idx) order in
 * the low one; rows in key order are rows in (root, ep, idx) order. */
struct Row {
    int64_t ep;
    uint32_t idx;
    uint32_t key;
    double value;
};

static void quiet(void* context, UA_LogLevel level, UA_LogCategory category, const char* message,
                  va_list args) {
    (void)context, (void)level, (void)category, (void)message, (void)args;
}

static UA_Logger silentLogger = {quiet, NULL, NULL};

static UA_RelativePathElement pathElement(UA_UInt32 reference, const char* name) {
    UA_RelativePathElement element;
    UA_RelativePathElement_init(&element);
    element.referenceTypeId = UA_NODEID_NUMERIC(0, reference);
    element.targetName = UA_QUALIFIEDNAME(FLOOR_DEVICE_NAMESPACE, (char*)name);
    return element;
}

static UA_NodeId target(const UA_TranslateBrowsePathsToNodeIdsResponse* response, size_t i) {
    if (response->results[i].targetsSize != 1) {
        floorFail("Objects/Device%s not found", i == 0 ? "" : "/Lookup");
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
    floorFailOnStatus("path translation", response.responseHeader.serviceResult);
    if (response.resultsSize != 2) {
        floorFail("path translation: %zu results", response.resultsSize);
    }
    *device = target(&response, 0);
    *method = target(&response, 1);
}

static const UA_LookupEntry* lookup(UA_Client* client, size_t* count) {
    UA_NodeId device, method;
    findLookup(client, &device, &method);
    UA_Tag tag = {FLOOR_LOOKUP_TAG};
    UA_Variant input;
    UA_Variant_setScalar(&input, &tag, &floorDeviceTypes[UA_TYPES_DEVICE_TAG]);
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
    floorFailOnStatus("Lookup", response.responseHeader.serviceResult);
    if (response.resultsSize != 1) {
        floorFail("Lookup: %zu results", response.resultsSize);
    }
    const UA_CallMethodResult* result = &response.results[0];
    floorFailOnStatus("Lookup", result->statusCode);
    if (result->outputArgumentsSize < 1 ||
        result->outputArguments[0].type != &floorDeviceTypes[UA_TYPES_DEVICE_LOOKUPENTRY]) {
        floorFail("Lookup returned no array of LookupEntry");
    }
    *count = result->outputArguments[0].arrayLength;
    return result->outputArguments[0].data;
}

/* The request borrows the node ids of the Lookup answer. */
static UA_ReadResponse readValues(UA_Client* client, const UA_LookupEntry* entries, size_t count) {
    UA_ReadValueId* items = calloc(count ? count : 1, sizeof *items);
    if (items == NULL) {
        floorFail("no memory for %zu read items", count);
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
    floorFailOnStatus("Read", response.responseHeader.serviceResult);
    if (response.resultsSize != count) {
        floorFail("Read: %zu results for %zu nodes", response.resultsSize, count);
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
    floorFailOnStatus("disconnect", UA_Client_disconnectAsync(client));
    const time_t deadline = time(NULL) + config->timeout / 1000 + 1;
    while (!channelClosed(client) && time(NULL) < deadline) {
        floorFailOnStatus("disconnect", loop->run(loop, 1));
    }
}

/* One stable counting pass over 16 bits of the key. */
static void sortPass(const struct Row* from, struct Row* to, size_t count, unsigned shift) {
    static size_t start[65536 + 1];
    memset(start, 0, sizeof start);
    for (size_t i = 0; i < count; ++i) {
        ++start[((from[i].key >> shift) & 0xFFFF) + 1];
    }
    for (size_t bucket = 1; bucket <= 65536; ++bucket) {
        start[bucket] += start[bucket - 1];
    }
    for (size_t i = 0; i < count; ++i) {
        to[start[(from[i].key >> shift) & 0xFFFF]++] = from[i];
    }
}

/* The rows in key order, by a radix sort (cheaper than a comparison sort and than inserting in
 * the device's order); two counters of one address keep the device's order, as INSERT OR
 * REPLACE in that order would. */
static struct Row* fileRows(const UA_LookupEntry* entries, const UA_DataValue* results,
                            size_t count, size_t* rowCount) {
    struct Row* rows = malloc((count ? count : 1) * 2 * sizeof *rows);
    if (rows == NULL) {
        floorFail("no memory for %zu rows", count);
    }
    size_t filed = 0;
    for (size_t i = 0; i < count; ++i) {
        uint16_t root;
        const char* key;
        size_t keyLength;
        int nan;
        const struct FloorEnergy* address = NULL;
        const double* value = floorDoubleValue(&results[i], &nan);
        if (value == NULL || floorFileUnder(&entries[i].browsePath, &root, &key, &keyLength) != 1 ||
            (address = floorCatalogued(key, keyLength)) == NULL) {
            continue;
        }
        rows[filed++] = (struct Row){address->ep, address->idx,
                                     (uint32_t)root << 16 | address->keyRank, *value};
    }
    struct Row* sorted = rows + (count ? count : 1);
    sortPass(rows, sorted, filed, 0);
    sortPass(sorted, rows, filed, 16);
    *rowCount = filed;
    return rows;
}

static void writeRows(sqlite3* db, const struct Row* rows, size_t count) {
    sqlite3_stmt* insert = floorPrepare(db, floorInsertDataSql);
    for (size_t i = 0; i < count; ++i) {
        sqlite3_bind_int64(insert, 1, rows[i].key >> 16);
        sqlite3_bind_int64(insert, 2, rows[i].ep);
        sqlite3_bind_int64(insert, 3, rows[i].idx);
        sqlite3_bind_double(insert, 4, rows[i].value);
        floorStep(db, insert);
    }
    sqlite3_finalize(insert);
}

/* The staging file needs no journal on disk and no syncs of its own: it is synced once, whole,
 * before it is published. One thread uses the connection, so it needs no locks either. */
static void buildDatabase(const char* staging, const struct Row* rows, size_t count) {
    unlink(staging);
    sqlite3* db = NULL;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(staging, &db, flags, NULL) != SQLITE_OK) {
        floorFail("%s: %s", staging, sqlite3_errmsg(db));
    }
    floorExec(db, "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF");
    floorExec(db, "BEGIN");
    floorExec(db, floorCreateVersionTableSql);
    sqlite3_stmt* version = floorPrepare(db, floorInsertVersionSql);
    sqlite3_bind_text(version, 1, FLOOR_VERSION, -1, SQLITE_STATIC);
    floorStep(db, version);
    sqlite3_finalize(version);
    floorExec(db, floorCreateDataTableSql);
    writeRows(db, rows, count);
    floorExec(db, "COMMIT");
    if (sqlite3_close(db) != SQLITE_OK) {
        floorFail("%s: %s", staging, sqlite3_errmsg(db));
    }
}

/* The database's directory, created (and synced into its parent) when missing. */
static void makeDirectory(const char* directory) {
    if (mkdir(directory, 0777) == 0) {
        floorSyncParentOf(directory);
    }
}

static void publish(const char* directory, const char* staging, const char* name) {
    floorSyncPath(staging, O_NOFOLLOW);
    const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        floorFail("%s: %s", directory, strerror(errno));
    }
    if (renameat2(fd, strrchr(staging, '/') + 1, fd, name, RENAME_NOREPLACE) != 0) {
        floorFail("rename onto %s/%s: %s", directory, name, strerror(errno));
    }
    if (fsync(fd) != 0) {
        floorFail("sync of %s: %s", directory, strerror(errno));
    }
    close(fd);
}

int main(int argc, char** argv) {
    floorSetName("bench-floor-client");
    const char* endpoint = argc > 1 ? argv[1] : "opc.tcp://localhost:4840";
    const char* database = argc > 2 ? argv[2] : "/var/meas/energy.db";
    const char* slash = strrchr(database, '/');
    char directory[PATH_MAX], staging[PATH_MAX];
    if (slash == NULL || slash == database || slash[1] == '\0' ||
        snprintf(directory, sizeof directory, "%.*s", (int)(slash - database), database) < 0 ||
        snprintf(staging, sizeof staging, "%s/.%s.new", directory, slash + 1) >=
            (int)sizeof staging) {
        floorFail("%s: needs a directory and a file name within %d bytes", database, PATH_MAX);
    }

    UA_Client* client = floorNewClient(&silentLogger, 0);
    floorFailOnStatus(endpoint, UA_Client_connect(client, endpoint));
    size_t count = 0;
    const UA_LookupEntry* entries = lookup(client, &count);
    const UA_ReadResponse values = readValues(client, entries, count);
    disconnect(client);
    size_t rowCount = 0;
    const struct Row* rows = fileRows(entries, values.results, count, &rowCount);

    makeDirectory(directory);
    buildDatabase(staging, rows, rowCount);
    publish(directory, staging, slash + 1);
    return 0;
}

/* What both floor clients share; see FloorCommon.h. */
#define _GNU_SOURCE

#include "FloorCommon.h"

#include <open62541/client_config_default.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The message and chunk limits the tool sets (opcua/Ostrel.cpp). */
#define MAX_MESSAGE_SIZE (32u << 20)
#define MAX_CHUNK_COUNT 4096u

const char floorCreateVersionTableSql[] =
    " \t\tCREATE TABLE Version (ID INTEGER PRIMARY KEY, Version TEXT)";
const char floorInsertVersionSql[] = " \t\tINSERT INTO Version VALUES (NULL, ?1)";
const char floorCreateDataTableSql[] =
    "CREATE TABLE LatestHistorizingData(root  INTEGER,ep  INTEGER,idx  INTEGER,data REAL,"
    "PRIMARY KEY (root, ep, idx));";
/* The primary key is (root, ep, idx), so a second value for the same address replaces the first
   instead of failing the insert. */
const char floorInsertDataSql[] =
    "INSERT OR REPLACE INTO LatestHistorizingData(root,ep,idx,data) VALUES(?1,?2,?3,?4);";

/* Static because the client configuration keeps a pointer to the array, and because callers
   recognise a decoded type by its address in here. */
UA_DataType floorDeviceTypes[UA_TYPES_DEVICE_COUNT];
static UA_DataTypeArray customTypes = {NULL, UA_TYPES_DEVICE_COUNT, floorDeviceTypes, false};
static const char* programName = "bench-floor";

void floorSetName(const char* name) {
    programName = name;
}

void floorFail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "%s: ", programName);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    exit(1);
}

/* Anything but plain GOOD ends the program, uncertain codes included; floorDoubleValue is more
   lenient and asks only for good severity. */
void floorFailOnStatus(const char* what, UA_StatusCode status) {
    if (status != UA_STATUSCODE_GOOD) {
        floorFail("%s: %s", what, UA_StatusCode_name(status));
    }
}

/* The generator leaves namespace 0 in the ids; on the wire they live in the device's. */
UA_Client* floorNewClient(UA_Logger* logger, UA_UInt32 sessionTimeoutMs) {
    for (size_t i = 0; i < UA_TYPES_DEVICE_COUNT; ++i) {
        floorDeviceTypes[i] = UA_TYPES_DEVICE[i];
        floorDeviceTypes[i].typeId.namespaceIndex = FLOOR_DEVICE_NAMESPACE;
        floorDeviceTypes[i].binaryEncodingId.namespaceIndex = FLOOR_DEVICE_NAMESPACE;
    }
    UA_ClientConfig config;
    memset(&config, 0, sizeof config);
    config.logging = logger;
    floorFailOnStatus("client configuration", UA_ClientConfig_setDefault(&config));
    config.customDataTypes = &customTypes;
    if (sessionTimeoutMs != 0) {
        config.requestedSessionTimeout = sessionTimeoutMs;
    }
    config.localConnectionConfig.localMaxMessageSize = MAX_MESSAGE_SIZE;
    config.localConnectionConfig.localMaxChunkCount = MAX_CHUNK_COUNT;
    UA_Client* client = UA_Client_newWithConfig(&config);
    if (client == NULL) {
        floorFail("no client");
    }
    return client;
}

/* A module's counters are filed under its number, the device's own under 0, both by the path
 * from "Measurements" on. */
int floorFileUnder(const UA_String* path, uint16_t* root, const char** key, size_t* keyLength) {
    static const char Modules[] = "Device/Modules";
    static const char ModulePrefix[] = "Device/Modules/Module";
    static const char Measurements[] = "/Measurements";
    /* The key handed back points into the path's own bytes: it has no terminating zero and is
       valid only as long as the path is. */
    const char* text = (const char*)path->data;
    const size_t length = path->length;
    const size_t prefix = sizeof ModulePrefix - 1;
    if (memmem(text, length, Modules, sizeof Modules - 1) == NULL) {
        *root = 0, *key = text, *keyLength = length;
        return 1;
    }
    /* The search above finds "Device/Modules" anywhere, but a module path must begin with it, so
       one with text in front is refused here. */
    if (length < prefix || memcmp(text, ModulePrefix, prefix) != 0) {
        return 0;
    }
    size_t at = prefix;
    long long module = 0;
    int tooLarge = 0;
    /* Once the number passes INT_MAX the flag sticks and the sum restarts from 0, so a digit run
       of any length cannot overflow the long long. 2147483647 is still accepted, 2147483648 sets
       the flag. */
    for (; at < length && text[at] >= '0' && text[at] <= '9'; ++at) {
        module = module * 10 + (text[at] - '0');
        tooLarge |= module > INT_MAX;
        module = tooLarge ? 0 : module;
    }
    /* At least one digit and then "/Measurements" are required.
       "Device/Modules/Module417/Measurements/X" gives root 417 and, past the slash, the key
       "Measurements/X". */
    if (at == prefix || length - at < sizeof Measurements - 1 ||
        memcmp(text + at, Measurements, sizeof Measurements - 1) != 0) {
        return 0;
    }
    /* Tested after the shape of the path, so -1 means a well-formed path whose number is too
       large, while a malformed one gives 0 whatever its number. */
    if (tooLarge) {
        return -1;
    }
    *root = (uint16_t)module, *key = text + at + 1, *keyLength = length - at - 1;
    return 1;
}

/* Binary search over the half-open range [low, high); it relies on the table being sorted by path
   bytes, with a shorter path before a longer one it begins. */
const struct FloorEnergy* floorCatalogued(const char* key, size_t length) {
    size_t low = 0, high = floorEnergyCount;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        const struct FloorEnergy* entry = &floorEnergies[middle];
        const size_t common = length < entry->length ? length : entry->length;
        int order = memcmp(key, entry->path, common);
        if (order == 0) {
            /* The common bytes are equal, so the length decides: "ab" against "abc" gives -1 and
               the search goes left. */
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

const double* floorDoubleValue(const UA_DataValue* result, int* nan) {
    *nan = 0;
    /* A result without a status counts as good. The scalar test comes before the value is read, so
       an empty variant or an array is never dereferenced as a double. */
    if ((result->hasStatus && !UA_StatusCode_isGood(result->status)) || !result->hasValue ||
        !UA_Variant_isScalar(&result->value) || result->value.type != &UA_TYPES[UA_TYPES_DOUBLE]) {
        return NULL;
    }
    const double* value = result->value.data;
    *nan = isnan(*value);
    /* NaN is withheld because SQLite would store it as NULL. Otherwise the pointer leads into the
       result, which must outlive its use. */
    return *nan ? NULL : value;
}

void floorExec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, NULL, NULL, NULL) != SQLITE_OK) {
        floorFail("%s: %s", sql, sqlite3_errmsg(db));
    }
}

sqlite3_stmt* floorPrepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = NULL;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, NULL) != SQLITE_OK) {
        floorFail("%s: %s", sql, sqlite3_errmsg(db));
    }
    return statement;
}

/* For statements that return no rows: a row would count as failure. The reset lets the caller bind
   and step again. */
void floorStep(sqlite3* db, sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_DONE) {
        floorFail("%s: %s", sqlite3_sql(statement), sqlite3_errmsg(db));
    }
    sqlite3_reset(statement);
}

/* The extra flags let the caller insist on what is opened, such as O_DIRECTORY for a directory. */
void floorSyncPath(const char* path, int flags) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0 || fsync(fd) != 0) {
        floorFail("sync of %s: %s", path, strerror(errno));
    }
    close(fd);
}

/* A new name survives a power loss only once its directory is synced, not just the file itself. */
void floorSyncParentOf(const char* path) {
    char parent[PATH_MAX];
    snprintf(parent, sizeof parent, "%s", path);
    char* slash = strrchr(parent, '/');
    /* The root's slash is kept: "/meas" gives "/", "/var/meas" gives "/var", and a bare "meas"
       gives ".". */
    if (slash == parent) {
        slash[1] = '\0';
    } else if (slash != NULL) {
        *slash = '\0';
    } else {
        strcpy(parent, ".");
    }
    floorSyncPath(parent, O_DIRECTORY);
}

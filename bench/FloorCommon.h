/* What both floor clients (bench-floor-client, bench-same-work-client) share: the device's types,
 * the client settings the tool uses, the filing of a counter under its catalogue address and the
 * tool's schema and statements. Plain C over open62541 and SQLite. */
#ifndef FLOOR_COMMON_H
#define FLOOR_COMMON_H

#include "FloorCatalogue.h"

#include <open62541/client.h>
#include <open62541/types_device_generated.h>

#include <sqlite3.h>

#include <stddef.h>
#include <stdint.h>

#define FLOOR_DEVICE_NAMESPACE 2
#define FLOOR_LOOKUP_TAG 1
#define FLOOR_VERSION "0.1"

extern const char floorCreateVersionTableSql[];
extern const char floorInsertVersionSql[];
extern const char floorCreateDataTableSql[];
extern const char floorInsertDataSql[];

/* The device's types as registered with the client, in the device's namespace. */
extern UA_DataType floorDeviceTypes[UA_TYPES_DEVICE_COUNT];

/* Names the program in failure lines. */
void floorSetName(const char* name);
__attribute__((noreturn, format(printf, 1, 2))) void floorFail(const char* format, ...);
void floorFailOnStatus(const char* what, UA_StatusCode status);

/* The tool's client settings: the device's types, the message and chunk limits set alike,
 * the session timeout when not 0; the library's messages go to logger. */
UA_Client* floorNewClient(UA_Logger* logger, UA_UInt32 sessionTimeoutMs);

/* A counter filed under its module number (0 for the device's own) and its key; 0 for a path
 * that cannot be filed, -1 for a module number beyond int. */
int floorFileUnder(const UA_String* path, uint16_t* root, const char** key, size_t* keyLength);
const struct FloorEnergy* floorCatalogued(const char* key, size_t length);

/* The counter's number, or NULL for a bad status, another type or NaN (*nan tells which). */
const double* floorDoubleValue(const UA_DataValue* result, int* nan);

void floorExec(sqlite3* db, const char* sql);
sqlite3_stmt* floorPrepare(sqlite3* db, const char* sql);
void floorStep(sqlite3* db, sqlite3_stmt* statement);
void floorSyncPath(const char* path, int flags);
/* Syncs the directory that holds path, which has just been created in it. */
void floorSyncParentOf(const char* path);

#endif

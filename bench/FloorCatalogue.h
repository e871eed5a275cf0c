/* The catalogue's energy table for the floor clients, C programs that cannot call the C++ map:
 * generated at build time by bench-catalogue-table, sorted by path bytes. */
#ifndef FLOOR_CATALOGUE_H
#define FLOOR_CATALOGUE_H

#include <stddef.h>
#include <stdint.h>

struct FloorEnergy {
    const char* path;
    size_t length;
    int64_t ep;
    uint32_t idx;
    /* The entry's place in the order of (ep, idx), below 65536. */
    uint32_t keyRank;
};

extern const struct FloorEnergy floorEnergies[];
extern const size_t floorEnergyCount;

#endif

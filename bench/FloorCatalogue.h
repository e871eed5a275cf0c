/* The catalogue's energy table for bench-floor-client, a C program that cannot call the C++
 * map: generated at build time by bench-catalogue-table, sorted by path bytes. */
#ifndef FLOOR_CATALOGUE_H
#define FLOOR_CATALOGUE_H

#include <stddef.h>
#include <stdint.h>

struct FloorEnergy {
    const char* path;
    size_t length;
    int64_t ep;
    uint32_t idx;
};

extern const struct FloorEnergy floorEnergies[];
extern const size_t floorEnergyCount;

#endif

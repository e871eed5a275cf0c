#pragma once

#include <string>
#include <vector>

// Where the check's lines go: each to the system log under the check's tag, and to standard
// output (or standard error, for `--setting`, whose standard output is the value alone).
namespace check::line_routing {

void toStandardOutput();
void toStandardError();

// Lines written from here on are kept back instead, until released: written, or dropped; what
// goes to standard error meanwhile (the client library's records) is dropped.
void hold();
void releaseHeld(bool write);

} // namespace check::line_routing

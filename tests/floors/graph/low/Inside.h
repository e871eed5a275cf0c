/*
 * Declares lowInside, which takes no arguments and returns an int.
 */
#pragma once
int lowInside(void);

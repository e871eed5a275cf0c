/*
 * Declares top, which takes no arguments and returns an int.
 */
#pragma once
int top(void);

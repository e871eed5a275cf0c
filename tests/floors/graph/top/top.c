/* Defines top, which takes no arguments and returns 2. */
int top(void) {
    return 2;
}

/*
 * Prints a failed IPC_ASSERT condition with its place, then aborts.
 */
#include "kavrinex/ipc.h"

#include <stdio.h>
#include <stdlib.h>

void ipc_assert_fail(const char* expr, const char* file, int line)
{
    fprintf(stderr, "%s:%d: Assertion `%s' failed.\n", file, line, expr);
    abort();
}

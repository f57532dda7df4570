/*
 * The plain program's standard output: that of a program that takes no
 * care of it. Linked with napglow's own driver (cli/napglow.cpp) in place
 * of cli/output.cpp, it prints the same lines and makes the same calls, each
 * line one bare write(2), and touches no signal, timer or descriptor. Where
 * the system itself decides a row's outcome (the phones' threads), the row
 * expects what this program gets.
 */
#include <unistd.h>

#include "cli/output.h"

void prepareOutput() {}

/* Each line at once. */
void queueOutput(const char *text, std::size_t length)
{
    (void)write(STDOUT_FILENO, text, length);
}

/* What the platform library left in the C library's buffer goes out at exit. */
void sendOutput() {}

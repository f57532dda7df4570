/*
 * Preloaded into napglow by the end-to-end rows of a writer that cannot be
 * started: the C library's syscall(), through which napglow starts its
 * writer with clone, fails that call as at the process limit (EAGAIN), and
 * makes every other call as the C library does. Built for each launcher,
 * beside napglow.
 */
#include <cerrno>
#include <cstdarg>

#include <sys/syscall.h>

#include "next_syscall.h"

extern "C" long syscall(long number, ...)
{
    if (number == SYS_clone) {
        errno = EAGAIN;
        return -1;
    }
    va_list arguments;
    va_start(arguments, number);
    const long result = nextSyscall(number, arguments);
    va_end(arguments);
    return result;
}

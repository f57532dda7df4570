/*
 * Preloaded into napglow by the end-to-end rows of a writer that cannot be
 * started: the C library's syscall(), through which napglow starts its
 * writer with clone, fails that call as at the process limit (EAGAIN), and
 * makes every other call as the C library does. Built for each launcher,
 * beside napglow.
 */
#include <cerrno>
#include <cstdarg>

#include <dlfcn.h>
#include <sys/syscall.h>

/* The most arguments a system call takes. */
static const int callArguments = 6;

extern "C" long syscall(long number, ...)
{
    if (number == SYS_clone) {
        errno = EAGAIN;
        return -1;
    }
    long argument[callArguments];
    va_list arguments;
    va_start(arguments, number);
    for (int i = 0; i < callArguments; i++)
        argument[i] = va_arg(arguments, long);
    va_end(arguments);
    typedef long (*SystemCall)(long, ...);
    static const SystemCall next = reinterpret_cast<SystemCall>(dlsym(RTLD_NEXT, "syscall"));
    return next(number, argument[0], argument[1], argument[2], argument[3], argument[4],
                argument[5]);
}

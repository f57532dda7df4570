/*
 * For a syscall() that a test program or a preloaded library puts in place
 * of the C library's: the C library's own, with the arguments its caller
 * gave (every system call takes six at most).
 */
#ifndef NAPGLOW_TESTS_NEXT_SYSCALL_H
#define NAPGLOW_TESTS_NEXT_SYSCALL_H

#include <cstdarg>

#include <dlfcn.h>

inline long nextSyscall(long number, va_list arguments)
{
    const int callArguments = 6;
    long argument[callArguments];
    for (int i = 0; i < callArguments; i++)
        argument[i] = va_arg(arguments, long);
    typedef long (*SystemCall)(long, ...);
    /* Looked up each time: a static here would be a unique symbol, which the old ABI lacks. */
    const SystemCall next = reinterpret_cast<SystemCall>(dlsym(RTLD_NEXT, "syscall"));
    return next(number, argument[0], argument[1], argument[2], argument[3], argument[4],
                argument[5]);
}

#endif

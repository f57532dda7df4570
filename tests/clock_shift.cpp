/*
 * Preloaded into napglow by the end-to-end rows that run it on a clock of
 * its own, as on a phone whose clock was set back: gettimeofday gives the
 * machine's time of day moved by NAPGLOW_CLOCK_SHIFT seconds, while the
 * files keep the machine's times. Built for each launcher, beside napglow.
 *
 * <sys/time.h> is left out: its declaration of gettimeofday differs between
 * the C libraries of the launchers, and only the layout of the call counts.
 */
#include <cstdlib>

#include <sys/syscall.h>
#include <unistd.h>

struct TimeOfDay {
    long seconds;
    long microseconds;
};

extern "C" int gettimeofday(TimeOfDay *now, void *zone)
{
    if (syscall(SYS_gettimeofday, now, zone) != 0)
        return -1;
    const char *shift = std::getenv("NAPGLOW_CLOCK_SHIFT");
    if (now != NULL && shift != NULL)
        now->seconds += std::atol(shift);
    return 0;
}

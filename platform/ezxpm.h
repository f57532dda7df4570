#ifndef NAPGLOW_PLATFORM_EZXPM_H
#define NAPGLOW_PLATFORM_EZXPM_H

/*
 * The one call napglow makes into the phone's power-management library,
 * libezxpm.so. It applies the display (LCD) sleep time; the unit and the
 * accepted range are the platform's. Whatever the library returns is never
 * looked at, so the result is declared void: an int result in r0 is simply
 * ignored by the caller on ARM EABI.
 */
extern "C" void PM_setupLcdSleepTime(int timeout);

#endif

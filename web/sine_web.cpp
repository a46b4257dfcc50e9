// sin for the page, as the native show gets it. The WebAssembly libc's sin
// (from fdlibm) and glibc's differ in the last bit for some of the
// landscape's arguments (a column sine of the 256 did), which would change
// its table entries and, now and then, a wobble. glibc's results are the
// correctly rounded ones for every argument the show uses (the tests check
// every one), so this one is too: the sine in 113-bit long double, rounded
// once to double.
//
// Built with -fno-builtin, so that the compiler does not turn the body back
// into a call of sin.

#include <math.h>

extern "C" double sin(double x)
{
    return (double)sinl((long double)x);
}

#include "portable_math.h"

#include <cmath>

// Taylor series on [-pi/4, pi/4], where 12 terms are exact to double.
static double sin_core(double x)
{
    const double x2 = x * x;
    double term = x, sum = x;
    for (int n = 1; n < 12; n++) {
        term = -term * x2 / ((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

static double cos_core(double x)
{
    const double x2 = x * x;
    double term = 1, sum = 1;
    for (int n = 1; n < 12; n++) {
        term = -term * x2 / ((2 * n - 1) * (2 * n));
        sum += term;
    }
    return sum;
}

// Quarter turns of x and the rest in [-pi/4, pi/4]; floor is exact.
static double reduce(double x, int *quarter)
{
    const double q = std::floor(x / (p_pi / 2) + 0.5);
    *quarter = (int)((long long)q & 3);
    return x - q * (p_pi / 2);
}

double p_sin(double x)
{
    int q;
    const double r = reduce(x, &q);
    switch (q) {
    case 0: return sin_core(r);
    case 1: return cos_core(r);
    case 2: return -sin_core(r);
    default: return -cos_core(r);
    }
}

double p_cos(double x)
{
    int q;
    const double r = reduce(x, &q);
    switch (q) {
    case 0: return cos_core(r);
    case 1: return -sin_core(r);
    case 2: return -cos_core(r);
    default: return sin_core(r);
    }
}

// atan on [0, 1]: two half-angle steps bring t below 0.2, where 20 terms
// of the series suffice.
static double atan_unit(double t)
{
    for (int i = 0; i < 2; i++)
        t = t / (1 + std::sqrt(1 + t * t));
    const double t2 = t * t;
    double power = t, sum = 0;
    for (int n = 0; n < 20; n++) {
        sum += (n & 1 ? -power : power) / (2 * n + 1);
        power *= t2;
    }
    return 4 * sum;
}

double p_atan2(double y, double x)
{
    if (x == 0 && y == 0)
        return 0;
    const double ax = std::fabs(x), ay = std::fabs(y);
    double a = ay <= ax ? atan_unit(ay / ax) : p_pi / 2 - atan_unit(ax / ay);
    if (x < 0)
        a = p_pi - a;
    return std::signbit(y) ? -a : a;
}

// frexp is exact; the mantissa's logarithm comes from the series of
// atanh, since ln m = 2 atanh((m - 1) / (m + 1)).
double p_log2(double x)
{
    int e;
    double m = std::frexp(x, &e);  // 0.5 <= m < 1
    m *= 2;
    e -= 1;
    const double s = (m - 1) / (m + 1), s2 = s * s;
    double power = s, sum = 0;
    for (int n = 0; n < 30; n++) {
        sum += power / (2 * n + 1);
        power *= s2;
    }
    return e + 2 * sum / 0.69314718055994530942;
}

/* Sine, cosine, arctangent and base-2 logarithm built from +, -, *, / and
 * sqrt alone. Those operations round the same way on every IEEE machine,
 * while libm's results may differ in the last bit between versions, and a
 * byte of an image must never depend on that.
 *
 *     double a = p_atan2(dy, dx);   // -pi..pi, like atan2
 */
#ifndef QUELLBROOK_PORTABLE_MATH_H
#define QUELLBROOK_PORTABLE_MATH_H

constexpr double p_pi = 3.14159265358979323846;

double p_sin(double x);
double p_cos(double x);
double p_atan2(double y, double x);
double p_log2(double x);  // x > 0

#endif

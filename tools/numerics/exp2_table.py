#!/usr/bin/env python3
"""Prints the constants of dsp/exp2_exact.{h,cpp}, each the nearest double
to its exact value, found with integer arithmetic alone (no floating point
takes part before the final, exact conversion of a 53-bit value):

  ln 2 as a double-double, the Taylor coefficients ln 2, (ln 2)^2/2 and
  (ln 2)^3/6, and the table RN(440 * 2^(j/256)), j = 0..255.

Usage: tools/numerics/exp2_table.py   (paste the table into exp2_exact.cpp)
"""
from fractions import Fraction

BITS = 400  # fractional bits of the fixed-point values; far beyond a double-double


def ln2():
    """ln 2 = sum 1/(k 2^k), to within 2^-BITS."""
    one = 1 << (BITS + 16)
    total, k = 0, 1
    while (term := one // (k << k)) != 0:
        total += term
        k += 1
    return Fraction(total, one)


def nearest_double(x):
    """x (a Fraction) rounded to the nearest double, ties to even."""
    if x == 0:
        return Fraction(0)
    if x < 0:
        return -nearest_double(-x)
    e = x.numerator.bit_length() - x.denominator.bit_length()
    while Fraction(2) ** e > x:
        e -= 1
    while Fraction(2) ** (e + 1) <= x:
        e += 1
    scale = Fraction(2) ** (52 - e)
    m = x * scale
    whole = m.numerator // m.denominator
    rest = m - whole
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and whole % 2 == 1):
        whole += 1
    return whole / scale


def integer_root(a, n):
    """floor(a^(1/n)) by Newton's method on integers."""
    x = 1 << ((a.bit_length() + n - 1) // n)
    while True:
        y = ((n - 1) * x + a // x ** (n - 1)) // n
        if y >= x:
            return x
        x = y


def hex_double(x):
    return float(x).hex()  # exact: x is a double already


def main():
    l = ln2()
    hi = nearest_double(l)
    print("ln 2 double-double:", hex_double(hi), hex_double(nearest_double(l - hi)))
    print("Taylor coefficients:", hex_double(hi), hex_double(nearest_double(l * l / 2)),
          hex_double(nearest_double(l ** 3 / 6)))
    table = []
    for j in range(256):
        # 440 * 2^(j/256) * 2^BITS = (440^256 * 2^(j + 256 BITS))^(1/256), truncated
        value = Fraction(integer_root(440 ** 256 << (j + 256 * BITS), 256), 1 << BITS)
        table.append(hex_double(nearest_double(value)))
    print("RN(440 * 2^(j/256)), j = 0..255:")
    for i in range(0, 256, 3):
        print("    " + ", ".join(table[i:i + 3]) + ",")


if __name__ == "__main__":
    main()

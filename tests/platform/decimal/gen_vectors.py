#!/usr/bin/env python3
"""Writes vectors.txt: reference results for the 192-bit decimal library.

Python's decimal module, set to the 192-bit interchange format (52 digits,
Emax 98304, Emin -98303, clamp 1), computes every expected result. Each line
is tab-separated:

    op  rounding  operand-a  operand-b  operand-c  result  status

rounding is the library's mode number (3 = half-even), operands an op does
not take are empty, result is the scientific text and status the library's
status bits in hex (every kind of invalid operation folded into 0x80).
The seed is fixed, so the file only changes when this script does.
"""

import decimal
import os
import random
import sys

PREC = 52
EMAX = 98304
EMIN = -98303
ETINY = EMIN - PREC + 1
ETOP = EMAX - PREC + 1

ROUNDINGS = [
    decimal.ROUND_CEILING,    # 0
    decimal.ROUND_UP,         # 1
    decimal.ROUND_HALF_UP,    # 2
    decimal.ROUND_HALF_EVEN,  # 3
    decimal.ROUND_HALF_DOWN,  # 4
    decimal.ROUND_DOWN,       # 5
    decimal.ROUND_FLOOR,      # 6
    decimal.ROUND_05UP,       # 7
]

FLAGS = [
    (decimal.InvalidOperation, 0x80),
    (decimal.DivisionByZero, 0x2),
    (decimal.Inexact, 0x20),
    (decimal.Overflow, 0x200),
    (decimal.Clamped, 0x400),
    (decimal.Rounded, 0x800),
    (decimal.Subnormal, 0x1000),
    (decimal.Underflow, 0x2000),
]


def context(mode=3):
    return decimal.Context(prec=PREC, Emax=EMAX, Emin=EMIN, clamp=1,
                           rounding=ROUNDINGS[mode], traps=[])


def status_of(ctx):
    bits = 0
    for signal, bit in FLAGS:
        if ctx.flags[signal]:
            bits |= bit
    return bits


rng = random.Random(20261212)


def digits(n):
    first = str(rng.randint(1, 9))
    return first + ''.join(rng.choice('0123456789') for _ in range(n - 1))


def pattern_digits(n):
    kind = rng.randrange(6)
    if kind == 0:
        return '9' * n
    if kind == 1:
        return '1' + '0' * (n - 1)
    if kind == 2:
        return digits(max(1, n - 1)) + '5' if n > 1 else '5'
    if kind == 3:
        return '5' + '0' * (n - 1)
    if kind == 4:
        return digits(n // 2 + 1) + '0' * (n - n // 2 - 1)
    return '4' + '9' * (n - 1)


def exponent(n):
    r = rng.random()
    if r < 0.55:
        return rng.randint(-30, 10) - (n // 2 if rng.random() < 0.5 else 0)
    if r < 0.7:
        return rng.randint(-200, 200)
    if r < 0.82:
        return rng.randint(ETOP - 60, ETOP)
    if r < 0.94:
        return rng.randint(ETINY, ETINY + 60)
    return rng.randint(ETINY, ETOP)


def finite(n=None):
    if n is None:
        n = rng.choice([1, 1, 2, 3, 5, 10, 19, 20, 30, 51, 52, 52, 52, rng.randint(1, 52)])
    coef = pattern_digits(n) if rng.random() < 0.25 else digits(n)
    e = exponent(n)
    sign = '-' if rng.random() < 0.4 else ''
    return sign + coef + 'E' + str(e)


SPECIALS = ['0', '-0', '0E-98354', '-0E+98253', '0E+5', '-0E-7', 'Infinity', '-Infinity',
            'NaN', '-NaN', 'NaN123', 'sNaN', '-sNaN45', '1', '-1',
            '9' * 52 + 'E+98253', '-' + '9' * 52 + 'E+98253', '1E-98354', '-1E-98354',
            '1E-98303', '1E+98304', '1' * 52 + 'E-98354', '5E-98354']


def operand():
    r = rng.random()
    if r < 0.06:
        return rng.choice(SPECIALS)
    return finite()


def canon(text):
    """The operand as an exact value of the format, in its own text."""
    ctx = context()
    value = ctx.create_decimal(text)
    return str(value)


def related(a):
    """A second operand close to the first so sums cancel, carry or tie."""
    da = decimal.Decimal(a)
    if not da.is_finite():
        return operand()
    sign, ds, e = da.as_tuple()
    r = rng.random()
    if r < 0.3:
        # Cancels most digits.
        return ('-' if not sign else '') + ''.join(map(str, ds)) + 'E' + str(e)
    if r < 0.6:
        # A half (or near half) unit beyond the 52nd digit.
        shift = len(ds) - PREC - 1 + rng.choice([0, 0, 0, -1, -2, -5])
        return rng.choice(['', '-']) + rng.choice(['5', '49', '51', '5000001']) + 'E' + str(e + shift)
    return rng.choice(['', '-']) + digits(rng.randint(1, 52)) + 'E' + str(e + rng.randint(-60, 60))


def clamp_exp(text):
    """Keeps an exponent within the format so the operand is exact."""
    d = decimal.Decimal(text)
    if not d.is_finite():
        return text
    sign, ds, e = d.as_tuple()
    if len(ds) > PREC:
        ds = ds[:PREC]
        e += len(d.as_tuple().digits) - PREC
    e = max(ETINY, min(ETOP, e))
    return str(decimal.Decimal((sign, ds, e)))


def pick_mode():
    return 3 if rng.random() < 0.7 else rng.randrange(8)


def binary(name, method, count, out):
    for _ in range(count):
        a = canon(clamp_exp(operand()))
        b = canon(clamp_exp(related(a) if rng.random() < 0.35 else operand()))
        mode = pick_mode()
        ctx = context(mode)
        result = getattr(ctx, method)(decimal.Decimal(a), decimal.Decimal(b))
        out.append((name, mode, a, b, '', str(result), status_of(ctx)))


def unary(name, method, count, out):
    for _ in range(count):
        a = canon(clamp_exp(operand()))
        mode = pick_mode()
        ctx = context(mode)
        result = getattr(ctx, method)(decimal.Decimal(a))
        out.append((name, mode, a, '', '', str(result), status_of(ctx)))


def random_text():
    r = rng.random()
    sign = rng.choice(['', '', '-', '+'])
    if r < 0.5:
        n = rng.choice([1, 5, 52, 53, 54, 60, 80, 120, rng.randint(1, 70)])
        body = digits(n) if rng.random() < 0.6 else pattern_digits(n)
        if rng.random() < 0.5:
            p = rng.randint(0, n)
            body = body[:p] + '.' + body[p:]
        if rng.random() < 0.3:
            body = '0' * rng.randint(1, 8) + body
        if rng.random() < 0.7:
            e = rng.choice([rng.randint(-50, 50), rng.randint(-99000, 99000),
                            rng.randint(ETOP - 80, EMAX + 80),
                            rng.randint(ETINY - 120, ETINY + 60),
                            rng.randint(-10 ** 20, 10 ** 20)])
            body += rng.choice(['E', 'e']) + ('+' if e >= 0 and rng.random() < 0.5 else '') + str(e)
        return sign + body
    if r < 0.6:
        return sign + rng.choice(['Inf', 'inf', 'INFINITY', 'Infinity', 'NaN', 'nan', 'sNaN',
                                  'SNAN', 'NaN0', 'NaN007', 'NaN' + digits(51),
                                  'NaN' + digits(52), 'sNaN9', 'Infinit', 'Infinityy',
                                  'in', 'NaNa'])
    bad = ['', '.', '-', '+', '1.2.3', '1e', '1E+', '1e5.5', 'E5', '.E5', '--1', '+-1',
           '1 ', ' 1', '1 2', '0x10', '1,5', 'abc', '1e+-5', '١', '½', '.5.', '5..',
           '1_000', '1e1_0', 'NaN-1', 'Inf1', 'sInf', 'ssNaN', '\x7f', '1E 5', '1f']
    if r < 0.8:
        return sign + rng.choice(bad)
    return sign + rng.choice(['.5', '5.', '0.', '.0', '0.000', '00', '1E0', '1e-0',
                              '000.0001E+5', '0E99999999999999999999999',
                              '1E-99999999999999999999', '9' * 60, '0.' + '0' * 98400 + '1'
                              if rng.random() < 0.01 else '0.' + '0' * 50 + '1'])


def from_string(count, out):
    seen = 0
    while seen < count:
        text = random_text()
        if '\t' in text or '\n' in text:
            continue
        mode = pick_mode()
        ctx = context(mode)
        # Python also accepts surrounding blanks, underscores and non-ASCII
        # digits; the library reads only the plain ASCII syntax.
        plain = text == text.strip() and '_' not in text and text.isascii()
        if plain:
            result = str(ctx.create_decimal(text))
            status = status_of(ctx)
        else:
            result, status = 'NaN', 0x80
        out.append(('fromstring', mode, text, '', '', result, status))
        seen += 1


def exponent_of(text):
    d = decimal.Decimal(text)
    return d.as_tuple().exponent if d.is_finite() else 0


def quantize(count, out):
    for _ in range(count):
        a = canon(clamp_exp(operand()))
        if rng.random() < 0.85:
            e = exponent_of(a) + rng.choice([rng.randint(-60, 60), rng.randint(-5, 5),
                                            rng.randint(-3, 1)])
            e = max(ETINY, min(ETOP, e))
            b = rng.choice(['1', '-7', '0', '123']) + 'E' + str(e)
        else:
            b = operand()
        b = canon(clamp_exp(b))
        mode = pick_mode()
        ctx = context(mode)
        result = ctx.quantize(decimal.Decimal(a), decimal.Decimal(b))
        out.append(('quantize', mode, a, b, '', str(result), status_of(ctx)))


def divisor_for(a):
    da = decimal.Decimal(a)
    if not da.is_finite() or not da or rng.random() < 0.15:
        return operand()
    adjusted = da.adjusted()
    n = rng.randint(1, 52)
    shift = rng.choice([rng.randint(-3, 3), rng.randint(-3, 55), 0, 1, 51, 52, 53])
    e = adjusted - shift - (n - 1)
    return rng.choice(['', '-']) + digits(n) + 'E' + str(e)


def division_family(count, out):
    for name, method in (('divideinteger', 'divide_int'), ('remainder', 'remainder'),
                         ('remaindernear', 'remainder_near')):
        for _ in range(count):
            a = canon(clamp_exp(operand()))
            b = canon(clamp_exp(divisor_for(a)))
            mode = pick_mode()
            ctx = context(mode)
            result = getattr(ctx, method)(decimal.Decimal(a), decimal.Decimal(b))
            out.append((name, mode, a, b, '', str(result), status_of(ctx)))


def to_integral(count, out):
    for _ in range(count):
        a = operand()
        if rng.random() < 0.6:
            # Fractions with ties and near-ties.
            a = rng.choice(['', '-']) + digits(rng.randint(1, 52))
            e = -rng.randint(0, 54)
            if rng.random() < 0.3:
                a = a[:-1] + '5' if len(a.strip('-')) > 1 else a
            a += 'E' + str(e)
        a = canon(clamp_exp(a))
        mode = rng.randrange(8)
        ctx = context(mode)
        result = ctx.to_integral_value(decimal.Decimal(a))
        out.append(('tointegral', mode, a, '', '', str(result), status_of(ctx)))


def fma(count, out):
    for _ in range(count):
        a = canon(clamp_exp(operand()))
        b = canon(clamp_exp(operand()))
        r = rng.random()
        if r < 0.4 and decimal.Decimal(a).is_finite() and decimal.Decimal(b).is_finite():
            big = decimal.Context(prec=200, Emax=10 ** 6, Emin=-10 ** 6)
            product = big.multiply(decimal.Decimal(a), decimal.Decimal(b))
            c = str(context().create_decimal(big.minus(product)))
            if rng.random() < 0.5:
                c = related(c)
        else:
            c = operand()
        c = canon(clamp_exp(c))
        mode = pick_mode()
        ctx = context(mode)
        result = ctx.fma(decimal.Decimal(a), decimal.Decimal(b), decimal.Decimal(c))
        out.append(('fma', mode, a, b, c, str(result), status_of(ctx)))


def square_root(count, out):
    for _ in range(count):
        r = rng.random()
        if r < 0.3:
            n = rng.randint(1, 26)
            root = int(digits(n))
            e = rng.randint(-300, 300)
            a = str(root * root) + 'E' + str(2 * e + rng.choice([0, 0, 1]))
        else:
            a = operand()
        a = canon(clamp_exp(a))
        ctx = context(3)
        result = ctx.sqrt(decimal.Decimal(a))
        out.append(('squareroot', 3, a, '', '', str(result), status_of(ctx)))


def reduce_(count, out):
    for _ in range(count):
        a = operand()
        if rng.random() < 0.5:
            a = rng.choice(['', '-']) + digits(rng.randint(1, 30)) + '0' * rng.randint(0, 22) + \
                'E' + str(exponent(30))
        a = canon(clamp_exp(a))
        mode = pick_mode()
        ctx = context(mode)
        result = ctx.normalize(decimal.Decimal(a))
        out.append(('reduce', mode, a, '', '', str(result), status_of(ctx)))


def edges(out):
    """Fixed cases at the boundaries of the library's fixed-width paths, in
    every rounding mode: carries into a 53rd digit, ties exactly at the
    rounding point, operands 51 to 105 digits apart, differences that lose
    their top digit, exact cancellation, products of 52, 53 and 104 digits.
    They draw nothing from rng, so the random vectors before them stay put."""
    nines = '9' * PREC
    one_then_zeros = '1' + '0' * (PREC - 1)
    tails = []
    for gap in (1, 2, 19, 20, 38, 39, 51, 52, 53, 54, 55, 104, 105):
        for body in ('5', '4' + '9' * 20, '5' + '0' * 20 + '1', '1'):
            tails.append('%sE-%d' % (body, gap + len(body) - 1))
    sums = []
    for big in (nines, one_then_zeros, '5' * PREC, '1' + '0' * 30 + '1'):
        for tail in tails:
            sums.append((big, tail))
            sums.append((big, '-' + tail))
    sums += [(nines, '1'), (nines, '-' + nines), ('1E+52', '-1E-52'), ('1E+53', '-5E-1'),
             ('-' + nines, '-5E-1'), ('1' + '0' * 51, '-' + '9' * 51)]
    products = [
        ('9' * 26, '9' * 26),
        ('9' * PREC, '9' * PREC),
        ('2' + '0' * 50 + '1', '5'),
        ('2' + '0' * 50 + '3', '25'),
        ('1' + '0' * 50 + '5', '1' + '0' * 50 + '5'),
        ('3' * PREC, '3'),
        ('5' * PREC, '2'),
        ('5' + '0' * 51, '1' + '0' * 50 + '1'),
        ('99999999999999999999', '10000000000000000000000000000000001'),
        ('4' + '9' * 51, '2'),
        ('123456789' * 5, '987654321' * 5),
    ]
    for mode in range(8):
        for a, b in sums:
            for name in ('add', 'subtract'):
                ctx = context(mode)
                result = getattr(ctx, name)(decimal.Decimal(a), decimal.Decimal(b))
                out.append((name, mode, canon(a), canon(b), '', str(result), status_of(ctx)))
        for a, b in products:
            for sign in ('', '-'):
                ctx = context(mode)
                result = ctx.multiply(decimal.Decimal(sign + a), decimal.Decimal(b))
                out.append(('multiply', mode, canon(sign + a), canon(b), '', str(result),
                            status_of(ctx)))


def alignments(count, out):
    """Sums and differences of operands at every distance from the kept
    digits: the smaller one wholly inside them, just below, one or two words
    below, just past its own last digit, or reaching above the larger's top
    digit; both signs, so differences lose a leading digit or borrow."""
    for _ in range(count):
        n = rng.choice([30, 40, 51, 52, rng.randint(1, 52)])
        m = rng.choice([1, 19, 20, 38, 52, rng.randint(1, 52)])
        hi = pattern_digits(n) if rng.random() < 0.5 else digits(n)
        lo = pattern_digits(m) if rng.random() < 0.5 else digits(m)
        e_hi = rng.randint(-40, 40)
        k = rng.choice([-40, -20, -3, -1, 0, 1, 2, 18, 19, 20, 21, m - 1, m, m + 1, 52, 53, 54])
        e_lo = e_hi + n - PREC - k
        a = rng.choice(['', '-']) + hi + 'E' + str(e_hi)
        b = rng.choice(['', '-']) + lo + 'E' + str(e_lo)
        if rng.random() < 0.5:
            a, b = b, a
        name = rng.choice(['add', 'subtract'])
        mode = pick_mode()
        ctx = context(mode)
        result = getattr(ctx, name)(decimal.Decimal(a), decimal.Decimal(b))
        out.append((name, mode, canon(a), canon(b), '', str(result), status_of(ctx)))


def comparisons(count, out):
    """Orderings that need the digits: equal values written with different
    exponents, operands sharing the place of their top digit or their
    exponent, neighbours one unit apart, zeros of any sign and exponent, and
    specials among them."""
    for _ in range(count):
        n = rng.randint(1, 52)
        coef = pattern_digits(n) if rng.random() < 0.3 else digits(n)
        e = rng.choice([rng.randint(-60, 60), rng.randint(ETINY, ETINY + 60),
                        rng.randint(ETOP - 60, ETOP)])
        sign = rng.choice(['', '-'])
        a = sign + coef + 'E' + str(e)
        kind = rng.randrange(7)
        if kind == 0:
            # The same value, trailing zeros moved into the coefficient.
            z = rng.randint(0, PREC - n)
            b = sign + coef + '0' * z + 'E' + str(e - z)
        elif kind == 1:
            # The same top place, other digits.
            m = rng.randint(1, 52)
            b = rng.choice([sign, sign, '-', '']) + digits(m) + 'E' + str(e + n - m)
        elif kind == 2:
            # The same exponent.
            b = rng.choice([sign, sign, '-', '']) + digits(rng.randint(1, 52)) + 'E' + str(e)
        elif kind == 3:
            # One unit of the last digit away.
            b = sign + str(int(coef) + rng.choice([-1, 1])) + 'E' + str(e)
        elif kind == 4:
            b = rng.choice(['0', '-0']) + 'E' + str(rng.randint(-100, 100))
            if rng.random() < 0.5:
                a = rng.choice(['0', '-0']) + 'E' + str(rng.randint(-100, 100))
        elif kind == 5:
            b = rng.choice(SPECIALS)
        else:
            b = operand()
        a = canon(clamp_exp(a))
        b = canon(clamp_exp(b))
        if rng.random() < 0.5:
            a, b = b, a
        ctx = context()
        result = ctx.compare(decimal.Decimal(a), decimal.Decimal(b))
        out.append(('compare', 3, a, b, '', str(result), status_of(ctx)))


def quotients(count, out):
    """Quotients across the shapes the fast divide distinguishes: divisors of
    one to three 64-bit words, dividends whose digits sit just below, at or
    above the divisor's when aligned at the top, exact quotients with and
    without trailing zeros, remainders of exactly half the divisor, results
    that round up to a new digit, and exponents near the format's ends."""
    nines = '9' * PREC
    for _ in range(count):
        kind = rng.randrange(7)
        m = rng.choice([1, 2, 19, 20, 30, 38, 39, 52, rng.randint(1, 52)])
        y = digits(m)
        if kind == 0:
            x = digits(rng.choice([1, 30, 52, rng.randint(1, 52)]))
        elif kind == 1:
            # x's digits aligned at the top equal y's, or miss them by one.
            z = rng.randint(0, PREC - m)
            x = str(int(y + '0' * z) + rng.choice([-1, 0, 0, 1]))
        elif kind == 2:
            # Exact: y times a cofactor, sometimes with trailing zeros.
            co = digits(rng.randint(1, PREC - m + 1)) + '0' * rng.randint(0, 3)
            x = str(int(y) * int(co))
            if len(x) > PREC:
                x = y
        elif kind == 3:
            # A remainder of half the divisor: an odd dividend over 2 * 5^j or 2^j.
            y = rng.choice(['2', '8', '16', '32', '1024', '20', '50', '250', '2' + '0' * 30])
            x = digits(PREC - 1) + rng.choice('13579')
        elif kind == 4:
            x = nines
            y = rng.choice(['1' + '0' * (PREC - 2) + '1', '9' * (PREC - 1) + '8', '3', '7',
                            '9', '1' + '0' * 40 + '1', '99999999999999999999'])
        elif kind == 5:
            x = pattern_digits(rng.randint(1, 52))
            y = pattern_digits(m)
        else:
            x = digits(rng.randint(30, 52))
            y = digits(rng.randint(30, 52))
        ex = rng.choice([rng.randint(-40, 40), rng.randint(-40, 40), rng.randint(ETOP - 120, ETOP),
                         rng.randint(ETINY, ETINY + 120)])
        ey = rng.choice([rng.randint(-40, 40), rng.randint(-40, 40), rng.randint(-200, 200)])
        a = canon(clamp_exp(rng.choice(['', '-']) + x + 'E' + str(ex)))
        b = canon(clamp_exp(rng.choice(['', '-']) + y + 'E' + str(ey)))
        mode = pick_mode()
        ctx = context(mode)
        result = ctx.divide(decimal.Decimal(a), decimal.Decimal(b))
        out.append(('divide', mode, a, b, '', str(result), status_of(ctx)))


def main():
    out = []
    binary('add', 'add', 6000, out)
    binary('subtract', 'subtract', 4000, out)
    binary('multiply', 'multiply', 5000, out)
    binary('divide', 'divide', 5000, out)
    binary('compare', 'compare', 3000, out)
    unary('minus', 'minus', 1000, out)
    unary('abs', 'abs', 1000, out)
    from_string(5000, out)
    quantize(4000, out)
    division_family(3000, out)
    to_integral(3000, out)
    fma(4000, out)
    square_root(4000, out)
    reduce_(1500, out)
    edges(out)
    alignments(6000, out)
    comparisons(3000, out)
    quotients(6000, out)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'vectors.txt')
    with open(path, 'w', encoding='utf-8') as f:
        f.write('# op\trounding\ta\tb\tc\tresult\tstatus (generated by gen_vectors.py)\n')
        for op, mode, a, b, c, result, status in out:
            f.write('%s\t%d\t%s\t%s\t%s\t%s\t%x\n' % (op, mode, a, b, c, result, status))
    print('%d vectors' % len(out), file=sys.stderr)


if __name__ == '__main__':
    main()

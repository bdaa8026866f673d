"""Pure-Python reference of the library's random draws.

Written from the published Mersenne Twister definitions (MT19937 and
MT19937-64, standard seeding) and the draw rules of the library: uniform
integers by masking and rejection, uniform reals as one 64-bit output times
2**-64, the forward shuffle, the polar normal and the discrete draw. Used as an
independent oracle for everything the library draws.
"""

import math

M64 = (1 << 64) - 1
M32 = (1 << 32) - 1


class MT19937_64:
    n, m = 312, 156
    a = 0xB5026F5AA96619E9
    upper, lower = 0xFFFFFFFF80000000, 0x7FFFFFFF
    max = M64

    def __init__(self, seed=5489):
        self.mt = [0] * self.n
        self.mt[0] = seed & M64
        for i in range(1, self.n):
            prev = self.mt[i - 1]
            self.mt[i] = (6364136223846793005 * (prev ^ (prev >> 62)) + i) & M64
        self.index = self.n

    def _twist(self):
        mt = self.mt
        for i in range(self.n):
            x = (mt[i] & self.upper) | (mt[(i + 1) % self.n] & self.lower)
            xa = x >> 1
            if x & 1:
                xa ^= self.a
            mt[i] = mt[(i + self.m) % self.n] ^ xa
        self.index = 0

    def __call__(self):
        if self.index >= self.n:
            self._twist()
        x = self.mt[self.index]
        self.index += 1
        x ^= (x >> 29) & 0x5555555555555555
        x ^= (x << 17) & 0x71D67FFFEDA60000
        x ^= (x << 37) & 0xFFF7EEE000000000
        x ^= x >> 43
        return x & M64


class MT19937:
    n, m = 624, 397
    a = 0x9908B0DF
    max = M32

    def __init__(self, seed=5489):
        self.mt = [0] * self.n
        self.mt[0] = seed & M32
        for i in range(1, self.n):
            prev = self.mt[i - 1]
            self.mt[i] = (1812433253 * (prev ^ (prev >> 30)) + i) & M32
        self.index = self.n

    def _twist(self):
        mt = self.mt
        for i in range(self.n):
            x = (mt[i] & 0x80000000) | (mt[(i + 1) % self.n] & 0x7FFFFFFF)
            xa = x >> 1
            if x & 1:
                xa ^= self.a
            mt[i] = mt[(i + self.m) % self.n] ^ xa
        self.index = 0

    def __call__(self):
        if self.index >= self.n:
            self._twist()
        y = self.mt[self.index]
        self.index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        return y & M32


def _bits(g, w):
    """w low bits; a 32-bit engine gives the high part first for w > 32."""
    if g.max == M64 or w <= 32:
        return g() & ((1 << w) - 1)
    w0 = w // 2
    w1 = w - w0
    first = g() & ((1 << w0) - 1)
    second = g() & ((1 << w1) - 1)
    return (first << w1) | second


def uniform_int(g, a, b, bits=64):
    """Uniform integer in [a, b] over a result type of `bits` bits."""
    if a == b:
        return a
    mask = (1 << bits) - 1
    r = (b - a + 1) & mask
    if r == 0:
        return (a + _bits(g, bits)) & mask if a >= 0 else a + _bits(g, bits)
    w = (r - 1).bit_length() if r > 1 else 1
    while True:
        x = _bits(g, w)
        if x < r:
            return a + x


def canonical(g):
    if g.max == M64:
        return float(g()) * 2.0**-64
    lo = g()
    hi = g()
    return (float(lo) + float(hi) * 2.0**32) * 2.0**-64


def uniform_real(g, lo, hi):
    return lo + (hi - lo) * canonical(g)


def shuffle(g, items):
    n = len(items)
    for i in range(n - 1):
        j = uniform_int(g, 0, n - 1 - i)
        if j:
            items[i], items[i + j] = items[i + j], items[i]


class Normal:
    def __init__(self):
        self.spare = None

    def __call__(self, g):
        if self.spare is not None:
            v, self.spare = self.spare, None
            return v
        while True:
            u = uniform_real(g, -1.0, 1.0)
            v = uniform_real(g, -1.0, 1.0)
            s = u * u + v * v
            if not (s > 1.0 or s == 0.0):
                break
        f = math.sqrt(-2.0 * math.log(s) / s)
        self.spare = v * f
        return u * f


def discrete(g, weights):
    total = sum(weights)
    cumulative, running = [], 0.0
    for w in weights[:-1]:
        running += w / total
        cumulative.append(running)
    u = uniform_real(g, 0.0, 1.0)
    return sum(1 for c in cumulative if c <= u)


def random_graph_edges(n, m, min_w, max_w, seed):
    """The directed edge list of make_random_graph, in generation order."""
    g = MT19937_64(seed)
    perm = list(range(n))
    if n >= 2:
        shuffle(g, perm)
    edges = []
    for i in range(n - 1):
        a = perm[i + 1]
        b = perm[uniform_int(g, 0, i, 32)]
        w = uniform_real(g, min_w, max_w)
        edges += [(a, b, w), (b, a, w)]
    for _ in range(max(0, m - (n - 1)) if n else 0):
        u = uniform_int(g, 0, n - 1, 32)
        v = uniform_int(g, 0, n - 1, 32)
        while v == u and n > 1:
            v = uniform_int(g, 0, n - 1, 32)
        w = uniform_real(g, min_w, max_w)
        edges += [(u, v, w), (v, u, w)]
    return edges

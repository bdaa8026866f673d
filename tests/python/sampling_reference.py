"""The stratified origin-destination sampling algorithm in plain Python, with
the reference Mersenne Twister: the oracle of the sampling tests and the
query count of its benchmark."""

import math

from mt_reference import MT19937_64, discrete, uniform_int


def reference_sample(n, distance, total=1000, strata=10, long_weight=3.0, threshold=0.0, seed=42, weights=None):
    """Pairs of the algorithm for `n` nodes and the distance function
    `distance(a, b)`; returns (pairs, quotas, every (a, b) whose distance was
    asked, in order)."""
    mt = MT19937_64(seed)
    queries = []

    def node():
        if weights is not None and len(weights) == n:
            return discrete(mt, weights)
        return uniform_int(mt, 0, n - 1, 32)

    def ask(a, b):
        queries.append((a, b))
        return distance(a, b)

    if n < 2:
        return [], [], queries
    pilot = []
    for _ in range(min(n * (n - 1) // 2, 500)):
        a, b = node(), node()
        if a != b:
            d = ask(a, b)
            if not math.isinf(d):
                pilot.append(d)
    if not pilot:
        return [], [], queries
    pilot.sort()
    c = len(pilot)
    k_count = min(strata, c)
    if k_count == 0:
        return [], [], queries
    bounds = [0.0] + [pilot[c * k // k_count] for k in range(1, k_count)] + [math.inf]
    t = threshold
    if c >= 10 and t == 0.0:
        t = pilot[7 * c // 10]
    w = [long_weight if t > 0 and (bounds[k] + bounds[k + 1]) * 0.5 > t else 1.0 for k in range(k_count)]
    total_w = sum(w)
    if total_w == 0:
        return [], [], queries
    quotas = [int(x * total / total_w) for x in w]
    for k in range(k_count):
        if sum(quotas) >= total:
            break
        quotas[k] += 1
    pairs = []
    for k, q in enumerate(quotas):
        for _ in range(20 * q):
            if q == 0:
                break
            a, b = node(), node()
            if a == b:
                continue
            if bounds[k] <= ask(a, b) < bounds[k + 1]:
                pairs.append((a, b))
                q -= 1
    return pairs, quotas, queries

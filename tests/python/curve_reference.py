"""The statistics of one Monte Carlo level of a progressive curve, computed
from its run values with NumPy: the oracle of the tests that read a curve."""

import numpy as np
import pytest


def check_level_statistics(level):
    """Mean, sample deviation, percentiles (sorted[25n/100], [n/2],
    [75n/100], [min(9n/10, n - 1)]), their spread and the share of values of
    0.99 and above, against the level's run values."""
    v = np.array(level.run_values)
    s = np.sort(v)
    n = len(v)
    assert level.mean_composite == pytest.approx(np.mean(v), rel=1e-12)
    assert level.std_composite == pytest.approx(np.std(v, ddof=1), rel=1e-9)
    assert (level.p25, level.p50, level.p75, level.p90) == (
        s[25 * n // 100],
        s[n // 2],
        s[75 * n // 100],
        s[min(9 * n // 10, n - 1)],
    )
    assert level.iqr == s[75 * n // 100] - s[25 * n // 100]
    assert level.fraction_disconnected == np.count_nonzero(v >= 0.99) / n

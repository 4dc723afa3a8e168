"""The benchmarks' summary of repeated runs."""

import statistics


def spread(values, digits=0, width=8):
    """'median M  (min A, max B)' of `values`, with `digits` decimals and the
    median right-aligned in `width` characters."""
    low, high = min(values), max(values)
    return (f"median {statistics.median(values):{width}.{digits}f}  "
            f"(min {low:.{digits}f}, max {high:.{digits}f})")

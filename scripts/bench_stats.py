"""How the benchmark scripts report rounds: every figure is judged on the median of interleaved
rounds, and printed with the minimum and maximum beside it."""
import statistics


def rounds(text):
    """The round values of a driver's "key=v1,v2,..." output."""
    return [float(v) for v in text.split(",")]


def spread(values):
    """(min, median, max); the median of an even count is the mean of the two middle values."""
    return min(values), statistics.median(values), max(values)


def seconds_row(label, values, megabytes=None, width=40):
    """One line: the label, then min, median and max seconds (and the median's throughput)."""
    low, median, high = spread(values)
    line = f"{label:<{width}} {low:7.3f} {median:7.3f} {high:7.3f} s"
    if megabytes:
        line += f"   median {megabytes / median:6.1f} MB/s"
    return line


def header(width=40):
    return f"{'':<{width}} {'min':>7} {'median':>7} {'max':>7}"

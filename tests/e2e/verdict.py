"""The closing line every driver prints: run_case.py checks it."""


def verdict(failures, passed):
    """Prints the failures, or `passed` when there are none; the driver's exit code."""
    if failures:
        print("FAIL: " + "; ".join(str(f) for f in failures))
        return 1
    print(passed)
    return 0

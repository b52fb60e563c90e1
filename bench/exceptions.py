# An exception thrown and caught 10^6 times: prints the number caught.
caught = 0
for _ in range(1000000):
    try:
        raise Exception("raised")
    except Exception:
        caught += 1
print(caught)

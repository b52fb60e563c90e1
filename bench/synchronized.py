# 10^7 increments of a counter inside an uncontended lock: prints the counter.
import threading

lock = threading.Lock()
count = 0
for _ in range(10000000):
    with lock:
        count += 1
print(count)

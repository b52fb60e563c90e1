# Sieve of Eratosthenes over 5000 flags, 600 times: prints the total prime count.
def sieve(flags, size):
    count = 0
    for i in range(1, size + 1):
        flags[i] = True
    for i in range(2, size + 1):
        if flags[i]:
            count += 1
            k = i + i
            while k <= size:
                flags[k] = False
                k += i
    return count


flags = [False] * 5001
total = 0
for _ in range(600):
    total += sieve(flags, 5000)
print(total)

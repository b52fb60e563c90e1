# An int array of 10^5 elements filled and summed 200 times: prints the sum.
a = [0] * 100000
s = 0
for _ in range(200):
    for i in range(100000):
        a[i] = i
    for i in range(100000):
        s = s + a[i]
print(s)
